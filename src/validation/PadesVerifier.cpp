/*
 * Verifies a PAdES signature against its signature policy and against the policy list (LPA) that
 * publishes it. getAndCheckLpa fills lpa from the VRI entry's stream or from a download. It
 * rejects a list whose nextUpdate is before the reference time, then fetches the list's signature,
 * verifies its CMS and requires a pinned SHA-256 fingerprint for each signer. getPa then fills pa
 * and binds it to the list through the SHA-256 of its bytes, so lpa must be set first; checkPa,
 * verifyCommonRules and verifyMandatedEntries read pa and lpa and so come after it. Reference
 * times come from the document time-stamp when a security store is present, else from the local
 * clock, and every failed rule raises an exception keyed to a message.
 */
#include "validation/PadesVerifier.h"

#include "Config.h"
#include "Logger.h"
#include "Messages.h"
#include "PadesException.h"
#include "utils/Net.h"
#include "validation/CmsVerifier.h"
#include "validation/DssDict.h"
#include "validation/ExtDict.h"
#include "validation/PDFBox.h"
#include "validation/PolicyHandler.h"
#include "validation/VriDict.h"

#include <CertificatePolicies.h>
#include <DssDictionary.h>
#include <MandatedPdfSigDicEntries.h>
#include <OCSPResponse.h>
#include <PdfEntry.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The policy list and its signature on the policy repository, unless
// config.properties names other addresses.
std::string defaultLpaUrl() { return std::string(PolicyHandler::kPolicyRepository) + "/LPA_PAdES.der"; }
std::string defaultLpaSignatureUrl() { return std::string(PolicyHandler::kPolicyRepository) + "/LPA_PAdES.p7s"; }

// A null buffer or a non-positive size gives empty text; otherwise every byte is copied, zero
// bytes included, so the comparisons below see the whole value.
std::string octetText(const OCTET_STRING_t& octets)
{
    if (octets.buf == nullptr || octets.size <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(octets.buf), static_cast<std::size_t>(octets.size));
}

// Goes through octetText, so a null buffer and a zero-length value compare equal.
bool sameOctets(const OCTET_STRING_t& a, const OCTET_STRING_t& b)
{
    return octetText(a) == octetText(b);
}

// The first list entry whose policyOID is oid; null when there is none.
const PolicyInfo_t* findPolicyInfo(const LPA_t& list, const Oid& oid)
{
    for (int i = 0; i < list.policyInfos.list.count; ++i) {
        const PolicyInfo_t* info = list.policyInfos.list.array[i];
        if (info != nullptr && Oid(&info->policyOID) == oid)
            return info;
    }
    return nullptr;
}

// Whether a validation-data holder counts: only non-empty CRLs and OCSP
// responses are validation data.
bool holds(const asn1::X509CRL* crl) { return crl != nullptr && !crl->isEmpty(); }
// A null shared pointer holds nothing, like a null raw one.
bool holds(const std::shared_ptr<asn1::X509CRL>& crl) { return holds(crl.get()); }
// Any non-empty decoded value counts; its content is not inspected.
template <class T>
bool holds(const Seq<T>& value) { return !value.empty(); }

// Stops at the first element that holds; an empty container gives false.
template <class Container>
bool anyHeld(const Container& values)
{
    for (const auto& value : values)
        if (holds(value))
            return true;
    return false;
}

// Number of kinds of validation data (0, 1 or 2).
template <class Holder>
int validationKinds(const Holder& holder)
{
    // Counts CRLs and OCSP responses as two kinds, however many of each there are: a holder with
    // two empty CRLs and three OCSP responses gives 0 + 1 = 1.
    return (anyHeld(holder.getCrls()) ? 1 : 0) + (anyHeld(holder.getOcsps()) ? 1 : 0);
}

// Duplicated mandated OIDs collapse in the set, and attributes the policy does not mandate are
// ignored, so equal set sizes mean each mandated type was found. Example: mandated contentType,
// messageDigest, messageDigest against attributes contentType, messageDigest, signingTime gives 2
// wanted and 2 present, so true. An empty mandate passes even without attributes; a non-empty one
// fails when the attribute set is null.
template <class Attributes>
bool mandatedAttributesPresent(const CMSAttrs_t& mandated, const Attributes* attributes)
{
    std::set<std::string> wanted;
    for (int i = 0; i < mandated.list.count; ++i)
        wanted.insert(Oid(mandated.list.array[i]).str());
    if (wanted.empty())
        return true;
    if (attributes == nullptr)
        return false;
    std::set<std::string> present;
    for (int i = 0; i < attributes->list.count; ++i) {
        const CMSAttribute_t* attribute = attributes->list.array[i];
        if (attribute == nullptr)
            continue;
        const std::string type = Oid(&attribute->attrType).str();
        if (wanted.count(type) != 0)
            present.insert(type);
    }
    return present.size() == wanted.size();
}

// The SHA-256 fingerprints a configuration value lists: hexadecimal in either
// case, separated by commas or white space; upper-case, as toHex writes them.
std::set<std::string> fingerprintsOf(const std::string& text)
{
    std::set<std::string> fingerprints;
    std::string current;
    // The appended space ends the last token. Characters other than commas and white space are
    // kept and upper-cased without a hexadecimal check, so "ab12, cd34\nEF" gives AB12, CD34 and
    // EF.
    for (const char c : text + " ") {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!current.empty())
                fingerprints.insert(current);
            current.clear();
        } else {
            current += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return fingerprints;
}

// One SignerInfo of a CMS: the certificate it names among the CMS's own (null
// when the CMS does not carry it) and its two algorithms.
struct SignerOf {
    // Borrowed from the CMS's library object; never freed here.
    X509* certificate = nullptr;
    X509_ALGOR* digestAlgorithm = nullptr;
    X509_ALGOR* signatureAlgorithm = nullptr;
};

// Every SignerInfo of the CMS, in order; none when the CMS cannot be read.
// The pointers live as long as the CMS's library object.
std::vector<SignerOf> signersOf(asn1::CmsContentInfo& cms)
{
    std::vector<SignerOf> result;
    CMS_ContentInfo* parsed = cms.getAsOpenssl().get();
    STACK_OF(CMS_SignerInfo)* infos = parsed == nullptr ? nullptr : CMS_get0_SignerInfos(parsed);
    // Matching the SignerInfos against the CMS's own certificates (no extra certificates, no
    // flags) is what records each signer certificate, which CMS_SignerInfo_get0_algs then reports;
    // a negative result leaves the list empty.
    if (infos != nullptr && CMS_set1_signers_certs(parsed, nullptr, 0) >= 0) {
        for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
            SignerOf signer;
            CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &signer.certificate,
                                     &signer.digestAlgorithm, &signer.signatureAlgorithm);
            result.push_back(signer);
        }
    }
    // Empties the library error queue, so a failed match here leaves no stale error for later
    // OpenSSL calls that read it.
    ERR_clear_error();
    return result;
}

// Dotted text of an algorithm identifier's OID; empty when there is none.
std::string algorithmText(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* object = nullptr;
    if (algorithm != nullptr)
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (object == nullptr)
        return {};
    char text[128] = {};
    // With no_name set to 1 the text is the dotted numeric form. The return value is the full
    // length, so a value of 128 or more means the buffer cut the text short, and empty text is
    // returned instead of a truncated OID.
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text) : std::string();
}

// The signature algorithm of a SignerInfo as a policy names it: as written when
// it is a signature algorithm, else (RFC 5652 5.3 allows the public-key
// algorithm alone, as in rsaEncryption) the algorithm that combines the
// SignerInfo's digest with that key (sha256WithRSAEncryption). Empty when
// there is nothing to name.
std::string signerInfoAlgorithm(const X509_ALGOR* digestAlgorithm, const X509_ALGOR* signatureAlgorithm)
{
    const std::string written = algorithmText(signatureAlgorithm);
    // The dotted text is turned back into a NID; an OID the library does not know gives NID_undef,
    // and the written text is then returned unchanged.
    const int signatureNid = written.empty() ? NID_undef : OBJ_txt2nid(written.c_str());
    const std::string digestText = algorithmText(digestAlgorithm);
    const int digestNid = digestText.empty() ? NID_undef : OBJ_txt2nid(digestText.c_str());
    int combined = NID_undef;
    int signatureDigest = NID_undef;
    int keyType = NID_undef;
    // Named means the library lists the OID as a signature algorithm bound to a definite digest;
    // an entry whose digest is undefined counts as a bare key algorithm.
    const bool named = signatureNid != NID_undef
                       && OBJ_find_sigid_algs(signatureNid, &signatureDigest, &keyType) == 1
                       && signatureDigest != NID_undef;
    std::string result = written;
    // Example: a SignerInfo with digest sha256 and signature algorithm rsaEncryption is not named,
    // so the pair is looked up and sha256WithRSAEncryption is returned in dotted form; when no
    // pair matches, the written OID stays.
    if (!named && signatureNid != NID_undef && digestNid != NID_undef
        && OBJ_find_sigid_by_algs(&combined, digestNid, signatureNid) == 1) {
        char text[128] = {};
        const int length = OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(combined), 1);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof text)
            result = text;
    }
    ERR_clear_error();
    return result;
}

// Compares the whole DER encoding; an empty first certificate never matches, not even another
// empty one.
bool sameCertificate(const asn1::X509Certificate& a, const asn1::X509Certificate& b)
{
    return !a.isEmpty() && a.getEncoded() == b.getEncoded();
}

// Expected text of a PdfEntry: empty without a value; false when the value is
// not one well-formed TLV.
bool expectedText(const PdfEntry_t& entry, std::string& text)
{
    text.clear();
    if (entry.pdfEntryValue == nullptr)
        return true;
    if (!PadesVerifier::pdfEntryContent(*entry.pdfEntryValue, text))
        return false;
    // Text after the first zero byte is dropped, so a value zero-padded after its text compares as
    // the text alone.
    text = text.substr(0, text.find('\0'));
    return true;
}

// Verdict of one validation-value entry: an absent value keeps the verdict, a
// malformed one fails it.
bool validationEntryVerdict(const PdfEntry_t& entry, int kinds, bool current)
{
    // An entry whose value is not one TLV, or whose content is empty, fails outright; otherwise
    // the first content byte is the code. Example: a value of tag, 01, 02 gives a one-byte content
    // 02, which is code 2.
    if (entry.pdfEntryValue == nullptr)
        return current;
    std::string content;
    if (!PadesVerifier::pdfEntryContent(*entry.pdfEntryValue, content) || content.empty())
        return false;
    return PadesVerifier::validationValueVerdict(static_cast<unsigned char>(content[0]), kinds, current);
}

}  // namespace

// Compares dotted text, so OIDs built from different sources match when their arcs match.
bool operator==(const Oid& a, const Oid& b)
{
    return a.str() == b.str();
}

// A new digest object is made on each call; an algorithm with no implementation raises
// std::runtime_error with the same text as the other null cases.
BinaryData digestOf(digest::Algorithm algorithm, const BinaryData& data)
{
    const std::shared_ptr<digest::DigestObject> object = digest::create(algorithm);
    if (!object)
        throw std::runtime_error("Cannot dereference null pointer");
    object->update(data.bytes);
    return object->digest();
}

// dss may be null; the methods below then skip the document time-stamp, LTV and the store's
// certificates.
PadesVerifier::PadesVerifier(const HostValidationParams& request, DssDict* dss) : Verifier(request, dss) {}

PadesVerifier::~PadesVerifier() = default;

// ---- Dates --------------------------------------------------------------------------------

int PadesVerifier::compareDateTexts(const std::string& a, const std::string& b)
{
    // Each text ends at its first zero byte. Bytes are then compared as unsigned values, and on a
    // common prefix the shorter text comes first: "ab" against "abc" gives -1. Texts of one fixed
    // layout, such as GeneralizedTime with its digits running from year down to second, therefore
    // order by time.
    const std::string left = a.substr(0, a.find('\0'));
    const std::string right = b.substr(0, b.find('\0'));
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto l = static_cast<unsigned char>(left[i]);
        const auto r = static_cast<unsigned char>(right[i]);
        if (l != r)
            return l < r ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

std::string PadesVerifier::referenceTime() const
{
    // Without a security store the document time-stamp is not looked at and the local time is
    // used.
    if (dss != nullptr) {
        std::string text;
        try {
            // Exception passes through untouched; any other std::runtime_error, such as the one
            // getDocTimeStampTime raises for an accepted token without TSTInfo, counts as no time.
            text = PDFBox::getDocTimeStampTime(document, signatureValue, crlValidation);
        } catch (const Exception&) {
            throw;
        } catch (const std::runtime_error&) {
            text.clear();
        }
        // The date object only tests that the text parses as GeneralizedTime; an empty or
        // unparsable time falls back to the local time with a warning.
        const host::UniqueDate date(host::newDate());
        if (!text.empty() && host::dateFromText(date.get(), text, HOST_DATE_FORM_GENTIME))
            return text;
        LOG_WARNING("Tempo do DocTimeStamp ausente ou ilegível; usando o tempo local");
    }
    return PDFBox::getLocalTime();
}

// ---- Policy list ----------------------------------------------------------------------------

bool PadesVerifier::getAndCheckLpa()
{
    // Three sources are tried in order: the VRI entry's DAVA_LpaArtifact stream when the entry
    // names one; none at all under the AD-RA policy type; else a download from the configured or
    // default address. A list from the VRI that cannot be read or decoded fails with Exception,
    // while a downloaded one fails with DownloadException, which keeps a broken document apart
    // from a failed fetch.
    BinaryData lpaBytes;
    if (vri != nullptr && !vri->getLpaArtifact().empty()) {
        LOG_INFO("Buscando entrada LpaArtifact no VRI");
        try {
            lpaBytes = ExtDict::getStreams(vri->getCosDoc(), vri->getCosObj(), "DAVA_LpaArtifact", 0);
        } catch (const Exception&) {
            throw;
        } catch (const std::exception&) {
            lpaBytes = BinaryData();  // a stream that does not inflate holds no list
        }
        if (lpaBytes.empty())
            throw Exception(getMessage("pades.lpa_artifact.not_found"));
        // The list that is checked is the one whose signature is verified: the
        // stream's own bytes, not the entry's separately decoded copy.
        lpa = Seq<LPA_t>::decodeDer(&asn_DEF_LPA, lpaBytes.toString());
        if (lpa.empty()) {
            LOG_ERROR("Erro ao decodificar LPA.");
            throw Exception(getMessage("pades.lpa.decode_error"));
        }
    } else if (policyType == POLICY_AD_RA) {
        throw Exception(getMessage("pades.lpa_artifact.not_found"));
    } else {
        LOG_INFO("Buscando entrada LpaArtifact remotamente");
        const std::string url = getConfig(LPA_URL, defaultLpaUrl());
        try {
            lpaBytes = Net::get(url);
        } catch (const DownloadException&) {
            // The download's own exception is replaced by one that names the list.
            throw DownloadException("LPA");
        }
        lpa = Seq<LPA_t>::decodeDer(&asn_DEF_LPA, lpaBytes.toString());
        if (lpa.empty()) {
            LOG_ERROR("Erro ao decodificar LPA.");
            throw DownloadException(getMessage("pades.lpa.decode_error"));
        }
    }
    // checkLpa gets the very bytes lpa was decoded from, so the signature it verifies covers what
    // was checked.
    return checkLpa(lpaBytes);
}

bool PadesVerifier::checkLpa(const BinaryData& lpaBytes)
{
    LOG_INFO("Verificando validade LPA");
    // The list fails when the reference time is later than nextUpdate; equal texts still pass.
    // Validity is checked before the signature is fetched, so an expired list fails without a
    // download. Each call of referenceTime may work out the document time-stamp again unless a
    // PDFBox::DocTimeStampScope is alive on this thread.
    const std::string reference = referenceTime();
    if (compareDateTexts(reference, generalizedTimeText(lpa->nextUpdate)) > 0)
        throw Exception(getMessage("pades.lpa_signature.expired"));
    getLpaSignature();
    verifyLpaSignature(lpaBytes);
    return true;
}

bool PadesVerifier::getLpaSignature()
{
    // A non-empty signature in the VRI entry is taken as is; under the AD-RA policy type there is
    // no remote fallback.
    if (vri != nullptr && !vri->getLpaSignature().isEmpty()) {
        LOG_INFO("Buscando entrada LpaSignature no VRI");
        lpaSignature = vri->getLpaSignature();
        if (!lpaSignature.isEmpty())
            return true;
    }
    if (policyType == POLICY_AD_RA)
        throw Exception(getMessage("pades.lpa_signature.not_found"));

    LOG_INFO("Buscando assinatura da LPA remotamente");
    const std::string url = getConfig(LPA_SIGNATURE_URL, defaultLpaSignatureUrl());
    BinaryData bytes;
    try {
        bytes = Net::get(url);
    } catch (const DownloadException&) {
        throw DownloadException("LPA signature");
    }
    // An undecodable download leaves lpaSignature empty and raises DownloadException.
    lpaSignature = asn1::CmsContentInfo(bytes);
    if (lpaSignature.isEmpty()) {
        LOG_ERROR("Erro ao decodificar assinatura da LPA.");
        throw DownloadException(getMessage("pades.lpa_signature.decode_error"));
    }
    return true;
}

void PadesVerifier::verifyLpaSignature(const BinaryData& lpaBytes)
{
    LOG_INFO("Verificando assinatura da LPA");
    // The list is detached content: the CMS is verified over lpaBytes, at the validation time
    // taken from the document and this signature, with revocation as requested and LTV only when
    // the document has a store.
    CmsVerifier verifier(lpaSignature, lpaBytes, vri, SignatureType::LpaSignature);
    verifier.setValidationTime(document, signatureValue);
    verifier.setCrlValidation(crlValidation);
    if (!crlValidation)
        LOG_WARNING("Verificação de CRL foi desabilitada");
    verifier.setLtvValidation(dss != nullptr);
    if (dss != nullptr) {
        LOG_INFO("Validação de LTV está habilitada");
        // The list's signature has no VRI entry of its own: its signer's
        // chain may complete from what the document's store carries.
        verifier.setSecurityStoreCertificates(dss->getAllCertificates());
    }
    // Pinning comes after the cryptographic check, so only a list whose signature verifies reaches
    // the fingerprint test.
    verifier.verify();
    verifyLpaSigners();
    LOG_INFO("Verificação da Assinatura da LPA OK");
}

void PadesVerifier::verifyLpaSigners()
{
    // Every SignerInfo must name a certificate carried in the CMS, and the SHA-256 of that
    // certificate's DER must be among the fingerprints configured under LPA_SIGNER_SHA256. With
    // nothing configured this always throws: a CMS without signers raises CmsException, and
    // otherwise the first signer raises ConfigurationMissingException after its fingerprint is
    // logged. With fingerprints configured, a CMS with two signers passes only when both
    // fingerprints are listed.
    const std::string configured = getConfig(LPA_SIGNER_SHA256, "");
    const std::set<std::string> pinned = fingerprintsOf(configured);
    const std::vector<SignerOf> signers = signersOf(lpaSignature);
    if (signers.empty())
        throw CmsException(getMessage("pades.lpa_signature.cms_error"));
    for (const SignerOf& entry : signers) {
        if (entry.certificate == nullptr)
            throw CmsException(getMessage("pades.lpa_signature.cms_error"));
        const asn1::X509Certificate signer(entry.certificate);
        const std::string fingerprint =
            toHex(digestOf(digest::SHA256_ALGORITHM, BinaryData(signer.getEncoded())));
        if (pinned.count(fingerprint) != 0)
            continue;
        if (pinned.empty()) {
            // The fingerprint seen is that of the downloaded list's signer:
            // the value to pin is the one the PKI publishes, never this one.
            LOG_ERROR("Assinante da LPA não verificado: %s, SHA-256 %s; %s não está definido no config.properties: "
                      "defina-o com a impressão digital SHA-256 que a ICP publica para o assinante da LPA",
                      signer.getSubjectName(), fingerprint, configPropertyName(LPA_SIGNER_SHA256));
            throw ConfigurationMissingException(getMessage("pades.lpa_signature.signer_not_pinned"));
        }
        LOG_ERROR("Assinante da LPA não autorizado: %s, SHA-256 %s; a impressão digital não consta de %s no "
                      "config.properties",
                      signer.getSubjectName(), fingerprint, configPropertyName(LPA_SIGNER_SHA256));
        throw CmsException(getMessage("pades.lpa_signature.cms_error"));
    }
}

// ---- Signature policy -------------------------------------------------------------------------

bool PadesVerifier::getPa()
{
    LOG_INFO("Buscando Política de Assinatura");
    BinaryData bytes;
    bool fromVri = false;
    // Unlike the list, an empty or unreadable VRI stream here does not fail by itself: it falls
    // back to the download unless the policy type is AD-RA.
    if (vri != nullptr && !vri->getPolicyArtifact().empty()) {
        // The entry's policy is proved like a downloaded one: decoded from the
        // stream's bytes and hashed over the same bytes.
        try {
            bytes = ExtDict::getStreams(vri->getCosDoc(), vri->getCosObj(), "DAVA_PolicyArtifact", 0);
        } catch (const Exception&) {
            throw;
        } catch (const std::exception&) {
            bytes = BinaryData();
        }
        fromVri = !bytes.empty();
    }
    if (!fromVri) {
        if (policyType == POLICY_AD_RA)
            throw Exception(getMessage("pades.pa.not_found"));
        // The URL comes from the list entry whose policyOID equals the identifier the signature
        // names. The loop does not stop at a match, so with several such entries the last one's
        // URI is used, and no match means the OID is not in the list.
        const Oid signatureOid(&signaturePolicyId.getValue()->sigPolicyIdentifier);
        std::string url;
        for (int i = 0; i < lpa->policyInfos.list.count; ++i) {
            const PolicyInfo_t* info = lpa->policyInfos.list.array[i];
            if (info != nullptr && Oid(&info->policyOID) == signatureOid)
                url = octetText(info->policyURI);
        }
        if (url.empty())
            throw Exception(getMessage("pades.pa.oid_does_not_belongs_to_valid_lpa"));
        try {
            bytes = Net::get(url);
        } catch (const DownloadException&) {
            throw DownloadException("PA");
        }
    }

    // pa is set before the hash test; a decoding failure raises Exception for VRI bytes and
    // DownloadException for downloaded ones.
    pa = Seq<SignaturePolicy_t>::decodeDer(&asn_DEF_SignaturePolicy, bytes.toString());
    if (pa.empty()) {
        LOG_ERROR("Erro ao decodificar PA.");
        if (fromVri)
            throw Exception(getMessage("pades.pa.decode_error"));
        throw DownloadException(getMessage("pades.pa.decode_error"));
    }

    // Always SHA-256 over the exact bytes decoded, compared with the policyDigest of the list
    // entry for the policy's own identifier; whether that identifier equals the one the signature
    // names is tested in checkPa.
    const BinaryData hash = digestOf(digest::SHA256_ALGORITHM, bytes);
    const PolicyInfo_t* info = findPolicyInfo(*lpa, Oid(&pa->signPolicyInfo.signPolicyIdentifier));
    if (info == nullptr)
        throw Exception(getMessage("pades.pa.does_not_belongs_to_valid_lpa"));
    if (hash.bytes != BinaryData(info->policyDigest.hashValue).bytes)
        throw Exception(getMessage("pades.pa.invalid_hash"));
    return true;
}

bool PadesVerifier::checkPa()
{
    LOG_INFO("Verificando Política de Assinatura");
    // Needs lpa and pa from the earlier steps. The signature's policy hash must equal the policy's
    // own signPolicyHash, and the reference time must lie within signingPeriod, both ends
    // inclusive and notAfter optional.
    const std::string reference = referenceTime();

    if (pa->signPolicyHash == nullptr
        || !sameOctets(*pa->signPolicyHash, signaturePolicyId.getValue()->sigPolicyHash.hashValue))
        throw Exception(getMessage("pades.pa.invalid_hash"));

    const SigningPeriod_t& period = pa->signPolicyInfo.signatureValidationPolicy.signingPeriod;
    const bool beforeStart = compareDateTexts(reference, generalizedTimeText(period.notBefore)) < 0;
    const bool afterEnd = period.notAfter != nullptr
                          && compareDateTexts(reference, generalizedTimeText(*period.notAfter)) > 0;
    if (beforeStart || afterEnd)
        throw Exception(getMessage("pades.pa.expired_or_not_valid"));

    const Oid policyOid(&pa->signPolicyInfo.signPolicyIdentifier);
    const PolicyInfo_t* info = findPolicyInfo(*lpa, policyOid);
    if (info == nullptr)
        throw Exception(getMessage("pades.pa.does_not_belongs_to_valid_lpa"));

    if (!(policyOid == Oid(&signaturePolicyId.getValue()->sigPolicyIdentifier)))
        throw Exception(getMessage("pades.pa.invalid_oid"));

    // A list entry with a revocationDate fails the policy only once the reference time is later
    // than that date.
    if (info->revocationDate != nullptr
        && compareDateTexts(reference, generalizedTimeText(*info->revocationDate)) > 0)
        throw Exception(getMessage("pades.pa.revoked"));

    // The signing time, not the reference time, is tested against dateOfIssue: a signature made
    // before the policy was issued fails, and one made at the same instant passes.
    const std::string signedAt = host::dateToText(signingTime.get(), HOST_DATE_FORM_GENTIME);
    if (compareDateTexts(signedAt, generalizedTimeText(pa->signPolicyInfo.dateOfIssue)) < 0)
        throw Exception(getMessage("pades.pa.signature_performed_before_issue_date"));
    return true;
}

// ---- Common rules -----------------------------------------------------------------------------

bool PadesVerifier::checkMandatedAttributes(const CMSAttrs_t& mandated, const SignedAttributes_t* attributes)
{
    return mandatedAttributesPresent(mandated, attributes);
}

bool PadesVerifier::checkMandatedAttributes(const CMSAttrs_t& mandated, const UnsignedAttributes_t* attributes)
{
    return mandatedAttributesPresent(mandated, attributes);
}

bool PadesVerifier::verifyCommonRules()
{
    LOG_INFO("Verificando Regras Comuns");
    const CommonRules_t& rules = pa->signPolicyInfo.signatureValidationPolicy.commonRules;
    // Only the first SignerInfo is read; no SignedData or no SignerInfo raises std::runtime_error.
    // The signer's and the verifier's mandated unsigned attributes are both tested against that
    // one SignerInfo. verifyMandatedEntries raises rather than returning false, so each rule
    // either passes or ends in an exception.
    const SignedData_t* signedData = signatureCms.signedData().get();
    if (signedData == nullptr || signedData->signerInfos.list.count < 1)
        throw std::runtime_error("Cannot dereference null pointer");
    const SignerInfo_t& signerInfo = *signedData->signerInfos.list.array[0];

    if (rules.signerAndVeriferRules != nullptr) {
        const SignerRules_t& signer = rules.signerAndVeriferRules->signerRules;
        const VerifierRules_t& verifier = rules.signerAndVeriferRules->verifierRules;
        LOG_TRACE("Verificando regras de atributos assinados e não-assinados");
        // The content type must be OID_DATA.
        if (!(signatureCms.getContentType() == OID_DATA))
            throw Exception(getMessage("pades.common_rules.invalid_content_type"));
        LOG_INFO("ContentType OK");
        if (!checkMandatedAttributes(signer.mandatedSignedAttr, signerInfo.signedAttrs))
            throw Exception(getMessage("pades.common_rules.invalid_signed_attributes"));
        LOG_INFO("Presença dos atributos assinados (assinador) OK");
        if (!checkMandatedAttributes(signer.mandatedUnsignedAttr, signerInfo.unsignedAttrs))
            throw Exception(getMessage("pades.common_rules.invalid_unsigned_attributes"));
        LOG_INFO("Presença dos atributos não-assinados (assinador) OK");
        verifyMandatedEntries(signer.signPolExtensions);
        LOG_INFO("Entradas obrigatórias (assinador) OK");
        if (!checkMandatedAttributes(verifier.mandatedUnsignedAttr, signerInfo.unsignedAttrs))
            throw Exception(getMessage("pades.common_rules.invalid_unsigned_attributes"));
        LOG_INFO("Presença dos atributos não-assinados (verificador) OK");
        verifyMandatedEntries(verifier.signPolExtensions);
        LOG_INFO("Entradas obrigatórias (verificador) OK");
    }

    if (rules.signingCertTrustCondition != nullptr) {
        LOG_TRACE("Verificando condição de confiança dos certificados de assinatura");
        verifyTrustTrees(signatureCms.getSignerCertificate(), rules.signingCertTrustCondition->signerTrustTrees,
                         "pades.common_rules.root_cert.not_trustable", "pades.common_rules.certificate_policy.error",
                         true);
    }

    // The time-stamp trust condition applies only when trust trees are given and a token is
    // present.
    if (rules.timeStampTrustCondition != nullptr && rules.timeStampTrustCondition->ttsCertificateTrustTrees != nullptr) {
        // A signature without a token has no time-stamp authority to trust; a
        // missing token under the time-reference policy already failed.
        if (timeStampToken.isEmpty()) {
            LOG_INFO("Sem carimbo do tempo: condição de confiança do carimbo do tempo não se aplica");
        } else {
            LOG_TRACE("Verificando condição de confiança do carimbo do tempo");
            verifyTrustTrees(timeStampToken.getSignerCertificate(),
                             *rules.timeStampTrustCondition->ttsCertificateTrustTrees,
                             "pades.common_rules.root_cert.timestamp.not_trustable",
                             "pades.common_rules.certificate_policy.timestamp.error", false);
        }
    }

    // Only the signer's algorithm constraints are enforced.
    if (rules.algorithmConstraintSet != nullptr && rules.algorithmConstraintSet->signerAlgorithmConstraints != nullptr)
        verifyAlgorithmConstraints(*rules.algorithmConstraintSet->signerAlgorithmConstraints);
    return true;
}

// Builds the path again with a CmsVerifier and no content; verifyTrustTrees reads the path with
// the signer certificate at the front and the anchor at the back.
std::vector<asn1::X509Certificate> PadesVerifier::provedPath(bool signerProcedure)
{
    // The same certificates, VRI entry, anchors and check time as the CMS
    // verification of the signature or of its token; revocation, which does
    // not change the path, was that verification's to test.
    const BinaryData noContent;
    CmsVerifier verifier(signerProcedure ? signatureCms : timeStampToken, noContent,
                         signerProcedure ? vri : timeStampTokenVri(),
                         signerProcedure ? SignatureType::Cms : SignatureType::Tst);
    verifier.setValidationTime(document, signatureValue);
    verifier.setCrlValidation(crlValidation);
    verifier.setLtvValidation(dss != nullptr);
    verifier.verifySignerPath();
    return verifier.getProvedPath();
}

void PadesVerifier::verifyTrustTrees(const asn1::X509Certificate& subject, const CertificateTrustTrees_t& trustPoints,
                                     const char* notTrustedKey, const char* policyKey, bool signerProcedure)
{
    // The root compared with the trust points is the end of the path whose
    // every signature was verified, never a certificate that only carries the
    // right name (a VRI entry may hold anything); the path-length rule counts
    // that same path.
    std::vector<asn1::X509Certificate> path;
    // Trust points are tried in order, and the first whose certificate equals the path's last
    // certificate decides; null points are skipped.
    for (int i = 0; i < trustPoints.list.count; ++i) {
        const CertificateTrustPoint_t* trustPoint = trustPoints.list.array[i];
        if (trustPoint == nullptr)
            continue;
        if (path.empty()) {
            // The path is proved once, at the first non-null trust point; an empty path, or one
            // that does not start at subject, ends the loop and the subject is not trusted.
            path = provedPath(signerProcedure);
            // The path proved is that of the certificate whose policies are read.
            if (path.empty() || !sameCertificate(path.front(), subject))
                break;
        }

        // The length rule is tested before the anchor, so each trust point reached applies its
        // constraint even when its anchor does not match. The limit counts every certificate of
        // the path: signer, intermediate and root make 3, so a limit of 2 throws and 3 passes. A
        // negative or unreadable limit throws.
        if (trustPoint->pathLengthConstraint != nullptr) {
            long limit = 0;
            if (asn_INTEGER2long(trustPoint->pathLengthConstraint, &limit) != 0 || limit < 0
                || static_cast<unsigned long>(limit) < static_cast<unsigned long>(path.size()))
                throw Exception(getMessage("pades.common_rules.cert_path_size_error"));
            LOG_INFO("Comprimento do caminho da árvore de certificados confiáveis OK");
        }

        const asn1::X509Certificate anchor(trustPoint->trustpoint);
        if (!sameCertificate(anchor, path.back()))
            continue;
        verifyCertificatePolicies(*trustPoint, policyKey, signerProcedure);
        return;
    }
    throw Exception(getMessage(notTrustedKey));
}

void PadesVerifier::verifyCertificatePolicies(const CertificateTrustPoint_t& trustPoint, const char* policyKey,
                                              bool signerProcedure)
{
    // The certificate is taken anew from the CMS it belongs to.
    const asn1::X509Certificate certificate =
        signerProcedure ? signatureCms.getSignerCertificate() : timeStampToken.getSignerCertificate();
    LOG_TRACE("Verificando política de certificado");
    // The policies read are those of the certificate taken anew from its CMS. The extension is
    // required, and a decoded list with no policy fails too.
    const Extension_t* extension = certificate.getExtension(OID_CERTIFICATE_POLICIES);
    // A certificate that names no policy cannot meet a policy's trust point.
    if (extension == nullptr)
        throw Exception(getMessage(policyKey));
    const Seq<CertificatePolicies_t> policies =
        Seq<CertificatePolicies_t>::decodeDer(&asn_DEF_CertificatePolicies, octetText(extension->extnValue));
    if (policies->list.count == 0)
        throw Exception(getMessage(policyKey));
    // Without an acceptable set, any certificate that names a policy passes; the log line is
    // written only for the signer.
    if (trustPoint.acceptablePolicySet == nullptr) {
        if (signerProcedure)
            LOG_INFO("Nenhum conjunto de políticas de certificado aceitáveis para verificar");
        return;
    }
    // Passes at the first exact OID match between a certificate policy and the acceptable set; no
    // policy OID is treated specially.
    for (int i = 0; i < policies->list.count; ++i) {
        const PolicyInformation_t* information = policies->list.array[i];
        if (information == nullptr)
            continue;
        const Oid identifier(&information->policyIdentifier);
        for (int j = 0; j < trustPoint.acceptablePolicySet->list.count; ++j)
            if (identifier == Oid(trustPoint.acceptablePolicySet->list.array[j]))
                return;
    }
    throw Exception(getMessage(policyKey));
}

void PadesVerifier::verifyAlgorithmConstraints(const AlgorithmConstraints_t& constraints)
{
    // The first constraint that names the algorithm decides: the key of the
    // certificate that signed with it must have at least its minimum length.
    // The length is the key's own size (the modulus of an RSA key, the order
    // of an EC key's group), not that of its encoding: the DER overhead would
    // let a 1960-bit RSA key pass a minimum of 2048, a P-192 key one of 256.
    const auto meets = [&constraints](const Oid& algorithm, const X509* certificate) {
        // EVP_PKEY_get_bits gives the key's size in bits; a missing certificate or key, or a size
        // of 0, fails the constraint.
        const EVP_PKEY* key = certificate == nullptr ? nullptr : X509_get0_pubkey(certificate);
        const int bits = key == nullptr ? 0 : EVP_PKEY_get_bits(key);
        ERR_clear_error();
        if (bits <= 0)
            return false;
        // Example: a constraint for sha256WithRSAEncryption with minimum 2048 passes a 2048-bit
        // RSA key and fails a 1024-bit one. A constraint with no minimum, or a minimum of 0 or
        // less, passes any key, and an unreadable minimum fails. An algorithm that no constraint
        // names fails.
        for (int i = 0; i < constraints.list.count; ++i) {
            const AlgAndLength_t* constraint = constraints.list.array[i];
            if (constraint == nullptr || !(Oid(&constraint->algID) == algorithm))
                continue;
            if (constraint->minKeyLength == nullptr)
                return true;
            long minimum = 0;
            return asn_INTEGER2long(constraint->minKeyLength, &minimum) == 0
                   && (minimum <= 0 || static_cast<unsigned long>(minimum) <= static_cast<unsigned long>(bits));
        }
        return false;
    };

    // The first test takes the signatureAlgorithm field of the signer certificate and measures it
    // against the key that same certificate holds.
    const asn1::X509Certificate certificate = signatureCms.getSignerCertificate();
    const Certificate_t& decoded = *certificate.getCertificate();
    if (!meets(Oid(&decoded.signatureAlgorithm.algorithm), certificate.getAsOpenssl()))
        throw Exception(getMessage("pades.common_rules.invalid_algorithm"));

    // The signature itself: each SignerInfo's algorithm, with the key of its
    // own certificate.
    const std::vector<SignerOf> signers = signersOf(signatureCms);
    if (signers.empty())
        throw Exception(getMessage("pades.common_rules.invalid_algorithm"));
    // Each SignerInfo must resolve to an algorithm and carry its certificate; one without a
    // certificate fails, since meets then gets a null certificate.
    for (const SignerOf& signer : signers) {
        const std::string algorithm = signerInfoAlgorithm(signer.digestAlgorithm, signer.signatureAlgorithm);
        if (algorithm.empty() || !meets(Oid(algorithm), signer.certificate))
            throw Exception(getMessage("pades.common_rules.invalid_algorithm"));
    }
    LOG_INFO("Restrições de algoritmos OK");
}

// ---- Mandated PDF entries ---------------------------------------------------------------------

bool PadesVerifier::validationValueVerdict(int code, int kinds, bool current)
{
    // The code is the first content byte of a validation-value entry, and kinds counts the CRL and
    // OCSP kinds held (0, 1 or 2). Code 0 needs none, 1 exactly one kind, 2 accepts any, 3 both;
    // other codes leave current as it was. Example: a store holding only CRLs gets kinds 1, so
    // code 3 gives false and code 1 true.
    switch (code) {
    case 0:
        return kinds == 0;
    case 1:
        return kinds == 1;
    case 2:
        return true;
    case 3:
        return kinds == 2;
    default:
        return current;
    }
}

bool PadesVerifier::pdfEntryContent(const OCTET_STRING_t& value, std::string& content)
{
    content.clear();
    const std::string octets = octetText(value);
    if (octets.size() < 2)
        return false;
    // The first byte, the tag, is skipped unchecked, and the length starts at the second byte. In
    // short form the length is that byte itself; in long form (high bit set) its low seven bits
    // count the big-endian length bytes. Example: a tag, 81, 05 and five bytes give count 1,
    // length 5 and those five bytes; bytes after the value are ignored.
    std::size_t position = 1;
    const auto first = static_cast<unsigned char>(octets[position++]);
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7F;
        // Indefinite length (0x80) is not DER; more than four length octets
        // cannot describe a value that fits in an extension anyway.
        if (count == 0 || count > 4 || octets.size() - position < count)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(octets[position++]);
    }
    // A length beyond the remaining bytes fails instead of returning a short value.
    if (length > octets.size() - position)
        return false;
    content = octets.substr(position, length);
    return true;
}

bool PadesVerifier::verifyMandatedEntries(const SignPolExtensions_t* extensions)
{
    if (extensions == nullptr) {
        LOG_INFO("Sem regras para verificar.");
        return true;
    }
    // Only the signature-dictionary and DSS-dictionary extensions are read; others are passed
    // over. Each check raises on failure, so true means every check present passed.
    for (int i = 0; i < extensions->list.count; ++i) {
        const SignPolExtn_t* extension = extensions->list.array[i];
        if (extension == nullptr)
            continue;
        const Oid id(&extension->extnID);
        if (id == OID_MANDATED_PDF_SIG_DIC_ENTRIES) {
            const Seq<MandatedPdfSigDicEntries_t> entries = Seq<MandatedPdfSigDicEntries_t>::decodeDer(
                &asn_DEF_MandatedPdfSigDicEntries, octetText(extension->extnValue));
            const MandatedPdfSigDicEntries_t& list = *entries;
            // The dictionary is the first signature dictionary whose /Contents equal this
            // signature's value; none fails the rule.
            const auto signature = PDFBox::getSignature(signatureValue, document);
            if (!signature)
                throw Exception(getMessage("pades.mandated_entries.error.sig"));
            for (int j = 0; j < list.list.count; ++j) {
                const PdfEntry_t* entry = list.list.array[j];
                if (entry == nullptr)
                    continue;
                const std::string entryId = octetText(entry->pdfEntryId);
                std::string actual;
                // Only Type, Filter and SubFilter have an actual value; any other id is compared
                // with empty text and passes only when its expected text is empty.
                if (entryId == "Type") {
                    actual = signature->getType();
                } else if (entryId == "Filter") {
                    actual = signature->getFilter();
                    // Spaces are removed from the filter name before the comparison, which is
                    // exact and case-sensitive.
                    actual.erase(std::remove(actual.begin(), actual.end(), ' '), actual.end());
                } else if (entryId == "SubFilter") {
                    actual = signature->getSubFilter();
                }
                std::string expected;
                if (!expectedText(*entry, expected) || expected != actual)
                    throw Exception(getMessage("pades.mandated_entries.error.sig"));
            }
            LOG_INFO("Dicionário de assinatura (SIG): OK");
        } else if (id == OID_DSS_DICTIONARY) {
            const Seq<DssDictionary_t> decoded =
                Seq<DssDictionary_t>::decodeDer(&asn_DEF_DssDictionary, octetText(extension->extnValue));
            const DssDictionary_t& dictionary = *decoded;
            bool dssOk = true;
            bool vriOk = true;
            // A store is required only when the policy mandates DSS entries.
            if (dictionary.mandatedEntries.list.count > 0) {
                LOG_INFO("Verificando Dicionário DSS");
                if (dss == nullptr)
                    throw Exception(getMessage("pades.mandated_entries.error.missing_dss"));
            }
            // Only ValidationValues entries are judged, and the loop stops at the first failure.
            // Each verdict starts from the previous one, so an entry with an unknown code keeps
            // it.
            for (int j = 0; dssOk && j < dictionary.mandatedEntries.list.count; ++j) {
                const PdfEntry_t* entry = dictionary.mandatedEntries.list.array[j];
                if (entry != nullptr && octetText(entry->pdfEntryId) == "ValidationValues")
                    dssOk = validationEntryVerdict(*entry, validationKinds(*dss), dssOk);
            }
            const bool vriMandated =
                dictionary.vriMandatedEntries != nullptr && dictionary.vriMandatedEntries->list.count > 0;
            if (vriMandated) {
                LOG_INFO("Verificando Dicionário VRI");
                if (vri == nullptr)
                    throw Exception(getMessage("pades.mandated_entries.error.missing_vri"));
                // Works the same way for the VRI entry, whose id is ValidationValue (singular);
                // its kinds count the VRI's own CRLs and OCSP responses.
                for (int j = 0; vriOk && j < dictionary.vriMandatedEntries->list.count; ++j) {
                    const PdfEntry_t* entry = dictionary.vriMandatedEntries->list.array[j];
                    if (entry != nullptr && octetText(entry->pdfEntryId) == "ValidationValue")
                        vriOk = validationEntryVerdict(*entry, validationKinds(*vri), vriOk);
                }
            }
            // The DSS failure is reported before the VRI one when both fail.
            if (!dssOk)
                throw Exception(getMessage("pades.mandated_entries.error.dss"));
            LOG_INFO("Dicionário DSS OK");
            if (!vriOk)
                throw Exception(getMessage("pades.mandated_entries.error.vri"));
            LOG_INFO("Dicionário VRI OK");
        }
    }
    return true;
}
