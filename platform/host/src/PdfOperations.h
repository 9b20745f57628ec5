// The PDF half of the host stand-in: the object model, documents, the saved file,
// signature fields, data buffers, handler registration and the appearance services.
// The table construction (Tables.cpp) points the table entries at these functions.
//
// Every function has the exact signature of its table entry and is called straight
// from the module through the C interface: it must not throw, and it answers the
// failure value of its kind (the null object, null, 0, false) for a null handle, an
// object of the wrong type or any other bad input.
#pragma once

#include "hostapi/HostApi.h"

namespace hoststandin::pdf {

// ---- "Cos" ---------------------------------------------------------------------------
int32_t objType(HostPdfObj obj);
HostPdfObj nullObj();
HostBool objIsIndirect(HostPdfObj obj);
HostBool objEqual(HostPdfObj a, HostPdfObj b);
int32_t objNum(HostPdfObj obj);
int32_t objGen(HostPdfObj obj);
HostPdfObj objByNum(HostCosDoc doc, int32_t num, int32_t gen);
HostCosDoc objCosDoc(HostPdfObj obj);
HostPdfObj objCopy(HostPdfObj obj, HostCosDoc doc);
HostPdfObj catalog(HostCosDoc doc);
HostPdfObj newInteger(HostCosDoc doc, HostBool indirect, int32_t value);
HostPdfObj newFixed(HostCosDoc doc, HostBool indirect, HostFixed value);
HostPdfObj newBoolean(HostCosDoc doc, HostBool indirect, HostBool value);
HostPdfObj newName(HostCosDoc doc, HostBool indirect, HostAtom name);
HostPdfObj newString(HostCosDoc doc, HostBool indirect, const void* bytes, size_t length);
HostPdfObj newArray(HostCosDoc doc, HostBool indirect, int32_t capacity);
HostPdfObj newDict(HostCosDoc doc, HostBool indirect, int32_t capacity);
HostPdfObj newStream(HostCosDoc doc, HostBool indirect, HostStream source, int64_t start, int64_t length,
                     HostBool sourceEncoded, HostPdfObj attributes, HostPdfObj encodeParams);
int32_t intValue(HostPdfObj obj);
HostFixed fixedValue(HostPdfObj obj);
HostBool boolValue(HostPdfObj obj);
HostAtom nameValue(HostPdfObj obj);
const char* stringValue(HostPdfObj obj, size_t* length);
HostPdfObj dictGet(HostPdfObj dict, HostAtom key);
HostPdfObj dictGetByString(HostPdfObj dict, const char* key);
HostBool dictPut(HostPdfObj dict, HostAtom key, HostPdfObj value);
HostBool dictPutByString(HostPdfObj dict, const char* key, HostPdfObj value);
HostBool dictRemove(HostPdfObj dict, HostAtom key);
HostBool dictEnum(HostPdfObj dict, HostDictEnumProc proc, void* clientData);
int32_t arrayLength(HostPdfObj array);
HostPdfObj arrayGet(HostPdfObj array, int32_t index);
HostBool arrayPut(HostPdfObj array, int32_t index, HostPdfObj value);
HostBool arrayInsert(HostPdfObj array, int32_t index, HostPdfObj value);
HostPdfObj streamDict(HostPdfObj stream);
int64_t streamLength(HostPdfObj stream);
// A stream over the raw data; make it with hoststandin::newByteStream (CoreServices.h).
HostStream streamOpenRaw(HostPdfObj stream);

// ---- "PDModel" -----------------------------------------------------------------------
HostCosDoc pdDocCosDoc(HostPdfDoc doc);
HostPdfDoc cosDocPdDoc(HostCosDoc cosDoc);
HostFile pdDocFile(HostPdfDoc doc);
HostText filePathText(HostFile file);
int32_t pdDocPageCount(HostPdfDoc doc);
HostPage pdDocAcquirePage(HostPdfDoc doc, int32_t pageNum);
void pageRelease(HostPage page);
int32_t pageRotation(HostPage page);
HostPdfObj fieldAnnot(HostPdfObj field);
HostBool annotRect(HostPdfObj annot, HostFixedRect* rect);

// ---- "AcroView": the documents shown by the viewer -----------------------------------
HostDocView activeDocView();
HostPdfDoc docViewPdfDoc(HostDocView view);
HostWindow docViewWindow(HostDocView view);
int32_t docViewPageNum(HostDocView view);

// ---- "DigSigHFT" ---------------------------------------------------------------------
int64_t fileLength(HostFile file);
HostBool fileSeek(HostFile file, int64_t position);
size_t fileRead(HostFile file, void* buffer, size_t count);
HostBool fileWriteRange(HostFile file, const HostFileRange* range, const void* bytes);
HostBool enumSigFields(HostPdfDoc doc, HostSigFieldEnumProc proc, void* clientData);
HostPdfObj newLayerForm(HostCosDoc doc, const HostLayerDescriptor* descriptor, const HostFixedRect* box,
                        HostPdfObj source, HostPdfObj field);
HostPdfObj assembleAppearance(const HostAppearanceAssembly* assembly);

// ---- "PubSecHFT" ---------------------------------------------------------------------
HostBool registerHandler(HostExtensionId extension, HostPubSecHandlerRecord* record);
void unregisterHandler(HostPubSecHandlerRecord* record);
HostBool dataBufferRead(HostDataBuffer buffer, size_t maxCount, const uint8_t** chunk, size_t* chunkLength);
HostAppearanceList appearanceListOpen(int32_t kind, int32_t flags);
int32_t appearanceListCount(HostAppearanceList list);
HostText appearanceListName(HostAppearanceList list, int32_t index);
void appearanceListClose(HostAppearanceList list);

// ---- "Forms" -------------------------------------------------------------------------
HostBool annotTraits(HostPdfObj annot, HostAppearanceTraits* traits);
HostBool annotTraitsPair(HostPdfObj annot, HostAppearanceTraits* normal, HostAppearanceTraits* rollover);

// ---- Life cycle ----------------------------------------------------------------------
// Called when a host stand-in ends: closes every document and forgets every handler,
// so that the next stand-in of the process starts clean.
void reset() noexcept;

}  // namespace hoststandin::pdf
