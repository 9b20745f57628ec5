/* "Forms": appearance characteristics of form-field widgets. */
#ifndef HOSTAPI_FORMSTABLE_H
#define HOSTAPI_FORMSTABLE_H

#include "hostapi/HostTypes.h"
#include "hostapi/ParamBlocks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostFormsTable {
    /* The widget's appearance characteristics (/MK and /BS). */
    HostBool (*annotTraits)(HostPdfObj annot, HostAppearanceTraits* traits);
    /* The characteristics for the normal and the rollover state. */
    HostBool (*annotTraitsPair)(HostPdfObj annot, HostAppearanceTraits* normal,
                                HostAppearanceTraits* rollover);
} HostFormsTable;

#ifdef __cplusplus
}
#endif

#endif
