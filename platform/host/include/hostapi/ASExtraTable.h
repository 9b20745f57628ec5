/* "ASExtra": texts, cabinets, dates and time spans. */
#ifndef HOSTAPI_ASEXTRATABLE_H
#define HOSTAPI_ASEXTRATABLE_H

#include "hostapi/HostTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Types of cabinet values. */
typedef enum HostCabinetValueType {
    HOST_CAB_NONE = 0,
    HOST_CAB_INTEGER = 1,
    HOST_CAB_BOOLEAN = 2,
    HOST_CAB_TEXT = 3,
    HOST_CAB_BYTES = 4,
    HOST_CAB_CABINET = 5
} HostCabinetValueType;

typedef struct HostASExtraTable {
    /* Texts. A text is set from bytes in an encoding (HOST_TEXT_ENCODING_*) and read
     * back as UTF-8. */
    HostText (*textFromString)(const char* string, int32_t encoding);
    HostText (*textFromBytes)(const void* bytes, size_t length, int32_t encoding);
    HostText (*textDup)(HostText text);
    HostBool (*textSetString)(HostText text, const char* string, int32_t encoding);
    /* UTF-8 of the text, valid until the text changes or is destroyed; null for null. */
    const char* (*textGetString)(HostText text);
    /* True when the text is live and not empty. */
    HostBool (*textHasContent)(HostText text);
    void (*textDestroy)(HostText text);

    /* Cabinets: typed values under NUL-terminated keys. */
    HostCabinet (*cabinetNew)(void);
    /* A new cabinet with deep copies of every value. */
    HostCabinet (*cabinetDup)(HostCabinet cabinet);
    void (*cabinetDestroy)(HostCabinet cabinet);
    int32_t (*cabinetValueType)(HostCabinet cabinet, const char* key);
    int32_t (*cabinetCount)(HostCabinet cabinet);
    /* Key of the entry at the index (keys in byte order), owned by the cabinet. */
    const char* (*cabinetKeyAt)(HostCabinet cabinet, int32_t index);
    int32_t (*cabinetGetInt)(HostCabinet cabinet, const char* key, int32_t defaultValue);
    HostBool (*cabinetGetBool)(HostCabinet cabinet, const char* key, HostBool defaultValue);
    /* UTF-8 of a text value, owned by the cabinet; null when absent or of another type. */
    const char* (*cabinetGetString)(HostCabinet cabinet, const char* key);
    /* A new text with a copy of a text value, owned by the caller. */
    HostText (*cabinetGetText)(HostCabinet cabinet, const char* key);
    /* Bytes of a bytes value, owned by the cabinet. */
    const void* (*cabinetGetBytes)(HostCabinet cabinet, const char* key, size_t* length);
    /* A sub-cabinet, owned by its parent. */
    HostCabinet (*cabinetGetCabinet)(HostCabinet cabinet, const char* key);
    HostBool (*cabinetPutInt)(HostCabinet cabinet, const char* key, int32_t value);
    HostBool (*cabinetPutBool)(HostCabinet cabinet, const char* key, HostBool value);
    HostBool (*cabinetPutString)(HostCabinet cabinet, const char* key, const char* value, int32_t encoding);
    /* Takes ownership of the text. */
    HostBool (*cabinetPutText)(HostCabinet cabinet, const char* key, HostText value);
    /* Takes ownership of memory from AcroSupport's memAlloc; other memory is copied. */
    HostBool (*cabinetPutBytes)(HostCabinet cabinet, const char* key, void* bytes, size_t length);
    /* Takes ownership of the sub-cabinet. */
    HostBool (*cabinetPutCabinet)(HostCabinet cabinet, const char* key, HostCabinet value);
    HostBool (*cabinetRemove)(HostCabinet cabinet, const char* key);

    /* Dates (UTC, whole seconds). A new date is 1970-01-01 00:00:00. */
    HostDate (*dateNew)(void);
    void (*dateDestroy)(HostDate date);
    HostBool (*dateSetNow)(HostDate date);
    /* Reads a text in a form (HOST_DATE_FORM_*); false leaves the date unchanged. */
    HostBool (*dateFromText)(HostDate date, const char* text, int32_t form);
    /* Writes the date in a form into buffer (NUL-terminated, at most size bytes); answers
     * the full length of the text without its NUL, 0 on failure. */
    size_t (*dateToText)(HostDate date, int32_t form, char* buffer, size_t size);
    /* Brings every field into its range (a leap second becomes the next minute). */
    HostBool (*dateNormalize)(HostDate date);
    /* -1, 0 or 1 as a is before, equal to or after b; 0 for a null handle. */
    int32_t (*dateCompare)(HostDate a, HostDate b);
    /* result := a - b. */
    HostBool (*dateDifference)(HostDate a, HostDate b, HostSpan result);
    HostSpan (*spanNew)(void);
    void (*spanDestroy)(HostSpan span);
    /* The span in seconds; *overflow is set when it does not fit 32 bits (answer 0). */
    int32_t (*spanSeconds)(HostSpan span, HostBool* overflow);
} HostASExtraTable;

#ifdef __cplusplus
}
#endif

#endif
