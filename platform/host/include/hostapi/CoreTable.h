/* "Core": names, the host's configuration values, callback handles and the lookup of
 * the other tables. */
#ifndef HOSTAPI_CORETABLE_H
#define HOSTAPI_CORETABLE_H

#include "hostapi/HostTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostCoreTable {
    /* Atom of a NUL-terminated name, made on first use; HOST_NULL_ATOM for null. */
    HostAtom (*atomFromString)(const char* name);
    /* Name of an atom, owned by the host for the process; null for an unknown atom. */
    const char* (*atomToString)(HostAtom atom);
    /* Configuration value of the host under an atom (e.g. "Product"), a NUL-terminated
     * text owned by the host; null when there is none. */
    const char* (*getConfiguration)(HostAtom key);
    /* Callback handle for a function of the module identified by the extension id;
     * null when either is null. Destroyed with destroyCallback (at unload at the latest). */
    HostCallback (*newCallback)(HostExtensionId extension, HostProc proc);
    void (*destroyCallback)(HostCallback callback);
    /* The table of that name at exactly that version; null when the host does not offer it. */
    const void* (*getTable)(HostAtom name, uint32_t version);
} HostCoreTable;

#ifdef __cplusplus
}
#endif

#endif
