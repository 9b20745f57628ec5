/* Tables that the module imports at set-up but never calls. The host offers them so
 * that the import succeeds; they hold no operations. */
#ifndef HOSTAPI_UNUSEDTABLES_H
#define HOSTAPI_UNUSEDTABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostPDFEditWriteTable { uint32_t reserved; } HostPDFEditWriteTable;
typedef struct HostPDFEditReadTable { uint32_t reserved; } HostPDFEditReadTable;
typedef struct HostPDSysFontTable { uint32_t reserved; } HostPDSysFontTable;
typedef struct HostPagePDEContentTable { uint32_t reserved; } HostPagePDEContentTable;
typedef struct HostPDSWriteTable { uint32_t reserved; } HostPDSWriteTable;
typedef struct HostPDSReadTable { uint32_t reserved; } HostPDSReadTable;
typedef struct HostWinTable { uint32_t reserved; } HostWinTable;
typedef struct HostPDMetadataTable { uint32_t reserved; } HostPDMetadataTable;

#ifdef __cplusplus
}
#endif

#endif
