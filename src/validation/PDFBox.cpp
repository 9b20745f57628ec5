#include "validation/PDFBox.h"

#include "Logger.h"
#include "PadesException.h"
#include "validation/CmsVerifier.h"
#include "validation/Verifier.h"
#include "validation/VriDict.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The value searched for by getSignature, read by onSignatureField.
BinaryData& searchKey()
{
    static BinaryData key;
    return key;
}

PDFBox::DocTimeStampCheck& docTimeStampCheck()
{
    static PDFBox::DocTimeStampCheck check;
    return check;
}

// Set while a token check runs: a check that asks for the document time-stamp
// time again (a verifier in long-term mode) gets no time instead of recursing.
bool& insideCheck()
{
    static bool inside = false;
    return inside;
}

struct CatalogSlot {
    HostCosDoc doc = nullptr;
    std::unique_ptr<DssDict> store;
    std::exception_ptr error;
};

struct VriSlot {
    DssDict* store = nullptr;
    std::exception_ptr error;
};

struct SignatureSlot {
    std::shared_ptr<PDSignature> found;
    std::exception_ptr error;
};

// A stretch of the saved file: [start, end).
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct TimeSlot {
    BinaryData signature;                      // the /Contents of the signature in question
    std::optional<HostPdfObj> signatureValue;  // its /V dictionary, the first one found
    std::vector<HostPdfObj> stamps;            // the /V of each document time-stamp, in field order
    std::exception_ptr error;
};

// Type name of a field's /V dictionary.
std::string valueType(HostPdfObj field, HostPdfObj& value)
{
    value = host::dictGet(field, "V");
    if (host::objectType(value) != HOST_PDF_DICT)
        return {};
    return host::nameText(host::dictGet(value, "Type"));
}

BinaryData stringObjectBytes(HostPdfObj string)
{
    std::size_t length = 0;
    const char* bytes = host::stringValue(string, length);
    if (bytes == nullptr || length == 0)
        return BinaryData();
    return BinaryData(reinterpret_cast<const unsigned char*>(bytes), length);
}

// The stretches that a signature dictionary's /ByteRange names, in its order;
// nullopt when the ranges are not pairs of non-negative integers inside the
// file or add up to more than the file.
std::optional<std::vector<Span>> byteRanges(HostFile file, HostPdfObj signature)
{
    HostPdfObj ranges = host::dictGet(signature, "ByteRange");
    const std::int32_t count = host::arrayLength(ranges);
    if (host::objectType(ranges) != HOST_PDF_ARRAY || count <= 0 || count % 2 != 0)
        return std::nullopt;
    const std::int64_t fileLength = host::fileLength(file);
    std::vector<Span> spans;
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < count; i += 2) {
        HostPdfObj start = host::arrayGet(ranges, i);
        HostPdfObj length = host::arrayGet(ranges, i + 1);
        if (host::objectType(start) != HOST_PDF_INTEGER || host::objectType(length) != HOST_PDF_INTEGER)
            return std::nullopt;
        const std::int64_t s = host::intValue(start);
        const std::int64_t l = host::intValue(length);
        if (s < 0 || l < 0 || s > fileLength || l > fileLength - s)
            return std::nullopt;
        total += l;
        if (total > fileLength)
            return std::nullopt;
        spans.push_back({s, s + l});
    }
    return spans;
}

// The stretches sorted, empty ones left out, and joined where they touch or overlap.
std::vector<Span> merged(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> result;
    for (const Span& span : spans) {
        if (span.end == span.start)
            continue;
        if (!result.empty() && span.start <= result.back().end)
            result.back().end = std::max(result.back().end, span.end);
        else
            result.push_back(span);
    }
    return result;
}

// Appends the bytes of the stretch to out; false when the file cannot give them.
bool readSpan(HostFile file, const Span& span, std::vector<unsigned char>& out)
{
    if (!host::fileSeek(file, span.start))
        return false;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(span.end - span.start));
    while (at < out.size()) {
        const std::size_t got = host::fileRead(file, out.data() + at, out.size() - at);
        if (got == 0)
            return false;
        at += got;
    }
    return true;
}

// The bytes that a signature dictionary's /ByteRange covers in the saved file,
// in the order it names them; nullopt when the ranges are unusable.
std::optional<BinaryData> coveredBytes(HostFile file, HostPdfObj signature)
{
    const std::optional<std::vector<Span>> spans = byteRanges(file, signature);
    if (!spans)
        return std::nullopt;
    // Read once into the buffer returned: a document-sized range is held once,
    // neither grown nor copied (byteRanges keeps the total within the file).
    std::size_t total = 0;
    for (const Span& span : *spans)
        total += static_cast<std::size_t>(span.end - span.start);
    BinaryData bytes;
    bytes.bytes.reserve(total);
    for (const Span& span : *spans) {
        if (!readSpan(file, span, bytes.bytes))
            return std::nullopt;
    }
    return bytes;
}

// The value of a PDF hexadecimal string "<...>" (white space between the
// digits allowed, a last odd digit followed by 0); nullopt for anything else.
std::optional<std::vector<unsigned char>> hexStringValue(const std::vector<unsigned char>& text)
{
    if (text.size() < 2 || text.front() != '<' || text.back() != '>')
        return std::nullopt;
    std::vector<unsigned char> value;
    int high = -1;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0')
            continue;
        if (std::isxdigit(c) == 0)
            return std::nullopt;
        const int digit = std::isdigit(c) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            value.push_back(static_cast<unsigned char>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0)
        value.push_back(static_cast<unsigned char>(high * 16));
    return value;
}

// Where a signature lies in the file: from the first byte its /ByteRange
// covers to the last. Known only for the usual layout, two stretches around
// one gap that holds the signature's /Contents as the host reads them; nullopt
// otherwise, for then the signature's value may stand anywhere.
std::optional<Span> signatureSpan(HostFile file, HostPdfObj signature, const BinaryData& value)
{
    const std::optional<std::vector<Span>> spans = byteRanges(file, signature);
    if (!spans)
        return std::nullopt;
    const std::vector<Span> parts = merged(*spans);
    if (parts.size() != 2)
        return std::nullopt;
    std::vector<unsigned char> gap;
    if (!readSpan(file, {parts[0].end, parts[1].start}, gap))
        return std::nullopt;
    const std::optional<std::vector<unsigned char>> contents = hexStringValue(gap);
    if (!contents || *contents != value.bytes)
        return std::nullopt;
    return Span{parts[0].start, parts[1].end};
}

// True when the first stretch that the time-stamp's /ByteRange covers holds
// the whole signature: every byte of it is signed, and the time-stamp's own
// /Contents lies after it.
bool coversWhole(HostFile file, HostPdfObj stamp, const Span& signature)
{
    const std::optional<std::vector<Span>> spans = byteRanges(file, stamp);
    if (!spans)
        return false;
    const std::vector<Span> parts = merged(*spans);
    return !parts.empty() && parts.front().start <= signature.start && parts.front().end >= signature.end;
}

// True when the token's signer certificate has expired by now; a notAfter that
// cannot be read counts as expired. A token without a signer certificate is
// left to the check, which refuses it.
bool signerExpired(asn1::CmsContentInfo& token)
{
    std::string notAfter;
    std::int32_t form = HOST_DATE_FORM_UTCTIME;
    try {
        const asn1::X509Certificate signer = token.getSignerCertificate();
        if (signer.getAsOpenssl() == nullptr)
            return false;
        const ASN1_TIME* t = X509_get0_notAfter(signer.getAsOpenssl());
        if (t == nullptr)
            return true;
        // RFC 5280 4.1.2.5: UTCTime through 2049, GeneralizedTime from 2050 on.
        if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME)
            form = HOST_DATE_FORM_GENTIME;
        notAfter.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                        static_cast<std::size_t>(ASN1_STRING_length(t)));
    } catch (const Exception&) {
        return false;
    }
    host::UniqueDate now(host::newDate());
    host::UniqueDate limit(host::newDate());
    host::setDateNow(now.get());
    if (notAfter.empty() || !host::dateFromText(limit.get(), notAfter, form))
        return true;
    return host::compareDates(now.get(), limit.get()) > 0;
}

// True when the date lies after now.
bool inTheFuture(HostDate date)
{
    host::UniqueDate now(host::newDate());
    host::setDateNow(now.get());
    return host::compareDates(date, now.get()) > 0;
}

}  // namespace

std::shared_ptr<DssDict> PDFBox::getDss(HostCosDoc doc)
{
    CatalogSlot slot;
    slot.doc = doc;
    host::dictEnumerate(host::catalog(doc), onCatalogEntry, &slot);
    if (slot.error)
        std::rethrow_exception(slot.error);
    std::shared_ptr<DssDict> store(std::move(slot.store));
    if (store) {
        VriSlot vri;
        vri.store = store.get();
        if (!host::isNull(store->getVriObj()))
            host::dictEnumerate(store->getVriObj(), onVriEntry, &vri);
        if (vri.error)
            std::rethrow_exception(vri.error);
    }
    return store;
}

HostBool PDFBox::onCatalogEntry(HostPdfObj key, HostPdfObj value, void* clientData)
{
    auto* slot = static_cast<CatalogSlot*>(clientData);
    try {
        if (host::nameText(key) != "DSS")
            return HOST_TRUE;
        HostCosDoc doc = host::documentOf(value);
        if (doc == nullptr)
            doc = slot->doc;
        HostPdfObj dss = ExtDict::resolve(doc, value);
        // A /DSS that is not a dictionary counts as no store.
        if (host::objectType(dss) == HOST_PDF_DICT)
            slot->store = std::make_unique<DssDict>(doc, dss);
    } catch (...) {
        slot->error = std::current_exception();
    }
    return HOST_FALSE;
}

HostBool PDFBox::onVriEntry(HostPdfObj key, HostPdfObj value, void* clientData)
{
    auto* slot = static_cast<VriSlot*>(clientData);
    try {
        HostCosDoc doc = host::documentOf(value);
        if (doc == nullptr)
            doc = slot->store->getCosDoc();
        HostPdfObj entry = ExtDict::resolve(doc, value);
        // An entry that is not a dictionary holds nothing to read: it is set
        // aside, as anyone may add one after signing.
        if (host::objectType(entry) != HOST_PDF_DICT) {
            LOG_WARNING("Entrada do VRI deixada de lado por não ser um dicionário: %s", host::nameText(key));
            return HOST_TRUE;
        }
        slot->store->add("VRI", std::make_shared<VriDict>(doc, entry, host::nameText(key)));
        return HOST_TRUE;
    } catch (...) {
        slot->error = std::current_exception();
        return HOST_FALSE;
    }
}

std::shared_ptr<PDSignature> PDFBox::getSignature(const BinaryData& value, HostCosDoc doc)
{
    searchKey() = value;
    SignatureSlot slot;
    host::enumSignatureFields(host::pdDocOf(doc), onSignatureField, &slot);
    if (slot.error)
        std::rethrow_exception(slot.error);
    return slot.found;
}

HostBool PDFBox::onSignatureField(void*, HostPdfObj field, void* clientData)
{
    auto* slot = static_cast<SignatureSlot*>(clientData);
    try {
        HostPdfObj v;
        if (valueType(field, v) != "Sig")
            return HOST_TRUE;
        HostPdfObj contents = host::dictGet(v, "Contents");
        std::size_t length = 0;
        const char* bytes = host::stringValue(contents, length);
        const BinaryData& wanted = searchKey();
        if (bytes == nullptr || length != wanted.size() ||
            (length > 0 && std::memcmp(bytes, wanted.bytes.data(), length) != 0))
            return HOST_TRUE;

        auto found = std::make_shared<PDSignature>();
        found->type = "Sig";
        HostPdfObj name = host::dictGet(v, "Name");
        if (host::objectType(name) != HOST_PDF_NULL) {
            const std::string text = host::stringBytes(name);
            found->name = text.substr(0, text.find('\0'));
        }
        found->filter = host::nameText(host::dictGet(v, "Filter"));
        found->subFilter = host::nameText(host::dictGet(v, "SubFilter"));
        found->contents = BinaryData(reinterpret_cast<const unsigned char*>(bytes), length);
        slot->found = std::move(found);
    } catch (...) {
        slot->error = std::current_exception();
    }
    return HOST_FALSE;
}

HostPdfObj PDFBox::getFields(HostPdfDoc doc)
{
    HostPdfObj form = host::dictGet(host::catalog(host::cosDocOf(doc)), "AcroForm");
    HostPdfObj fields = host::dictGet(form, "Fields");
    return host::objectType(fields) == HOST_PDF_ARRAY ? fields : host::nullObject();
}

HostPdfObj PDFBox::getFieldValueEntry(HostPdfObj fields, int index, const std::string& key)
{
    return host::dictGet(host::dictGet(host::arrayGet(fields, index), "V"), key);
}

std::string PDFBox::getFileName(HostCosDoc doc)
{
    return host::filePath(host::fileOf(host::pdDocOf(doc)));
}

std::string PDFBox::getLocalTime()
{
    host::UniqueDate now(host::newDate());
    host::setDateNow(now.get());
    const std::string result = host::dateToText(now.get(), HOST_DATE_FORM_GENTIME);
    LOG_INFO("Tempo Local: %s", host::dateToText(now.get(), HOST_DATE_FORM_DISPLAY));
    return result;
}

namespace {

// The times of the running verification, by document, signature value and
// revocation request; none outside a DocTimeStampScope, which owns them. The
// thread's own variable needs no destructor: one would keep the module loaded
// as long as the thread lives.
using TimeKey = std::tuple<HostCosDoc, std::vector<unsigned char>, bool>;
using KnownTimes = std::map<TimeKey, std::string>;
thread_local KnownTimes* scopedTimes = nullptr;

const char* const NEXT = ". Tentar próximo";

// The time of the first document time-stamp that vouches for the signature
// (see PDFBox::getDocTimeStampTime), each one passed over logged with why.
std::string workOutDocTimeStampTime(HostCosDoc doc, const BinaryData& signature, bool crlValidation)
{
    LOG_INFO("Buscando carimbo do tempo do DocTimestamp");
    TimeSlot slot;
    slot.signature = signature;
    const HostPdfDoc pdDoc = host::pdDocOf(doc);
    host::enumSignatureFields(pdDoc, PDFBox::onDocTimeStamp, &slot);
    if (slot.error)
        std::rethrow_exception(slot.error);
    if (slot.stamps.empty())
        return {};

    const HostFile file = host::fileOf(pdDoc);
    std::optional<Span> span;
    if (slot.signatureValue)
        span = signatureSpan(file, *slot.signatureValue, signature);
    const PDFBox::DocTimeStampCheck& check = docTimeStampCheck();
    for (HostPdfObj stamp : slot.stamps) {
        const BinaryData contents = stringObjectBytes(host::dictGet(stamp, "Contents"));
        asn1::CmsContentInfo token(contents);

        // Only a time-stamp made after the whole signature existed vouches for it.
        const std::optional<BinaryData> covered =
            span && coversWhole(file, stamp, *span) ? coveredBytes(file, stamp) : std::nullopt;
        if (!covered) {
            LOG_WARNING("Carimbo do tempo (DocTimestamp) não cobre a assinatura%s", NEXT);
            continue;
        }
        if (signerExpired(token)) {
            LOG_WARNING("Assinatura deste DocTimeStamp expirou. Tentar próxima");
            continue;
        }
        // Why the check refuses the time-stamp; empty when it vouches.
        std::string refusal;
        insideCheck() = true;
        try {
            const PDFBox::DocTimeStampCandidate candidate{doc, contents, token, *covered, crlValidation};
            if (!(check ? check(candidate) : PDFBox::trustedDocTimeStampCheck(candidate)))
                refusal = "não confere com o documento";
        } catch (const DownloadException& e) {
            refusal = "com revogação da autoridade desconhecida: " + latin1ToUtf8(e.what());
        } catch (const std::exception& e) {
            refusal = "de autoridade não confiável: " + latin1ToUtf8(e.what());
        } catch (...) {
            refusal = "de autoridade não confiável";
        }
        insideCheck() = false;
        if (!refusal.empty()) {
            LOG_WARNING("Carimbo do tempo (DocTimestamp) %s%s", refusal, NEXT);
            continue;
        }

        const Verifier::TstInfo tst = Verifier::getTstInfo(token);
        const std::string genTime = Verifier::generalizedTimeText(tst.info->genTime);
        host::UniqueDate date(host::newDate());
        if (genTime.empty() || !host::dateFromText(date.get(), genTime, HOST_DATE_FORM_GENTIME)) {
            LOG_WARNING("Carimbo do tempo (DocTimestamp) com data ilegível%s", NEXT);
            continue;
        }
        // A time still to come proves nothing about the signature now.
        if (inTheFuture(date.get())) {
            LOG_WARNING("Carimbo do tempo (DocTimestamp) datado no futuro%s", NEXT);
            continue;
        }
        const std::string result = host::dateToText(date.get(), HOST_DATE_FORM_GENTIME);
        LOG_INFO("Carimbo do tempo (DocTimestamp): %s", result);
        return result;
    }
    return {};
}

}  // namespace

struct PDFBox::DocTimeStampScope::Times {
    KnownTimes byKey;
};

PDFBox::DocTimeStampScope::DocTimeStampScope()
{
    if (scopedTimes == nullptr) {
        times = std::make_unique<Times>();
        scopedTimes = &times->byKey;
    }
}

PDFBox::DocTimeStampScope::~DocTimeStampScope()
{
    if (times)
        scopedTimes = nullptr;
}

std::string PDFBox::getDocTimeStampTime(HostCosDoc doc, const BinaryData& signature, bool crlValidation)
{
    if (insideCheck())
        return {};
    if (scopedTimes == nullptr)
        return workOutDocTimeStampTime(doc, signature, crlValidation);
    TimeKey key(doc, signature.bytes, crlValidation);
    const auto known = scopedTimes->find(key);
    if (known != scopedTimes->end())
        return known->second;
    const std::string time = workOutDocTimeStampTime(doc, signature, crlValidation);
    scopedTimes->emplace(std::move(key), time);
    return time;
}

HostBool PDFBox::onDocTimeStamp(void*, HostPdfObj field, void* clientData)
{
    auto* slot = static_cast<TimeSlot*>(clientData);
    try {
        HostPdfObj v;
        const std::string type = valueType(field, v);
        if (type == "DocTimeStamp") {
            slot->stamps.push_back(v);
        } else if (type == "Sig" && !slot->signatureValue) {
            std::size_t length = 0;
            const char* bytes = host::stringValue(host::dictGet(v, "Contents"), length);
            const BinaryData& wanted = slot->signature;
            if (bytes != nullptr && length > 0 && length == wanted.size()
                && std::memcmp(bytes, wanted.bytes.data(), length) == 0)
                slot->signatureValue = v;
        }
    } catch (...) {
        slot->error = std::current_exception();
        return HOST_FALSE;
    }
    return HOST_TRUE;
}

std::int64_t PDFBox::getVerificationTime(HostCosDoc doc, const BinaryData& signature, bool crlValidation)
{
    const std::string text = getDocTimeStampTime(doc, signature, crlValidation);
    if (text.empty())
        return 0;
    host::UniqueDate origin(host::newDate());
    host::UniqueDate stamp(host::newDate());
    if (!host::dateFromText(stamp.get(), text, HOST_DATE_FORM_GENTIME))
        return 0;
    host::normalizeDate(stamp.get());
    host::UniqueSpan span(host::newSpan());
    if (!host::dateDifference(stamp.get(), origin.get(), span.get()))
        return 0;
    bool overflow = false;
    const std::int32_t seconds = host::spanSeconds(span.get(), overflow);
    return overflow ? 0 : static_cast<std::int64_t>(seconds);
}

void PDFBox::setDocTimeStampCheck(DocTimeStampCheck check)
{
    docTimeStampCheck() = std::move(check);
}

bool PDFBox::trustedDocTimeStampCheck(const DocTimeStampCandidate& candidate)
{
    asn1::CmsContentInfo token(candidate.token);
    if (token.isEmpty())
        return false;
    const Verifier::TstInfo tst = Verifier::getTstInfo(token);
    // Validation data of the time-stamp itself, when a later store holds an
    // entry for it (keyed as a signature's, or as a signature time-stamp token's).
    const std::shared_ptr<DssDict> store = getDss(candidate.doc);
    VriDict* vri = nullptr;
    if (store) {
        vri = store->getVRI(sha1Of(candidate.contents.bytes));
        if (vri == nullptr)
            vri = Verifier::tokenVri(store.get(), token);
    }
    // The latest proof of time is checked as of now: at the current time and,
    // when asked for, against the current revocation data.
    Verifier::verifyTimeStampSignature(token, tst, vri, [&candidate](CmsVerifier& verifier) {
        verifier.setCrlValidation(candidate.crlValidation);
        verifier.setLtvValidation(false);
    });
    return Verifier::imprintMatches(tst, candidate.covered);
}
