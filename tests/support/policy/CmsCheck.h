// Checks of CMS signatures made by the module, independent of its own CMS
// code: `openssl cms -verify` against the test PKI's CA certificates (this
// openssl has no option for untrusted intermediates, so both CAs are in the
// CA file), and the signed attributes of the first signer as OpenSSL reads
// them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testpolicy {

struct CmsVerification {
    bool verified = false;
    std::string output;   // what openssl printed
    std::string content;  // the content verified (the encapsulated one when not detached)
};

// Runs `openssl cms -verify -binary -purpose any` over the DER CMS, with
// `detachedContent` as the content when given, trusting testpki's CAs.
CmsVerification opensslCmsVerify(const std::string& cmsDer,
                                 const std::optional<std::string>& detachedContent = std::nullopt);

// The signed attribute types of the first SignerInfo, in encoded order, as
// dotted texts. Raises std::runtime_error when the bytes are not a CMS
// SignedData with a signer.
std::vector<std::string> signedAttributeTypes(const std::string& cmsDer);
// The DER of the first value of the signed attribute of that type; empty when
// the signer has none.
std::string signedAttributeValue(const std::string& cmsDer, const std::string& oid);

}  // namespace testpolicy
