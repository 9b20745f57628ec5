/*
 * Wraps the host application's function tables behind plain functions in namespace host.
 * installTable records each table the module obtains, by name, in one process-wide Installed
 * object. Every wrapper fetches its table through an accessor and calls the entry through call or
 * callVoid, which answer a fixed failure value when the table or the entry is missing. Null
 * handles are refused before any host call, so a missing table or handle ends in an empty, zero or
 * false result. Owning handles free through the destroy wrappers. The put functions for texts and
 * cabinets take ownership of the value, destroying it when they fail early.
 */
#include "Host.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace host {
namespace {

// The tables the module can install, by name. Each slot keeps the table pointer and the
// version recorded by the import.
struct Slot {
    // Matched exactly, case included, against the name given to installTable.
    const char* name;
    // Null means not installed; installedVersion answers 0 for such a slot.
    const void* table = nullptr;
    // The version given to installTable, kept as given. Nothing here checks it.
    std::uint32_t version = 0;
};

struct Installed {
    // Seventeen slots. Their order matters: the k* indices below address them by position, so
    // inserting a name shifts every later index.
    std::array<Slot, 17> slots{{
        {HOST_TABLE_CORE}, {HOST_TABLE_COS}, {HOST_TABLE_PDMODEL}, {HOST_TABLE_PDFEDITWRITE},
        {HOST_TABLE_PDFEDITREAD}, {HOST_TABLE_PDSYSFONT}, {HOST_TABLE_PAGEPDECONTENT},
        {HOST_TABLE_ACROVIEW}, {HOST_TABLE_PDSWRITE}, {HOST_TABLE_PDSREAD}, {HOST_TABLE_WIN},
        {HOST_TABLE_ASEXTRA}, {HOST_TABLE_PDMETADATA}, {HOST_TABLE_ACROSUPPORT}, {HOST_TABLE_PUBSEC},
        {HOST_TABLE_DIGSIG}, {HOST_TABLE_FORMS},
    }};
    // Passed to newCallback and registerHandler. It stays null until setExtensionId and is reset
    // by clearTables.
    HostExtensionId extension = nullptr;

    // Linear search over the slots. An unknown name gives null, which installTable turns into
    // false.
    Slot* find(const std::string& name) noexcept {
        for (auto& s : slots)
            if (name == s.name) return &s;
        return nullptr;
    }
};

// Process-wide, like the imported tables of the plug-in: set at set-up, read by every call.
Installed& installed() noexcept {
    // Built on the first call and kept for the life of the process.
    static Installed state;
    return state;
}

// Casts the stored void pointer back to the table type. This is correct only when the slot at
// index holds that type, which the pairing of the indices below with the slots' names provides.
template <class Table>
const Table* tableOf(std::size_t index) noexcept {
    return static_cast<const Table*>(installed().slots[index].table);
}

// Indices into Installed::slots, in the order of its initialiser.
enum : std::size_t {
    // The indices skip the slots no wrapper here reads (3 to 6, 8 to 10 and 12). Each must equal
    // the position of its name in the slots initialiser.
    kCore = 0, kCos = 1, kPDModel = 2, kAcroView = 7, kASExtra = 11, kAcroSupport = 13,
    kPubSec = 14, kDigSig = 15, kForms = 16
};

// Each accessor answers null while its table is not installed. call receives that null and returns
// the failure value.
const HostCoreTable* core() noexcept { return tableOf<HostCoreTable>(kCore); }
const HostCosTable* cos() noexcept { return tableOf<HostCosTable>(kCos); }
const HostPDModelTable* pdModel() noexcept { return tableOf<HostPDModelTable>(kPDModel); }
const HostAcroViewTable* acroView() noexcept { return tableOf<HostAcroViewTable>(kAcroView); }
const HostASExtraTable* asExtra() noexcept { return tableOf<HostASExtraTable>(kASExtra); }
const HostAcroSupportTable* acroSupport() noexcept { return tableOf<HostAcroSupportTable>(kAcroSupport); }
const HostPubSecTable* pubSec() noexcept { return tableOf<HostPubSecTable>(kPubSec); }
const HostDigSigTable* digSig() noexcept { return tableOf<HostDigSigTable>(kDigSig); }
const HostFormsTable* forms() noexcept { return tableOf<HostFormsTable>(kForms); }

// Calls table->op(args...) when the table is installed and has the operation; otherwise
// answers the failure value.
template <class Table, class Op, class R, class... Args>
R call(const Table* table, Op Table::*op, R failure, Args... args) noexcept {
    // Both the table and the entry are checked, so a table whose entry is null counts as missing.
    // Example: with no Core table installed, atom() returns HOST_NULL_ATOM without calling
    // anything.
    if (table == nullptr || table->*op == nullptr) return failure;
    // The host's result is returned as it is. Any checking of it is left to the wrapper.
    return (table->*op)(args...);
}
template <class Table, class Op, class... Args>
void callVoid(const Table* table, Op Table::*op, Args... args) noexcept {
    // Nothing is called, and nothing is reported, when the table or the entry is missing.
    if (table != nullptr && table->*op != nullptr) (table->*op)(args...);
}

// The value nullObject falls back to when the Cos table or its nullObj entry is missing.
constexpr HostPdfObj kNoObject{0, 0};

}  // namespace

// ---- Installation ------------------------------------------------------------------------

bool installTable(const std::string& name, std::uint32_t version, const void* table) noexcept {
    // An unknown name or a null table leaves every slot unchanged and returns false. A known name
    // given a new table overwrites the earlier table and version.
    Slot* slot = installed().find(name);
    if (slot == nullptr || table == nullptr) return false;
    slot->table = table;
    slot->version = version;
    return true;
}

const void* installedTable(const std::string& name) noexcept {
    const Slot* slot = installed().find(name);
    return slot != nullptr ? slot->table : nullptr;
}

std::uint32_t installedVersion(const std::string& name) noexcept {
    const Slot* slot = installed().find(name);
    // The version counts only while a table is installed: a name without a table answers 0.
    return slot != nullptr && slot->table != nullptr ? slot->version : 0;
}

// Empties every slot and the extension id, so every wrapper afterwards returns its failure value
// until the tables are installed again.
void clearTables() noexcept {
    for (auto& s : installed().slots) {
        s.table = nullptr;
        s.version = 0;
    }
    installed().extension = nullptr;
}

void setExtensionId(HostExtensionId id) noexcept { installed().extension = id; }
HostExtensionId extensionId() noexcept { return installed().extension; }

// ---- Owning handles ----------------------------------------------------------------------

void TextDeleter::operator()(HostTextRec* t) const noexcept { destroyText(t); }
// Each deleter forwards to its destroy wrapper. That wrapper ignores null and does nothing once
// the table is gone, so handles freed after clearTables release nothing.
void CabinetDeleter::operator()(HostCabinetRec* c) const noexcept { destroyCabinet(c); }
void DateDeleter::operator()(HostDateRec* d) const noexcept { destroyDate(d); }
void SpanDeleter::operator()(HostSpanRec* s) const noexcept { destroySpan(s); }
void StreamDeleter::operator()(HostStreamRec* s) const noexcept { closeStream(s); }
void MemoryDeleter::operator()(void* p) const noexcept { freeHostMemory(p); }

// ---- Names and set-up --------------------------------------------------------------------

HostAtom atom(const std::string& name) noexcept {
    // HOST_NULL_ATOM is both the failure value and the host's own null atom, so a missing Core
    // table and a name the host rejects look the same.
    return call(core(), &HostCoreTable::atomFromString, HOST_NULL_ATOM, name.c_str());
}

std::string atomName(HostAtom a) {
    // A null pointer from the host gives an empty string. Otherwise the characters are copied, so
    // the result does not depend on the host keeping them.
    const char* s = call(core(), &HostCoreTable::atomToString, static_cast<const char*>(nullptr), a);
    return s != nullptr ? std::string(s) : std::string();
}

// A name that cannot become an atom gives an empty string without asking the host for the
// configuration.
std::string configuration(const std::string& name) {
    const HostAtom key = atom(name);
    if (key == HOST_NULL_ATOM) return {};
    const char* s = call(core(), &HostCoreTable::getConfiguration, static_cast<const char*>(nullptr), key);
    return s != nullptr ? std::string(s) : std::string();
}

HostCallback newCallback(HostProc proc) noexcept {
    // The callback is made under the current extension id, so setExtensionId must run first.
    // Before that, the host receives a null id.
    return call(core(), &HostCoreTable::newCallback, static_cast<HostCallback>(nullptr), extensionId(), proc);
}

void destroyCallback(HostCallback callback) noexcept {
    if (callback != nullptr) callVoid(core(), &HostCoreTable::destroyCallback, callback);
}

const void* lookupTable(HostAtom name, std::uint32_t version) noexcept {
    return call(core(), &HostCoreTable::getTable, static_cast<const void*>(nullptr), name, version);
}

std::uint32_t tableVersion(HostAtom name) noexcept {
    // Read from the AcroSupport table, not Core, so this needs AcroSupport installed. Without it
    // the answer is HOST_NO_VERSION.
    return call(acroSupport(), &HostAcroSupportTable::tableVersion, HOST_NO_VERSION, name);
}

// ---- Memory and streams ------------------------------------------------------------------

void* allocHostMemory(std::size_t size) noexcept {
    // Null when AcroSupport or its memAlloc is missing, as well as when the host allocates
    // nothing.
    return call(acroSupport(), &HostAcroSupportTable::memAlloc, static_cast<void*>(nullptr), size);
}

void freeHostMemory(void* memory) noexcept {
    if (memory != nullptr) callVoid(acroSupport(), &HostAcroSupportTable::memFree, memory);
}

void* copyToHostMemory(const void* bytes, std::size_t length) noexcept {
    // Returns null for empty input as well as for a failed allocation. cabinetPutBytes tells these
    // apart by checking the length first.
    if (bytes == nullptr || length == 0) return nullptr;
    void* memory = allocHostMemory(length);
    if (memory != nullptr) std::memcpy(memory, bytes, length);
    return memory;
}

HostStream openMemoryStream(const void* bytes, std::size_t length) noexcept {
    // Null bytes with a zero length are passed on to the host. Null bytes with a non-zero length
    // give no stream.
    if (bytes == nullptr && length != 0) return nullptr;
    return call(acroSupport(), &HostAcroSupportTable::memStreamOpen, static_cast<HostStream>(nullptr), bytes,
                length);
}

std::size_t readStream(HostStream stream, void* buffer, std::size_t count) noexcept {
    // A null buffer is accepted only for a count of zero. Every refusal reads nothing and returns
    // 0, which readAll takes as the end.
    if (stream == nullptr || (buffer == nullptr && count != 0)) return 0;
    return call(acroSupport(), &HostAcroSupportTable::streamRead, std::size_t{0}, stream, buffer, count);
}

// Reads 4096-byte chunks until a read returns 0. A host failure also returns 0, so it ends the
// loop like the end of the stream, and the bytes read so far are returned.
std::vector<unsigned char> readAll(HostStream stream) {
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    for (;;) {
        const std::size_t n = readStream(stream, chunk, sizeof chunk);
        if (n == 0) break;
        // The min keeps a host that reports more than it was asked for from copying past the
        // chunk.
        bytes.insert(bytes.end(), chunk, chunk + std::min(n, sizeof chunk));
    }
    return bytes;
}

void closeStream(HostStream stream) noexcept {
    if (stream != nullptr) callVoid(acroSupport(), &HostAcroSupportTable::streamClose, stream);
}

bool concatMatrix(HostFixedMatrix& result, const HostFixedMatrix& m1, const HostFixedMatrix& m2) noexcept {
    const HostAcroSupportTable* t = acroSupport();
    // The entry is checked by hand rather than through call because matrixConcat returns nothing.
    // true means only that it was called.
    if (t == nullptr || t->matrixConcat == nullptr) return false;
    t->matrixConcat(&result, &m1, &m2);
    return true;
}

// ---- Texts -------------------------------------------------------------------------------

HostText newText(const std::string& string, std::int32_t encoding) noexcept {
    // The string goes through c_str(), so an embedded NUL ends the text there. The encoding is
    // passed on unchanged.
    return call(asExtra(), &HostASExtraTable::textFromString, static_cast<HostText>(nullptr), string.c_str(),
                encoding);
}

// Takes an explicit length, so the bytes may contain NULs, unlike newText.
HostText newTextFromBytes(const void* bytes, std::size_t length, std::int32_t encoding) noexcept {
    if (bytes == nullptr && length != 0) return nullptr;
    return call(asExtra(), &HostASExtraTable::textFromBytes, static_cast<HostText>(nullptr), bytes, length,
                encoding);
}

HostText copyText(HostText text) noexcept {
    if (text == nullptr) return nullptr;
    return call(asExtra(), &HostASExtraTable::textDup, static_cast<HostText>(nullptr), text);
}

bool setText(HostText text, const std::string& string, std::int32_t encoding) noexcept {
    if (text == nullptr) return false;
    // A zero answer from the host and a missing table both give false.
    return call(asExtra(), &HostASExtraTable::textSetString, HostBool{0}, text, string.c_str(), encoding) != 0;
}

std::string textString(HostText text) {
    if (text == nullptr) return {};
    const char* s = call(asExtra(), &HostASExtraTable::textGetString, static_cast<const char*>(nullptr), text);
    // A null text or a null result gives an empty string. Otherwise the host's characters are
    // copied.
    return s != nullptr ? std::string(s) : std::string();
}

bool textHasContent(HostText text) noexcept {
    if (text == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::textHasContent, HostBool{0}, text) != 0;
}

void destroyText(HostText text) noexcept {
    if (text != nullptr) callVoid(asExtra(), &HostASExtraTable::textDestroy, text);
}

std::int32_t viewerTextEncoding() noexcept {
    // UTF-8 is assumed when the AcroView table or its textEncoding entry is missing.
    return call(acroView(), &HostAcroViewTable::textEncoding, std::int32_t{HOST_TEXT_ENCODING_UTF8});
}

// ---- Cabinets ----------------------------------------------------------------------------

HostCabinet newCabinet() noexcept {
    return call(asExtra(), &HostASExtraTable::cabinetNew, static_cast<HostCabinet>(nullptr));
}

HostCabinet copyCabinet(HostCabinet cabinet) noexcept {
    if (cabinet == nullptr) return nullptr;
    return call(asExtra(), &HostASExtraTable::cabinetDup, static_cast<HostCabinet>(nullptr), cabinet);
}

void destroyCabinet(HostCabinet cabinet) noexcept {
    if (cabinet != nullptr) callVoid(asExtra(), &HostASExtraTable::cabinetDestroy, cabinet);
}

HostCabinetValueType cabinetValueType(HostCabinet cabinet, const std::string& key) noexcept {
    if (cabinet == nullptr) return HOST_CAB_NONE;
    const std::int32_t t =
        call(asExtra(), &HostASExtraTable::cabinetValueType, std::int32_t{HOST_CAB_NONE}, cabinet, key.c_str());
    // Codes outside HOST_CAB_NONE to HOST_CAB_CABINET map to HOST_CAB_NONE, so the cast never
    // produces a value outside the known enumerators.
    return t >= HOST_CAB_NONE && t <= HOST_CAB_CABINET ? static_cast<HostCabinetValueType>(t) : HOST_CAB_NONE;
}

std::int32_t cabinetGetInt(HostCabinet cabinet, const std::string& key, std::int32_t defaultValue) noexcept {
    if (cabinet == nullptr) return defaultValue;
    // defaultValue serves twice: as the host's default for a missing key, and as the answer when
    // the table is missing.
    return call(asExtra(), &HostASExtraTable::cabinetGetInt, defaultValue, cabinet, key.c_str(), defaultValue);
}

bool cabinetGetBool(HostCabinet cabinet, const std::string& key, bool defaultValue) noexcept {
    // The bool is converted to HostBool because it serves both as the host's own default and as
    // call's failure value.
    const HostBool d = defaultValue ? HOST_TRUE : HOST_FALSE;
    if (cabinet == nullptr) return defaultValue;
    return call(asExtra(), &HostASExtraTable::cabinetGetBool, d, cabinet, key.c_str(), d) != 0;
}

std::optional<std::string> cabinetGetString(HostCabinet cabinet, const std::string& key) {
    // nullopt, rather than an empty string, marks a missing table, cabinet, entry or key, so an
    // empty string value stays distinguishable.
    if (cabinet == nullptr) return std::nullopt;
    const char* s =
        call(asExtra(), &HostASExtraTable::cabinetGetString, static_cast<const char*>(nullptr), cabinet, key.c_str());
    if (s == nullptr) return std::nullopt;
    return std::string(s);
}

std::optional<std::vector<unsigned char>> cabinetGetBytes(HostCabinet cabinet, const std::string& key) {
    if (cabinet == nullptr) return std::nullopt;
    std::size_t length = 0;
    const void* bytes = call(asExtra(), &HostASExtraTable::cabinetGetBytes, static_cast<const void*>(nullptr),
                             cabinet, key.c_str(), &length);
    // A null pointer from the host could mean an absent key or a byte value of length 0.
    // cabinetValueType decides between them: an empty byte value gives an empty vector, and
    // anything else gives nullopt.
    if (bytes == nullptr) {
        if (cabinetValueType(cabinet, key) == HOST_CAB_BYTES) return std::vector<unsigned char>{};
        return std::nullopt;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    // The bytes are copied out; the host's pointer is not kept.
    return std::vector<unsigned char>(p, p + length);
}

HostCabinet cabinetGetCabinet(HostCabinet cabinet, const std::string& key) noexcept {
    if (cabinet == nullptr) return nullptr;
    return call(asExtra(), &HostASExtraTable::cabinetGetCabinet, static_cast<HostCabinet>(nullptr), cabinet,
                key.c_str());
}

bool cabinetPutInt(HostCabinet cabinet, const std::string& key, std::int32_t value) noexcept {
    if (cabinet == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::cabinetPutInt, HostBool{0}, cabinet, key.c_str(), value) != 0;
}

bool cabinetPutBool(HostCabinet cabinet, const std::string& key, bool value) noexcept {
    if (cabinet == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::cabinetPutBool, HostBool{0}, cabinet, key.c_str(),
                value ? HOST_TRUE : HOST_FALSE) != 0;
}

bool cabinetPutString(HostCabinet cabinet, const std::string& key, const std::string& value,
                      std::int32_t encoding) noexcept {
    if (cabinet == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::cabinetPutString, HostBool{0}, cabinet, key.c_str(), value.c_str(),
                encoding) != 0;
}

bool cabinetPutText(HostCabinet cabinet, const std::string& key, HostText value) noexcept {
    const HostASExtraTable* t = asExtra();
    // value is owned by this call. On any early failure it is destroyed here. Once it has been
    // handed to the host entry, it is not destroyed here, whatever the result.
    if (cabinet == nullptr || value == nullptr || t == nullptr || t->cabinetPutText == nullptr) {
        destroyText(value);
        return false;
    }
    return t->cabinetPutText(cabinet, key.c_str(), value) != 0;
}

bool cabinetPutBytes(HostCabinet cabinet, const std::string& key, const void* bytes, std::size_t length) noexcept {
    if (cabinet == nullptr || (bytes == nullptr && length != 0)) return false;
    void* memory = nullptr;
    // The bytes are copied into host memory first, and that copy is what the host receives. For
    // length 0 no memory is allocated and null is passed.
    if (length != 0) {
        memory = copyToHostMemory(bytes, length);
        if (memory == nullptr) return false;
    }
    const HostASExtraTable* t = asExtra();
    // When the entry is missing after the copy was made, the copy is freed here. Once the entry is
    // called, the memory is not freed here, whatever it returns.
    if (t == nullptr || t->cabinetPutBytes == nullptr) {
        freeHostMemory(memory);
        return false;
    }
    return t->cabinetPutBytes(cabinet, key.c_str(), memory, length) != 0;
}

bool cabinetPutCabinet(HostCabinet cabinet, const std::string& key, HostCabinet value) noexcept {
    const HostASExtraTable* t = asExtra();
    // Same ownership as cabinetPutText: value is destroyed on an early failure and not destroyed
    // here once it has been passed to the host.
    if (cabinet == nullptr || value == nullptr || t == nullptr || t->cabinetPutCabinet == nullptr) {
        destroyCabinet(value);
        return false;
    }
    return t->cabinetPutCabinet(cabinet, key.c_str(), value) != 0;
}

// ---- Dates and spans ---------------------------------------------------------------------

HostDate newDate() noexcept { return call(asExtra(), &HostASExtraTable::dateNew, static_cast<HostDate>(nullptr)); }

void destroyDate(HostDate date) noexcept {
    if (date != nullptr) callVoid(asExtra(), &HostASExtraTable::dateDestroy, date);
}

bool setDateNow(HostDate date) noexcept {
    if (date == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::dateSetNow, HostBool{0}, date) != 0;
}

bool dateFromText(HostDate date, const std::string& text, std::int32_t form) noexcept {
    if (date == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::dateFromText, HostBool{0}, date, text.c_str(), form) != 0;
}

std::string dateToText(HostDate date, std::int32_t form) {
    const HostASExtraTable* t = asExtra();
    if (date == nullptr || t == nullptr || t->dateToText == nullptr) return {};
    // First tries a 64-byte stack buffer, and the host's answer is taken as the full text length.
    // A length below 64 fits as it is. A length of exactly 64 or more asks again with room for
    // length + 1 bytes, which leaves space for a terminator, and the second answer must match or
    // the result is empty. Example: a 70-character text answers 70, the second call gets 71 bytes,
    // and resize trims it to 70.
    char buffer[64];
    const std::size_t length = t->dateToText(date, form, buffer, sizeof buffer);
    if (length == 0) return {};
    if (length < sizeof buffer) return std::string(buffer, length);
    std::string text(length + 1, '\0');
    if (t->dateToText(date, form, text.data(), text.size()) != length) return {};
    text.resize(length);
    return text;
}

bool normalizeDate(HostDate date) noexcept {
    if (date == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::dateNormalize, HostBool{0}, date) != 0;
}

std::int32_t compareDates(HostDate a, HostDate b) noexcept {
    // 0 also stands for a null date or a missing table, so those cases cannot be told apart from
    // equal dates.
    if (a == nullptr || b == nullptr) return 0;
    return call(asExtra(), &HostASExtraTable::dateCompare, std::int32_t{0}, a, b);
}

bool dateDifference(HostDate a, HostDate b, HostSpan result) noexcept {
    if (a == nullptr || b == nullptr || result == nullptr) return false;
    return call(asExtra(), &HostASExtraTable::dateDifference, HostBool{0}, a, b, result) != 0;
}

HostSpan newSpan() noexcept { return call(asExtra(), &HostASExtraTable::spanNew, static_cast<HostSpan>(nullptr)); }

void destroySpan(HostSpan span) noexcept {
    if (span != nullptr) callVoid(asExtra(), &HostASExtraTable::spanDestroy, span);
}

std::int32_t spanSeconds(HostSpan span, bool& overflow) noexcept {
    // overflow is cleared first, so it is false on every early return. After a host call it
    // reflects the host's flag.
    overflow = false;
    const HostASExtraTable* t = asExtra();
    if (span == nullptr || t == nullptr || t->spanSeconds == nullptr) return 0;
    HostBool flag = HOST_FALSE;
    const std::int32_t seconds = t->spanSeconds(span, &flag);
    overflow = flag != 0;
    return seconds;
}

// ---- User interface and preferences ------------------------------------------------------

HostDocView activeDocView() noexcept {
    return call(acroView(), &HostAcroViewTable::activeDocView, static_cast<HostDocView>(nullptr));
}

HostPdfDoc docViewPdfDoc(HostDocView view) noexcept {
    if (view == nullptr) return nullptr;
    return call(acroView(), &HostAcroViewTable::docViewPdfDoc, static_cast<HostPdfDoc>(nullptr), view);
}

HostWindow docViewWindow(HostDocView view) noexcept {
    if (view == nullptr) return nullptr;
    return call(acroView(), &HostAcroViewTable::docViewWindow, static_cast<HostWindow>(nullptr), view);
}

std::int32_t docViewPageNum(HostDocView view) noexcept {
    // -1 marks a null view or a missing table.
    if (view == nullptr) return -1;
    return call(acroView(), &HostAcroViewTable::docViewPageNum, std::int32_t{-1}, view);
}

void noteAlert(const std::string& message) noexcept {
    // When the table or entry is missing, the message is simply not shown.
    callVoid(acroView(), &HostAcroViewTable::noteAlert, message.c_str());
}

std::int32_t alert(const HostAlertParams& params) noexcept {
    // 0 is the answer when the AcroView table or its alert entry is missing.
    return call(acroView(), &HostAcroViewTable::alert, std::int32_t{0}, &params);
}

HostCabinet preferenceCabinet(const std::string& section, const std::string& key) noexcept {
    return call(acroView(), &HostAcroViewTable::prefCabinet, static_cast<HostCabinet>(nullptr), section.c_str(),
                key.c_str());
}

// ---- Public-key security handler ---------------------------------------------------------

bool registerHandler(HostPubSecHandlerRecord* record) noexcept {
    if (record == nullptr) return false;
    // Registers under the current extension id, so setExtensionId must have run for the host to
    // receive a non-null id.
    return call(pubSec(), &HostPubSecTable::registerHandler, HostBool{0}, extensionId(), record) != 0;
}

void unregisterHandler(HostPubSecHandlerRecord* record) noexcept {
    if (record != nullptr) callVoid(pubSec(), &HostPubSecTable::unregisterHandler, record);
}

bool readDataBuffer(HostDataBuffer buffer, const std::uint8_t*& chunk, std::size_t& length,
                    std::size_t maxCount) noexcept {
    // The outputs are cleared first, so every false return leaves chunk null and length 0.
    chunk = nullptr;
    length = 0;
    const HostPubSecTable* t = pubSec();
    if (buffer == nullptr || t == nullptr || t->dataBufferRead == nullptr) return false;
    // Never asks for more than HOST_DATA_BUFFER_CHUNK bytes, whatever maxCount is. A maxCount of 0
    // asks for 0 bytes.
    const std::size_t cap = std::min<std::size_t>(maxCount, HOST_DATA_BUFFER_CHUNK);
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    if (t->dataBufferRead(buffer, cap, &p, &n) == 0) return false;
    // A chunk longer than asked for, or a length without bytes, is not trusted.
    if (p == nullptr || n > cap) n = 0;
    chunk = p;
    length = n;
    // A true return may carry length 0, when the host returned no bytes or a chunk refused above.
    // false comes only from a missing buffer, table or entry, or from the host answering 0.
    return true;
}

HostAppearanceList openAppearanceList(std::int32_t kind, std::int32_t flags) noexcept {
    return call(pubSec(), &HostPubSecTable::appearanceListOpen, static_cast<HostAppearanceList>(nullptr), kind,
                flags);
}

std::int32_t appearanceListCount(HostAppearanceList list) noexcept {
    if (list == nullptr) return 0;
    // 0 for a null list or a missing table, so a loop over the names runs no times.
    return call(pubSec(), &HostPubSecTable::appearanceListCount, std::int32_t{0}, list);
}

HostText appearanceListName(HostAppearanceList list, std::int32_t index) noexcept {
    if (list == nullptr) return nullptr;
    return call(pubSec(), &HostPubSecTable::appearanceListName, static_cast<HostText>(nullptr), list, index);
}

void closeAppearanceList(HostAppearanceList list) noexcept {
    if (list != nullptr) callVoid(pubSec(), &HostPubSecTable::appearanceListClose, list);
}

// ---- PDF objects -------------------------------------------------------------------------

HostPdfObj nullObject() noexcept { return call(cos(), &HostCosTable::nullObj, kNoObject); }

HostPdfObjType objectType(HostPdfObj obj) noexcept {
    const std::int32_t t = call(cos(), &HostCosTable::objType, std::int32_t{HOST_PDF_NULL}, obj);
    // Same clamping as cabinetValueType: host codes outside HOST_PDF_NULL to HOST_PDF_STREAM count
    // as null. isNull is therefore also true for unknown types and when the Cos table is missing.
    return t >= HOST_PDF_NULL && t <= HOST_PDF_STREAM ? static_cast<HostPdfObjType>(t) : HOST_PDF_NULL;
}

bool isNull(HostPdfObj obj) noexcept { return objectType(obj) == HOST_PDF_NULL; }
bool isIndirect(HostPdfObj obj) noexcept { return call(cos(), &HostCosTable::objIsIndirect, HostBool{0}, obj) != 0; }
bool objectsEqual(HostPdfObj a, HostPdfObj b) noexcept {
    // false also when the Cos table is missing, so unequal objects and a missing table look alike.
    return call(cos(), &HostCosTable::objEqual, HostBool{0}, a, b) != 0;
}
std::int32_t objectNumber(HostPdfObj obj) noexcept { return call(cos(), &HostCosTable::objNum, std::int32_t{0}, obj); }
std::int32_t objectGeneration(HostPdfObj obj) noexcept {
    return call(cos(), &HostCosTable::objGen, std::int32_t{0}, obj);
}
HostPdfObj objectByNumber(HostCosDoc doc, std::int32_t num, std::int32_t gen) noexcept {
    if (doc == nullptr) return nullObject();
    // nullObject() is evaluated as an argument before call runs, so every lookup also calls the
    // host's nullObj entry, even when objByNum succeeds.
    return call(cos(), &HostCosTable::objByNum, nullObject(), doc, num, gen);
}
HostCosDoc documentOf(HostPdfObj obj) noexcept {
    return call(cos(), &HostCosTable::objCosDoc, static_cast<HostCosDoc>(nullptr), obj);
}
HostPdfObj copyObject(HostPdfObj obj, HostCosDoc doc) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::objCopy, nullObject(), obj, doc);
}
HostPdfObj catalog(HostCosDoc doc) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::catalog, nullObject(), doc);
}

HostPdfObj newInteger(HostCosDoc doc, bool indirect, std::int32_t value) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::newInteger, nullObject(), doc, HostBool(indirect), value);
}
HostPdfObj newFixed(HostCosDoc doc, bool indirect, HostFixed value) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::newFixed, nullObject(), doc, HostBool(indirect), value);
}
HostPdfObj newBoolean(HostCosDoc doc, bool indirect, bool value) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::newBoolean, nullObject(), doc, HostBool(indirect), HostBool(value));
}
HostPdfObj newName(HostCosDoc doc, bool indirect, HostAtom name) noexcept {
    // HOST_NULL_ATOM is refused before the host is asked, so a name whose atom could not be made
    // gives a null object.
    if (doc == nullptr || name == HOST_NULL_ATOM) return nullObject();
    return call(cos(), &HostCosTable::newName, nullObject(), doc, HostBool(indirect), name);
}
HostPdfObj newName(HostCosDoc doc, bool indirect, const std::string& name) noexcept {
    // Goes through atom(), so a missing Core table also gives a null object.
    return newName(doc, indirect, atom(name));
}
HostPdfObj newString(HostCosDoc doc, bool indirect, const void* bytes, std::size_t length) noexcept {
    // A null pointer is accepted only with length 0. The length is passed explicitly, so the bytes
    // may contain NULs.
    if (doc == nullptr || (bytes == nullptr && length != 0)) return nullObject();
    return call(cos(), &HostCosTable::newString, nullObject(), doc, HostBool(indirect), bytes, length);
}
HostPdfObj newArray(HostCosDoc doc, bool indirect, std::int32_t capacity) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::newArray, nullObject(), doc, HostBool(indirect), capacity);
}
HostPdfObj newDictionary(HostCosDoc doc, bool indirect, std::int32_t capacity) noexcept {
    if (doc == nullptr) return nullObject();
    return call(cos(), &HostCosTable::newDict, nullObject(), doc, HostBool(indirect), capacity);
}
HostPdfObj newStream(HostCosDoc doc, bool indirect, HostStream source) noexcept {
    // Starts at 0, passes length -1 on to the host, marks the source as not encoded, and gives
    // null attributes and encode parameters.
    return newStream(doc, indirect, source, 0, -1, false, nullObject(), nullObject());
}
HostPdfObj newStream(HostCosDoc doc, bool indirect, HostStream source, std::int64_t start, std::int64_t length,
                     bool sourceEncoded, HostPdfObj attributes, HostPdfObj encodeParams) noexcept {
    if (doc == nullptr || source == nullptr) return nullObject();
    return call(cos(), &HostCosTable::newStream, nullObject(), doc, HostBool(indirect), source, start, length,
                HostBool(sourceEncoded), attributes, encodeParams);
}

// Each value getter answers zero, false or the null atom when the Cos table is missing, the same
// answer as for a genuine zero value.
std::int32_t intValue(HostPdfObj obj) noexcept { return call(cos(), &HostCosTable::intValue, std::int32_t{0}, obj); }
HostFixed fixedValue(HostPdfObj obj) noexcept { return call(cos(), &HostCosTable::fixedValue, HostFixed{0}, obj); }
bool boolValue(HostPdfObj obj) noexcept { return call(cos(), &HostCosTable::boolValue, HostBool{0}, obj) != 0; }
HostAtom nameValue(HostPdfObj obj) noexcept { return call(cos(), &HostCosTable::nameValue, HOST_NULL_ATOM, obj); }

std::string nameText(HostPdfObj obj) {
    const HostAtom a = nameValue(obj);
    // Empty when the object has no name value; otherwise the text of its atom.
    return a == HOST_NULL_ATOM ? std::string() : atomName(a);
}

const char* stringValue(HostPdfObj obj, std::size_t& length) noexcept {
    length = 0;
    const char* p = call(cos(), &HostCosTable::stringValue, static_cast<const char*>(nullptr), obj, &length);
    // A null pointer always comes with length 0, so callers can rely on the pair matching. The
    // pointer refers to host memory, not to a copy.
    if (p == nullptr) length = 0;
    return p;
}

std::string stringBytes(HostPdfObj obj) {
    std::size_t length = 0;
    const char* p = stringValue(obj, length);
    // Copies by length, so NUL bytes inside the PDF string are kept.
    return p != nullptr ? std::string(p, length) : std::string();
}

HostPdfObj dictGet(HostPdfObj dict, HostAtom key) noexcept {
    // The atom and string overloads use different host entries, and only the atom forms refuse
    // HOST_NULL_ATOM up front.
    if (key == HOST_NULL_ATOM) return nullObject();
    return call(cos(), &HostCosTable::dictGet, nullObject(), dict, key);
}
HostPdfObj dictGet(HostPdfObj dict, const std::string& key) noexcept {
    return call(cos(), &HostCosTable::dictGetByString, nullObject(), dict, key.c_str());
}
bool dictPut(HostPdfObj dict, HostAtom key, HostPdfObj value) noexcept {
    if (key == HOST_NULL_ATOM) return false;
    return call(cos(), &HostCosTable::dictPut, HostBool{0}, dict, key, value) != 0;
}
bool dictPut(HostPdfObj dict, const std::string& key, HostPdfObj value) noexcept {
    return call(cos(), &HostCosTable::dictPutByString, HostBool{0}, dict, key.c_str(), value) != 0;
}
bool dictRemove(HostPdfObj dict, HostAtom key) noexcept {
    if (key == HOST_NULL_ATOM) return false;
    return call(cos(), &HostCosTable::dictRemove, HostBool{0}, dict, key) != 0;
}
bool dictEnumerate(HostPdfObj dict, HostDictEnumProc proc, void* clientData) noexcept {
    if (proc == nullptr) return false;
    return call(cos(), &HostCosTable::dictEnum, HostBool{0}, dict, proc, clientData) != 0;
}

std::int32_t arrayLength(HostPdfObj array) noexcept {
    // 0 when the Cos table is missing, so a loop over the array runs no times.
    return call(cos(), &HostCosTable::arrayLength, std::int32_t{0}, array);
}
HostPdfObj arrayGet(HostPdfObj array, std::int32_t index) noexcept {
    return call(cos(), &HostCosTable::arrayGet, nullObject(), array, index);
}
bool arrayPut(HostPdfObj array, std::int32_t index, HostPdfObj value) noexcept {
    return call(cos(), &HostCosTable::arrayPut, HostBool{0}, array, index, value) != 0;
}
bool arrayInsert(HostPdfObj array, std::int32_t index, HostPdfObj value) noexcept {
    return call(cos(), &HostCosTable::arrayInsert, HostBool{0}, array, index, value) != 0;
}

HostPdfObj streamDictionary(HostPdfObj stream) noexcept {
    return call(cos(), &HostCosTable::streamDict, nullObject(), stream);
}
std::int64_t streamLength(HostPdfObj stream) noexcept {
    return call(cos(), &HostCosTable::streamLength, std::int64_t{0}, stream);
}
HostStream openRawStream(HostPdfObj stream) noexcept {
    return call(cos(), &HostCosTable::streamOpenRaw, static_cast<HostStream>(nullptr), stream);
}

// ---- Documents and the saved file --------------------------------------------------------

HostCosDoc cosDocOf(HostPdfDoc doc) noexcept {
    if (doc == nullptr) return nullptr;
    return call(pdModel(), &HostPDModelTable::pdDocCosDoc, static_cast<HostCosDoc>(nullptr), doc);
}
HostPdfDoc pdDocOf(HostCosDoc doc) noexcept {
    if (doc == nullptr) return nullptr;
    return call(pdModel(), &HostPDModelTable::cosDocPdDoc, static_cast<HostPdfDoc>(nullptr), doc);
}
HostFile fileOf(HostPdfDoc doc) noexcept {
    if (doc == nullptr) return nullptr;
    return call(pdModel(), &HostPDModelTable::pdDocFile, static_cast<HostFile>(nullptr), doc);
}

std::string filePath(HostFile file) {
    if (file == nullptr) return {};
    // UniqueText destroys the host's path text when the function returns, after textString has
    // copied it.
    UniqueText text(call(pdModel(), &HostPDModelTable::filePathText, static_cast<HostText>(nullptr), file));
    return textString(text.get());
}

std::int64_t fileLength(HostFile file) noexcept {
    if (file == nullptr) return 0;
    return call(digSig(), &HostDigSigTable::fileLength, std::int64_t{0}, file);
}
std::size_t fileLengthOf(HostPdfDoc doc) noexcept {
    const std::int64_t length = fileLength(fileOf(doc));
    // Non-positive lengths, and lengths beyond what size_t holds, map to 0, so 0 means no usable
    // length. Example: -1 from the host gives 0.
    if (length <= 0 || static_cast<std::uint64_t>(length) > std::numeric_limits<std::size_t>::max()) return 0;
    return static_cast<std::size_t>(length);
}
bool fileSeek(HostFile file, std::int64_t position) noexcept {
    // A negative position is refused without asking the host.
    if (file == nullptr || position < 0) return false;
    return call(digSig(), &HostDigSigTable::fileSeek, HostBool{0}, file, position) != 0;
}
std::size_t fileRead(HostFile file, void* buffer, std::size_t count) noexcept {
    if (file == nullptr || (buffer == nullptr && count != 0)) return 0;
    const std::size_t n = call(digSig(), &HostDigSigTable::fileRead, std::size_t{0}, file, buffer, count);
    // The count the host reports is capped at count, so callers never see more than the buffer
    // holds.
    return std::min(n, count);
}
bool fileWrite(HostFile file, std::uint64_t offset, const void* bytes, std::size_t length) noexcept {
    if (file == nullptr || (bytes == nullptr && length != 0)) return false;
    // The range's first two fields are 0. offset and length say where the bytes go and how many
    // there are.
    const HostFileRange range{0, 0, offset, length};
    return call(digSig(), &HostDigSigTable::fileWriteRange, HostBool{0}, file, &range, bytes) != 0;
}
bool enumSignatureFields(HostPdfDoc doc, HostSigFieldEnumProc proc, void* clientData) noexcept {
    if (doc == nullptr || proc == nullptr) return false;
    return call(digSig(), &HostDigSigTable::enumSigFields, HostBool{0}, doc, proc, clientData) != 0;
}

// ---- Appearance --------------------------------------------------------------------------

std::int32_t pageRotation(HostPdfDoc doc, std::int32_t pageNum) noexcept {
    const HostPDModelTable* t = pdModel();
    // All three page entries are checked before a page is acquired, so an acquired page always has
    // a release to follow. 0 answers every failure, the same value an unrotated page gives.
    if (doc == nullptr || pageNum < 0 || t == nullptr || t->pdDocAcquirePage == nullptr ||
        t->pageRotation == nullptr || t->pageRelease == nullptr)
        return 0;
    HostPage page = t->pdDocAcquirePage(doc, pageNum);
    if (page == nullptr) return 0;
    const std::int32_t rotation = t->pageRotation(page);
    // Released right after the rotation is read, since the value needs no page afterwards.
    t->pageRelease(page);
    return rotation;
}

HostPdfObj fieldAnnotation(HostPdfObj field) noexcept {
    return call(pdModel(), &HostPDModelTable::fieldAnnot, nullObject(), field);
}
bool annotationRect(HostPdfObj annot, HostFixedRect& rect) noexcept {
    return call(pdModel(), &HostPDModelTable::annotRect, HostBool{0}, annot, &rect) != 0;
}
bool annotationTraits(HostPdfObj annot, HostAppearanceTraits& traits) noexcept {
    return call(forms(), &HostFormsTable::annotTraits, HostBool{0}, annot, &traits) != 0;
}
bool annotationTraitsPair(HostPdfObj annot, HostAppearanceTraits& normal, HostAppearanceTraits& rollover) noexcept {
    return call(forms(), &HostFormsTable::annotTraitsPair, HostBool{0}, annot, &normal, &rollover) != 0;
}
HostPdfObj newLayerForm(HostCosDoc doc, const HostLayerDescriptor& descriptor, const HostFixedRect& box,
                        HostPdfObj source, HostPdfObj field) noexcept {
    if (doc == nullptr) return nullObject();
    // A null document gives a null object without a host call. The descriptor and the box are
    // passed by address.
    return call(digSig(), &HostDigSigTable::newLayerForm, nullObject(), doc, &descriptor, &box, source, field);
}
HostPdfObj assembleAppearance(const HostAppearanceAssembly& assembly) noexcept {
    return call(digSig(), &HostDigSigTable::assembleAppearance, nullObject(), &assembly);
}

}  // namespace host
