/* The whole host interface: types, parameter blocks, the handler record and every table. */
#ifndef HOSTAPI_HOSTAPI_H
#define HOSTAPI_HOSTAPI_H

#include "hostapi/HostTypes.h"
#include "hostapi/ParamBlocks.h"
#include "hostapi/PubSecHandler.h"
#include "hostapi/TableNames.h"
#include "hostapi/CoreTable.h"
#include "hostapi/CosTable.h"
#include "hostapi/PDModelTable.h"
#include "hostapi/AcroViewTable.h"
#include "hostapi/ASExtraTable.h"
#include "hostapi/AcroSupportTable.h"
#include "hostapi/PubSecTable.h"
#include "hostapi/DigSigTable.h"
#include "hostapi/FormsTable.h"
#include "hostapi/UnusedTables.h"

#endif
