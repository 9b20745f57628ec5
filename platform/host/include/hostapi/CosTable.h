/* "Cos": the PDF object model. A call on an object of the wrong type answers the
 * failure value (the null object, 0, false) and changes nothing. */
#ifndef HOSTAPI_COSTABLE_H
#define HOSTAPI_COSTABLE_H

#include "hostapi/HostTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostCosTable {
    /* HostPdfObjType of the object (HOST_PDF_NULL for the null object). */
    int32_t (*objType)(HostPdfObj obj);
    HostPdfObj (*nullObj)(void);
    HostBool (*objIsIndirect)(HostPdfObj obj);
    HostBool (*objEqual)(HostPdfObj a, HostPdfObj b);
    /* Object and generation number of an indirect object; 0 otherwise. */
    int32_t (*objNum)(HostPdfObj obj);
    int32_t (*objGen)(HostPdfObj obj);
    /* The indirect object of that number in the document; the null object when absent. */
    HostPdfObj (*objByNum)(HostCosDoc doc, int32_t num, int32_t gen);
    /* The document that holds the object; null for the null object. */
    HostCosDoc (*objCosDoc)(HostPdfObj obj);
    /* Deep copy of an object into a document. */
    HostPdfObj (*objCopy)(HostPdfObj obj, HostCosDoc doc);
    HostPdfObj (*catalog)(HostCosDoc doc);

    /* New objects, indirect when asked. */
    HostPdfObj (*newInteger)(HostCosDoc doc, HostBool indirect, int32_t value);
    HostPdfObj (*newFixed)(HostCosDoc doc, HostBool indirect, HostFixed value);
    HostPdfObj (*newBoolean)(HostCosDoc doc, HostBool indirect, HostBool value);
    HostPdfObj (*newName)(HostCosDoc doc, HostBool indirect, HostAtom name);
    HostPdfObj (*newString)(HostCosDoc doc, HostBool indirect, const void* bytes, size_t length);
    HostPdfObj (*newArray)(HostCosDoc doc, HostBool indirect, int32_t capacity);
    HostPdfObj (*newDict)(HostCosDoc doc, HostBool indirect, int32_t capacity);
    /* New stream with the data read from source, from start, length bytes (-1: to its
     * end); sourceEncoded tells that the data are already encoded by the filters of
     * attributes. attributes and encodeParams may be the null object. */
    HostPdfObj (*newStream)(HostCosDoc doc, HostBool indirect, HostStream source, int64_t start,
                            int64_t length, HostBool sourceEncoded, HostPdfObj attributes,
                            HostPdfObj encodeParams);

    /* Values of scalar objects. */
    int32_t (*intValue)(HostPdfObj obj);
    HostFixed (*fixedValue)(HostPdfObj obj);
    HostBool (*boolValue)(HostPdfObj obj);
    HostAtom (*nameValue)(HostPdfObj obj);
    /* Bytes of a string object, owned by the object; *length receives their count. */
    const char* (*stringValue)(HostPdfObj obj, size_t* length);

    /* Dictionaries. */
    HostPdfObj (*dictGet)(HostPdfObj dict, HostAtom key);
    HostPdfObj (*dictGetByString)(HostPdfObj dict, const char* key);
    HostBool (*dictPut)(HostPdfObj dict, HostAtom key, HostPdfObj value);
    HostBool (*dictPutByString)(HostPdfObj dict, const char* key, HostPdfObj value);
    HostBool (*dictRemove)(HostPdfObj dict, HostAtom key);
    /* Calls proc for each entry (key as a name object) until it answers false; answers
     * true when every entry was visited. */
    HostBool (*dictEnum)(HostPdfObj dict, HostDictEnumProc proc, void* clientData);

    /* Arrays. */
    int32_t (*arrayLength)(HostPdfObj array);
    HostPdfObj (*arrayGet)(HostPdfObj array, int32_t index);
    HostBool (*arrayPut)(HostPdfObj array, int32_t index, HostPdfObj value);
    /* Inserts before index; index == length appends. */
    HostBool (*arrayInsert)(HostPdfObj array, int32_t index, HostPdfObj value);

    /* Streams. */
    HostPdfObj (*streamDict)(HostPdfObj stream);
    /* Length of the raw (undecoded) data. */
    int64_t (*streamLength)(HostPdfObj stream);
    /* Stream over the raw data; close with AcroSupport's streamClose. */
    HostStream (*streamOpenRaw)(HostPdfObj stream);
} HostCosTable;

#ifdef __cplusplus
}
#endif

#endif
