/* "AcroView": the viewer: active document, windows, alerts and preferences. */
#ifndef HOSTAPI_ACROVIEWTABLE_H
#define HOSTAPI_ACROVIEWTABLE_H

#include "hostapi/HostTypes.h"
#include "hostapi/ParamBlocks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostAcroViewTable {
    /* The document view that is active; null when no document is open. */
    HostDocView (*activeDocView)(void);
    HostPdfDoc (*docViewPdfDoc)(HostDocView view);
    HostWindow (*docViewWindow)(HostDocView view);
    /* Number of the view's current page (0 based); -1 for none. */
    int32_t (*docViewPageNum)(HostDocView view);
    /* The text encoding in which the viewer makes its texts (HOST_TEXT_ENCODING_*). */
    int32_t (*textEncoding)(void);
    /* Note alert with one button; the message is read as HOST_TEXT_ENCODING_UTF8. */
    void (*noteAlert)(const char* message);
    /* Alert built from the block; answers the button pressed (1-3), 0 for none. */
    int32_t (*alert)(const HostAlertParams* params);
    /* Preference cabinet of a section and key, owned by the host; null when absent. */
    HostCabinet (*prefCabinet)(const char* section, const char* key);
} HostAcroViewTable;

#ifdef __cplusplus
}
#endif

#endif
