// Placeholder PDF operations: every one answers its failure value. Replaced by the
// implementation over qpdf.
#include "PdfOperations.h"

namespace hoststandin::pdf {

// No value is looked at; every value reads as type 0.
int32_t objType(HostPdfObj) { return 0; }
// Serial 0 and slot 0, the value the document layer reads as the null object, as
// PdfDocument::nullValue() gives.
HostPdfObj nullObj() { return HostPdfObj{0, 0}; }
HostBool objIsIndirect(HostPdfObj) { return 0; }
// Even a value compared with itself reads as unequal.
HostBool objEqual(HostPdfObj, HostPdfObj) { return 0; }
int32_t objNum(HostPdfObj) { return 0; }
int32_t objGen(HostPdfObj) { return 0; }
// No lookup by number finds anything, whatever the document.
HostPdfObj objByNum(HostCosDoc, int32_t, int32_t) { return HostPdfObj{0, 0}; }
HostCosDoc objCosDoc(HostPdfObj) { return nullptr; }
HostPdfObj objCopy(HostPdfObj, HostCosDoc) { return HostPdfObj{0, 0}; }
HostPdfObj catalog(HostCosDoc) { return HostPdfObj{0, 0}; }
// Each constructor, direct or indirect, answers the null value and creates nothing.
HostPdfObj newInteger(HostCosDoc, HostBool, int32_t) { return HostPdfObj{0, 0}; }
HostPdfObj newFixed(HostCosDoc, HostBool, HostFixed) { return HostPdfObj{0, 0}; }
HostPdfObj newBoolean(HostCosDoc, HostBool, HostBool) { return HostPdfObj{0, 0}; }
HostPdfObj newName(HostCosDoc, HostBool, HostAtom) { return HostPdfObj{0, 0}; }
HostPdfObj newString(HostCosDoc, HostBool, const void*, size_t) { return HostPdfObj{0, 0}; }
HostPdfObj newArray(HostCosDoc, HostBool, int32_t) { return HostPdfObj{0, 0}; }
HostPdfObj newDict(HostCosDoc, HostBool, int32_t) { return HostPdfObj{0, 0}; }
// The source stream and its range are ignored.
HostPdfObj newStream(HostCosDoc, HostBool, HostStream, int64_t, int64_t, HostBool, HostPdfObj, HostPdfObj) { return HostPdfObj{0, 0}; }
int32_t intValue(HostPdfObj) { return 0; }
HostFixed fixedValue(HostPdfObj) { return 0; }
HostBool boolValue(HostPdfObj) { return 0; }
HostAtom nameValue(HostPdfObj) { return HOST_NULL_ATOM; }
// The length out-parameter is left unwritten, so a caller must not read it after this null answer.
const char* stringValue(HostPdfObj, size_t*) { return nullptr; }
HostPdfObj dictGet(HostPdfObj, HostAtom) { return HostPdfObj{0, 0}; }
HostPdfObj dictGetByString(HostPdfObj, const char*) { return HostPdfObj{0, 0}; }
// Puts and removes report failure and leave the dictionary unchanged.
HostBool dictPut(HostPdfObj, HostAtom, HostPdfObj) { return 0; }
HostBool dictPutByString(HostPdfObj, const char*, HostPdfObj) { return 0; }
HostBool dictRemove(HostPdfObj, HostAtom) { return 0; }
// The callback is never called.
HostBool dictEnum(HostPdfObj, HostDictEnumProc, void*) { return 0; }
int32_t arrayLength(HostPdfObj) { return 0; }
HostPdfObj arrayGet(HostPdfObj, int32_t) { return HostPdfObj{0, 0}; }
HostBool arrayPut(HostPdfObj, int32_t, HostPdfObj) { return 0; }
HostBool arrayInsert(HostPdfObj, int32_t, HostPdfObj) { return 0; }
HostPdfObj streamDict(HostPdfObj) { return HostPdfObj{0, 0}; }
int64_t streamLength(HostPdfObj) { return 0; }
HostStream streamOpenRaw(HostPdfObj) { return nullptr; }
// No conversion between document, object store and file handles succeeds, so no handle leads to
// another.
HostCosDoc pdDocCosDoc(HostPdfDoc) { return nullptr; }
HostPdfDoc cosDocPdDoc(HostCosDoc) { return nullptr; }
HostFile pdDocFile(HostPdfDoc) { return nullptr; }
HostText filePathText(HostFile) { return nullptr; }
int32_t pdDocPageCount(HostPdfDoc) { return 0; }
// No page is handed out; pageRelease has nothing to release.
HostPage pdDocAcquirePage(HostPdfDoc, int32_t) { return nullptr; }
void pageRelease(HostPage) { }
int32_t pageRotation(HostPage) { return 0; }
HostPdfObj fieldAnnot(HostPdfObj) { return HostPdfObj{0, 0}; }
// The rectangle is left unwritten.
HostBool annotRect(HostPdfObj, HostFixedRect*) { return 0; }
// There is never an active view here, unlike PdfHostState::active().
HostDocView activeDocView() { return nullptr; }
HostPdfDoc docViewPdfDoc(HostDocView) { return nullptr; }
HostWindow docViewWindow(HostDocView) { return nullptr; }
int32_t docViewPageNum(HostDocView) { return 0; }
int64_t fileLength(HostFile) { return 0; }
// Seeking fails and reading gives 0 bytes, so a read loop sees an empty file, in line with
// fileLength.
HostBool fileSeek(HostFile, int64_t) { return 0; }
size_t fileRead(HostFile, void*, size_t) { return 0; }
HostBool fileWriteRange(HostFile, const HostFileRange*, const void*) { return 0; }
HostBool enumSigFields(HostPdfDoc, HostSigFieldEnumProc, void*) { return 0; }
HostPdfObj newLayerForm(HostCosDoc, const HostLayerDescriptor*, const HostFixedRect*, HostPdfObj, HostPdfObj) { return HostPdfObj{0, 0}; }
HostPdfObj assembleAppearance(const HostAppearanceAssembly*) { return HostPdfObj{0, 0}; }
// Registration fails and keeps nothing, so unregistering has nothing to remove.
HostBool registerHandler(HostExtensionId, HostPubSecHandlerRecord*) { return 0; }
void unregisterHandler(HostPubSecHandlerRecord*) { }
// The out-pointers are left unwritten.
HostBool dataBufferRead(HostDataBuffer, size_t, const uint8_t**, size_t*) { return 0; }
HostAppearanceList appearanceListOpen(int32_t, int32_t) { return nullptr; }
int32_t appearanceListCount(HostAppearanceList) { return 0; }
HostText appearanceListName(HostAppearanceList, int32_t) { return nullptr; }
void appearanceListClose(HostAppearanceList) { }
// The traits are left unwritten.
HostBool annotTraits(HostPdfObj, HostAppearanceTraits*) { return 0; }
HostBool annotTraitsPair(HostPdfObj, HostAppearanceTraits*, HostAppearanceTraits*) { return 0; }
// No state is kept, so nothing is dropped.
void reset() noexcept { }

}  // namespace hoststandin::pdf
