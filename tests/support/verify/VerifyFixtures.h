// Signatures and validation requests for the tests of the verification road:
// detached CMS signatures under a signature policy of the test repository (made
// with the test PKI, carrying the signature-policy identifier that the module
// builds from the policy), signature time-stamp tokens from the test PKI's
// time-stamp authority, and the host's validation request over a signature
// value.
//
//   testpolicy::PolicyRepository repository;
//   const std::string cms = testverify::signUnderPolicy(pki.signer, "document bytes",
//       repository.policyDer(PolicyKind::AdRb), repository.policyUrl(PolicyKind::AdRb));
//   testverify::ValidationRequest request(cms);
//   PadesVerifier verifier(request.params(), nullptr);
//
// Builders raise std::runtime_error when OpenSSL refuses a step.
#pragma once

#include "hostapi/HostApi.h"
#include "support/pki/TestPki.h"

#include <string>
#include <vector>

namespace testverify {

// The signature-policy identifier attribute for a policy file fetched from
// url, as the module's signer builds it.
testpki::CmsAttribute policyIdAttribute(const std::string& policyDer, const std::string& url);
// The signing-certificate-v2 attribute of a certificate.
testpki::CmsAttribute signingCertificateAttribute(const X509* certificate);

// A detached CMS over data: contentType, messageDigest, signingTime, the
// policy identifier and the signing certificate as signed attributes, then
// options.signedAttributes; options.unsignedAttributes as given.
std::string signUnderPolicy(const testpki::Identity& signer, const std::string& data, const std::string& policyDer,
                            const std::string& policyUrl, testpki::CmsOptions options = {});

// The signature value octets of the first SignerInfo.
std::string signatureValueOf(const std::string& cmsDer);
// The CMS with one more unsigned attribute on its first SignerInfo.
std::string addUnsignedAttribute(const std::string& cmsDer, const std::string& oid, const std::string& valueDer);
// The CMS with the SignerInfos of `other` (a CMS over the same content) written
// after its own, not sorted as DER would, and other's certificates: as anyone
// may add a signer to a signature.
std::string addSignerInfos(const std::string& cmsDer, const std::string& otherDer);
// The CMS with one more CRL in its SignedData's crls field, which no signature
// covers (as anyone may put it there).
std::string addCrl(const std::string& cmsDer, const X509_CRL* crl);
// The CMS with a signature time-stamp token of the test PKI's authority over
// its own signature value.
std::string withSignatureTimeStamp(const std::string& cmsDer);

// Breaks of what a signature covers, for tests of integrity. Each raises
// std::runtime_error when the part it breaks is not there.
// One byte of the document's page content, which the signature covers,
// changed in the file.
void changeASignedByte(const std::string& path);
// The DER with one byte changed inside the first occurrence of `part` (its
// middle byte, so that the structure around it still reads).
std::string withByteChangedIn(const std::string& der, const std::string& part);
// A time-stamp token whose TSTInfo's SEQUENCE tag is changed in place (the
// first tag after the id-ct-TSTInfo content type): the token still reads as a
// CMS, its content no longer as a TSTInfo.
std::string withTstInfoTagEdited(const std::string& tokenDer);

// A TSTInfo (RFC 3161 2.4.2) with the given imprint, generated at genTime
// ("YYYYMMDDHHMMSSZ"), written by hand so that tests can break any field.
std::string tstInfo(const std::string& hashAlgorithmOid, const std::string& hashedMessage,
                    const std::string& genTime = "20250101000000Z");
// A time-stamp token of the test PKI's authority encapsulating content under
// the content type (id-ct-TSTInfo by default); detached leaves the content out.
std::string tokenOf(const std::string& content, const std::string& contentType = "1.2.840.113549.1.9.16.1.4",
                    bool detached = false);

// The host's validation request over a signature value; without a document
// and data buffer unless given. The value is kept by the object.
class ValidationRequest {
public:
    explicit ValidationRequest(std::string value, bool checkRevocation = false, HostCosDoc document = nullptr,
                               HostDataBuffer data = nullptr);
    ValidationRequest(const ValidationRequest&) = delete;
    ValidationRequest& operator=(const ValidationRequest&) = delete;

    HostValidationParams& params() { return params_; }
    const std::string& value() const { return value_; }

private:
    std::string value_;
    HostValidationParams params_{};
};

}  // namespace testverify
