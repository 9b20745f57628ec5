/*
 * Verifies a document time-stamp token in stages and fills a DocTimeStampVerdict as it goes. The
 * token's DER is parsed as PKCS#7 and its TSTInfo taken out. cmsintegrity then decides whether the
 * signature and imprint hold, and exactly one signer is required. Next the authority's chain is
 * built against only the given anchors, at the CheckTime. Last, the library's TS_RESP_verify_token
 * checks version, signature and data. Each stage that fails records its problem through fail and
 * returns, so the verdict names the first failure. Each anchor store is built anew from
 * TrustMaterial with its check time fixed, and library errors are read into detail or cleared
 * between stages.
 */
#include "workflow/DocTimeStampCheck.h"

#include "CoreServices.h"
#include "workflow/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <ctime>
#include <memory>

namespace hoststandin::pdf {
namespace {

using State = DocTimeStampVerdict::State;
using VerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, FreeWith<TS_VERIFY_CTX_free>>;
using StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

// Frees the stack and drops one reference from every certificate in it, so a CertStackPtr owns its
// entries.
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// The library's error queue as one text, for --verbose; the queue is left empty.
std::string libraryErrors()
{
    std::string text;
    unsigned long code = 0;
    // ERR_get_error pops the oldest error first, so the messages are joined in the order they were
    // raised; the loop ends only on an empty queue.
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text;
}

X509Ptr certificateOf(const std::string& der)
{
    // d2i_X509 takes a long length, so a larger input is refused here rather than truncated by the
    // cast.
    if (der.size() > static_cast<std::size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // A certificate that cannot be parsed yields null and its error is dropped, so callers simply
    // skip it.
    ERR_clear_error();
    return cert;
}

// The certificates given that may complete the authority's chain, as
// untrusted intermediates.
CertStackPtr untrustedOf(const TrustMaterial& trust)
{
    // If allocation fails the stack is null: each parsed certificate is then freed by its X509Ptr
    // and the caller gets null.
    CertStackPtr stack(sk_X509_new_null());
    for (const std::string& der : trust.intermediates) {
        X509Ptr cert = certificateOf(der);
        // The stack takes ownership only when the push succeeds; otherwise the X509Ptr frees the
        // certificate at the end of the iteration.
        if (stack && cert && sk_X509_push(stack.get(), cert.get()) > 0)
            cert.release();
    }
    return stack;
}

// The trust anchors alone: nothing else is ever trusted.
StorePtr anchorsOf(const TrustMaterial& trust)
{
    StorePtr store(X509_STORE_new());
    for (const std::string& der : trust.anchors) {
        X509Ptr cert = certificateOf(der);
        // The store takes its own reference, so the local one is freed either way; a certificate
        // the store rejects is skipped and the rest are still added.
        if (store && cert && X509_STORE_add_cert(store.get(), cert.get()) != 1)
            ERR_clear_error();
    }
    return store;
}

CertStackPtr copyOf(STACK_OF(X509) * certificates)
{
    // X509_chain_up_ref copies the stack and adds a reference to each certificate, so the copy can
    // be handed off and freed on its own; null gives null.
    return CertStackPtr(certificates == nullptr ? nullptr : X509_chain_up_ref(certificates));
}

// Overwrites state, problem and detail together, so a later failure replaces whatever an earlier
// one set.
void fail(DocTimeStampVerdict& verdict, State state, const std::string& problem, const std::string& detail = "")
{
    verdict.state = state;
    verdict.problem = problem;
    verdict.detail = detail;
}

// The certificates of the token itself, then those given: the untrusted
// certificates that may complete the authority's chain.
CertStackPtr untrustedOf(PKCS7* token, const TrustMaterial& trust)
{
    CertStackPtr stack = untrustedOf(trust);
    // Only a SignedData token has certificates; otherwise own is null, sk_X509_num(null) is -1 and
    // the loop does not run.
    STACK_OF(X509)* own = PKCS7_type_is_signed(token) && token->d.sign != nullptr ? token->d.sign->cert : nullptr;
    for (int i = 0; stack && i < sk_X509_num(own); ++i) {
        X509* cert = sk_X509_value(own, i);
        // Inserting at i puts the token's certificates ahead of the given ones in their own order:
        // own A, B and given C make A, B, C. Any failure returns null, which check reports as
        // Unknown.
        if (X509_up_ref(cert) != 1 || sk_X509_insert(stack.get(), cert, i) <= 0)
            return nullptr;
    }
    return stack;
}

// The signing time of the token, in seconds since 1970.
std::optional<std::int64_t> secondsOf(const ASN1_GENERALIZEDTIME* time)
{
    std::tm tm{};
    // ASN1_TIME_to_tm gives broken-down UTC; timegm reads it as UTC, where mktime would apply the
    // local zone.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(timegm(&tm));
}

// The anchors as a store whose checks run at the time given.
StorePtr anchorsAt(const TrustMaterial& trust, const CheckTime& at)
{
    StorePtr store = anchorsOf(trust);
    // Contexts initialised from this store inherit its parameters, so validity periods are judged
    // at at.seconds, not at the clock's time.
    if (store)
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), static_cast<time_t>(at.seconds));
    return store;
}

// TS_RESP_verify_token with the given checks, the trust anchors (checking at
// the time given) and the untrusted certificates; the library's errors when it
// fails, empty when it passes.
std::string verifyToken(PKCS7* token, const std::string& signedBytes, const TrustMaterial& trust,
                        STACK_OF(X509) * untrusted, const CheckTime& at, int flags, bool& passed)
{
    VerifyCtxPtr ctx(TS_VERIFY_CTX_new());
    StorePtr store = anchorsAt(trust, at);
    CertStackPtr certificates = copyOf(untrusted);
    // The int cast cannot overflow: check has already refused signed bytes over INT_MAX. The BIO
    // reads the string in place, and the string outlives ctx, which is freed on return.
    BioPtr data(BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size())));
    // Set before any early return so that a setup failure reads as not passed.
    passed = false;
    if (!ctx || !store || !certificates || !data)
        return "cannot set up the time-stamp check: " + libraryErrors();
    // The context owns what is handed to it.
    TS_VERIFY_CTX_set_store(ctx.get(), store.release());
    TS_VERIFY_CTX_set_certs(ctx.get(), certificates.release());
    TS_VERIFY_CTX_set_data(ctx.get(), data.release());
    // These flags limit TS_RESP_verify_token to the version, the signature and the imprint over
    // the data, so it checks no policy, nonce or authority name.
    TS_VERIFY_CTX_set_flags(ctx.get(), flags);
    passed = TS_RESP_verify_token(ctx.get(), token) == 1;
    return passed ? std::string() : libraryErrors();
}

std::string subjectOf(const X509* certificate)
{
    // "?" stands for a certificate the verifier could not point at.
    return certificate == nullptr ? std::string("?") : nameText(X509_get_subject_name(certificate));
}

// The authority's chain up to a trust anchor, for time-stamping (RFC 3161 2.3),
// at the time given: a chain that cannot be completed, or whose certificate
// had expired by then, leaves the validity unknown; one that ends at a root
// that is not an anchor, or fails otherwise, makes it invalid.
void checkChain(X509* signer, STACK_OF(X509) * untrusted, const TrustMaterial& trust, const CheckTime& time,
                DocTimeStampVerdict& verdict)
{
    StorePtr store = anchorsAt(trust, time);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The untrusted stack offers the chain's intermediates; the TIMESTAMP_SIGN purpose makes
    // verification fail with X509_V_ERR_INVALID_PURPOSE for a certificate without the
    // time-stamping key purpose.
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted) != 1 ||
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1) {
        fail(verdict, State::Unknown, "the time-stamp authority's chain could not be checked", libraryErrors());
        return;
    }
    // Success leaves the verdict untouched: an empty problem is what check reads as a passed
    // chain.
    if (X509_verify_cert(ctx.get()) == 1) {
        ERR_clear_error();
        return;
    }
    const int error = X509_STORE_CTX_get_error(ctx.get());
    // The certificate at which verification stopped, named in the messages below.
    const X509* at = X509_STORE_CTX_get_current_cert(ctx.get());
    const std::string detail = X509_verify_cert_error_string(error);
    // For example "2026-12-14 21:00:00 UTC, the current time"; without a what, the time alone.
    const std::string when = utcTimeText(time.seconds) + (time.what.empty() ? "" : ", " + time.what);
    ERR_clear_error();
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        fail(verdict, State::Unknown,
             "the time-stamp authority's chain cannot be completed: its issuer \"" +
                 (at == nullptr ? std::string("?") : nameText(X509_get_issuer_name(at))) +
                 "\" is neither in the token, the document's security store nor the CA store: add that "
                 "certificate to the CA store",
             detail);
        return;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        // As for a signature: a root of the forger's making is carried easily.
        fail(verdict, State::Invalid,
             "the time-stamp authority's chain ends at the root \"" + subjectOf(at) +
                 "\", which is not in the ROOT store: put it there if you trust it",
             detail);
        return;
    case X509_V_ERR_INVALID_PURPOSE:
        fail(verdict, State::Invalid, "the time-stamp authority's certificate is not one for time-stamping", detail);
        return;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        // Proves nothing against the token: nothing vouched for it in time.
        fail(verdict, State::Unknown,
             "the certificate \"" + subjectOf(at) + "\" of the time-stamp authority's chain had expired by " + when +
                 ": the document needed a new document time-stamp before it expired",
             detail);
        return;
    // Unlike an expired certificate, one not yet valid at the check time makes the token invalid.
    case X509_V_ERR_CERT_NOT_YET_VALID:
        fail(verdict, State::Invalid,
             "the certificate \"" + subjectOf(at) + "\" of the time-stamp authority's chain was not yet valid at " +
                 when,
             detail);
        return;
    // Every other verification error, for example a bad signature within the chain, makes the
    // token invalid.
    default:
        fail(verdict, State::Invalid, "the time-stamp authority's certificate chain does not verify", detail);
        return;
    }
}

}  // namespace

std::string utcTimeText(std::int64_t secondsSince1970)
{
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    char buffer[32];
    // gmtime_r fails for a value it cannot convert, and strftime returns 0 when the text does not
    // fit; either way the raw count is shown, as "N s since 1970".
    if (gmtime_r(&seconds, &tm) == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return std::to_string(secondsSince1970) + " s since 1970";
    return buffer;
}

std::string DocTimeStampCheck::problemOf(const cmsintegrity::Integrity& integrity)
{
    using cmsintegrity::Fault;
    // Intact has no problem; Broken falls through to the fault, which tells an imprint that does
    // not match from a signature that does not verify.
    switch (integrity.state) {
    case cmsintegrity::State::Intact:
        return std::string();
    case cmsintegrity::State::NoSignerCertificate:
        return "the document time-stamp's authority certificate is neither in the token, the document's security "
               "store nor the CA store: add it to the CA store";
    case cmsintegrity::State::Unreadable:
        return "the document time-stamp is not an RFC 3161 time-stamp token";
    case cmsintegrity::State::Broken:
        break;
    }
    if (integrity.fault == Fault::Imprint)
        return "the document time-stamp's imprint is not that of the bytes it covers: the document was changed "
               "after it was time-stamped";
    return "the document time-stamp's signature does not verify with its authority's key: the token was changed "
           "or is not its authority's";
}

DocTimeStampVerdict DocTimeStampCheck::check(const std::string& token, const std::string& signedBytes,
                                             const TrustMaterial& trust)
{
    // Checks the chain at currentTime(), named "the current time" in the reasons.
    return check(token, signedBytes, trust, CheckTime{currentTime(), "the current time"});
}

DocTimeStampVerdict DocTimeStampCheck::check(const std::string& token, const std::string& signedBytes,
                                             const TrustMaterial& trust, const CheckTime& at)
{
    DocTimeStampVerdict verdict;
    // Clears the queue first so that libraryErrors reports only this check's errors.
    ERR_clear_error();
    // An empty token, or sizes too large for the long and int casts below, leaves the default
    // Invalid state with this problem.
    if (token.empty() || token.size() > static_cast<std::size_t>(LONG_MAX) ||
        signedBytes.size() > static_cast<std::size_t>(INT_MAX)) {
        verdict.problem = "the document time-stamp holds no token";
        return verdict;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(token.data());
    // d2i_PKCS7 reads one DER object and stops, so trailing padding after it is ignored.
    Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    // Null when the PKCS#7 does not carry a TSTInfo, which also covers an unparsable token.
    TstInfoPtr info(pkcs7 ? PKCS7_to_TS_TST_INFO(pkcs7.get()) : nullptr);
    if (!info) {
        fail(verdict, State::Invalid, "the document time-stamp is not an RFC 3161 time-stamp token", libraryErrors());
        return verdict;
    }
    // Set before the integrity check, so even an invalid verdict shows the token's claimed time;
    // genTime waits until the token is known intact.
    verdict.time = utcTimeText(TS_TST_INFO_get_time(info.get()));

    // Intact first: its signature with its authority's key (from the token,
    // else among the certificates given), then its imprint over the signed bytes.
    const cmsintegrity::Integrity integrity = cmsintegrity::ofTimeStampToken(token, signedBytes, trust.intermediates);
    if (!integrity.intact()) {
        // Only a missing authority certificate leaves the validity unknown; every other integrity
        // failure makes the token invalid.
        fail(verdict, integrity.state == cmsintegrity::State::NoSignerCertificate ? State::Unknown : State::Invalid,
             problemOf(integrity), integrity.text());
        return verdict;
    }
    const auto* der = reinterpret_cast<const unsigned char*>(integrity.signerCertificate.data());
    X509Ptr signer(d2i_X509(nullptr, &der, static_cast<long>(integrity.signerCertificate.size())));
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
    // The signer must parse and the token must hold exactly one SignerInfo; zero or two
    // SignerInfos fail here.
    if (!signer || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
        fail(verdict, State::Invalid, "the document time-stamp is not signed by exactly one authority",
             libraryErrors());
        return verdict;
    }
    verdict.authority = nameText(X509_get_subject_name(signer.get()));
    verdict.genTime = secondsOf(TS_TST_INFO_get_time(info.get()));

    // Then who vouches for it.
    CertStackPtr untrusted = untrustedOf(pkcs7.get(), trust);
    if (!untrusted) {
        fail(verdict, State::Unknown, "the document time-stamp could not be checked", libraryErrors());
        return verdict;
    }
    // The chain is judged before the library's verification; any problem it records ends the
    // check.
    checkChain(signer.get(), untrusted.get(), trust, at, verdict);
    if (!verdict.problem.empty())
        return verdict;
    bool passed = false;
    // The library's own check runs with the same anchors, check time and untrusted certificates as
    // the chain.
    const std::string errors = verifyToken(pkcs7.get(), signedBytes, trust, untrusted.get(), at,
                                           TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA, passed);
    if (!passed) {
        fail(verdict, State::Invalid, "the document time-stamp does not verify", errors);
        return verdict;
    }
    ERR_clear_error();
    // state and valid are set together, only once every stage has passed.
    verdict.state = State::Valid;
    verdict.valid = true;
    return verdict;
}

}  // namespace hoststandin::pdf
