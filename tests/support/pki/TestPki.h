#pragma once
// A small PKI made at run time through the OpenSSL API, shared by every area's
// tests, with builders for CMS signatures and RFC 3161 time-stamp responses.
//
// TestPki::instance() makes, once per process, EC P-256 keys and:
//   root          self-signed CA "CN=Test Root CA,O=Pades Test,C=BR"
//   intermediate  CA "CN=Test Intermediate CA,..." issued by root
//   signer        end entity "CN=Test Signer,..." issued by intermediate, with a
//                 subject key identifier, a CRL distribution point
//                 (http://127.0.0.1/intermediate.crl, given twice) and the
//                 certificate policy kTestCertificatePolicy
//   tsa           "CN=Test TSA,..." issued by intermediate, extended key usage
//                 timeStamping marked critical (RFC 3161 2.3), certificate
//                 policy kTestCertificatePolicy
//   v1            a version-1 certificate (no version field, no extensions)
//                 issued by root
//   longSerial    issued by intermediate; its serial number is DER-encoded in
//                 20 content octets of which the first is the 00 sign octet
//   rootCrl       CRL of root, nothing revoked
//   intermediateCrl  CRL of intermediate revoking serial 0x0BAD
// Every certificate is valid from one day ago for ten years (CertSpec can say otherwise). Nothing is written
// to disk; use der()/pem() to get bytes.
//
// Builders (all return DER as std::string, raise std::runtime_error with the
// OpenSSL error text on a library failure):
//   cmsSign        a CMS SignedData (detached by default) over data, signed by an
//                  identity, with optional extra signed and unsigned attributes
//   tsRequest      an RFC 3161 TimeStampReq over data (SHA-256, nonce, certReq)
//   tsGranted      a granted TimeStampResp from the TSA for a request
//   tsRejected     a TimeStampResp with a given status and fail-info bits,
//                  without a token
//   tsWithoutToken a TimeStampResp with a given status (granted by default) and
//                  no token, which RFC 3161 forbids
//   tsResponseRaw  status info and token assembled as given

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace testpki {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, FreeWith<X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, FreeWith<X509_CRL_free>>;

// A certificate with its private key.
struct Identity {
    KeyPtr key;
    CertPtr cert;
    std::string der() const;  // DER of the certificate
    std::string pem() const;  // PEM text of the certificate
};

// Fields of a certificate to make with TestPki::issue.
struct CertSpec {
    std::string subject;                 // "CN=..,O=..,C=.."
    std::vector<unsigned char> serial;   // magnitude, big-endian, non-empty
    bool ca = false;
    int version = 3;                     // 1 or 3
    bool timeStamping = false;           // critical extendedKeyUsage timeStamping
    std::vector<std::string> crlUrls;    // CRL distribution points, in order: a URI, or a
                                         // general name in OpenSSL's "RID:1.2.3", "DNS:x" form
    const X509_NAME* subjectName = nullptr;  // when set, replaces `subject`
    std::vector<std::string> policies;   // certificatePolicies (RFC 5280 4.2.1.4): policy OIDs,
                                         // in order; empty: no extension
};

// Further fields for TestPki::issue.
struct CertExtras {
    // Validity as "YYYYMMDDHHMMSSZ" (written as UTCTime before 2050, RFC 5280
    // 4.1.2.5); empty: one day ago, and ten years from now.
    std::string notBefore;
    std::string notAfter;
    // Critical extended key usage purposes in order, as OpenSSL names them
    // ("timeStamping", "serverAuth", ...); replaces CertSpec::timeStamping when set.
    std::vector<std::string> extendedKeyUsage;
    // An RSA key of this many bits in place of the EC key (0).
    int rsaBits = 0;
    // The curve of the EC key, as OpenSSL names it ("P-192", "P-384", ...).
    std::string curve = "P-256";
    // subjectAltName entries in OpenSSL's form ("DNS:localhost", "IP:127.0.0.1");
    // empty: no extension.
    std::vector<std::string> subjectAltNames;
};

// The certificate policy that the test PKI's signer and time-stamp authority
// name (a signature policy's trust points test the subject's policies).
inline const char* const kTestCertificatePolicy = "1.3.6.1.4.1.99999.1.1";

// A version-3 end-entity certificate with only a subject and a serial given.
CertSpec leafSpec(const std::string& subject, const std::vector<unsigned char>& serial);

class TestPki {
public:
    static const TestPki& instance();

    Identity root, intermediate, signer, tsa, v1, longSerial;
    CrlPtr rootCrl, intermediateCrl;

    // A new certificate with a fresh key, issued by `issuer` (null: self-signed).
    static Identity issue(const CertSpec& spec, const Identity* issuer);
    static Identity issue(const CertSpec& spec, const Identity* issuer, const CertExtras& extras);
    // A CRL of `issuer` revoking the given serial numbers.
    static CrlPtr makeCrl(const Identity& issuer, const std::vector<long>& revoked);

private:
    TestPki();
};

std::string der(const X509* cert);
std::string der(const X509_CRL* crl);
std::string pem(const X509* cert);
std::string pem(const X509_CRL* crl);

// One attribute for cmsSign: its type as dotted text and the complete DER of its
// one value (which must be a SEQUENCE, SET or any other universal type).
struct CmsAttribute {
    std::string oid;
    std::string valueDer;
};

struct CmsOptions {
    bool detached = true;
    bool includeSignerCert = true;
    std::vector<const X509*> extraCerts;       // added after the signer's
    std::vector<const X509_CRL*> crls;
    std::vector<CmsAttribute> signedAttributes;   // after contentType/messageDigest/signingTime
    std::vector<CmsAttribute> unsignedAttributes;
    bool useKeyIdentifier = false;              // SignerIdentifier by subject key id
    const EVP_MD* digest = nullptr;             // the signer's digest; null: SHA-256
};

std::string cmsSign(const Identity& signer, const std::string& data, const CmsOptions& options = {});

// Hand-written DER (one-octet tags, definite lengths): the content of the
// last element `depth` levels down (0: the TLV's own content), and the TLV
// with `extra` appended to that content, every length on the way grown. In a
// ContentInfo of a SignedData, depth 3 is its SignerInfos and depth 4 the last
// SignerInfo.
std::string contentOfLast(const std::string& der, int depth);
std::string appendToLast(const std::string& der, int depth, const std::string& extra);

// A CMS of one SignerInfo without unsigned attributes given, written by hand,
// unsigned attributes of the type `oid` in this order, each with its values
// in this order: what a DER encoder would sort (a SET OF), anyone may write
// unsorted.
std::string withUnsignedAttributes(const std::string& cmsDer, const std::string& oid,
                                   const std::vector<std::vector<std::string>>& attributes);

using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
// The CMS of the DER; raises std::runtime_error when it does not decode.
CmsPtr parseCms(const std::string& der);
// Its first SignerInfo; raises std::runtime_error when it has none.
CMS_SignerInfo* firstSignerOf(CMS_ContentInfo* cms);
// The signature value octets of the first SignerInfo of a CMS.
std::string signatureValueOf(const std::string& cmsDer);
// The CMS with the attributes added to the unsigned attributes of its first
// SignerInfo (which no signature covers: anyone may add them).
std::string withUnsignedAttributes(const std::string& cmsDer, const std::vector<CmsAttribute>& attributes);
// The bytes (a time-stamp token, or a CMS that carries one) with the tag of
// the TSTInfo that follows the first id-ct-TSTInfo content type edited in
// place, from SEQUENCE to SET: its length unchanged, its content no TSTInfo.
std::string withTstInfoTagEdited(std::string der);

// RFC 3161 request over SHA-256(data), with the nonce and certReq TRUE.
std::string tsRequest(const std::string& data, long nonce = 0x5A5A);
// Granted response (status 0, or `status` 1) from TestPki::instance().tsa.
std::string tsGranted(const std::string& requestDer, int status = 0);
// Response with `status` and the fail-info bits (bit 0 = first bit), no token.
std::string tsRejected(int status, const std::vector<int>& failBits,
                       const std::string& statusText = "");
// Response with `status` and no token.
std::string tsWithoutToken(int status = 0);
// Response from explicit parts: status, failInfo BIT STRING content (the
// unused-bits octet first; empty = no failInfo) and the token DER (empty = none).
std::string tsResponseRaw(int status, const std::string& failInfoContent, const std::string& tokenDer);

// "YYYYMMDDHHMMSSZ" of the current time moved by the seconds given (negative:
// in the past), for CertExtras and the dates of policy artefacts.
std::string timeFromNow(long seconds);

// DER helpers for hand-made structures.
std::string derTlv(unsigned char tag, const std::string& content);
std::string derInteger(long value);
std::string derOid(const std::string& dotted);

}  // namespace testpki
