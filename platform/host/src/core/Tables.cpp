// The host's function tables: the core services and the PDF operations behind the C
// interface, and the viewer's alerts.
#include "CoreServices.h"
#include "PdfOperations.h"
#include "core/CoreOps.h"
#include "core/HostState.h"

#include <cstring>
#include <iostream>

namespace hoststandin {
namespace view {

// Provides the viewer's text and alert entries and builds each static function table that the C
// interface hands out. Alerts pass through showAlert, which turns a UI failure or an out-of-range
// answer into 0. tableByName maps each table name to the address of one of these tables. Some
// tables are zero-filled, so every entry in them is null. The tables are initialised positionally,
// so each table's order must follow the field order of its struct.
std::int32_t textEncoding() noexcept { return HOST_TEXT_ENCODING_UTF8; }

void noteAlert(const char* message) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr || message == nullptr) return;
    std::string utf8;
    // UTF-8 is requested so that invalid bytes fall back to Windows-1252. A failure from the UI is
    // logged and kept, and does not cross the C boundary.
    decodeText(message, std::strlen(message), HOST_TEXT_ENCODING_UTF8, utf8);
    try {
        s->ui->note(utf8);
    } catch (const std::exception& e) {
        s->lastUiError = e.what();
        std::cerr << "host: " << e.what() << "\n";
    }
} catch (...) {
}

std::int32_t alert(const HostAlertParams* params) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr || params == nullptr) return 0;
    AlertRequest request;
    request.kind = params->kind;
    request.buttonSet = params->buttonSet;
    // textUtf8 turns a stale or null handle into an empty string.
    request.title = textUtf8(params->title);
    request.message = textUtf8(params->message);
    // Three labels are always filled in, but buttonLabel reads only as many as the button set
    // offers.
    request.buttons = {textUtf8(params->button1), textUtf8(params->button2), textUtf8(params->button3)};
    request.checkbox = textUtf8(params->checkboxText);
    return showAlert(request);
} catch (...) {
    return 0;
}

}  // namespace view

int showAlert(const AlertRequest& request) noexcept try {
    HostStandIn::State* s = activeState();
    if (s == nullptr) return 0;
    try {
        // With an OK/Cancel set buttonCount is 2, so an answer of 3 becomes 0.
        const int answer = s->ui->alert(request);
        // An answer outside the buttons offered counts as no button.
        return answer >= 1 && answer <= request.buttonCount() ? answer : 0;
    } catch (const std::exception& e) {
        // Kept for the operation that asked, which reports it.
        s->lastUiError = e.what();
        return 0;
    }
} catch (...) {
    return 0;
}

namespace {

// Aggregate initialisation is positional, so this list must follow the declaration order of
// HostCoreTable.
const HostCoreTable kCore = {
    core::atomFromString, core::atomToString, core::getConfiguration,
    core::newCallback,    core::destroyCallback, core::getTable,
};

const HostAcroSupportTable kAcroSupport = {
    memory::tableVersion, memory::alloc,       memory::free,         memory::streamOpen,
    memory::streamRead,   memory::streamClose, memory::matrixConcat,
};

const HostASExtraTable kASExtra = {
    texts::fromString,    texts::fromBytes,     texts::dup,           texts::setString,
    texts::getString,     texts::hasContent,    texts::destroy,

    cabinets::create,     cabinets::dup,        cabinets::destroy,    cabinets::valueType,
    cabinets::count,      cabinets::keyAt,      cabinets::getInt,     cabinets::getBool,
    cabinets::getString,  cabinets::getText,    cabinets::getBytes,   cabinets::getCabinet,
    cabinets::putInt,     cabinets::putBool,    cabinets::putString,  cabinets::putText,
    cabinets::putBytes,   cabinets::putCabinet, cabinets::remove,

    dates::create,        dates::destroy,       dates::setNow,        dates::fromText,
    dates::toText,        dates::normalize,     dates::compare,       dates::difference,
    dates::spanCreate,    dates::spanDestroy,   dates::spanSeconds,
};

const HostAcroViewTable kAcroView = {
    pdf::activeDocView, pdf::docViewPdfDoc, pdf::docViewWindow, pdf::docViewPageNum,
    view::textEncoding, view::noteAlert,    view::alert,        view::prefCabinet,
};

const HostCosTable kCos = {
    pdf::objType,     pdf::nullObj,         pdf::objIsIndirect, pdf::objEqual,      pdf::objNum,
    pdf::objGen,      pdf::objByNum,        pdf::objCosDoc,     pdf::objCopy,       pdf::catalog,
    pdf::newInteger,  pdf::newFixed,        pdf::newBoolean,    pdf::newName,       pdf::newString,
    pdf::newArray,    pdf::newDict,         pdf::newStream,     pdf::intValue,      pdf::fixedValue,
    pdf::boolValue,   pdf::nameValue,       pdf::stringValue,   pdf::dictGet,       pdf::dictGetByString,
    pdf::dictPut,     pdf::dictPutByString, pdf::dictRemove,    pdf::dictEnum,      pdf::arrayLength,
    pdf::arrayGet,    pdf::arrayPut,        pdf::arrayInsert,   pdf::streamDict,    pdf::streamLength,
    pdf::streamOpenRaw,
};

const HostPDModelTable kPDModel = {
    pdf::pdDocCosDoc, pdf::cosDocPdDoc, pdf::pdDocFile,  pdf::filePathText, pdf::pdDocPageCount,
    pdf::pdDocAcquirePage, pdf::pageRelease, pdf::pageRotation, pdf::fieldAnnot, pdf::annotRect,
};

const HostDigSigTable kDigSig = {
    pdf::fileLength,    pdf::fileSeek,     pdf::fileRead,          pdf::fileWriteRange,
    pdf::enumSigFields, pdf::newLayerForm, pdf::assembleAppearance,
};

const HostPubSecTable kPubSec = {
    pdf::registerHandler,     pdf::unregisterHandler,  pdf::dataBufferRead,     pdf::appearanceListOpen,
    pdf::appearanceListCount, pdf::appearanceListName, pdf::appearanceListClose,
};

const HostFormsTable kForms = {pdf::annotTraits, pdf::annotTraitsPair};

// {0} zero-initialises every member, so these tables are listed by name but each of their entries
// is a null pointer.
const HostPDFEditWriteTable kPDFEditWrite = {0};
const HostPDFEditReadTable kPDFEditRead = {0};
const HostPDSysFontTable kPDSysFont = {0};
const HostPagePDEContentTable kPagePDEContent = {0};
const HostPDSWriteTable kPDSWrite = {0};
const HostPDSReadTable kPDSRead = {0};
const HostWinTable kWin = {0};
const HostPDMetadataTable kPDMetadata = {0};

}  // namespace

// Each accessor returns a reference to a static table that lives for the whole program.
const HostCoreTable& coreTable() { return kCore; }
const HostAcroSupportTable& acroSupportTable() { return kAcroSupport; }
const HostASExtraTable& asExtraTable() { return kASExtra; }
const HostAcroViewTable& acroViewTable() { return kAcroView; }

const void* tableByName(const std::string& name) {
    // The map is built once, on the first call. An unknown name, or a name that differs in any
    // character, gives nullptr.
    static const std::map<std::string, const void*> tables = {
        {HOST_TABLE_CORE, &kCore},
        {HOST_TABLE_COS, &kCos},
        {HOST_TABLE_PDMODEL, &kPDModel},
        {HOST_TABLE_PDFEDITWRITE, &kPDFEditWrite},
        {HOST_TABLE_PDFEDITREAD, &kPDFEditRead},
        {HOST_TABLE_PDSYSFONT, &kPDSysFont},
        {HOST_TABLE_PAGEPDECONTENT, &kPagePDEContent},
        {HOST_TABLE_ACROVIEW, &kAcroView},
        {HOST_TABLE_PDSWRITE, &kPDSWrite},
        {HOST_TABLE_PDSREAD, &kPDSRead},
        {HOST_TABLE_WIN, &kWin},
        {HOST_TABLE_ASEXTRA, &kASExtra},
        {HOST_TABLE_PDMETADATA, &kPDMetadata},
        {HOST_TABLE_ACROSUPPORT, &kAcroSupport},
        {HOST_TABLE_PUBSEC, &kPubSec},
        {HOST_TABLE_DIGSIG, &kDigSig},
        {HOST_TABLE_FORMS, &kForms},
    };
    auto it = tables.find(name);
    return it != tables.end() ? it->second : nullptr;
}

}  // namespace hoststandin
