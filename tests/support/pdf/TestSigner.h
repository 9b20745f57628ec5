// A signing key and a self-signed certificate made at run time (EC P-256), as
// PEM files, for the test handler module of the host's tests.
#pragma once

#include <string>
#include <vector>

namespace testpdf {

struct TestSigner {
    std::string keyPath;
    std::string certPath;
};

// Writes "signer-key.pem" and "signer-cert.pem" into the folder.
TestSigner makeTestSigner(const std::string& folder);

// A detached CMS SignedData (DER) over `data`, by the signer's key with its
// certificate, as the test handler module writes one.
std::string detachedSignature(const TestSigner& signer, const std::string& data);

// A signature dictionary's /ByteRange and /Contents to be filled in by
// withLastSignatureFilledIn: a range of ten-digit placeholders and room for
// the value.
std::string signaturePlaceholder();

// `bytes` whose last signature dictionary holds signaturePlaceholder(), with
// its range and a value by the signer filled in, as a signer's update has
// them; for updates that the host would not write.
std::string withLastSignatureFilledIn(std::string bytes, const TestSigner& signer);

// The pieces of one signature of a signed file: the bytes its /ByteRange
// names and its /Contents value without the zero padding after the DER.
struct SignatureParts {
    std::string field;
    std::string type;
    std::string signedBytes;
    std::string value;
};

// Every signature of the file, in field order.
std::vector<SignatureParts> signatureParts(const std::string& path);

} // namespace testpdf
