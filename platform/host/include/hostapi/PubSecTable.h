/* "PubSecHFT": registration of a public-key security handler, the data buffer of a
 * request and the list of the user's signature appearances. */
#ifndef HOSTAPI_PUBSECTABLE_H
#define HOSTAPI_PUBSECTABLE_H

#include "hostapi/HostTypes.h"
#include "hostapi/PubSecHandler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest chunk that dataBufferRead hands out. */
#define HOST_DATA_BUFFER_CHUNK 1024

typedef struct HostPubSecTable {
    /* Registers the record for the extension; the host keeps the pointer until
     * unregisterHandler. Answers true when accepted. */
    HostBool (*registerHandler)(HostExtensionId extension, HostPubSecHandlerRecord* record);
    void (*unregisterHandler)(HostPubSecHandlerRecord* record);
    /* Next chunk of at most maxCount (<= HOST_DATA_BUFFER_CHUNK) bytes; the chunk stays
     * valid until the next call. Answers true while it produced a chunk (its length may
     * be 0), false at the end. */
    HostBool (*dataBufferRead)(HostDataBuffer buffer, size_t maxCount, const uint8_t** chunk,
                               size_t* chunkLength);
    HostAppearanceList (*appearanceListOpen)(int32_t kind, int32_t flags);
    int32_t (*appearanceListCount)(HostAppearanceList list);
    /* A new text with the name of the entry, owned by the caller; null out of range. */
    HostText (*appearanceListName)(HostAppearanceList list, int32_t index);
    void (*appearanceListClose)(HostAppearanceList list);
} HostPubSecTable;

#ifdef __cplusplus
}
#endif

#endif
