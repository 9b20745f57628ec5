/* "AcroSupport": table versions, memory that passes to the host, memory streams and
 * matrix arithmetic. */
#ifndef HOSTAPI_ACROSUPPORTTABLE_H
#define HOSTAPI_ACROSUPPORTTABLE_H

#include "hostapi/HostTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostAcroSupportTable {
    /* Highest version at which the host offers the named table; HOST_NO_VERSION for none. */
    uint32_t (*tableVersion)(HostAtom name);
    /* Zero-filled memory whose ownership may pass to the host (e.g. a signature value
     * or bytes put into a cabinet); null for a size of 0 or on exhaustion. */
    void* (*memAlloc)(size_t size);
    /* Frees memory from memAlloc; null and unknown pointers are ignored. */
    void (*memFree)(void* memory);
    /* Readable stream over a copy of the bytes. */
    HostStream (*memStreamOpen)(const void* bytes, size_t length);
    /* Reads up to count bytes of any host stream; answers the number read (0 at the end). */
    size_t (*streamRead)(HostStream stream, void* buffer, size_t count);
    /* Closes any host stream. */
    void (*streamClose)(HostStream stream);
    /* result := m1 x m2 (m1 applied first). */
    void (*matrixConcat)(HostFixedMatrix* result, const HostFixedMatrix* m1, const HostFixedMatrix* m2);
} HostAcroSupportTable;

#ifdef __cplusplus
}
#endif

#endif
