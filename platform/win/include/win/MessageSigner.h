#pragma once
// Message signing of the Windows stand-in: a DER CMS ContentInfo of type
// SignedData (RFC 5652) made with the private key behind a personal-store
// certificate context, RSA (PKCS #1 v1.5) or EC (ECDSA). The signed
// attributes are exactly those given, each once, together with the
// content-type and message-digest attributes that RFC 5652 5.3 requires when
// signed attributes are present; nothing else (no signing time) is added.
// Being signed as DER (RFC 5652 5.4), the attribute set is encoded in DER
// order (X.690 11.6), whatever order the caller hands them in. With no
// attributes the signature covers the content itself. The certificates given
// are embedded, no CRL; the data is encapsulated as plain data unless
// detached.

#include "win/CertContext.h"
#include "win/CertStore.h"

#include <cstdint>
#include <functional>

namespace win {

struct CryptAlgorithmIdentifier {
    const char* objectId;    // dotted text of the digest algorithm
    CryptBlob parameters;    // must be empty
};

struct CryptAttribute {
    const char* objectId;    // dotted text of the attribute type
    std::uint32_t valueCount;
    const CryptBlob* values; // each the complete DER of one value
};

struct SignMessagePara {
    std::uint32_t size;                  // sizeof(SignMessagePara)
    std::uint32_t msgEncodingType;       // kX509AsnEncoding | kPkcs7AsnEncoding
    PCCertContext signingCert;           // must carry its private key
    CryptAlgorithmIdentifier hashAlgorithm;  // SHA-1, SHA-256, SHA-384 or SHA-512
    void* hashAuxInfo;                   // must be null
    std::uint32_t msgCertCount;          // certificates to embed
    const PCCertContext* msgCerts;
    std::uint32_t msgCrlCount;           // must be 0: no CRLs are embedded
    const void* msgCrls;
    std::uint32_t authAttrCount;         // signed attributes
    const CryptAttribute* authAttrs;
    std::uint32_t unauthAttrCount;       // must be 0
    const CryptAttribute* unauthAttrs;
    std::uint32_t flags;                 // must be 0
    std::uint32_t innerContentType;      // must be 0: plain data
};

// Signs the concatenation of the `partCount` parts. With `signedBlob` null,
// `*signedSize` receives a size large enough for the result. Otherwise the
// result is written there and `*signedSize` becomes its actual length; a
// buffer too small fails with kErrorMoreData and the needed size in
// `*signedSize`. Returns false with the last error set on failure:
// kErrorInvalidParameter for a malformed request, kNteBadAlgId for an
// unknown digest, kNteNoKey for a certificate without its key, kNteBadData
// when the key refuses to sign.
bool signMessage(const SignMessagePara* para, bool detached, std::uint32_t partCount,
                 const unsigned char* const* parts, const std::uint32_t* partSizes,
                 unsigned char* signedBlob, std::uint32_t* signedSize) noexcept;

// One signMessage call as the caller made it, shown to the signing hook
// before any work is done. The pointers are the caller's and valid only
// during the hook call.
struct SignMessageCall {
    const SignMessagePara* para;
    bool detached;
    std::uint32_t partCount;
    const unsigned char* const* parts;
    const std::uint32_t* partSizes;
    bool sizeQuery;  // no output buffer: the caller asks for the size
};

// Sees every signMessage call of the process before it is carried out: for
// the program's diagnostics and for tests that check the request a caller
// builds. A non-zero answer makes that call fail with the answer as the
// thread's last error; zero lets it proceed. An empty function (the default)
// removes the hook. A hook that throws fails the call with
// kErrorNotEnoughMemory.
using SignMessageHook = std::function<std::uint32_t(const SignMessageCall& call)>;
void setSignMessageHook(SignMessageHook hook);

}  // namespace win
