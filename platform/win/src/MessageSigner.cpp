/*
 * Builds a CMS SignedData message (RFC 5652) over content given as separate parts, signed with the
 * private key held by a certificate context. signMessage checks its pointers, lets an optional
 * process-wide hook refuse the call, and hands over to buildSignedData. That function checks the
 * parameters, picks the digest entry, computes the digest and signature, and nests signer info,
 * certificates and the outer ContentInfo with the DER helpers. With a null output buffer the same
 * path runs in size-only mode, where digest and signature become zero bytes of their largest
 * length. Helpers report errors by throwing Failure, which ends as the thread's last error.
 */
#include "win/MessageSigner.h"

#include "CertContextImpl.h"
#include "Der.h"
#include "win/LastError.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace win {
namespace {

using detail::der::Bytes;
namespace der = detail::der;

const char* const kOidData = "1.2.840.113549.1.7.1";
const char* const kOidSignedData = "1.2.840.113549.1.7.2";
const char* const kOidContentType = "1.2.840.113549.1.9.3";
const char* const kOidMessageDigest = "1.2.840.113549.1.9.4";
const char* const kOidRsaEncryption = "1.2.840.113549.1.1.1";

// Ties a digest OID to the name OpenSSL fetches it by and to the signature OID used when the key
// is EC.
struct DigestInfo {
    const char* oid;
    const char* name;       // OpenSSL's digest name
    const char* ecdsaOid;   // ecdsa-with-<digest>, RFC 5758 3.2 / RFC 3279 2.2.3
    bool nullParameters;    // SHA-1 with NULL (RFC 3370 2.1), SHA-2 without (RFC 5754 2)
};

// Matched against the caller's hash OID by exact string comparison; any other digest fails with
// kNteBadAlgId.
constexpr DigestInfo kDigests[] = {
    {"1.3.14.3.2.26", "SHA1", "1.2.840.10045.4.1", true},
    {"2.16.840.1.101.3.4.2.1", "SHA256", "1.2.840.10045.4.3.2", false},
    {"2.16.840.1.101.3.4.2.2", "SHA384", "1.2.840.10045.4.3.3", false},
    {"2.16.840.1.101.3.4.2.3", "SHA512", "1.2.840.10045.4.3.4", false},
};

// Thrown by every helper here and caught only in signMessage, which turns the code into the
// thread's last error.
struct Failure {
    std::uint32_t code;
};

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

// Guarded by hookMutex. signMessage copies the hook under the lock and calls the copy after
// releasing it, so a hook may itself call setSignMessageHook without deadlock.
SignMessageHook& hookSlot() {
    static SignMessageHook hook;
    return hook;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct X509Free {
    void operator()(X509* p) const noexcept { X509_free(p); }
};

// Attribute ::= SEQUENCE { type, SET of values }. `valuesContent` is already the SET's content,
// for example from setOf. Type text that does not parse as an OID fails with invalid parameter.
Bytes attribute(const std::string& type, const Bytes& valuesContent) {
    const Bytes typeDer = der::oid(type);
    if (typeDer.empty()) throw Failure{kErrorInvalidParameter};
    const Bytes values = der::tlv(der::kSet, valuesContent);
    return der::tlv(der::kSequence, der::concat({&typeDer, &values}));
}

// Each caller value must be exactly one complete element. setOf sorts the values, so the encoding
// is DER whatever order the caller used.
Bytes callerAttribute(const CryptAttribute& attr) {
    if (attr.objectId == nullptr || attr.valueCount == 0 || attr.values == nullptr) {
        throw Failure{kErrorInvalidParameter};
    }
    const std::string type(attr.objectId);
    // These two are the signer's own (RFC 5652 11.1, 11.2); a second copy would be invalid.
    if (type == kOidContentType || type == kOidMessageDigest) throw Failure{kErrorInvalidParameter};
    std::vector<Bytes> values;
    for (std::uint32_t i = 0; i < attr.valueCount; ++i) {
        const CryptBlob& v = attr.values[i];
        if (!der::isOneElement(v.data, v.size)) throw Failure{kErrorInvalidParameter};
        values.emplace_back(v.data, v.data + v.size);
    }
    return attribute(type, der::setOf(std::move(values)));
}

// AlgorithmIdentifier with either explicit NULL parameters (05 00) or none. For example, SHA-256
// gives SEQUENCE { OID } and SHA-1 gives SEQUENCE { OID, 05 00 }.
Bytes algorithm(const char* oid, bool nullParameters) {
    const Bytes id = der::oid(oid);
    const Bytes null = nullParameters ? Bytes{der::kNull, 0x00} : Bytes{};
    return der::tlv(der::kSequence, der::concat({&id, &null}));
}

// The caller's parts, read where they lie: the content is the concatenation
// of the parts and is never gathered into one buffer unless it is
// encapsulated.
struct Content {
    // Number of entries in `parts` and `sizes`.
    std::uint32_t count;
    // parts[i] may be null only when sizes[i] is zero; signMessage rejects other nulls before a
    // Content is built.
    const unsigned char* const* parts;
    const std::uint32_t* sizes;

    // Used only for encapsulated content. Zero-size parts are skipped, so a null pointer in them
    // is never read.
    Bytes joined() const {
        Bytes all;
        std::size_t total = 0;
        for (std::uint32_t i = 0; i < count; ++i) total += sizes[i];
        all.reserve(total);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (sizes[i] != 0) all.insert(all.end(), parts[i], parts[i] + sizes[i]);
        }
        return all;
    }
};

// The digest of the content; with `sizeOnly`, zero bytes of the digest's
// length, the content left unread.
Bytes digest(const DigestInfo& info, const Content& content, bool sizeOnly) {
    // Fetched from the default library context; a digest the loaded providers do not offer fails
    // with kNteBadAlgId.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, info.name, nullptr),
                                                       EVP_MD_free);
    if (!md) throw Failure{kNteBadAlgId};
    // Size-only mode still needs the digest's length, because it sets the length of the
    // message-digest attribute and so the size of the whole message.
    if (sizeOnly) {
        const int size = EVP_MD_get_size(md.get());
        if (size <= 0) throw Failure{kNteBadAlgId};
        return Bytes(static_cast<std::size_t>(size), 0);
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) throw Failure{kNteBadData};
    // Parts are fed in order, so the digest equals that of their concatenation without joining
    // them.
    for (std::uint32_t i = 0; i < content.count; ++i) {
        if (content.sizes[i] != 0 &&
            EVP_DigestUpdate(ctx.get(), content.parts[i], content.sizes[i]) != 1) {
            throw Failure{kNteBadData};
        }
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) throw Failure{kNteBadData};
    return Bytes(out, out + len);
}

// The signature over the content; with `sizeOnly`, zero bytes of the largest
// length the key can produce, so that the real result is never longer.
Bytes signature(EVP_PKEY* key, const DigestInfo& info, const Content& tbs, bool sizeOnly) {
    // EVP_PKEY_get_size is the largest signature the key can produce, e.g. 256 bytes for a
    // 2048-bit RSA key. DER ECDSA signatures vary in length, so the reported size is never smaller
    // than the real one.
    if (sizeOnly) {
        const int max = EVP_PKEY_get_size(key);
        if (max <= 0) throw Failure{kNteBadData};
        return Bytes(static_cast<std::size_t>(max), 0);
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, info.name, nullptr, nullptr, key,
                                      nullptr) != 1) {
        throw Failure{kNteBadData};
    }
    for (std::uint32_t i = 0; i < tbs.count; ++i) {
        if (tbs.sizes[i] != 0 && EVP_DigestSignUpdate(ctx.get(), tbs.parts[i], tbs.sizes[i]) != 1) {
            throw Failure{kNteBadData};
        }
    }
    std::size_t len = 0;
    // The first call gives a buffer length that may exceed the signature; the second writes it and
    // updates `len`, and the resize trims the rest.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1) throw Failure{kNteBadData};
    Bytes sig(len);
    if (EVP_DigestSignFinal(ctx.get(), sig.data(), &len) != 1) throw Failure{kNteBadData};
    sig.resize(len);
    return sig;
}

// Wraps one buffer as a single-part Content. The 32-bit check is needed because part sizes are
// 32-bit.
Bytes signature(EVP_PKEY* key, const DigestInfo& info, const Bytes& tbs, bool sizeOnly) {
    if (tbs.size() > std::numeric_limits<std::uint32_t>::max()) throw Failure{kErrorInvalidParameter};
    const unsigned char* part = tbs.data();
    const auto size = static_cast<std::uint32_t>(tbs.size());
    return signature(key, info, Content{1, &part, &size}, sizeOnly);
}

// IssuerAndSerialNumber of the signer (RFC 5652 10.2.4), from the certificate's own encoding.
Bytes issuerAndSerial(PCCertContext cert) {
    // The certificate is parsed again from its own encoding. The issuer name's DER is copied as it
    // is and the serial is re-encoded, so both match the bytes verifiers compare.
    const unsigned char* p = cert->encoded;
    std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &p, static_cast<long>(cert->encodedSize)));
    if (!x509) throw Failure{kCryptEAsn1BadTag};
    const unsigned char* nameDer = nullptr;
    std::size_t nameLen = 0;
    if (X509_NAME_get0_der(X509_get_issuer_name(x509.get()), &nameDer, &nameLen) != 1) {
        throw Failure{kCryptEAsn1BadTag};
    }
    const Bytes issuer(nameDer, nameDer + nameLen);
    unsigned char* serialDer = nullptr;
    const int serialLen = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509.get()), &serialDer);
    if (serialLen <= 0) throw Failure{kCryptEAsn1BadTag};
    const Bytes serial(serialDer, serialDer + serialLen);
    // i2d_ASN1_INTEGER allocated the buffer, so it is released with OPENSSL_free once copied.
    OPENSSL_free(serialDer);
    return der::tlv(der::kSequence, der::concat({&issuer, &serial}));
}

Bytes buildSignedData(const SignMessagePara& para, bool detached, const Content& content,
                      bool sizeOnly) {
    // Rejects every option not implemented here: CRLs, unsigned attributes, flags, an inner
    // content type, hash parameters and aux info. The encoding type must be exactly the X.509 and
    // PKCS #7 flags together.
    if (para.size != sizeof(SignMessagePara) ||
        para.msgEncodingType != (kX509AsnEncoding | kPkcs7AsnEncoding) ||
        para.signingCert == nullptr || para.hashAlgorithm.objectId == nullptr ||
        para.hashAlgorithm.parameters.size != 0 || para.hashAuxInfo != nullptr ||
        para.msgCrlCount != 0 || para.unauthAttrCount != 0 || para.flags != 0 ||
        para.innerContentType != 0 || (para.msgCertCount != 0 && para.msgCerts == nullptr) ||
        (para.authAttrCount != 0 && para.authAttrs == nullptr)) {
        throw Failure{kErrorInvalidParameter};
    }
    // At most one entry matches, because the table's OIDs are distinct.
    const DigestInfo* info = nullptr;
    for (const auto& d : kDigests) {
        if (std::strcmp(d.oid, para.hashAlgorithm.objectId) == 0) info = &d;
    }
    if (info == nullptr) throw Failure{kNteBadAlgId};
    // A certificate context loaded without a private key has a null key here and fails with
    // kNteNoKey.
    EVP_PKEY* key = detail::impl(para.signingCert)->key.get();
    if (key == nullptr) throw Failure{kNteNoKey};

    Bytes signatureAlgorithm;
    // RSA signers name rsaEncryption with NULL parameters whatever the digest. EC signers name the
    // ecdsa-with-digest OID with no parameters. Other key types are rejected.
    if (EVP_PKEY_is_a(key, "RSA")) {
        signatureAlgorithm = algorithm(kOidRsaEncryption, true);
    } else if (EVP_PKEY_is_a(key, "EC")) {
        signatureAlgorithm = algorithm(info->ecdsaOid, false);
    } else {
        throw Failure{kNteBadAlgId};
    }
    const Bytes digestAlgorithm = algorithm(info->oid, info->nullParameters);

    Bytes signedAttrs;  // the [0] IMPLICIT field, empty when there are no attributes
    Bytes signatureValue;
    // With signed attributes, the signature covers the attribute set and not the content itself.
    if (para.authAttrCount > 0) {
        // RFC 5652 5.3: with signed attributes, content-type and message-digest come along.
        const Bytes contentType = attribute(kOidContentType, der::oid(kOidData));
        const Bytes messageDigest =
            attribute(kOidMessageDigest, der::tlv(der::kOctetString, digest(*info, content, sizeOnly)));
        // Content-type and message-digest are listed first, but setOf sorts the whole set, so
        // their final position depends only on their encodings.
        std::vector<Bytes> all = {contentType, messageDigest};
        for (std::uint32_t i = 0; i < para.authAttrCount; ++i) {
            all.push_back(callerAttribute(para.authAttrs[i]));
        }
        // The signature covers the DER of the attribute set (RFC 5652 5.4), so
        // the set is encoded in DER order, whatever the order handed over.
        const Bytes attrs = der::setOf(std::move(all));
        // RFC 5652 5.4: the signature covers the attributes under an explicit SET OF tag.
        signatureValue = signature(key, *info, der::tlv(der::kSet, attrs), sizeOnly);
        // The same content bytes as the signed SET; only the tag differs, 0xA0 here against 0x31
        // under the signature.
        signedAttrs = der::tlv(der::kContext0, attrs);
    } else {
        // Without attributes the signature goes straight over the content parts, in order.
        signatureValue = signature(key, *info, content, sizeOnly);
    }

    // Version 1 serves both SignerInfo, whose sid is an IssuerAndSerialNumber, and SignedData,
    // whose content type is data.
    const Bytes version = der::smallInteger(1);
    const Bytes sid = issuerAndSerial(para.signingCert);
    const Bytes sigOctets = der::tlv(der::kOctetString, signatureValue);
    // An empty signedAttrs adds no bytes to the concatenation, so the optional field is simply
    // left out.
    const Bytes signerInfo = der::tlv(
        der::kSequence,
        der::concat({&version, &sid, &digestAlgorithm, &signedAttrs, &signatureAlgorithm, &sigOctets}));

    // There is a single signer, so the set holds only that signer's digest algorithm.
    const Bytes digestAlgorithms = der::tlv(der::kSet, digestAlgorithm);
    const Bytes dataType = der::oid(kOidData);
    Bytes encapsulated;
    // A detached message keeps only the content type; otherwise the joined content becomes the [0]
    // OCTET STRING.
    if (!detached) {
        encapsulated = der::tlv(der::kContext0, der::tlv(der::kOctetString, content.joined()));
    }
    const Bytes encapContentInfo = der::tlv(der::kSequence, der::concat({&dataType, &encapsulated}));
    Bytes certificates;
    // Certificates are copied verbatim from each context's encoding and sorted by setOf. The field
    // is omitted when there are none; a null entry fails with invalid parameter.
    if (para.msgCertCount > 0) {
        std::vector<Bytes> certs;
        for (std::uint32_t i = 0; i < para.msgCertCount; ++i) {
            PCCertContext c = para.msgCerts[i];
            if (c == nullptr) throw Failure{kErrorInvalidParameter};
            certs.emplace_back(c->encoded, c->encoded + c->encodedSize);
        }
        certificates = der::tlv(der::kContext0, der::setOf(std::move(certs)));
    }
    const Bytes signerInfos = der::tlv(der::kSet, signerInfo);
    const Bytes signedData = der::tlv(
        der::kSequence,
        der::concat({&version, &digestAlgorithms, &encapContentInfo, &certificates, &signerInfos}));
    // The outer ContentInfo: the signed-data type plus the SignedData under an explicit [0].
    const Bytes signedDataType = der::oid(kOidSignedData);
    const Bytes explicitContent = der::tlv(der::kContext0, signedData);
    return der::tlv(der::kSequence, der::concat({&signedDataType, &explicitContent}));
}

}  // namespace

// Setting an empty hook turns the check off for later calls.
void setSignMessageHook(SignMessageHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    hookSlot() = std::move(hook);
}

// Uses a two-call size protocol. A null `signedBlob` runs the build in size-only mode and stores
// an upper bound in *signedSize. A buffer smaller than the result gets the needed size and
// kErrorMoreData. Success returns true and sets the last error to kErrorSuccess.
bool signMessage(const SignMessagePara* para, bool detached, std::uint32_t partCount,
                 const unsigned char* const* parts, const std::uint32_t* partSizes,
                 unsigned char* signedBlob, std::uint32_t* signedSize) noexcept {
    try {
        if (para == nullptr || signedSize == nullptr ||
            (partCount > 0 && (parts == nullptr || partSizes == nullptr))) {
            throw Failure{kErrorInvalidParameter};
        }
        SignMessageHook hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex());
            hook = hookSlot();
        }
        // The hook sees the call before the part pointers are checked. Any non-success code it
        // returns becomes the call's error.
        if (hook) {
            const std::uint32_t refused =
                hook(SignMessageCall{para, detached, partCount, parts, partSizes, signedBlob == nullptr});
            if (refused != kErrorSuccess) throw Failure{refused};
        }
        // A null part is allowed only when its size is zero.
        for (std::uint32_t i = 0; i < partCount; ++i) {
            if (partSizes[i] != 0 && parts[i] == nullptr) throw Failure{kErrorInvalidParameter};
        }
        const Content content{partCount, parts, partSizes};
        const Bytes result = buildSignedData(*para, detached, content, signedBlob == nullptr);
        // Clears OpenSSL's per-thread error queue on every exit, so other code never sees errors
        // left over from this call.
        ERR_clear_error();
        if (result.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw Failure{kErrorNotEnoughMemory};
        }
        const auto size = static_cast<std::uint32_t>(result.size());
        if (signedBlob != nullptr) {
            if (*signedSize < size) {
                *signedSize = size;
                throw Failure{kErrorMoreData};
            }
            std::memcpy(signedBlob, result.data(), result.size());
        }
        *signedSize = size;
        setLastError(kErrorSuccess);
        return true;
    } catch (const Failure& f) {
        ERR_clear_error();
        setLastError(f.code);
    } catch (...) {
        ERR_clear_error();
        setLastError(kErrorNotEnoughMemory);
    }
    return false;
}

}  // namespace win
