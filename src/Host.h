// The module's one way to the host: typed C++ functions over the host's function
// tables. The plug-in entry installs the tables it imports (installTable); tests install
// the host stand-in's tables the same way.
//
// Every function is safe to call with null handles or before the table it needs is
// installed: it then answers the failure value of its kind (null handle, the null
// object, HOST_NULL_ATOM, 0, false, an empty text or std::nullopt) and does nothing.
// No function throws, except std::bad_alloc from building a std::string.
#pragma once

#include "hostapi/HostApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace host {

// ---- Installation of the host's tables -------------------------------------------------

// Records the table of a known name (one of HOST_TABLE_*) at the version that the import
// settled on. A null table or an unknown name answers false and records nothing; a second
// install of a name replaces the first.
bool installTable(const std::string& name, std::uint32_t version, const void* table) noexcept;
// The recorded table and version of a name; null and 0 when none is installed.
const void* installedTable(const std::string& name) noexcept;
std::uint32_t installedVersion(const std::string& name) noexcept;
// Forgets every installed table and the extension id.
void clearTables() noexcept;
// The module's identity, assigned by the host at set-up.
void setExtensionId(HostExtensionId id) noexcept;
HostExtensionId extensionId() noexcept;

// ---- Owning handles ----------------------------------------------------------------------

struct TextDeleter { void operator()(HostTextRec* t) const noexcept; };
struct CabinetDeleter { void operator()(HostCabinetRec* c) const noexcept; };
struct DateDeleter { void operator()(HostDateRec* d) const noexcept; };
struct SpanDeleter { void operator()(HostSpanRec* s) const noexcept; };
struct StreamDeleter { void operator()(HostStreamRec* s) const noexcept; };
struct MemoryDeleter { void operator()(void* p) const noexcept; };
using UniqueText = std::unique_ptr<HostTextRec, TextDeleter>;
using UniqueCabinet = std::unique_ptr<HostCabinetRec, CabinetDeleter>;
using UniqueDate = std::unique_ptr<HostDateRec, DateDeleter>;
using UniqueSpan = std::unique_ptr<HostSpanRec, SpanDeleter>;
using UniqueStream = std::unique_ptr<HostStreamRec, StreamDeleter>;
using UniqueMemory = std::unique_ptr<void, MemoryDeleter>;

// ---- Names and set-up ("Core", "AcroSupport") ------------------------------------------

HostAtom atom(const std::string& name) noexcept;
std::string atomName(HostAtom atom);
// The host's configuration value under a name (e.g. "Product"); empty when none.
std::string configuration(const std::string& name);
HostCallback newCallback(HostProc proc) noexcept;   // for the installed extension id
void destroyCallback(HostCallback callback) noexcept;
// Table of a name at exactly a version, asked of "Core"; null when not offered.
const void* lookupTable(HostAtom name, std::uint32_t version) noexcept;
// Version of a table as "AcroSupport" reports it; HOST_NO_VERSION for none.
std::uint32_t tableVersion(HostAtom name) noexcept;

// ---- Memory and streams ("AcroSupport") -----------------------------------------------

// Memory whose ownership may pass to the host (signature values, cabinet bytes).
void* allocHostMemory(std::size_t size) noexcept;
void freeHostMemory(void* memory) noexcept;
// Host memory holding a copy of the bytes; null for none.
void* copyToHostMemory(const void* bytes, std::size_t length) noexcept;
HostStream openMemoryStream(const void* bytes, std::size_t length) noexcept;
std::size_t readStream(HostStream stream, void* buffer, std::size_t count) noexcept;
// Every remaining byte of the stream.
std::vector<unsigned char> readAll(HostStream stream);
void closeStream(HostStream stream) noexcept;
bool concatMatrix(HostFixedMatrix& result, const HostFixedMatrix& m1, const HostFixedMatrix& m2) noexcept;

// ---- Texts ("ASExtra") -------------------------------------------------------------------

HostText newText(const std::string& string, std::int32_t encoding = HOST_TEXT_ENCODING_UTF8) noexcept;
HostText newTextFromBytes(const void* bytes, std::size_t length,
                          std::int32_t encoding = HOST_TEXT_ENCODING_UTF8) noexcept;
HostText copyText(HostText text) noexcept;
bool setText(HostText text, const std::string& string, std::int32_t encoding = HOST_TEXT_ENCODING_UTF8) noexcept;
// UTF-8 of the text; empty for null.
std::string textString(HostText text);
bool textHasContent(HostText text) noexcept;
void destroyText(HostText text) noexcept;
// The encoding that the viewer reports for its texts ("AcroView").
std::int32_t viewerTextEncoding() noexcept;

// ---- Cabinets ("ASExtra") ----------------------------------------------------------------

HostCabinet newCabinet() noexcept;
HostCabinet copyCabinet(HostCabinet cabinet) noexcept;
void destroyCabinet(HostCabinet cabinet) noexcept;
HostCabinetValueType cabinetValueType(HostCabinet cabinet, const std::string& key) noexcept;
std::int32_t cabinetGetInt(HostCabinet cabinet, const std::string& key, std::int32_t defaultValue) noexcept;
bool cabinetGetBool(HostCabinet cabinet, const std::string& key, bool defaultValue) noexcept;
// A text value as UTF-8; nullopt when absent or of another type.
std::optional<std::string> cabinetGetString(HostCabinet cabinet, const std::string& key);
std::optional<std::vector<unsigned char>> cabinetGetBytes(HostCabinet cabinet, const std::string& key);
// A sub-cabinet, owned by its parent; null when absent.
HostCabinet cabinetGetCabinet(HostCabinet cabinet, const std::string& key) noexcept;
bool cabinetPutInt(HostCabinet cabinet, const std::string& key, std::int32_t value) noexcept;
bool cabinetPutBool(HostCabinet cabinet, const std::string& key, bool value) noexcept;
bool cabinetPutString(HostCabinet cabinet, const std::string& key, const std::string& value,
                      std::int32_t encoding = HOST_TEXT_ENCODING_UTF8) noexcept;
// Takes ownership of the text, also on failure.
bool cabinetPutText(HostCabinet cabinet, const std::string& key, HostText value) noexcept;
// Copies the bytes into host memory and hands that to the cabinet.
bool cabinetPutBytes(HostCabinet cabinet, const std::string& key, const void* bytes,
                     std::size_t length) noexcept;
// Takes ownership of the sub-cabinet, also on failure.
bool cabinetPutCabinet(HostCabinet cabinet, const std::string& key, HostCabinet value) noexcept;

// ---- Dates and spans ("ASExtra") ---------------------------------------------------------

HostDate newDate() noexcept;   // the epoch
void destroyDate(HostDate date) noexcept;
bool setDateNow(HostDate date) noexcept;
// Form is one of HOST_DATE_FORM_*; false for a text that does not parse.
bool dateFromText(HostDate date, const std::string& text, std::int32_t form) noexcept;
// Empty on failure.
std::string dateToText(HostDate date, std::int32_t form);
bool normalizeDate(HostDate date) noexcept;
std::int32_t compareDates(HostDate a, HostDate b) noexcept;
bool dateDifference(HostDate a, HostDate b, HostSpan result) noexcept;   // a - b
HostSpan newSpan() noexcept;
void destroySpan(HostSpan span) noexcept;
std::int32_t spanSeconds(HostSpan span, bool& overflow) noexcept;

// ---- User interface and preferences ("AcroView") ---------------------------------------

HostDocView activeDocView() noexcept;
HostPdfDoc docViewPdfDoc(HostDocView view) noexcept;
HostWindow docViewWindow(HostDocView view) noexcept;
std::int32_t docViewPageNum(HostDocView view) noexcept;
void noteAlert(const std::string& message) noexcept;
// The button pressed (1-3); 0 when none or on failure.
std::int32_t alert(const HostAlertParams& params) noexcept;
// Preference cabinet of a section and key, owned by the host; null when absent.
HostCabinet preferenceCabinet(const std::string& section, const std::string& key) noexcept;

// ---- Public-key security handler ("PubSecHFT") -----------------------------------------

bool registerHandler(HostPubSecHandlerRecord* record) noexcept;   // for the installed extension id
void unregisterHandler(HostPubSecHandlerRecord* record) noexcept;
// Next chunk of at most maxCount bytes (capped at HOST_DATA_BUFFER_CHUNK); false at the end.
bool readDataBuffer(HostDataBuffer buffer, const std::uint8_t*& chunk, std::size_t& length,
                    std::size_t maxCount = HOST_DATA_BUFFER_CHUNK) noexcept;
HostAppearanceList openAppearanceList(std::int32_t kind, std::int32_t flags) noexcept;
std::int32_t appearanceListCount(HostAppearanceList list) noexcept;
HostText appearanceListName(HostAppearanceList list, std::int32_t index) noexcept;
void closeAppearanceList(HostAppearanceList list) noexcept;

// ---- PDF objects ("Cos") -----------------------------------------------------------------

HostPdfObj nullObject() noexcept;
HostPdfObjType objectType(HostPdfObj obj) noexcept;
bool isNull(HostPdfObj obj) noexcept;
bool isIndirect(HostPdfObj obj) noexcept;
bool objectsEqual(HostPdfObj a, HostPdfObj b) noexcept;
std::int32_t objectNumber(HostPdfObj obj) noexcept;
std::int32_t objectGeneration(HostPdfObj obj) noexcept;
HostPdfObj objectByNumber(HostCosDoc doc, std::int32_t num, std::int32_t gen = 0) noexcept;
HostCosDoc documentOf(HostPdfObj obj) noexcept;
HostPdfObj copyObject(HostPdfObj obj, HostCosDoc doc) noexcept;
HostPdfObj catalog(HostCosDoc doc) noexcept;

HostPdfObj newInteger(HostCosDoc doc, bool indirect, std::int32_t value) noexcept;
HostPdfObj newFixed(HostCosDoc doc, bool indirect, HostFixed value) noexcept;
HostPdfObj newBoolean(HostCosDoc doc, bool indirect, bool value) noexcept;
HostPdfObj newName(HostCosDoc doc, bool indirect, HostAtom name) noexcept;
HostPdfObj newName(HostCosDoc doc, bool indirect, const std::string& name) noexcept;
HostPdfObj newString(HostCosDoc doc, bool indirect, const void* bytes, std::size_t length) noexcept;
HostPdfObj newArray(HostCosDoc doc, bool indirect, std::int32_t capacity) noexcept;
HostPdfObj newDictionary(HostCosDoc doc, bool indirect, std::int32_t capacity) noexcept;
// New stream from the whole of a stream source (unencoded data, no attributes).
HostPdfObj newStream(HostCosDoc doc, bool indirect, HostStream source) noexcept;
HostPdfObj newStream(HostCosDoc doc, bool indirect, HostStream source, std::int64_t start,
                     std::int64_t length, bool sourceEncoded, HostPdfObj attributes,
                     HostPdfObj encodeParams) noexcept;

std::int32_t intValue(HostPdfObj obj) noexcept;
HostFixed fixedValue(HostPdfObj obj) noexcept;
bool boolValue(HostPdfObj obj) noexcept;
HostAtom nameValue(HostPdfObj obj) noexcept;
// Text of a name object; empty for another type.
std::string nameText(HostPdfObj obj);
// Bytes of a string object; empty for another type.
std::string stringBytes(HostPdfObj obj);
// Pointer and length of a string object's bytes, owned by the object.
const char* stringValue(HostPdfObj obj, std::size_t& length) noexcept;

HostPdfObj dictGet(HostPdfObj dict, HostAtom key) noexcept;
HostPdfObj dictGet(HostPdfObj dict, const std::string& key) noexcept;
bool dictPut(HostPdfObj dict, HostAtom key, HostPdfObj value) noexcept;
bool dictPut(HostPdfObj dict, const std::string& key, HostPdfObj value) noexcept;
bool dictRemove(HostPdfObj dict, HostAtom key) noexcept;
bool dictEnumerate(HostPdfObj dict, HostDictEnumProc proc, void* clientData) noexcept;

std::int32_t arrayLength(HostPdfObj array) noexcept;
HostPdfObj arrayGet(HostPdfObj array, std::int32_t index) noexcept;
bool arrayPut(HostPdfObj array, std::int32_t index, HostPdfObj value) noexcept;
bool arrayInsert(HostPdfObj array, std::int32_t index, HostPdfObj value) noexcept;

HostPdfObj streamDictionary(HostPdfObj stream) noexcept;
std::int64_t streamLength(HostPdfObj stream) noexcept;
HostStream openRawStream(HostPdfObj stream) noexcept;

// ---- Documents and the saved file ("PDModel", "DigSigHFT") -----------------------------

HostCosDoc cosDocOf(HostPdfDoc doc) noexcept;
HostPdfDoc pdDocOf(HostCosDoc doc) noexcept;
HostFile fileOf(HostPdfDoc doc) noexcept;
// The file's path; empty when unknown.
std::string filePath(HostFile file);
std::int64_t fileLength(HostFile file) noexcept;
// The length of the document's file; 0 when the host knows none.
std::size_t fileLengthOf(HostPdfDoc doc) noexcept;
bool fileSeek(HostFile file, std::int64_t position) noexcept;
std::size_t fileRead(HostFile file, void* buffer, std::size_t count) noexcept;
// Overwrites length bytes at offset in place; never changes the file's length.
bool fileWrite(HostFile file, std::uint64_t offset, const void* bytes, std::size_t length) noexcept;
// Signature and document time-stamp fields in field order.
bool enumSignatureFields(HostPdfDoc doc, HostSigFieldEnumProc proc, void* clientData) noexcept;

// ---- Appearance ("PDModel", "Forms", "DigSigHFT", "AcroView") --------------------------

std::int32_t pageRotation(HostPdfDoc doc, std::int32_t pageNum) noexcept;
HostPdfObj fieldAnnotation(HostPdfObj field) noexcept;
bool annotationRect(HostPdfObj annot, HostFixedRect& rect) noexcept;
bool annotationTraits(HostPdfObj annot, HostAppearanceTraits& traits) noexcept;
bool annotationTraitsPair(HostPdfObj annot, HostAppearanceTraits& normal,
                          HostAppearanceTraits& rollover) noexcept;
HostPdfObj newLayerForm(HostCosDoc doc, const HostLayerDescriptor& descriptor, const HostFixedRect& box,
                        HostPdfObj source, HostPdfObj field) noexcept;
HostPdfObj assembleAppearance(const HostAppearanceAssembly& assembly) noexcept;

}  // namespace host
