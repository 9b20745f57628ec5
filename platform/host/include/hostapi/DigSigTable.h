/* "DigSigHFT": the saved file of a signed document, its signature fields, and the
 * appearance layer and assembly services. */
#ifndef HOSTAPI_DIGSIGTABLE_H
#define HOSTAPI_DIGSIGTABLE_H

#include "hostapi/HostTypes.h"
#include "hostapi/ParamBlocks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostDigSigTable {
    /* Length of the saved file; 0 on failure. */
    int64_t (*fileLength)(HostFile file);
    HostBool (*fileSeek)(HostFile file, int64_t position);
    /* Reads up to count bytes at the current position; answers the number read. */
    size_t (*fileRead)(HostFile file, void* buffer, size_t count);
    /* Writes range->length bytes over the file at range->offset; never changes the
     * file's length (a range past its end is refused). */
    HostBool (*fileWriteRange)(HostFile file, const HostFileRange* range, const void* bytes);
    /* Calls proc for each signature field whose /V is a signature or document
     * time-stamp dictionary, in field order, until it answers false. */
    HostBool (*enumSigFields)(HostPdfDoc doc, HostSigFieldEnumProc proc, void* clientData);
    /* A layer form of an appearance. */
    HostPdfObj (*newLayerForm)(HostCosDoc doc, const HostLayerDescriptor* descriptor,
                               const HostFixedRect* box, HostPdfObj source, HostPdfObj field);
    /* Assembles the layers into one appearance stream. */
    HostPdfObj (*assembleAppearance)(const HostAppearanceAssembly* assembly);
} HostDigSigTable;

#ifdef __cplusplus
}
#endif

#endif
