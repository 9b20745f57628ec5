/*
 * Builds a test PKI in memory with OpenSSL, along with DER helpers for tests: key generation,
 * certificate and CRL issuance, CMS signing, hand-made DER edits, and RFC 3161 timestamp requests
 * and responses. TestPki's constructor issues a fixed chain, a TSA, odd-case certificates and two
 * CRLs. instance() keeps one shared copy, built on first use, and tsGranted signs with that copy's
 * tsa. Every OpenSSL failure goes through check and fail, which turn the OpenSSL error queue into
 * a std::runtime_error. readTlv, lastElementAt, contentOfLast and appendToLast walk nested TLVs by
 * stepping into the last element at each level, which lets DER be spliced into the last SignerInfo
 * without OpenSSL.
 */
#include "support/pki/TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

namespace testpki {
namespace {

using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;
using IntPtr = std::unique_ptr<ASN1_INTEGER, FreeWith<ASN1_INTEGER_free>>;
using BnPtr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, FreeWith<ASN1_TIME_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using TsReqPtr = std::unique_ptr<TS_REQ, FreeWith<TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, FreeWith<TS_RESP_free>>;
using TsCtxPtr = std::unique_ptr<TS_RESP_CTX, FreeWith<TS_RESP_CTX_free>>;

// Appends each queued OpenSSL error after `what`, separated by "; ". ERR_get_error removes each
// entry as it reads it, so the queue is empty afterwards and a later failure never reports these
// errors again.
[[noreturn]] void fail(const std::string& what)
{
    std::string text = what;
    unsigned long code;
    char buf[256];
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buf, sizeof buf);
        text += "; ";
        text += buf;
    }
    throw std::runtime_error("test PKI: " + text);
}

// The single gate used after each OpenSSL call; a false result throws through fail together with
// the queued error text.
void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// BIO_get_mem_data returns the length and a pointer into the BIO's own buffer. The bytes are
// copied out before the caller frees the BIO, and a length of zero or less gives an empty string.
std::string bioBytes(BIO* bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Encoder is an i2d function. With *out null, OpenSSL allocates the output buffer itself; the
// bytes are copied into a string and the buffer is released with OPENSSL_free. A length of zero or
// less counts as a failure.
template <class T, class Encoder>
std::string encodeDer(const T* object, Encoder encoder, const char* what)
{
    unsigned char* out = nullptr;
    int len = encoder(object, &out);
    check(len > 0, what);
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return bytes;
}

// A positive rsaBits selects RSA of that size; otherwise an EC key is made on the named curve. For
// example, newKey() gives P-256 and newKey(2048) gives RSA-2048.
KeyPtr newKey(int rsaBits = 0, const std::string& curve = "P-256")
{
    KeyPtr key(rsaBits > 0 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(rsaBits))
                           : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
    check(key != nullptr, "EVP_PKEY_Q_keygen");
    return key;
}

// Splits on every comma with no escaping, so a value cannot contain a comma. Each part needs an
// '=', and location -1 with set 0 appends each RDN after the previous ones. Empty text adds
// nothing, and a trailing comma ends the loop without error.
X509_NAME* parseName(const std::string& text, X509_NAME* name)
{
    // "CN=a,O=b,C=c": the RDNs in the order given.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t comma = text.find(',', pos);
        std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        std::size_t eq = part.find('=');
        check(eq != std::string::npos, "name syntax");
        std::string field = part.substr(0, eq);
        std::string value = part.substr(eq + 1);
        check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0) == 1,
              "X509_NAME_add_entry_by_txt");
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return name;
}

// certificatePolicies with one PolicyInformation per OID, without qualifiers
// (the configuration-text form needs a configuration database for them).
void addPolicies(X509* cert, const std::vector<std::string>& oids)
{
    using PoliciesPtr = std::unique_ptr<CERTIFICATEPOLICIES, FreeWith<CERTIFICATEPOLICIES_free>>;
    PoliciesPtr policies(CERTIFICATEPOLICIES_new());
    check(policies != nullptr, "CERTIFICATEPOLICIES_new");
    for (const auto& oid : oids) {
        POLICYINFO* info = POLICYINFO_new();
        check(info != nullptr, "POLICYINFO_new");
        // Any object already in policyid is freed before the parsed OID replaces it. OBJ_txt2obj
        // with flag 1 accepts only dotted numbers, not names.
        ASN1_OBJECT_free(info->policyid);
        info->policyid = OBJ_txt2obj(oid.c_str(), 1);
        // Until the push succeeds the stack does not own info, so info is freed here before
        // throwing. After the push, policies frees it along with the stack.
        if (info->policyid == nullptr || sk_POLICYINFO_push(policies.get(), info) <= 0) {
            POLICYINFO_free(info);
            check(false, "certificate policy");
        }
    }
    // Encodes the structure into the extension; the unique_ptr then frees the local structure.
    check(X509_add1_ext_i2d(cert, NID_certificate_policies, policies.get(), 0, X509V3_ADD_DEFAULT) == 1,
          "X509_add1_ext_i2d certificatePolicies");
}

// Passing both the issuer and the subject in the context lets values such as "hash" and
// "keyid:always" be computed from their keys. There is no configuration database (nullptr), so
// values that refer to configuration sections fail.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// By default notBefore is one day ago (-86400 s) and notAfter is 3650 days ahead. Explicit strings
// are parsed by ASN1_TIME_set_string_X509 as UTCTime or GeneralizedTime text.
void setValidity(X509* cert, const CertExtras& spec)
{
    if (spec.notBefore.empty())
        check(X509_gmtime_adj(X509_getm_notBefore(cert), -86400L) != nullptr, "notBefore");
    else
        check(ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), spec.notBefore.c_str()) == 1, "notBefore");
    if (spec.notAfter.empty())
        check(X509_time_adj_ex(X509_getm_notAfter(cert), 3650, 0, nullptr) != nullptr, "notAfter");
    else
        check(ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), spec.notAfter.c_str()) == 1, "notAfter");
}

}  // namespace

std::string der(const X509* cert)
{
    return encodeDer(cert, i2d_X509, "i2d_X509");
}

std::string der(const X509_CRL* crl)
{
    return encodeDer(crl, i2d_X509_CRL, "i2d_X509_CRL");
}

// The check covers both a failed BIO allocation and a failed write; the PEM text is then copied
// out of the memory BIO.
std::string pem(const X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return bioBytes(bio.get());
}

std::string pem(const X509_CRL* crl)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509_CRL(bio.get(), crl) == 1, "PEM_write_bio_X509_CRL");
    return bioBytes(bio.get());
}

std::string Identity::der() const { return testpki::der(cert.get()); }
std::string Identity::pem() const { return testpki::pem(cert.get()); }

// Only subject and serial are set; every other CertSpec field keeps its default.
CertSpec leafSpec(const std::string& subject, const std::vector<unsigned char>& serial)
{
    CertSpec spec;
    spec.subject = subject;
    spec.serial = serial;
    return spec;
}

Identity TestPki::issue(const CertSpec& spec, const Identity* issuer)
{
    return issue(spec, issuer, CertExtras{});
}

Identity TestPki::issue(const CertSpec& spec, const Identity* issuer, const CertExtras& extras)
{
    // The key comes first, because a self-signed certificate needs it both as its public key and
    // as the signing key.
    Identity id;
    id.key = newKey(extras.rsaBits, extras.curve);
    id.cert.reset(X509_new());
    X509* cert = id.cert.get();
    check(cert != nullptr, "X509_new");
    // Version 1 certificates get no extensions at all, because of the guard further down.
    check(X509_set_version(cert, spec.version == 1 ? X509_VERSION_1 : X509_VERSION_3) == 1, "X509_set_version");

    // The serial bytes are read as an unsigned big-endian number, so {0x10, 0x01} gives 0x1001 and
    // an empty vector gives 0.
    BnPtr bn(BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr));
    check(bn != nullptr, "BN_bin2bn");
    IntPtr serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    check(serial && X509_set_serialNumber(cert, serial.get()) == 1, "X509_set_serialNumber");

    // A ready-made subjectName takes precedence over the subject text.
    if (spec.subjectName != nullptr)
        check(X509_set_subject_name(cert, spec.subjectName) == 1, "X509_set_subject_name");
    else
        parseName(spec.subject, X509_get_subject_name(cert));
    // A null issuer means self-signed: the certificate's own name becomes the issuer name and its
    // own key signs it.
    X509* issuerCert = issuer ? issuer->cert.get() : cert;
    EVP_PKEY* issuerKey = issuer ? issuer->key.get() : id.key.get();
    // For a self-signed certificate this copies the subject set just above, so it must come after
    // the subject is set.
    check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "X509_set_issuer_name");
    setValidity(cert, extras);
    // The public key must be in place before the "hash" subjectKeyIdentifier is computed from it
    // below.
    check(X509_set_pubkey(cert, id.key.get()) == 1, "X509_set_pubkey");

    if (spec.version != 1) {
        if (spec.ca) {
            addExt(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
            addExt(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            addExt(cert, issuerCert, NID_key_usage, "critical,digitalSignature,nonRepudiation");
        }
        addExt(cert, issuerCert, NID_subject_key_identifier, "hash");
        // The authorityKeyIdentifier is added only when another certificate is the issuer.
        // "keyid:always" copies the issuer's subjectKeyIdentifier, which every version 3
        // certificate made here carries.
        if (issuer)
            addExt(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
        // An explicit extendedKeyUsage list overrides the timeStamping flag and is always marked
        // critical; for example, {"emailProtection"} becomes "critical,emailProtection".
        if (!extras.extendedKeyUsage.empty()) {
            std::string value = "critical";
            for (const auto& purpose : extras.extendedKeyUsage)
                value += "," + purpose;
            addExt(cert, issuerCert, NID_ext_key_usage, value);
        } else if (spec.timeStamping) {
            addExt(cert, issuerCert, NID_ext_key_usage, "critical,timeStamping");
        }
        if (!extras.subjectAltNames.empty()) {
            std::string value;
            for (const auto& name : extras.subjectAltNames)
                value += (value.empty() ? "" : ",") + name;
            addExt(cert, issuerCert, NID_subject_alt_name, value);
        }
        if (!spec.crlUrls.empty()) {
            std::string value;
            for (const auto& url : spec.crlUrls) {
                const bool named = url.rfind("RID:", 0) == 0 || url.rfind("DNS:", 0) == 0 ||
                                   url.rfind("email:", 0) == 0 || url.rfind("IP:", 0) == 0;
                value += (value.empty() ? "" : ",") + (named ? url : "URI:" + url);
            }
            addExt(cert, issuerCert, NID_crl_distribution_points, value);
        }
        if (!spec.policies.empty())
            addPolicies(cert, spec.policies);
    }
    // Signing comes last so that the signature covers every field and extension set above;
    // anything changed afterwards would break it.
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "X509_sign");
    return id;
}

// Builds a version 2 CRL: thisUpdate one hour ago, nextUpdate seven days ahead, and each
// revocation date equal to thisUpdate. No CRL number is added.
CrlPtr TestPki::makeCrl(const Identity& issuer, const std::vector<long>& revoked)
{
    CrlPtr crl(X509_CRL_new());
    check(crl != nullptr, "X509_CRL_new");
    check(X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) == 1, "X509_CRL_set_version");
    check(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.cert.get())) == 1,
          "X509_CRL_set_issuer_name");
    TimePtr last(X509_gmtime_adj(nullptr, -3600L));
    TimePtr next(X509_time_adj_ex(nullptr, 7, 0, nullptr));
    check(last && next, "X509_gmtime_adj");
    check(X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1, "X509_CRL_set1_lastUpdate");
    check(X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1, "X509_CRL_set1_nextUpdate");
    // On success X509_CRL_add0_revoked takes ownership of entry. If any step in the chain fails,
    // entry is still owned here and is freed before throwing.
    for (long serialValue : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        check(entry != nullptr, "X509_REVOKED_new");
        IntPtr serial(ASN1_INTEGER_new());
        bool ok = serial && ASN1_INTEGER_set(serial.get(), serialValue) == 1 &&
                  X509_REVOKED_set_serialNumber(entry, serial.get()) == 1 &&
                  X509_REVOKED_set_revocationDate(entry, last.get()) == 1 &&
                  X509_CRL_add0_revoked(crl.get(), entry) == 1;
        if (!ok) {
            X509_REVOKED_free(entry);
            fail("CRL entry");
        }
    }
    // Puts the entries in serial-number order before the signature is computed over them.
    check(X509_CRL_sort(crl.get()) == 1, "X509_CRL_sort");
    check(X509_CRL_sign(crl.get(), issuer.key.get(), EVP_sha256()) > 0, "X509_CRL_sign");
    return crl;
}

TestPki::TestPki()
{
    // The root is issued first because every later certificate chains to it. The CRL addresses
    // carry no port, so nothing fetches them from a server.
    root = issue({"CN=Test Root CA,O=Pades Test,C=BR", {0x01}, true, 3, false, {}, nullptr, {}}, nullptr);
    intermediate = issue({"CN=Test Intermediate CA,O=Pades Test,C=BR", {0x02}, true, 3, false,
                          {"http://127.0.0.1/root.crl"}, nullptr, {}},
                         &root);
    signer = issue({"CN=Test Signer,OU=Signers,O=Pades Test,C=BR", {0x10, 0x01}, false, 3, false,
                    {"http://127.0.0.1/intermediate.crl", "http://127.0.0.1/intermediate.crl"}, nullptr,
                    {kTestCertificatePolicy}},
                   &intermediate);
    // The timeStamping flag gives the TSA a critical timeStamping extendedKeyUsage, since no
    // explicit list is passed.
    tsa = issue({"CN=Test TSA,O=Pades Test,C=BR", {0x20, 0x01}, false, 3, true, {}, nullptr, {kTestCertificatePolicy}},
                &intermediate);
    // Version 1 and issued by the root, so it has no extensions, including no basicConstraints and
    // no key identifiers.
    v1 = issue({"CN=Test Version One,O=Pades Test,C=BR", {0x03}, false, 1, false, {}, nullptr, {}}, &root);
    std::vector<unsigned char> longSerialBytes(19, 0x5A);
    longSerialBytes[0] = 0xC3;  // high bit set: DER adds the 00 sign octet, 20 octets in all
    longSerial = issue({"CN=Test Long Serial,O=Pades Test,C=BR", longSerialBytes, false, 3, false, {}, nullptr, {}},
                       &intermediate);
    rootCrl = makeCrl(root, {});
    // 0x0BAD is not the serial of any certificate issued above, so this CRL revokes none of them.
    intermediateCrl = makeCrl(intermediate, {0x0BAD});
}

// A function-local static, built once on the first call with thread-safe initialisation; every
// caller, tsGranted included, shares the same keys and certificates.
const TestPki& TestPki::instance()
{
    static const TestPki pki;
    return pki;
}

// Takes a one-octet tag only. The length uses short form below 128; otherwise it uses long form
// with the minimal number of big-endian octets. For example, 300 content bytes give a header of
// tag, 0x82, 0x01, 0x2C.
std::string derTlv(unsigned char tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    std::size_t len = content.size();
    if (len < 0x80) {
        out += static_cast<char>(len);
    } else {
        std::string lenBytes;
        for (std::size_t l = len; l > 0; l >>= 8)
            lenBytes.insert(lenBytes.begin(), static_cast<char>(l & 0xFF));
        out += static_cast<char>(0x80 | lenBytes.size());
        out += lenBytes;
    }
    return out + content;
}

// OpenSSL encodes the value as minimal two's complement, so 128 becomes 02 02 00 80.
std::string derInteger(long value)
{
    IntPtr integer(ASN1_INTEGER_new());
    check(integer && ASN1_INTEGER_set(integer.get(), value) == 1, "ASN1_INTEGER_set");
    return encodeDer(integer.get(), i2d_ASN1_INTEGER, "i2d_ASN1_INTEGER");
}

// Accepts only dotted numeric OIDs (flag 1) and returns the full TLV, tag 0x06 included.
std::string derOid(const std::string& dotted)
{
    ObjPtr obj(OBJ_txt2obj(dotted.c_str(), 1));
    check(obj != nullptr, "OBJ_txt2obj");
    return encodeDer(obj.get(), i2d_ASN1_OBJECT, "i2d_ASN1_OBJECT");
}

namespace {

// One TLV of definite length with a one-octet tag at `at`, which moves past it:
// its tag and its content.
std::pair<unsigned char, std::string> readTlv(const std::string& der, std::size_t& at)
{
    // Requires at least a tag octet and a length octet, and rejects high tag numbers (low five
    // bits all set).
    check(at + 2 <= der.size() && (static_cast<unsigned char>(der[at]) & 0x1F) != 0x1F, "a TLV");
    const auto tag = static_cast<unsigned char>(der[at++]);
    std::size_t length = static_cast<unsigned char>(der[at++]);
    if ((length & 0x80) != 0) {
        const std::size_t octets = length & 0x7F;
        // Indefinite length (0x80 alone) gives zero octets and is rejected, as are more than four
        // length octets.
        check(octets >= 1 && octets <= 4 && at + octets <= der.size(), "a definite length");
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[at++]);
    }
    // Compared against the bytes remaining rather than at + length, so a huge length cannot
    // overflow the sum.
    check(length <= der.size() - at, "a length within the data");
    std::string content = der.substr(at, length);
    at += length;
    return {tag, content};
}

// The offset of the last element within a content.
std::size_t lastElementAt(const std::string& content)
{
    // Walks every element to find the start of the last one. Empty content returns 0, and a
    // malformed element throws from readTlv.
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < content.size();) {
        last = pos;
        readTlv(content, pos);
    }
    return last;
}

}  // namespace

// At depth 0 this returns the outer TLV's content; each further level steps into the last element.
// For example, depth 1 on SEQUENCE { A, B } returns B's content.
std::string contentOfLast(const std::string& der, int depth)
{
    std::size_t at = 0;
    const auto [tag, content] = readTlv(der, at);
    return depth == 0 ? content : contentOfLast(content.substr(lastElementAt(content)), depth - 1);
}

// Each enclosing TLV is rebuilt through derTlv, so every length on the path grows by the size of
// extra while tags and earlier siblings are copied unchanged. Depth 0 appends extra to the outer
// content.
std::string appendToLast(const std::string& der, int depth, const std::string& extra)
{
    std::size_t at = 0;
    const auto [tag, content] = readTlv(der, at);
    if (depth == 0)
        return derTlv(tag, content + extra);
    const std::size_t last = lastElementAt(content);
    return derTlv(tag, content.substr(0, last) + appendToLast(content.substr(last), depth - 1, extra));
}

std::string withUnsignedAttributes(const std::string& cmsDer, const std::string& oid,
                                   const std::vector<std::vector<std::string>>& attributes)
{
    // Each inner vector becomes one Attribute SEQUENCE of the same OID, with a SET holding its
    // values. The values must already be complete DER.
    std::string written;
    for (const auto& values : attributes) {
        std::string set;
        for (const std::string& value : values)
            set += value;
        written += derTlv(0x30, derOid(oid) + derTlv(0x31, set));
    }
    // ContentInfo, [0], SignedData, SignerInfos, SignerInfo: its last field
    // is then unsignedAttrs [1] IMPLICIT.
    return appendToLast(cmsDer, 4, derTlv(0xA1, written));
}

namespace {

// The caller owns the returned ASN1_TYPE.
ASN1_TYPE* parseValue(const std::string& valueDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(valueDer.data());
    ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(valueDer.size()));
    check(value != nullptr, "d2i_ASN1_TYPE");
    return value;
}

void addAttribute(CMS_SignerInfo* si, const CmsAttribute& attr, bool isSigned)
{
    ObjPtr obj(OBJ_txt2obj(attr.oid.c_str(), 1));
    check(obj != nullptr, "OBJ_txt2obj");
    std::unique_ptr<ASN1_TYPE, FreeWith<ASN1_TYPE_free>> value(parseValue(attr.valueDer));
    // X509_ATTRIBUTE_set1_data keeps the complete encoding for SEQUENCE/SET
    // values and the content octets for the other universal types.
    const void* data = nullptr;
    int len = 0;
    int type = ASN1_TYPE_get(value.get());
    // SEQUENCE, SET and tags with no universal type (V_ASN1_OTHER) are passed as their complete
    // encoding; other types pass only their content octets.
    if (type == V_ASN1_SEQUENCE || type == V_ASN1_SET || type == V_ASN1_OTHER) {
        data = attr.valueDer.data();
        len = static_cast<int>(attr.valueDer.size());
    } else if (type == V_ASN1_OBJECT) {
        // An OBJECT IDENTIFIER value is passed as the object itself (len -1).
        int ok = isSigned ? CMS_signed_add1_attr_by_OBJ(si, obj.get(), type, value->value.object, -1)
                          : CMS_unsigned_add1_attr_by_OBJ(si, obj.get(), type, value->value.object, -1);
        check(ok == 1, "CMS_add1_attr (object)");
        return;
    } else {
        data = ASN1_STRING_get0_data(value->value.asn1_string);
        len = ASN1_STRING_length(value->value.asn1_string);
    }
    int ok = isSigned ? CMS_signed_add1_attr_by_OBJ(si, obj.get(), type, data, len)
                      : CMS_unsigned_add1_attr_by_OBJ(si, obj.get(), type, data, len);
    check(ok == 1, "CMS_add1_attr");
}

}  // namespace

std::string cmsSign(const Identity& signer, const std::string& data, const CmsOptions& options)
{
    // CMS_PARTIAL defers signing to CMS_final so a signer can be added in between. CMS_BINARY
    // keeps the data bytes without MIME line conversion, and CMS_NOSMIMECAP leaves out the
    // capabilities attribute.
    unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    if (options.detached)
        flags |= CMS_DETACHED;
    if (!options.includeSignerCert)
        flags |= CMS_NOCERTS;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    check(cms != nullptr, "CMS_sign");
    // CMS_USE_KEYID identifies the signer by subjectKeyIdentifier instead of issuer and serial
    // number.
    unsigned int signerFlags = flags | (options.useKeyIdentifier ? CMS_USE_KEYID : 0u);
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), signer.cert.get(), signer.key.get(),
                                         options.digest != nullptr ? options.digest : EVP_sha256(), signerFlags);
    check(si != nullptr, "CMS_add1_signer");
    // Signed attributes must be added before CMS_final, which computes the signature over them.
    for (const auto& attr : options.signedAttributes)
        addAttribute(si, attr, true);
    for (const X509* cert : options.extraCerts)
        check(CMS_add1_cert(cms.get(), const_cast<X509*>(cert)) == 1, "CMS_add1_cert");
    for (const X509_CRL* crl : options.crls)
        check(CMS_add1_crl(cms.get(), const_cast<X509_CRL*>(crl)) == 1, "CMS_add1_crl");
    BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    check(in != nullptr, "BIO_new_mem_buf");
    // Unsigned attributes come after CMS_final because they are outside the signature and do not
    // change it.
    check(CMS_final(cms.get(), in.get(), nullptr, flags) == 1, "CMS_final");
    for (const auto& attr : options.unsignedAttributes)
        addAttribute(si, attr, false);
    return encodeDer(cms.get(), i2d_CMS_ContentInfo, "i2d_CMS_ContentInfo");
}

namespace {

// The index just past the DER header (tag and length) at `at`.
std::size_t pastHeader(const std::string& der, std::size_t at)
{
    check(at + 2 <= der.size(), "DER header");
    const auto first = static_cast<unsigned char>(der[at + 1]);
    return at + 2 + (first < 0x80 ? 0 : (first & 0x7F));
}

}  // namespace

CmsPtr parseCms(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    check(cms != nullptr, "d2i_CMS_ContentInfo");
    return cms;
}

// The returned SignerInfo is owned by cms and becomes invalid once cms is freed.
CMS_SignerInfo* firstSignerOf(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    check(signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0, "CMS_get0_SignerInfos");
    return sk_CMS_SignerInfo_value(signers, 0);
}

// The signature bytes are copied out while cms still owns them.
std::string signatureValueOf(const std::string& cmsDer)
{
    const CmsPtr cms = parseCms(cmsDer);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(firstSignerOf(cms.get()));
    check(signature != nullptr, "CMS_SignerInfo_get0_signature");
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                       static_cast<std::size_t>(ASN1_STRING_length(signature)));
}

// Unlike the DER-splicing overload, this parses with OpenSSL, adds each attribute to the first
// SignerInfo, and encodes the result again.
std::string withUnsignedAttributes(const std::string& cmsDer, const std::vector<CmsAttribute>& attributes)
{
    const CmsPtr cms = parseCms(cmsDer);
    for (const auto& attribute : attributes)
        addAttribute(firstSignerOf(cms.get()), attribute, false);
    return encodeDer(cms.get(), i2d_CMS_ContentInfo, "i2d_CMS_ContentInfo");
}

// Uses the first occurrence of the OID's bytes. The SEQUENCE tag 0x30 becomes 0x31 (SET) in the
// copy, and no length changes, so every enclosing header stays valid.
std::string withTstInfoTagEdited(std::string der)
{
    // id-ct-TSTInfo, then [0] EXPLICIT OCTET STRING holding the TSTInfo.
    const std::string contentType = derOid("1.2.840.113549.1.9.16.1.4");
    const std::size_t type = der.find(contentType);
    check(type != std::string::npos, "the content type id-ct-TSTInfo");
    const std::size_t explicitTag = type + contentType.size();
    check(explicitTag < der.size() && static_cast<unsigned char>(der[explicitTag]) == 0xA0, "[0] EXPLICIT");
    const std::size_t octets = pastHeader(der, explicitTag);
    check(octets < der.size() && der[octets] == 0x04, "OCTET STRING");
    const std::size_t info = pastHeader(der, octets);
    check(info < der.size() && der[info] == 0x30, "the TSTInfo's SEQUENCE");
    der[info] = 0x31;
    return der;
}

// Returns the GeneralizedTime text, in the form YYYYMMDDHHMMSSZ, for now plus the given offset in
// seconds (negative for the past).
std::string timeFromNow(long seconds)
{
    TimePtr time(ASN1_GENERALIZEDTIME_adj(nullptr, std::time(nullptr), 0, seconds));
    check(time != nullptr, "ASN1_GENERALIZEDTIME_adj");
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time.get())),
                       static_cast<std::size_t>(ASN1_STRING_length(time.get())));
}

// Builds a version 1 request with a SHA-256 message imprint of data and the given nonce. certReq
// is set, so the TSA certificate is asked for in the response.
std::string tsRequest(const std::string& data, long nonce)
{
    TsReqPtr req(TS_REQ_new());
    check(req != nullptr, "TS_REQ_new");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    check(EVP_Digest(data.data(), data.size(), digest, &digestLen, EVP_sha256(), nullptr) == 1, "EVP_Digest");
    std::unique_ptr<TS_MSG_IMPRINT, FreeWith<TS_MSG_IMPRINT_free>> imprint(TS_MSG_IMPRINT_new());
    std::unique_ptr<X509_ALGOR, FreeWith<X509_ALGOR_free>> alg(X509_ALGOR_new());
    check(imprint && alg, "TS_MSG_IMPRINT_new");
    check(X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr) == 1, "X509_ALGOR_set0");
    check(TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get()) == 1 &&
              TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digestLen)) == 1,
          "TS_MSG_IMPRINT");
    IntPtr nonceValue(ASN1_INTEGER_new());
    check(nonceValue && ASN1_INTEGER_set(nonceValue.get(), nonce) == 1, "ASN1_INTEGER_set");
    check(TS_REQ_set_version(req.get(), 1) == 1 && TS_REQ_set_msg_imprint(req.get(), imprint.get()) == 1 &&
              TS_REQ_set_nonce(req.get(), nonceValue.get()) == 1 && TS_REQ_set_cert_req(req.get(), 1) == 1,
          "TS_REQ_set");
    return encodeDer(req.get(), i2d_TS_REQ, "i2d_TS_REQ");
}

namespace {

// A single process-wide counter starting at 1000, so successive responses get serials 1000, 1001
// and so on.
ASN1_INTEGER* serialCallback(TS_RESP_CTX*, void*)
{
    static long next = 1000;
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    if (serial != nullptr && ASN1_INTEGER_set(serial, next++) != 1) {
        ASN1_INTEGER_free(serial);
        return nullptr;
    }
    return serial;
}

}  // namespace

// Signs with the shared instance's tsa, using SHA-256 and a fixed default policy. A nonzero status
// overwrites only the status field after OpenSSL has built the response; any token already made
// stays in place. Status 0 keeps OpenSSL's own status.
std::string tsGranted(const std::string& requestDer, int status)
{
    const TestPki& pki = TestPki::instance();
    TsCtxPtr ctx(TS_RESP_CTX_new());
    check(ctx != nullptr, "TS_RESP_CTX_new");
    ObjPtr policy(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
    check(policy != nullptr, "OBJ_txt2obj");
    check(TS_RESP_CTX_set_signer_cert(ctx.get(), pki.tsa.cert.get()) == 1, "TS_RESP_CTX_set_signer_cert");
    check(TS_RESP_CTX_set_signer_key(ctx.get(), pki.tsa.key.get()) == 1, "TS_RESP_CTX_set_signer_key");
    check(TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) == 1, "TS_RESP_CTX_set_def_policy");
    check(TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()) == 1, "TS_RESP_CTX_add_md");
    check(TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256()) == 1, "TS_RESP_CTX_set_signer_digest");
    TS_RESP_CTX_set_serial_cb(ctx.get(), serialCallback, nullptr);
    BioPtr in(BIO_new_mem_buf(requestDer.data(), static_cast<int>(requestDer.size())));
    check(in != nullptr, "BIO_new_mem_buf");
    TsRespPtr resp(TS_RESP_create_response(ctx.get(), in.get()));
    check(resp != nullptr, "TS_RESP_create_response");
    if (status != 0) {
        TS_STATUS_INFO* info = TS_RESP_get_status_info(resp.get());
        check(TS_STATUS_INFO_set_status(info, status) == 1, "TS_STATUS_INFO_set_status");
    }
    return encodeDer(resp.get(), i2d_TS_RESP, "i2d_TS_RESP");
}

// failInfoContent goes into the BIT STRING as given, including its leading unused-bits octet.
// tokenDer is appended after the status info, so an empty token gives a response with no
// timeStampToken.
std::string tsResponseRaw(int status, const std::string& failInfoContent, const std::string& tokenDer)
{
    std::string statusInfo = derInteger(status);
    if (!failInfoContent.empty())
        statusInfo += derTlv(0x03, failInfoContent);
    return derTlv(0x30, derTlv(0x30, statusInfo) + tokenDer);
}

// A non-empty statusText becomes a PKIFreeText, a SEQUENCE holding one UTF8String.
std::string tsRejected(int status, const std::vector<int>& failBits, const std::string& statusText)
{
    std::string statusInfo = derInteger(status);
    if (!statusText.empty())
        statusInfo += derTlv(0x30, derTlv(0x0C, statusText));
    if (!failBits.empty()) {
        int highest = 0;
        for (int bit : failBits)
            highest = bit > highest ? bit : highest;
        // Bit n is counted from the most significant bit of the first octet. For example, {2, 9}
        // gives octets 0x20, 0x40 with 6 unused bits: 03 03 06 20 40.
        std::string bits(static_cast<std::size_t>(highest / 8 + 1), '\0');
        for (int bit : failBits)
            bits[static_cast<std::size_t>(bit / 8)] |= static_cast<char>(0x80 >> (bit % 8));
        // The unused-bit count makes the string end exactly at the highest set bit.
        int unused = 7 - highest % 8;  // DER: no trailing zero bits
        statusInfo += derTlv(0x03, std::string(1, static_cast<char>(unused)) + bits);
    }
    return derTlv(0x30, derTlv(0x30, statusInfo));
}

// Status only: no failInfo and no token.
std::string tsWithoutToken(int status) { return tsResponseRaw(status, "", ""); }

}  // namespace testpki
