/*
 * Checks whether a detached CMS signature, or an RFC 3161 time-stamp token, verifies with its own
 * signer certificate, using OpenSSL's CMS and TS code. Each public entry point clears the thread's
 * error queue and parses the DER. signedDataShape then checks the type, the signers and that every
 * signer's certificate is present. signatureIntegrity and tokenIntegrity add checks of their own
 * before signaturesOf runs CMS_verify without chain building and reads the error queue to tell a
 * digest mismatch from a bad signature value. Tokens also have their imprint compared, and
 * ofSignatureAndItsTokens checks each SignerInfo's stamp attributes only after the signature
 * itself is intact.
 */
#include "cmsintegrity/CmsIntegrity.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace cmsintegrity {
namespace {

// Deleter that calls the OpenSSL free function given as its template argument, so each owning
// pointer releases its object with the matching call.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, FreeWith<TS_TST_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;

// sk_X509_pop_free frees every certificate as well as the stack; freeing only the stack would leak
// the certificates certificatesOf pushes in.
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// Empties the thread's error queue on every way out of a check.
struct ClearErrors {
    // Clearing on entry matters because signaturesOf scans the whole queue: a content-verify
    // reason left by an earlier call would turn a SignatureValue answer into Digest.
    ClearErrors() { ERR_clear_error(); }
    ~ClearErrors() { ERR_clear_error(); }
    ClearErrors(const ClearErrors&) = delete;
    ClearErrors& operator=(const ClearErrors&) = delete;
};

Integrity answer(State state, Fault fault, Part part)
{
    Integrity integrity;
    integrity.state = state;
    integrity.fault = fault;
    integrity.part = part;
    return integrity;
}

// With a null output pointer, i2d_X509 allocates the buffer itself; it is copied and then released
// with OPENSSL_free. On failure the certificate is reported as empty even though it was found.
std::string derOf(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return std::string();
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

// d2i takes a long length, so empty or larger input becomes nullptr, which callers answer as
// NotDer. d2i decodes one ContentInfo and leaves any trailing bytes unread.
CmsPtr parse(std::string_view der)
{
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX))
        return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

// A read-only BIO over the bytes, without a copy where the library's length
// (an int) allows it.
BioPtr bioOver(std::string_view bytes)
{
    // Gives BIO_new_mem_buf a non-null pointer when the content is empty.
    static const char none = 0;
    if (bytes.size() <= static_cast<std::size_t>(INT_MAX))
        return BioPtr(BIO_new_mem_buf(bytes.empty() ? &none : bytes.data(), static_cast<int>(bytes.size())));
    // Above INT_MAX bytes the content is copied into a growing memory BIO in pieces of at most
    // 2^30 bytes, each of which fits an int. A short write answers nullptr, which
    // signatureIntegrity raises as std::bad_alloc.
    BioPtr copy(BIO_new(BIO_s_mem()));
    for (std::size_t at = 0; copy && at < bytes.size();) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        if (BIO_write(copy.get(), bytes.data() + at, chunk) != chunk)
            return nullptr;
        at += static_cast<std::size_t>(chunk);
    }
    return copy;
}

// Unreadable DER is skipped. A certificate whose push fails stays owned by its X509Ptr and is
// freed. The result is null only when the stack itself could not be made.
CertStackPtr certificatesOf(const std::vector<std::string>& ders)
{
    CertStackPtr stack(sk_X509_new_null());
    for (const std::string& der : ders) {
        if (!stack || der.size() > static_cast<std::size_t>(LONG_MAX))
            break;
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (certificate && sk_X509_push(stack.get(), certificate.get()) > 0)
            certificate.release();
    }
    // Decode errors from skipped certificates must not reach the reason scan in signaturesOf.
    ERR_clear_error();
    return stack;
}

// CMS_SignerInfo_cert_cmp answers 0 when the certificate matches the signer's identifier. The
// pointer returned is borrowed from the stack.
X509* signerCertificateIn(CMS_SignerInfo* signer, STACK_OF(X509) * certificates)
{
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (CMS_SignerInfo_cert_cmp(signer, certificate) == 0)
            return certificate;
    }
    return nullptr;
}

// The shape every SignedData must have before its signatures can be checked:
// a SignedData with signers, each with its certificate in the CMS or among
// `extra`. On success `integrity` is Intact with the first signer's
// certificate; otherwise it says why not.
Integrity signedDataShape(CMS_ContentInfo* cms, STACK_OF(X509) * extra, Part part)
{
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        return answer(State::Unreadable, Fault::NotSignedData, part);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) <= 0)
        return answer(State::Unreadable, Fault::NoSignerInfo, part);
    // A new stack holding references, freed on return; it is null when the CMS carries no
    // certificates, which signerCertificateIn treats as no match.
    CertStackPtr own(CMS_get1_certs(cms));
    Integrity integrity = answer(State::Intact, Fault::None, part);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
        X509* certificate = signerCertificateIn(signer, own.get());
        if (certificate == nullptr)
            certificate = signerCertificateIn(signer, extra);
        // One signer without a certificate decides the whole answer: with two signers where only
        // the first is found, the result is NoSignerCertificate and the first's DER is dropped.
        if (certificate == nullptr)
            return answer(State::NoSignerCertificate, Fault::SignerCertificateMissing, part);
        if (i == 0)
            integrity.signerCertificate = derOf(certificate);
    }
    return integrity;
}

// RFC 5652 5.6: the library's verification without its certificate check;
// which step failed, from the reasons it recorded.
Integrity signaturesOf(CMS_ContentInfo* cms, STACK_OF(X509) * extra, BIO* detached, Integrity shape)
{
    // A null store is acceptable because CMS_NO_SIGNER_CERT_VERIFY skips chain building.
    // CMS_BINARY hashes the bytes as they are, without MIME canonicalisation. A null detached BIO
    // makes tokens verify over their encapsulated TSTInfo.
    if (CMS_verify(cms, extra, nullptr, detached, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOCRL) == 1)
        return shape;
    // A message digest that does not match is recorded as a content
    // verification error after the signature's own failure record.
    Fault fault = Fault::SignatureValue;
    unsigned long code = 0;
    // Drains the whole queue; a content-verify reason anywhere in it makes the fault Digest.
    while ((code = ERR_get_error()) != 0) {
        if (ERR_GET_LIB(code) == ERR_LIB_CMS && ERR_GET_REASON(code) == CMS_R_CONTENT_VERIFY_ERROR)
            fault = Fault::Digest;
    }
    Integrity broken = answer(State::Broken, fault, shape.part);
    broken.signerCertificate = std::move(shape.signerCertificate);
    return broken;
}

// RFC 3161 2.4.2: the imprint is the digest of `stamped` under its own algorithm.
bool imprintMatches(TS_TST_INFO* info, std::string_view stamped)
{
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    // Each step tolerates null, so a malformed imprint ends in false and is reported as a Broken
    // Imprint.
    X509_ALGOR* algorithm = imprint == nullptr ? nullptr : TS_MSG_IMPRINT_get_algo(imprint);
    ASN1_OCTET_STRING* hashed = imprint == nullptr ? nullptr : TS_MSG_IMPRINT_get_msg(imprint);
    const ASN1_OBJECT* oid = nullptr;
    if (algorithm != nullptr)
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    // An unknown digest algorithm yields null here and therefore a mismatch.
    const EVP_MD* md = oid == nullptr ? nullptr : EVP_get_digestbyobj(oid);
    if (md == nullptr || hashed == nullptr)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(stamped.data(), stamped.size(), digest, &length, md, nullptr) != 1)
        return false;
    // The lengths are compared first so memcmp never reads past the shorter value.
    return static_cast<unsigned int>(ASN1_STRING_length(hashed)) == length &&
           std::memcmp(ASN1_STRING_get0_data(hashed), digest, length) == 0;
}

Integrity tokenIntegrity(std::string_view token, std::string_view stamped, STACK_OF(X509) * extra)
{
    CmsPtr cms = parse(token);
    if (!cms)
        return answer(State::Unreadable, Fault::NotDer, Part::TimeStampToken);
    Integrity shape = signedDataShape(cms.get(), extra, Part::TimeStampToken);
    // Missing certificates are held back until the TSTInfo has decoded, so an unreadable token
    // reports NotATstInfo rather than NoSignerCertificate.
    if (shape.fault == Fault::NotSignedData || shape.fault == Fault::NoSignerInfo)
        return shape;
    // RFC 3161 2.4.2: the encapsulated content is a DER TSTInfo.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo || content == nullptr ||
        *content == nullptr)
        return answer(State::Unreadable, Fault::NotATstInfo, Part::TimeStampToken);
    const unsigned char* p = ASN1_STRING_get0_data(*content);
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &p, ASN1_STRING_length(*content)));
    if (!info)
        return answer(State::Unreadable, Fault::NotATstInfo, Part::TimeStampToken);
    if (!shape.intact())
        return shape;
    Integrity integrity = signaturesOf(cms.get(), extra, nullptr, std::move(shape));
    // The imprint is checked only after the signature verifies, so a broken signature reports its
    // own fault rather than Imprint.
    if (integrity.intact() && !imprintMatches(info.get(), stamped)) {
        integrity.state = State::Broken;
        integrity.fault = Fault::Imprint;
    }
    return integrity;
}

// A view into the ASN.1 string's storage, valid only while its owner lives; empty for null or zero
// length.
std::string_view bytesOf(const ASN1_STRING* string)
{
    if (string == nullptr || ASN1_STRING_length(string) <= 0)
        return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                            static_cast<std::size_t>(ASN1_STRING_length(string)));
}

// Every value of the SignerInfo's id-aa-timeStampToken attributes, over its
// signature value; the first that is not intact, else an intact answer.
Integrity tokensOf(CMS_SignerInfo* signer)
{
    // The stamped value is this SignerInfo's signature value, RFC 3161 Appendix A.
    const std::string_view stamped = bytesOf(CMS_SignerInfo_get0_signature(signer));
    // The search starts after the given position, -1 meaning from the first attribute, and answers
    // a negative number when no further attribute matches.
    for (int at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1); at >= 0;
         at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, at)) {
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, at);
        const int values = attribute == nullptr ? 0 : X509_ATTRIBUTE_count(attribute);
        if (values <= 0)
            return answer(State::Unreadable, Fault::NotDer, Part::TimeStampToken);
        for (int i = 0; i < values; ++i) {
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, i);
            // The SEQUENCE value holds the whole DER of the token's ContentInfo, which
            // tokenIntegrity parses again.
            if (value == nullptr || value->type != V_ASN1_SEQUENCE)
                return answer(State::Unreadable, Fault::NotDer, Part::TimeStampToken);
            // No extra certificates are passed, so an embedded token must carry its authority's
            // certificate itself.
            Integrity token = tokenIntegrity(bytesOf(value->value.sequence), stamped, nullptr);
            if (!token.intact())
                return token;
        }
    }
    return answer(State::Intact, Fault::None, Part::TimeStampToken);
}

Integrity signatureIntegrity(CMS_ContentInfo* cms, std::string_view content)
{
    Integrity shape = signedDataShape(cms, nullptr, Part::Signature);
    if (shape.fault == Fault::NotSignedData || shape.fault == Fault::NoSignerInfo)
        return shape;
    // A signature of a document signs the bytes apart (RFC 5652 5.2: no eContent).
    if (CMS_is_detached(cms) != 1)
        return answer(State::Unreadable, Fault::NotDetached, Part::Signature);
    if (!shape.intact())
        return shape;
    BioPtr data = bioOver(content);
    // bioOver fails only on allocation or write failure; std::bad_alloc is the one exception the
    // entry points let pass.
    if (!data)
        throw std::bad_alloc();
    return signaturesOf(cms, nullptr, data.get(), std::move(shape));
}

}  // namespace

std::string Integrity::text() const
{
    const std::string what = part == Part::Signature ? "the signature" : "the time-stamp token";
    switch (fault) {
    case Fault::None:
        return std::string();
    case Fault::NotDer:
        return what + " is not a DER-encoded CMS";
    case Fault::NotSignedData:
        return what + " is a CMS of another type than SignedData";
    case Fault::NotDetached:
        return what + " carries its content instead of signing the document's bytes";
    case Fault::NoSignerInfo:
        return what + " has no signer";
    case Fault::NotATstInfo:
        return what + "'s content is not a TSTInfo";
    case Fault::SignerCertificateMissing:
        return what + " does not carry its signer's certificate";
    case Fault::Digest:
        return what + "'s message digest is not that of " +
               (part == Part::Signature ? "the signed bytes" : "its TSTInfo");
    case Fault::SignatureValue:
        return what + "'s signature value does not verify with its signer's key";
    case Fault::Imprint:
        return what + "'s imprint is not the digest of the value it stamps";
    }
    // Reached only for a Fault value outside the enumerators.
    return std::string();
}

Integrity ofSignature(std::string_view cms, std::string_view content)
{
    // Declared before the OpenSSL objects, so it is destroyed after them and also clears errors
    // raised while they are freed.
    const ClearErrors clear;
    CmsPtr parsed = parse(cms);
    if (!parsed)
        return answer(State::Unreadable, Fault::NotDer, Part::Signature);
    return signatureIntegrity(parsed.get(), content);
}

Integrity ofTimeStampToken(std::string_view token, std::string_view stamped,
                           const std::vector<std::string>& certificates)
{
    const ClearErrors clear;
    CertStackPtr extra = certificatesOf(certificates);
    if (!extra)
        throw std::bad_alloc();
    return tokenIntegrity(token, stamped, extra.get());
}

Integrity ofSignatureAndItsTokens(std::string_view cms, std::string_view content)
{
    const ClearErrors clear;
    CmsPtr parsed = parse(cms);
    if (!parsed)
        return answer(State::Unreadable, Fault::NotDer, Part::Signature);
    // Tokens are examined only for an intact signature, which also guarantees the SignerInfo stack
    // below is non-empty.
    Integrity signature = signatureIntegrity(parsed.get(), content);
    if (!signature.intact())
        return signature;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(parsed.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        Integrity tokens = tokensOf(sk_CMS_SignerInfo_value(signers, i));
        if (!tokens.intact())
            return tokens;
    }
    // Answers the signature's result, so signerCertificate is the signer's and not a token
    // authority's.
    return signature;
}

}  // namespace cmsintegrity
