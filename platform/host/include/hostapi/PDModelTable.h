/* "PDModel": PDF documents, their file, pages and annotations. */
#ifndef HOSTAPI_PDMODELTABLE_H
#define HOSTAPI_PDMODELTABLE_H

#include "hostapi/HostTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostPDModelTable {
    HostCosDoc (*pdDocCosDoc)(HostPdfDoc doc);
    HostPdfDoc (*cosDocPdDoc)(HostCosDoc cosDoc);
    /* The saved file of the document. */
    HostFile (*pdDocFile)(HostPdfDoc doc);
    /* A new text with the file's path, owned by the caller. */
    HostText (*filePathText)(HostFile file);
    int32_t (*pdDocPageCount)(HostPdfDoc doc);
    HostPage (*pdDocAcquirePage)(HostPdfDoc doc, int32_t pageNum);
    void (*pageRelease)(HostPage page);
    /* Rotation of the page in degrees: 0, 90, 180 or 270. */
    int32_t (*pageRotation)(HostPage page);
    /* The widget annotation of a signature field object (the field itself when merged). */
    HostPdfObj (*fieldAnnot)(HostPdfObj field);
    /* The annotation's /Rect, normalised so that left <= right and bottom <= top. */
    HostBool (*annotRect)(HostPdfObj annot, HostFixedRect* rect);
} HostPDModelTable;

#ifdef __cplusplus
}
#endif

#endif
