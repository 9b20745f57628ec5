#include "validation/PDFBox.h"

#include "Logger.h"
#include "OpenSslError.h"
#include "OpenSslHandle.h"

#include <TSTInfo.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, FreeWith<TS_TST_INFO_free>>;
using MdPtr = std::unique_ptr<EVP_MD, FreeWith<EVP_MD_free>>;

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

struct TimeSlot {
    HostPdfDoc pdDoc = nullptr;
    std::string time;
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

// The bytes that a signature dictionary's /ByteRange covers in the saved file;
// nullopt when the ranges are not pairs of non-negative integers inside the file.
std::optional<BinaryData> coveredBytes(HostPdfDoc pdDoc, HostPdfObj signature)
{
    HostPdfObj ranges = host::dictGet(signature, "ByteRange");
    const std::int32_t count = host::arrayLength(ranges);
    if (host::objectType(ranges) != HOST_PDF_ARRAY || count <= 0 || count % 2 != 0)
        return std::nullopt;
    HostFile file = host::fileOf(pdDoc);
    const std::int64_t fileLength = host::fileLength(file);
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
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
        pairs.emplace_back(s, l);
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(total));
    std::size_t at = 0;
    for (const auto& [s, l] : pairs) {
        if (!host::fileSeek(file, s))
            return std::nullopt;
        std::size_t left = static_cast<std::size_t>(l);
        while (left > 0) {
            const std::size_t got = host::fileRead(file, bytes.data() + at, left);
            if (got == 0)
                return std::nullopt;
            at += got;
            left -= got;
        }
    }
    return BinaryData(bytes);
}

// The token's TSTInfo: the encapsulated content of its SignedData, or, when the
// module's SignedData view is empty, the content that OpenSSL's parser finds.
Seq<TSTInfo_t> tstInfoOf(const asn1::CmsContentInfo& token)
{
    std::string content;
    if (!token.signedData().empty()) {
        const OCTET_STRING_t* eContent = token.signedData()->encapContentInfo.eContent;
        if (eContent != nullptr && eContent->buf != nullptr)
            content.assign(reinterpret_cast<const char*>(eContent->buf), eContent->size);
    } else if (!token.isEmpty()) {
        const std::string der = token.getContentInfo().encodeDer();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
        if (cms) {
            ASN1_OCTET_STRING** inner = CMS_get0_content(cms.get());
            if (inner != nullptr && *inner != nullptr)
                content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*inner)),
                               static_cast<std::size_t>(ASN1_STRING_length(*inner)));
        }
        drainOpenSslErrors();
    }
    return Seq<TSTInfo_t>::decodeDer(&asn_DEF_TSTInfo, content);
}

// True when the certificate's notAfter lies before now (a certificate that
// cannot be read counts as expired).
bool signerExpired(asn1::CmsContentInfo& token)
{
    std::string notAfter;
    try {
        const asn1::X509Certificate signer = token.getSignerCertificate();
        if (signer.getAsOpenssl() != nullptr) {
            const ASN1_TIME* t = X509_get0_notAfter(signer.getAsOpenssl());
            if (t != nullptr)
                notAfter.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                                static_cast<std::size_t>(ASN1_STRING_length(t)));
        }
    } catch (const Exception&) {
        return true;
    }
    host::UniqueDate now(host::newDate());
    host::UniqueDate limit(host::newDate());
    host::setDateNow(now.get());
    if (notAfter.empty() || !host::dateFromText(limit.get(), notAfter, HOST_DATE_FORM_UTCTIME))
        return true;
    return host::compareDates(now.get(), limit.get()) > 0;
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
        // An entry that is not a dictionary holds nothing to read.
        if (host::objectType(entry) != HOST_PDF_DICT)
            return HOST_TRUE;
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

std::string PDFBox::getDocTimeStampTime(HostCosDoc doc)
{
    if (insideCheck())
        return {};
    LOG_INFO("Buscando carimbo do tempo do DocTimestamp");
    TimeSlot slot;
    slot.pdDoc = host::pdDocOf(doc);
    host::enumSignatureFields(slot.pdDoc, onDocTimeStamp, &slot);
    if (slot.error)
        std::rethrow_exception(slot.error);
    if (slot.time.empty())
        return {};
    host::UniqueDate date(host::newDate());
    if (!host::dateFromText(date.get(), slot.time, HOST_DATE_FORM_GENTIME))
        return {};
    const std::string result = host::dateToText(date.get(), HOST_DATE_FORM_GENTIME);
    LOG_INFO("Carimbo do tempo (DocTimestamp): %s", result);
    return result;
}

HostBool PDFBox::onDocTimeStamp(void*, HostPdfObj field, void* clientData)
{
    auto* slot = static_cast<TimeSlot*>(clientData);
    try {
        HostPdfObj v;
        if (valueType(field, v) != "DocTimeStamp")
            return HOST_TRUE;
        asn1::CmsContentInfo token(stringObjectBytes(host::dictGet(v, "Contents")));

        // Only a token that verifies over the bytes its /ByteRange covers gives the time.
        const std::optional<BinaryData> covered = coveredBytes(slot->pdDoc, v);
        bool verifies = false;
        if (covered) {
            const DocTimeStampCheck& check = docTimeStampCheck();
            insideCheck() = true;
            try {
                verifies = check ? check(token, *covered) : defaultDocTimeStampCheck(token, *covered);
            } catch (...) {
                verifies = false;
            }
            insideCheck() = false;
        }
        if (!verifies) {
            LOG_WARNING("Carimbo do tempo (DocTimestamp) não confere com o documento. Tentar próximo");
            return HOST_TRUE;
        }

        const Seq<TSTInfo_t> tstInfo = tstInfoOf(token);
        if (tstInfo.empty())
            throw std::runtime_error("Cannot dereference null pointer");
        const GeneralizedTime_t& genTime = tstInfo->genTime;
        slot->time.assign(reinterpret_cast<const char*>(genTime.buf), genTime.buf == nullptr ? 0 : genTime.size);

        if (signerExpired(token)) {
            LOG_WARNING("Assinatura deste DocTimeStamp expirou. Tentar próxima");
            return HOST_TRUE;
        }
    } catch (...) {
        slot->error = std::current_exception();
    }
    return HOST_FALSE;
}

std::int64_t PDFBox::getVerificationTime(HostCosDoc doc)
{
    const std::string text = getDocTimeStampTime(doc);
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

bool PDFBox::defaultDocTimeStampCheck(const asn1::CmsContentInfo& token, const BinaryData& covered)
{
    if (token.isEmpty())
        return false;
    const std::string der = token.getContentInfo().encodeDer();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    bool ok = false;
    if (cms && OBJ_obj2nid(CMS_get0_eContentType(cms.get())) == NID_id_smime_ct_TSTInfo) {
        // The signer's signature over the signed attributes and the content digest
        // (RFC 5652 5.4, 5.6), with the certificate the token carries; its chain
        // is the verifier's business, not this check's.
        BioPtr content(BIO_new(BIO_s_mem()));
        if (content && CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_NO_SIGNER_CERT_VERIFY) == 1) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(content.get(), &data);
            const unsigned char* q = reinterpret_cast<const unsigned char*>(data);
            TstInfoPtr tst(length > 0 ? d2i_TS_TST_INFO(nullptr, &q, length) : nullptr);
            // RFC 3161 2.4.2: the imprint is the hash of the time-stamped data.
            TS_MSG_IMPRINT* imprint = tst ? TS_TST_INFO_get_msg_imprint(tst.get()) : nullptr;
            X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
            ASN1_OCTET_STRING* hashed = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
            if (algorithm != nullptr && hashed != nullptr) {
                const ASN1_OBJECT* oid = nullptr;
                X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
                MdPtr md(EVP_MD_fetch(nullptr, OBJ_nid2sn(OBJ_obj2nid(oid)), nullptr));
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int digestLength = 0;
                if (md && EVP_Digest(covered.bytes.data(), covered.bytes.size(), digest, &digestLength, md.get(),
                                     nullptr) == 1) {
                    ok = static_cast<int>(digestLength) == ASN1_STRING_length(hashed) &&
                         std::memcmp(digest, ASN1_STRING_get0_data(hashed), digestLength) == 0;
                }
            }
        }
    }
    drainOpenSslErrors();
    return ok;
}
