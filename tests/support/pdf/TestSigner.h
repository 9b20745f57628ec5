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
