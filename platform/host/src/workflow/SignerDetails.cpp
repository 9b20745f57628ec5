/*
 * Decodes a signature's DER CMS SignedData from /Contents into SignerDetails and turns X.509 names
 * and PDF dates into display text. readSignerDetails takes the first signer information, finds its
 * certificate among those the CMS carries, then reads the subject, certificate policies and CRL
 * distribution points from it, the time-stamp tokens from the unsigned attributes and the policy
 * identifier from the signed attributes. Each reader fills only what it can parse and returns
 * early otherwise, so a partial result is normal. The OpenSSL error queue is cleared at the end,
 * so failed parses leave no errors behind for later callers.
 */
#include "workflow/SignerDetails.h"

#include "workflow/DerReader.h"
#include "workflow/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>
#include <memory>
#include <vector>

namespace hoststandin::pdf {
namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;

// CMS_get1_certs hands over the stack and a reference to each certificate in it, so both are freed
// together.
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// The SPQ-URI qualifier of a signature-policy identifier (RFC 5126 5.8.1).
const char* const spqUri = "1.2.840.113549.1.9.16.5.1";

// Longest name or identifier text shown.
constexpr std::size_t maxShown = 256;

// Text from the document as it may be shown: control characters become "?",
// and it is cut at maxShown characters.
std::string printable(const std::string& text)
{
    // The size check runs before each append, so at most maxShown bytes are kept and "..." is
    // added only when more follows: 300 bytes give 256 plus "...", exactly 256 give no ellipsis.
    std::string shown;
    for (char c : text) {
        if (shown.size() >= maxShown) {
            shown += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        // Bytes at or above 0x80 are kept, so UTF-8 text passes through; only C0 controls and DEL
        // become "?".
        shown += u < 0x20 || u == 0x7f ? '?' : c;
    }
    return shown;
}

// The PKI's signature policies, by the identifier their versions extend.
struct PolicyFamily {
    const char* prefix;
    const char* name;
};
// policyName matches a prefix exactly or followed by a dot, so each entry covers every version
// under it.
const PolicyFamily policyFamilies[] = {
    {"2.16.76.1.7.1.11", "AD-RB"}, {"2.16.76.1.7.1.12", "AD-RT"},
    {"2.16.76.1.7.1.13", "AD-RC"}, {"2.16.76.1.7.1.14", "AD-RA"},
};

std::string entryText(const X509_NAME_ENTRY* entry)
{
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    // The key is OpenSSL's short name when the attribute is known, else its dotted OID;
    // OBJ_obj2txt returns the length it needed, so a result of 128 or more means a cut text and
    // gives "?".
    const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    std::string key;
    if (shortName != nullptr) {
        key = shortName;
    } else {
        char oid[128];
        const int n = OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        key = n > 0 && static_cast<std::size_t>(n) < sizeof oid ? oid : "?";
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value = length < 0 ? "?" : std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    // ASN1_STRING_to_UTF8 allocates the buffer; it is freed on both outcomes, and freeing null
    // does nothing.
    OPENSSL_free(utf8);
    return key + "=" + value;
}

// Whether the certificate names an address of its CRL.
bool namesCrlAddress(X509* certificate)
{
    // A null result covers an absent and an undecodable extension alike; both, and an empty list
    // of points, count as naming no address.
    auto* points =
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
    const bool any = points != nullptr && sk_DIST_POINT_num(points) > 0;
    CRL_DIST_POINTS_free(points);
    return any;
}

// The certificate that the signer information names, among those the CMS carries.
X509* signerCertificate(CMS_SignerInfo* signer, const CertStackPtr& certificates)
{
    // The stack is null when the CMS carries no certificates; the loop then runs zero times and
    // the subject, policies and CRL flag stay empty. The first match is returned.
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i) {
        X509* candidate = sk_X509_value(certificates.get(), i);
        if (CMS_SignerInfo_cert_cmp(signer, candidate) == 0)
            return candidate;
    }
    return nullptr;
}

// The signature time-stamp tokens among the unsigned attributes: how many,
// and of the one the module checks (the first value of the last such
// attribute) the genTime and the subject of the token's signer (its
// authority).
void readTimeStamp(CMS_SignerInfo* signer, SignerDetails& details)
{
    // Each attribute that has values sets the checked index to one past the count so far, so it
    // ends at the first value of the last attribute: with attributes of 2 and 3 values, checked is
    // 1 then 3, and the count ends at 5.
    X509_ATTRIBUTE* attribute = nullptr;
    for (int at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1); at >= 0;
         at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, at)) {
        X509_ATTRIBUTE* candidate = CMS_unsigned_get_attr(signer, at);
        const int values = candidate == nullptr ? 0 : X509_ATTRIBUTE_count(candidate);
        // An attribute without values is skipped and does not count.
        if (values <= 0)
            continue;
        attribute = candidate;
        details.timeStampChecked = details.timeStampCount + 1;
        details.timeStampCount += static_cast<std::size_t>(values);
    }
    ASN1_TYPE* value = attribute == nullptr ? nullptr : X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
        return;
    const ASN1_STRING* token = value->value.sequence;
    const unsigned char* p = ASN1_STRING_get0_data(token);
    // The token is the full DER of a ContentInfo, held as the SEQUENCE's string;
    // PKCS7_to_TS_TST_INFO then yields null when the content is not a TSTInfo.
    Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &p, ASN1_STRING_length(token)));
    if (!pkcs7)
        return;
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    if (!info)
        return;
    details.timeStampTime = utcTimeText(TS_TST_INFO_get_time(info.get()));
    // With no extra certificates, the signer is looked up among the token's own; the authority is
    // set only for exactly one. sk_X509_free releases the stack but leaves the certificates, which
    // the PKCS7 still owns.
    STACK_OF(X509)* signers = PKCS7_get0_signers(pkcs7.get(), nullptr, 0);
    if (signers != nullptr && sk_X509_num(signers) == 1)
        details.timeStampAuthority = nameText(X509_get_subject_name(sk_X509_value(signers, 0)));
    sk_X509_free(signers);
}

// The dotted text of an OBJECT IDENTIFIER, empty when it has none that fits.
std::string dottedText(const ASN1_OBJECT* oid)
{
    char text[128];
    // Empty for a null OID and for one whose dotted text needs 128 bytes or more.
    const int n = oid == nullptr ? -1 : OBJ_obj2txt(text, sizeof text, oid, 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text)
        return std::string();
    return text;
}

// The certificate policies that the certificate names, in its order.
std::vector<std::string> certificatePoliciesOf(X509* certificate)
{
    std::vector<std::string> named;
    auto* policies =
        static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(certificate, NID_certificate_policies, nullptr, nullptr));
    // Policies whose identifier cannot be rendered are dropped, so the list may be shorter than
    // the extension.
    for (int i = 0; policies != nullptr && i < sk_POLICYINFO_num(policies); ++i) {
        const POLICYINFO* information = sk_POLICYINFO_value(policies, i);
        std::string text = information == nullptr ? std::string() : dottedText(information->policyid);
        if (!text.empty())
            named.push_back(std::move(text));
    }
    CERTIFICATEPOLICIES_free(policies);
    return named;
}

// The signature-policy-identifier signed attribute: SignaturePolicyIdentifier,
// a SEQUENCE { sigPolicyId, sigPolicyHash SEQUENCE { hashAlgorithm, hashValue },
// sigPolicyQualifiers SEQUENCE OF SEQUENCE { id, qualifier } OPTIONAL }, or
// NULL for an implied policy. What is read up to a damaged field is kept.
void readPolicyIdentifier(CMS_SignerInfo* signer, SignerDetails& details)
{
    // Only the first such attribute and its first value are read; an implied policy, encoded as
    // NULL, fails the SEQUENCE test and leaves every policy field empty.
    const int at = CMS_signed_get_attr_by_NID(signer, NID_id_smime_aa_ets_sigPolicyId, -1);
    X509_ATTRIBUTE* attribute = at < 0 ? nullptr : CMS_signed_get_attr(signer, at);
    ASN1_TYPE* value = attribute == nullptr ? nullptr : X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr ||
        ASN1_STRING_length(value->value.sequence) < 0)
        return;
    const ASN1_STRING* sequence = value->value.sequence;
    DerReader encoded(ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence)));
    const auto identifier = encoded.next();
    if (!identifier || !identifier->isUniversal(DerElement::sequence, true))
        return;
    DerReader fields(*identifier);
    const auto oid = fields.next();
    details.policyId = oid ? oidText(*oid) : std::string();
    const auto hash = fields.next();
    // No identifier means nothing further is read; a malformed hash value does not stop the
    // qualifiers, which follow it in the outer SEQUENCE.
    if (details.policyId.empty() || !hash || !hash->isUniversal(DerElement::sequence, true))
        return;
    DerReader hashFields(*hash);
    const auto algorithm = hashFields.next();
    const auto hashValue = hashFields.next();
    if (algorithm && hashValue && hashValue->isUniversal(DerElement::octetString, false))
        details.policyHash = hashValue->contentBytes();
    const auto qualifiers = fields.next();
    if (!qualifiers || !qualifiers->isUniversal(DerElement::sequence, true))
        return;
    DerReader each(*qualifiers);
    // Reading stops at the first qualifier that is not a SEQUENCE, or at the first SPQ-URI whose
    // value is an IA5String; other qualifiers are passed over.
    while (auto qualifier = each.next()) {
        if (!qualifier->isUniversal(DerElement::sequence, true))
            return;
        DerReader parts(*qualifier);
        const auto id = parts.next();
        const auto uri = parts.next();
        if (id && uri && oidText(*id) == spqUri && uri->isUniversal(DerElement::ia5String, false)) {
            details.policyAddress = uri->contentBytes();
            return;
        }
    }
}

bool digits(const std::string& text, std::size_t from, std::size_t count)
{
    // Checked before indexing, so a short text is refused rather than read past its end.
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

} // namespace

std::string nameText(const X509_NAME* name)
{
    const int count = name == nullptr ? 0 : X509_NAME_entry_count(name);
    const X509_NAME_ENTRY* leading = count > 0 ? X509_NAME_get_entry(name, 0) : nullptr;
    // OpenSSL keeps entries in encoded order. A name that starts with CN is taken as stored,
    // others are reversed; then every CN is moved to the front. Stored C, O, OU, CN gives CN, OU,
    // O, C.
    const bool encodedOrder =
        leading != nullptr && OBJ_obj2nid(X509_NAME_ENTRY_get_object(leading)) == NID_commonName;
    std::vector<std::string> first, rest;
    for (int k = 0; k < count; ++k) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, encodedOrder ? k : count - 1 - k);
        if (entry == nullptr)
            continue;
        const bool commonName = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_commonName;
        (commonName ? first : rest).push_back(entryText(entry));
    }
    std::string text;
    // Joined with ", " and made printable as a whole, so the maxShown cut applies to the joined
    // text.
    for (const auto* part : {&first, &rest}) {
        for (const auto& entry : *part)
            text += (text.empty() ? "" : ", ") + entry;
    }
    return printable(text);
}

SignerDetails readSignerDetails(const std::string& contents)
{
    SignerDetails details;
    // d2i takes a long length, so a larger input cannot be passed; empty input also yields empty
    // details.
    if (contents.empty() || contents.size() > static_cast<std::size_t>(LONG_MAX))
        return details;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(contents.data());
    // d2i decodes one DER element and ignores the bytes after it, which is how the zero padding of
    // the /Contents placeholder is tolerated.
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(contents.size())));
    if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed) {
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
        // Only the first SignerInfo is read.
        CMS_SignerInfo* signer = signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0
                                     ? sk_CMS_SignerInfo_value(signers, 0)
                                     : nullptr;
        if (signer != nullptr) {
            CertStackPtr certificates(CMS_get1_certs(cms.get()));
            if (X509* certificate = signerCertificate(signer, certificates)) {
                details.subject = nameText(X509_get_subject_name(certificate));
                details.certificatePolicies = certificatePoliciesOf(certificate);
                details.namesCrlAddress = namesCrlAddress(certificate);
            }
            // The time-stamp and policy are read even when no certificate matched the signer.
            readTimeStamp(signer, details);
            readPolicyIdentifier(signer, details);
        }
    }
    ERR_clear_error();
    return details;
}

std::string policyName(const std::string& policyId)
{
    for (const auto& family : policyFamilies) {
        const std::string prefix = family.prefix;
        // "2.16.76.1.7.1.11.2" matches the first family because a dot follows its prefix;
        // "2.16.76.1.7.1.110" matches none.
        if (policyId == prefix || (policyId.compare(0, prefix.size(), prefix) == 0 && policyId.size() > prefix.size() &&
                                   policyId[prefix.size()] == '.'))
            return family.name;
    }
    return std::string();
}

std::string pdfDateText(const std::string& date)
{
    // D:YYYYMMDDHHmmSS followed by Z, nothing, or +HH'mm' / -HH'mm'.
    const std::size_t at = date.compare(0, 2, "D:") == 0 ? 2 : 0;
    // Fourteen digits must follow the optional "D:", else the text is shown as given.
    if (!digits(date, at, 14))
        return printable(date);
    // The digits were checked, so std::stoi cannot throw here.
    auto number = [&](std::size_t from, std::size_t count) { return std::stoi(date.substr(at + from, count)); };
    std::tm tm{};
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(4, 2) - 1;
    tm.tm_mday = number(6, 2);
    tm.tm_hour = number(8, 2);
    tm.tm_min = number(10, 2);
    tm.tm_sec = number(12, 2);
    // A seconds value of 60 is let through for a leap second.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return printable(date);
    const std::string zone = date.substr(at + 14);
    long offset = 0;  // seconds east of UTC
    if (zone.empty() || zone == "Z" || zone == "Z00'00'" || zone == "Z00'00") {
        offset = 0;
    } else if ((zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone.size() >= 6 && zone[3] == '\'' &&
               digits(zone, 4, 2)) {
        // "-03'00'" gives -10800 seconds, so 18:00 local becomes 21:00 UTC when it is subtracted
        // below.
        offset = (std::stol(zone.substr(1, 2)) * 60 + std::stol(zone.substr(4, 2))) * 60 * (zone[0] == '-' ? -1 : 1);
    } else {
        return printable(date);
    }
    // timegm reads the fields as UTC; subtracting the offset turns the local time into UTC.
    const time_t utc = timegm(&tm) - offset;
    std::tm shown{};
    char buffer[40];
    // strftime returns 0 when the text does not fit; the 19 characters of a four-digit year fit in
    // 40.
    if (gmtime_r(&utc, &shown) == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &shown) == 0)
        return printable(date);
    // Without a zone the time's relation to UTC is unknown (ISO 32000-1 7.9.4).
    return std::string(buffer) + (zone.empty() ? " (time zone not given)" : " UTC");
}

} // namespace hoststandin::pdf
