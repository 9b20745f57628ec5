#include "workflow/VerifyWorkflow.h"

#include "CoreServices.h"
#include "pdf/ByteRangeReader.h"
#include "pdf/PageTree.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfError.h"
#include "pdf/PdfHostState.h"
#include "pdf/SignatureFields.h"
#include "workflow/SecurityHandler.h"
#include "workflow/SignatureIntegrity.h"
#include "workflow/WorkflowError.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace hoststandin::pdf {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::string nameText(QPDFObjectHandle name)
{
    return name.isName() ? name.getName().substr(1) : std::string();
}

// The /ByteRange as (offset, length) pairs; empty when it is not four
// non-negative integers.
Ranges byteRangeOf(QPDFObjectHandle signature)
{
    auto array = signature.getKey("/ByteRange");
    if (!array.isArray() || array.getArrayNItems() != 4)
        return {};
    std::uint64_t v[4];
    for (int i = 0; i < 4; ++i) {
        auto item = array.getArrayItem(i);
        if (!item.isInteger() || item.getIntValue() < 0)
            return {};
        v[i] = static_cast<std::uint64_t>(item.getIntValue());
    }
    return {{v[0], v[1]}, {v[2], v[3]}};
}

// The ranges start at the file's first byte and leave out exactly the
// hexadecimal /Contents string, delimiters included.
bool soundByteRange(SavedFile& file, const Ranges& ranges, std::size_t contentsLength)
{
    if (ranges.size() != 2 || ranges[0].first != 0)
        return false;
    std::uint64_t gapStart = ranges[0].second, gapEnd = ranges[1].first;
    std::uint64_t size = file.length();
    if (gapEnd <= gapStart || gapEnd > size || ranges[1].second > size - gapEnd)
        return false;
    if (gapEnd - gapStart != 2 * static_cast<std::uint64_t>(contentsLength) + 2)
        return false;
    char open = 0, close = 0;
    return file.readAt(gapStart, &open, 1) && file.readAt(gapEnd - 1, &close, 1) && open == '<' && close == '>';
}

// Why a signature's ranges do not cover the document around its /Contents: a
// range that runs past the end of the file says that the file was cut short.
std::string unsoundByteRange(SavedFile& file, const Ranges& ranges)
{
    const std::uint64_t size = file.length();
    if (ranges.size() == 2 && (ranges[1].first > size || ranges[1].second > size - ranges[1].first))
        return "its /ByteRange runs past the end of the file (" + std::to_string(size) +
               " bytes): the file was cut short after it was signed";
    return "the /ByteRange does not cover the document around its /Contents";
}

std::optional<SecurityHandler> handlerNamed(const std::string& name)
{
    for (auto& h : SecurityHandler::registered()) {
        if (h.name() == name)
            return h;
    }
    return std::nullopt;
}

int32_t kindOf(const std::string& subFilter)
{
    if (subFilter == "ETSI.CAdES.detached")
        return HOST_SIG_KIND_ETSI_CADES;
    if (subFilter == "ETSI.RFC3161")
        return HOST_SIG_KIND_DOC_TIMESTAMP;
    return 0;
}

// Every entry of a properties cabinet as text.
std::vector<std::pair<std::string, std::string>> propertiesOf(HostCabinet cabinet)
{
    const HostASExtraTable& t = asExtraTable();
    std::vector<std::pair<std::string, std::string>> entries;
    const int32_t count = t.cabinetCount(cabinet);
    for (int32_t i = 0; i < count; ++i) {
        const char* key = t.cabinetKeyAt(cabinet, i);
        if (key == nullptr)
            continue;
        std::string value;
        switch (t.cabinetValueType(cabinet, key)) {
        case HOST_CAB_INTEGER:
            value = std::to_string(t.cabinetGetInt(cabinet, key, 0));
            break;
        case HOST_CAB_BOOLEAN:
            value = t.cabinetGetBool(cabinet, key, HOST_FALSE) != 0 ? "true" : "false";
            break;
        case HOST_CAB_TEXT: {
            const char* text = t.cabinetGetString(cabinet, key);
            value = text != nullptr ? text : "";
            break;
        }
        case HOST_CAB_BYTES: {
            std::size_t length = 0;
            t.cabinetGetBytes(cabinet, key, &length);
            value = "(" + std::to_string(length) + " bytes)";
            break;
        }
        default:
            value = "(cabinet)";
            break;
        }
        entries.emplace_back(key, value);
    }
    return entries;
}

// Every byte that the ranges name.
std::string signedBytesOf(PdfDocument& doc, const Ranges& ranges)
{
    ByteRangeReader reader(doc.savedFile(), ranges);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(reader.total()));
    const unsigned char* chunk = nullptr;
    std::size_t length = 0;
    while (reader.next(ByteRangeReader::maxChunk, &chunk, &length))
        bytes.append(reinterpret_cast<const char*>(chunk), length);
    return bytes;
}

// The decoded data of a stream of the store; a stream that cannot be decoded
// gives its raw data; none when it cannot be read at all.
std::optional<std::string> streamData(QPDFObjectHandle item)
{
    std::shared_ptr<Buffer> buffer;
    try {
        buffer = item.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
        try {
            buffer = item.getRawStreamData();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The decoded data of every stream of a /DSS array (/Certs, /CRLs, a VRI
// entry's /Cert or /CRL) that is not among `seen` (each stream is read once,
// however many entries name it); one that cannot be read is passed over.
void forEachStream(QPDFObjectHandle array, std::set<QPDFObjGen>& seen,
                   const std::function<void(const std::string&)>& visit)
{
    if (!array.isArray())
        return;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        auto item = array.getArrayItem(i);
        if (!item.isStream() || !seen.insert(item.getObjGen()).second)
            continue;
        if (const auto data = streamData(item))
            visit(*data);
    }
}

// A name from the document as it may be shown: control characters become
// "?", and it is cut at 64 characters.
std::string shownName(const std::string& name)
{
    std::string shown;
    for (char c : name.substr(0, 64))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return name.size() > 64 ? shown + "..." : shown;
}

// The data decode as one DER object of the library's decoder (a certificate, a CRL).
template <auto Decode, auto Free>
bool decodesAs(const std::string& data)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    auto* decoded = Decode(nullptr, &p, static_cast<long>(data.size()));
    Free(decoded);
    ERR_clear_error();
    return decoded != nullptr;
}
const auto holdsCertificate = decodesAs<d2i_X509, X509_free>;
const auto holdsCrl = decodesAs<d2i_X509_CRL, X509_CRL_free>;

// The items of /DSS arrays that a verifier sets aside: those that are not a
// stream whose data are what the array's kind accepts. A stream is read once
// whatever the number of mentions, and the list names the first few items:
// what an array may repeat costs no more than what the file holds.
class SetAsideItems {
public:
    explicit SetAsideItems(std::vector<std::string>& setAside) : setAside_(setAside) {}
    SetAsideItems(const SetAsideItems&) = delete;
    SetAsideItems& operator=(const SetAsideItems&) = delete;

    // Counts the items past the first few, once every array was checked.
    void finish()
    {
        if (more_ != 0)
            setAside_.push_back("and " + std::to_string(more_) + " more item" + (more_ == 1 ? "" : "s"));
        more_ = 0;
    }

    void check(QPDFObjectHandle array, const std::string& where, const char* what, bool (*holds)(const std::string&))
    {
        for (int i = 0; array.isArray() && i < array.getArrayNItems(); ++i) {
            if (!readable(array.getArrayItem(i), holds))
                add(where + " item " + std::to_string(i + 1) + " (not " + what + ")");
        }
    }
    void add(std::string item)
    {
        if (named_ < shown) {
            setAside_.push_back(std::move(item));
            ++named_;
        } else {
            ++more_;
        }
    }

private:
    static constexpr std::size_t shown = 20;

    bool readable(QPDFObjectHandle item, bool (*holds)(const std::string&))
    {
        if (!item.isStream())
            return false;
        // One stream may stand in a certificate array and a CRL array: it is
        // remembered with what it was checked for.
        const auto key = std::make_pair(item.getObjGen(), holds);
        auto known = checked_.find(key);
        if (known != checked_.end())
            return known->second;
        const auto data = streamData(item);
        const bool holdsIt = data && holds(*data);
        checked_.emplace(key, holdsIt);
        return holdsIt;
    }

    std::vector<std::string>& setAside_;
    std::map<std::pair<QPDFObjGen, bool (*)(const std::string&)>, bool> checked_;
    std::size_t named_ = 0, more_ = 0;
};

// Every certificate stream of the document's security store: /Certs and the
// /Cert of every VRI entry.
void forEachDssCertificate(QPDF& pdf, const std::function<void(const std::string&)>& visit)
{
    auto dss = pdf.getRoot().getKey("/DSS");
    if (!dss.isDictionary())
        return;
    std::set<QPDFObjGen> seen;
    forEachStream(dss.getKey("/Certs"), seen, visit);
    auto vri = dss.getKey("/VRI");
    if (!vri.isDictionary())
        return;
    for (const auto& key : vri.getKeys()) {
        auto entry = vri.getKey(key);
        if (entry.isDictionary())
            forEachStream(entry.getKey("/Cert"), seen, visit);
    }
}

// The host's own check of a document time-stamp, its authority's chain checked
// at the time given. That chain may be completed by the certificates the token
// carries, those of the document's security store and those of the stores
// given; trust comes from the anchors alone.
DocTimeStampVerdict checkDocTimeStamp(PdfDocument& doc, QPDFObjectHandle signature, const Ranges& ranges,
                                      const VerifyOptions& options, const CheckTime& at, SignatureReport& report)
{
    DocTimeStampVerdict verdict;
    report.checkedByHost = false;
    try {
        TrustMaterial trust = options.trust;
        forEachDssCertificate(doc.qpdf(), [&](const std::string& der) { trust.intermediates.push_back(der); });
        verdict = DocTimeStampCheck::check(signature.getKey("/Contents").getStringValue(), signedBytesOf(doc, ranges),
                                           trust, at);
        report.checkedByHost = true;
        report.handled = true;
        report.valid = verdict.valid;
        report.verdict = verdict.state == DocTimeStampVerdict::State::Valid     ? Verdict::Valid
                         : verdict.state == DocTimeStampVerdict::State::Unknown ? Verdict::Unknown
                                                                                 : Verdict::Invalid;
        report.timeStampTime = verdict.time;
        report.timeStampAuthority = verdict.authority;
        report.problem = verdict.problem;
        report.detail = verdict.detail;
    } catch (const PdfError& e) {
        report.problem = e.what();
    }
    return verdict;
}

// A document time-stamp that the host checks itself, waiting for the later
// ones that may vouch for its time.
struct HostCheckedTimeStamp {
    std::size_t report = 0;         // its index among the reports
    QPDFObjectHandle signature;
    Ranges ranges;
    std::optional<std::int64_t> validSince;  // its genTime, once it is valid
};

// Document time-stamps in order: each authority's chain is checked at the
// earliest time at which a later document time-stamp that covers it (signs its
// whole revision, /Contents included) proves it existed, that later one being
// valid itself (an intact token of an authority nobody vouches for proves no
// time); at the current time when none does, as for the last one. The latest
// are checked first, so that each one's own validity is known when an earlier
// one asks for it.
void checkDocTimeStamps(PdfDocument& doc, std::vector<HostCheckedTimeStamp>& stamps, const VerifyOptions& options,
                        std::vector<SignatureReport>& reports)
{
    std::sort(stamps.begin(), stamps.end(), [&](const auto& a, const auto& b) {
        return reports[a.report].coveredUpTo > reports[b.report].coveredUpTo;
    });
    for (auto& stamp : stamps) {
        SignatureReport& report = reports[stamp.report];
        CheckTime at{currentTime(), "the current time"};
        for (const auto& later : stamps) {
            const bool covers = later.ranges.front().second >= report.coveredUpTo;
            if (covers && later.validSince && *later.validSince < at.seconds)
                at = CheckTime{*later.validSince, "the time of the later document time-stamp " +
                                                      reports[later.report].field + " that covers it"};
        }
        const DocTimeStampVerdict verdict = checkDocTimeStamp(doc, stamp.signature, stamp.ranges, options, at, report);
        if (verdict.valid)
            stamp.validSince = verdict.genTime;
        if (report.reason.empty() && report.verdict != Verdict::Valid)
            report.reason = report.problem;
    }
}

// The verdict of a handler's results, as the host reads them.
Verdict verdictOf(int digest, int id)
{
    const bool bytesChanged = digest == 3 || digest == 6;
    const bool bytesIntact = digest == 4 || digest == 5 || digest == 7;
    const bool identityInvalid = id == 2 || id == 3;
    if (bytesChanged || identityInvalid)
        return Verdict::Invalid;
    if (bytesIntact && id == 4)
        return Verdict::Valid;
    return Verdict::Unknown;
}

// The handler's answer for one signature, with the host's own integrity
// check whenever that answer is not valid (SignatureIntegrity.h).
void validate(PdfDocument& doc, const SecurityHandler& handler, QPDFObjectHandle signature, const Ranges& ranges,
              const VerifyOptions& options, SignatureReport& report)
{
    std::string contents = signature.getKey("/Contents").getStringValue();
    const bool session = handler.sessionAcquire(HOST_SESSION_VALIDATE) == 1;
    HostCabinet results = session ? asExtraTable().cabinetNew() : nullptr;
    HostCabinet properties = session ? asExtraTable().cabinetNew() : nullptr;
    HostDataBuffer data = nullptr;
    if (!session) {
        report.problem = "the security handler refused to open a validation session";
    } else {
        try {
            data = PdfHostState::get().newDataBuffer(std::make_unique<ByteRangeReader>(doc.savedFile(), ranges));
        } catch (const PdfError& e) {
            report.problem = e.what();
        }
    }
    if (data != nullptr) {
        HostValidationParams params{};
        params.size = sizeof params;
        params.sigKind = kindOf(report.subFilter);
        params.digestMethod = HOST_DIGEST_SHA256;
        params.sigValue = reinterpret_cast<const uint8_t*>(contents.data());
        params.sigValueLength = static_cast<uint32_t>(contents.size());
        params.checkRevocation = options.checkRevocation ? 1 : 0;
        params.results = results;
        params.properties = properties;
        params.data = data;
        params.cosDoc = doc.cosDoc();
        int32_t answer = handler.sigValidate(params);
        PdfHostState::get().releaseDataBuffer(data);
        if (answer != 1) {
            report.problem = "the security handler could not validate the signature";
            std::string reason = handler.textProperty("exception", -1);
            if (!reason.empty())
                report.problem += ": " + reason;
        } else {
            report.handled = true;
            report.digest = asExtraTable().cabinetGetInt(results, "digest", 0);
            report.id = asExtraTable().cabinetGetInt(results, "id", 0);
            report.trustFlags = asExtraTable().cabinetGetInt(results, "trustFlags", 0);
            report.verdict = verdictOf(report.digest, report.id);
            report.validityText = handler.validityText(results, 8);
            const bool bytesUnknown = report.digest >= 0 && report.digest <= 2;
            if (report.verdict == Verdict::Invalid)
                report.logo = handler.validityLogo(results, 3);
            else if (report.verdict == Verdict::Valid || bytesUnknown)
                report.logo = handler.validityLogo(results, 1);
            report.logoDrawing = handler.logoDrawing(report.logo);
            report.properties = propertiesOf(properties);
            for (const auto& [name, value] : report.properties) {
                if (name == "ErrorText")
                    report.reason = value;
            }
            if (report.reason.empty() && report.verdict != Verdict::Valid)
                report.reason = report.validityText;
        }
    }
    // A handler that does not find the signature valid, for whatever cause,
    // has not found it intact: the host asks itself.
    if (report.verdict != Verdict::Valid) {
        const IntegrityFinding finding =
            checkIntegrity(contents, signedBytesOf(doc, ranges), report.type == "DocTimeStamp", true);
        if (finding.notIntact) {
            report.verdict = Verdict::Invalid;
            report.reason = finding.reason;
            report.detail = finding.detail;
            report.foundNotIntactByHost = true;
            // The mark of an invalid signature, or none: never one that
            // speaks of intact or unknown bytes.
            report.logo = report.handled ? handler.validityLogo(results, 3) : std::string();
            report.logoDrawing = handler.logoDrawing(report.logo);
        }
    }
    if (session) {
        asExtraTable().cabinetDestroy(properties);
        asExtraTable().cabinetDestroy(results);
        handler.sessionRelease(HOST_SESSION_VALIDATE);
    }
}

// A stream's content as the key that tells equal certificates or CRLs apart:
// the SHA-256 of its data.
std::string contentKey(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return data;
    return std::string(reinterpret_cast<const char*>(digest), length);
}

DssSummary dssOf(QPDF& pdf)
{
    DssSummary summary;
    auto dss = pdf.getRoot().getKey("/DSS");
    if (!dss.isDictionary())
        return summary;
    summary.present = true;
    std::set<std::string> certificates, crls;
    forEachDssCertificate(pdf, [&](const std::string& data) { certificates.insert(contentKey(data)); });
    const auto addCrl = [&](const std::string& data) { crls.insert(contentKey(data)); };
    std::set<QPDFObjGen> seen;
    forEachStream(dss.getKey("/CRLs"), seen, addCrl);
    auto vri = dss.getKey("/VRI");
    SetAsideItems setAside(summary.setAside);
    setAside.check(dss.getKey("/Certs"), "/Certs", "a certificate", holdsCertificate);
    setAside.check(dss.getKey("/CRLs"), "/CRLs", "a CRL", holdsCrl);
    if (vri.isDictionary()) {
        const auto keys = vri.getKeys();
        summary.vriEntries = keys.size();
        for (const auto& key : keys) {
            auto entry = vri.getKey(key);
            const std::string where = "/VRI entry " + shownName(key.substr(1));
            if (!entry.isDictionary()) {
                setAside.add(where + " (not a dictionary)");
                continue;
            }
            forEachStream(entry.getKey("/CRL"), seen, addCrl);
            setAside.check(entry.getKey("/Cert"), where + " /Cert", "a certificate", holdsCertificate);
            setAside.check(entry.getKey("/CRL"), where + " /CRL", "a CRL", holdsCrl);
        }
    }
    setAside.finish();
    summary.certificates = certificates.size();
    summary.crls = crls.size();
    return summary;
}

// The revision that a signed range ending at `end` signs, from 1; 0 for none.
std::size_t revisionEndingAt(const std::vector<Revision>& revisions, std::uint64_t end)
{
    for (std::size_t i = 0; i < revisions.size(); ++i) {
        if (revisions[i].endsAt(end))
            return i + 1;
    }
    return 0;
}

// Bytes after the last revision that a sound signature range covers.
UncoveredUpdate uncoveredUpdate(const VerifyOutcome& outcome)
{
    UncoveredUpdate uncovered;
    std::uint64_t covered = 0;
    bool any = false;
    for (const auto& s : outcome.signatures) {
        if (s.byteRangeSound) {
            covered = std::max(covered, s.coveredUpTo);
            any = true;
        }
    }
    if (!any)
        return uncovered;
    std::uint64_t signedEnd = covered;
    if (!outcome.revisions.empty()) {
        if (outcome.revisions.back().endsAt(covered) || covered >= outcome.fileLength)
            return uncovered;
        std::size_t revision = revisionEndingAt(outcome.revisions, covered);
        if (revision != 0)
            signedEnd = outcome.revisions[revision - 1].end;
    }
    if (signedEnd >= outcome.fileLength)
        return uncovered;
    uncovered.present = true;
    uncovered.from = signedEnd;
    uncovered.to = outcome.fileLength - 1;
    return uncovered;
}

using AnnotationPages = std::map<QPDFObjGen, std::size_t>;

// The page (from 1) of each annotation that a page's /Annots lists.
AnnotationPages pagesOfAnnotations(QPDF& pdf)
{
    AnnotationPages pages;
    forEachPage(pdf, [&pages](QPDFObjectHandle page, std::size_t index) {
        auto annots = page.getKey("/Annots");
        for (int a = 0; annots.isArray() && a < annots.getArrayNItems(); ++a) {
            if (annots.getArrayItem(a).isIndirect())
                pages.emplace(annots.getArrayItem(a).getObjGen(), index + 1);
        }
        return true;
    });
    return pages;
}

// The pages on which a field's widgets draw something. The pages are read
// (once, into `pages`) only when a widget draws something: an invisible
// signature reads none of them.
std::vector<std::size_t> pagesDrawnOn(QPDF& pdf, QPDFObjectHandle field, std::optional<AnnotationPages>& pages)
{
    std::vector<QPDFObjectHandle> widgets;
    plainWidgetsOf(field, resolved, widgets);
    std::vector<std::size_t> drawn;
    for (auto& widget : widgets) {
        if (!widget.isIndirect() || !drawsSomething(widget, resolved))
            continue;
        if (!pages)
            pages = pagesOfAnnotations(pdf);
        auto page = pages->find(widget.getObjGen());
        if (page != pages->end() && std::find(drawn.begin(), drawn.end(), page->second) == drawn.end())
            drawn.push_back(page->second);
    }
    return drawn;
}

// What a later update may add for a signature: its field, its /V and where
// its range ends; `earlier` are the reports of the fields before it.
CheckedSignature checkedSignature(QPDFObjectHandle field, const SignatureReport& report,
                                  const std::vector<SignatureReport>& earlier)
{
    CheckedSignature checked;
    checked.field = field.getObjectID();
    checked.value = field.getKey("/V").getObjectID();
    checked.signedEnd = report.coveredUpTo;
    if (report.type == "DocTimeStamp")
        checked.docTimeStamp = 1 + static_cast<std::size_t>(std::count_if(
                                       earlier.begin(), earlier.end(), [](const auto& r) { return r.type == "DocTimeStamp"; }));
    return checked;
}

} // namespace

Verdict VerifyOutcome::verdict() const
{
    bool unknown = signatures.empty();
    for (const auto& s : signatures) {
        if (s.verdict == Verdict::Invalid)
            return Verdict::Invalid;
        unknown = unknown || s.verdict == Verdict::Unknown;
    }
    if (unknown)
        return Verdict::Unknown;
    return firstChange().empty() ? Verdict::Valid : Verdict::Changed;
}

std::string VerifyOutcome::firstChange() const
{
    std::size_t signatureNumber = 0, stampNumber = 0;
    for (const auto& s : signatures) {
        const bool stamp = s.type == "DocTimeStamp";
        const std::size_t number = stamp ? ++stampNumber : ++signatureNumber;
        if (!s.changesAfter.empty())
            return std::string(stamp ? "after document time-stamp " : "after signature ") + std::to_string(number) +
                   ", " + s.changesAfter.front();
    }
    return std::string();
}

VerifyOutcome VerifyWorkflow::run(const std::string& input, const VerifyOptions& options)
{
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::open(input, PdfDocument::Opening::ToRead);
    } catch (const PdfError& e) {
        throw WorkflowError(2, e.what());
    }
    HostDocView view = PdfHostState::get().show(doc);
    VerifyOutcome outcome;
    outcome.fileLength = doc->savedFile()->length();
    LaterChanges later(doc->savedFile());
    outcome.revisions = later.revisions();
    try {
        std::optional<AnnotationPages> annotationPages;
        std::vector<CheckedSignature> checked;
        std::vector<HostCheckedTimeStamp> stamps;
        for (auto& field : signedFields(doc->qpdf())) {
            auto signature = field.getKey("/V");
            SignatureReport report;
            report.field = fieldName(field);
            report.type = nameText(signature.getKey("/Type"));
            report.filter = nameText(signature.getKey("/Filter"));
            report.subFilter = nameText(signature.getKey("/SubFilter"));
            if (report.type != "DocTimeStamp" && signature.getKey("/Contents").isString())
                report.signer = readSignerDetails(signature.getKey("/Contents").getStringValue());
            if (signature.getKey("/M").isString())
                report.signingDate = signature.getKey("/M").getStringValue();
            Ranges ranges = byteRangeOf(signature);
            bool hasContents = signature.getKey("/Contents").isString();
            report.byteRangeSound =
                hasContents &&
                soundByteRange(*doc->savedFile(), ranges, signature.getKey("/Contents").getStringValue().size());
            if (!ranges.empty()) {
                report.coveredUpTo = ranges[1].first + ranges[1].second;
                report.wholeFile = report.coveredUpTo == doc->savedFile()->length();
            }
            auto handler = handlerNamed(report.filter);
            if (!report.byteRangeSound) {
                report.problem = unsoundByteRange(*doc->savedFile(), ranges);
                report.verdict = Verdict::Invalid;
            } else if (!handler && report.type == "DocTimeStamp" && report.subFilter == "ETSI.RFC3161") {
                // Checked once every document time-stamp is known (checkDocTimeStamps).
                report.checkedByHost = true;
                stamps.push_back({outcome.signatures.size(), signature, ranges, std::nullopt});
            } else if (!handler) {
                // Listed, not checked: unknown when intact, not valid when not.
                report.problem.clear();
                report.reason = "not checked: no security handler \"" + report.filter + "\" is registered";
                const IntegrityFinding finding = checkIntegrity(signature.getKey("/Contents").getStringValue(),
                                                                signedBytesOf(*doc, ranges),
                                                                report.type == "DocTimeStamp", false);
                if (finding.notIntact) {
                    report.verdict = Verdict::Invalid;
                    report.reason = finding.reason;
                    report.detail = finding.detail;
                }
            } else {
                validate(*doc, *handler, signature, ranges, options, report);
            }
            if (report.reason.empty() && report.verdict != Verdict::Valid && !report.checkedByHost)
                report.reason = report.problem;
            report.valid = report.verdict == Verdict::Valid;
            report.revision = revisionEndingAt(outcome.revisions, report.coveredUpTo);
            report.drawsOnPages = pagesDrawnOn(doc->qpdf(), field, annotationPages);
            if (report.byteRangeSound)
                checked.push_back(checkedSignature(field, report, outcome.signatures));
            outcome.signatures.push_back(report);
        }
        checkDocTimeStamps(*doc, stamps, options, outcome.signatures);
        for (auto& report : outcome.signatures) {
            if (report.byteRangeSound)
                report.changesAfter = later.after(report.coveredUpTo, checked);
        }
        outcome.dss = dssOf(doc->qpdf());
        outcome.uncovered = uncoveredUpdate(outcome);
        outcome.damage = later.damage();
        if (doc->qpdfLength() < outcome.fileLength)
            outcome.damage += "; its signatures are read from its first " + std::to_string(doc->qpdfLength()) +
                              " bytes only: the longest earlier revision whose sections stay within its bytes";
    } catch (const std::exception& e) {
        PdfHostState::get().close(view);
        throw WorkflowError(2, std::string("cannot read the signatures of ") + input + ": " + e.what());
    }
    PdfHostState::get().close(view);
    return outcome;
}

} // namespace hoststandin::pdf
