/*
 * Retrieves an RFC 3161 time-stamp token for the caller's data. The data is hashed with an
 * accepted digest, a request is built and POSTed over HTTP or HTTPS within one deadline, and the
 * answer's status and message imprint are checked against that hash. The token's signature is then
 * verified with the certificate the token carries. The token is returned as its exact received
 * bytes, with an optional signer context and an optional store of the token's certificates.
 * Internal steps report errors by throwing Failure through fail(), which retrieveTimeStamp turns
 * into the last error and a false result; the limits and the CA file are process-wide values read
 * as copies under one mutex.
 */
#include "win/TimeStampRetrieval.h"

#include "CertContextImpl.h"
#include "CertStoreImpl.h"
#include "Der.h"
#include "TlsChannel.h"
#include "win/LastError.h"

#include <boundedhttp/BoundedHttp.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win {
namespace {

// Stateless deleter that calls an OpenSSL free function, so the unique_ptr aliases below release
// each object on every exit path, including the throws of fail().
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
using TsReqPtr = std::unique_ptr<TS_REQ, FreeWith<TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, FreeWith<TS_RESP_free>>;
using MsgImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, FreeWith<TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, FreeWith<X509_ALGOR_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

// The context handed to the caller: its encoded and encodedSize point into bytes, so it must be
// deleted as this type (freeTimestampContext does this), and bytes must not be resized once they
// are set.
struct TimestampContextImpl : TimestampContext {
    std::vector<unsigned char> bytes;
};

// A failure of the retrieval: the last error to report.
struct Failure {
    // The value that retrieveTimeStamp passes to setLastError when it catches the failure.
    std::uint32_t code;
};

// Guards both the limits and the CA file path; the getters return copies, so each call works on
// the values read when it needed them.
std::mutex limitsMutex;
TimeStampRetrievalLimits currentLimits;
std::string currentCaFile;

// The accepted digest algorithms, as dotted OIDs; digestOf rejects any other hashAlgorithm with
// kCryptEUnknownAlgo before it asks OpenSSL.
const char* const kDigests[] = {"1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                "2.16.840.1.101.3.4.2.3"};

// Clears the OpenSSL error queue so that no stale entry outlives the failure, then throws; every
// internal step reports its errors this way.
[[noreturn]] void fail(std::uint32_t code)
{
    ERR_clear_error();
    throw Failure{code};
}

// The default code covers the OpenSSL allocation and encoding calls, which give no finer reason.
void check(bool ok, std::uint32_t code = kErrorNotEnoughMemory)
{
    if (!ok)
        fail(code);
}

// Each UTF-16 unit is copied as one byte, so any unit of 0x80 or above fails as an invalid URL, as
// does a URL that grows past about 64 KiB.
std::string narrowUrl(const char16_t* url)
{
    std::string out;
    for (const char16_t* p = url; *p != 0; ++p) {
        if (*p >= 0x80 || out.size() > 64 * 1024)
            fail(kErrorInternetInvalidUrl);
        out.push_back(static_cast<char>(*p));
    }
    return out;
}

const EVP_MD* digestOf(const char* oid)
{
    // The OID must match an entry of kDigests by string comparison and OpenSSL must also know a
    // digest for it; a null OID or either miss gives kCryptEUnknownAlgo.
    if (oid == nullptr || std::find_if(std::begin(kDigests), std::end(kDigests), [oid](const char* known) {
                              return std::string(known) == oid;
                          }) == std::end(kDigests))
        fail(kCryptEUnknownAlgo);
    ObjPtr object(OBJ_txt2obj(oid, 1));
    const EVP_MD* md = object ? EVP_get_digestbyobj(object.get()) : nullptr;
    if (md == nullptr)
        fail(kCryptEUnknownAlgo);
    return md;
}

// Returns the raw digest bytes (not hex) as a string of the digest's length, e.g. 32 bytes for a
// 32-byte digest; zero-sized data hashes the empty message.
std::string hashOf(const EVP_MD* md, const unsigned char* data, std::size_t size)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(ctx != nullptr && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
          EVP_DigestUpdate(ctx.get(), data, size) == 1 && EVP_DigestFinal_ex(ctx.get(), out, &length) == 1);
    return std::string(reinterpret_cast<const char*>(out), length);
}

// RFC 3161 2.4.1: version 1, the imprint (SHA-2 without algorithm parameters,
// RFC 5754 2; SHA-1 with NULL, RFC 3370 2.1), certReq TRUE.
std::string buildRequest(const EVP_MD* md, const std::string& hash)
{
    TsReqPtr request(TS_REQ_new());
    MsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorPtr algorithm(X509_ALGOR_new());
    check(request && imprint && algorithm);
    // A SHA-1 imprint carries an explicit NULL parameter and every other digest carries none, as
    // the rules above require.
    const bool sha1 = EVP_MD_get_type(md) == NID_sha1;
    check(X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), sha1 ? V_ASN1_NULL : V_ASN1_UNDEF,
                          nullptr) == 1);
    check(TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1);
    check(TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(hash.data())),
                                 static_cast<int>(hash.size())) == 1);
    check(TS_REQ_set_version(request.get(), 1) == 1);
    check(TS_REQ_set_msg_imprint(request.get(), imprint.get()) == 1);
    check(TS_REQ_set_cert_req(request.get(), 1) == 1);
    // Two-pass encoding: the first call measures the length, the second writes and advances p, and
    // a differing length fails.
    const int length = i2d_TS_REQ(request.get(), nullptr);
    check(length > 0);
    std::string der(static_cast<std::size_t>(length), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
    check(i2d_TS_REQ(request.get(), &p) == length);
    return der;
}

// Sends body as a timestamp-query POST and returns the body of a 200 answer, bounded by
// limits.maxResponse; every error, from the URL parse to the transfer, becomes a Failure.
std::string post(const std::string& url, const std::string& body, const TimeStampRetrievalLimits& limits,
                 const boundedhttp::Deadline& deadline)
{
    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        fail(kErrorInternetInvalidUrl);
    }
    const bool secure = uri.getScheme() == "https";
    if (!secure && uri.getScheme() != "http")
        fail(kErrorInternetUnrecognizedScheme);
    if (uri.getHost().empty())
        fail(kErrorInternetInvalidUrl);
    std::string path = uri.getPathAndQuery();
    if (path.empty() || path[0] == '?')
        path.insert(0, "/");
    // The host and port for the TLS diagnostic; getPort gives the scheme's default when the URL
    // has none, e.g. "host:443".
    const std::string server = uri.getHost() + ":" + std::to_string(uri.getPort());

    try {
        // User information in the URL is not sent: retrieval is without
        // authentication. One deadline bounds the whole exchange, the status
        // line and headers of every answer included.
        std::unique_ptr<boundedhttp::Channel> channel;
        if (secure)
            channel = detail::connectTls(uri.getHost(), uri.getPort(), deadline, timeStampRetrievalCaFile());
        else
            channel = std::make_unique<boundedhttp::PlainChannel>(uri.getHost(), uri.getPort(), deadline);
        boundedhttp::Bounds bounds;
        bounds.maxBody = limits.maxResponse;
        boundedhttp::Exchange exchange(*channel, bounds);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost(uri.getHost(), uri.getPort());
        request.setContentType("application/timestamp-query");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        exchange.sendRequest(request, body);
        Poco::Net::HTTPResponse response;
        exchange.receiveResponse(response);
        // Any status but 200 fails, redirects included; fail throws a Failure, which is no Poco
        // exception, so it passes the handlers below unchanged.
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
            fail(kErrorHttpInvalidServerResponse);
        return exchange.receiveBody(response);
    } catch (const Poco::TimeoutException&) {
        fail(kErrorInternetTimeout);
    } catch (const Poco::Net::SSLException& e) {
        fail(detail::tlsFailureCode(e, server));
    } catch (const Poco::Net::ConnectionRefusedException&) {
        fail(kErrorInternetCannotConnect);
    } catch (const Poco::Net::HostNotFoundException&) {
        fail(kErrorInternetCannotConnect);
    } catch (const Poco::Net::NoAddressFoundException&) {
        fail(kErrorInternetCannotConnect);
    } catch (const Poco::Net::NoMessageException&) {
        fail(kErrorInternetConnectionReset);
    } catch (const Poco::Net::MessageException&) {
        fail(kErrorHttpInvalidServerResponse);
    } catch (const Poco::DataException&) {
        fail(kErrorHttpInvalidServerResponse);
    } catch (const Poco::Exception&) {
        fail(kErrorInternetConnectionReset);
    }
}

// The header length and content length of the element at bytes (definite
// lengths only); fails when it runs past size.
std::size_t elementHeader(const unsigned char* bytes, std::size_t size, std::size_t& contentLength)
{
    std::size_t header = 0;
    // E.g. the bytes 30 82 01 00 give a header of 4 and a contentLength of 256.
    if (!detail::der::readHeader(bytes, size, header, contentLength))
        fail(kCryptEAsn1BadTag);
    return header;
}

// The token's bytes exactly as the server sent them: the element after the
// status in the TimeStampResp SEQUENCE (RFC 3161 2.4.2).
std::string rawToken(const std::string& response)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(response.data());
    std::size_t contentLength = 0;
    const std::size_t outer = elementHeader(bytes, response.size(), contentLength);
    std::size_t statusLength = 0;
    const std::size_t statusHeader = elementHeader(bytes + outer, response.size() - outer, statusLength);
    // E.g. for an answer of 30 82 05 00, then 30 03 02 01 00, then the token, outer is 4, the
    // status header 2 and the status length 3, so the token starts at byte 9.
    const std::size_t tokenStart = outer + statusHeader + statusLength;
    // The token must be one complete element that runs to the end of the answer; the raw bytes are
    // kept rather than a re-encoding, so the signed bytes stay exactly as they were sent.
    if (tokenStart >= response.size() ||
        !detail::der::isOneElement(bytes + tokenStart, response.size() - tokenStart))
        fail(kCryptEAsn1BadTag);
    return response.substr(tokenStart);
}

TsRespPtr parseAndCheck(const std::string& answer, const EVP_MD* md, const std::string& hash)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(answer.data());
    TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size())));
    // Trailing bytes after the TimeStampResp are refused too, since p must land exactly on the
    // end.
    if (!response || p != reinterpret_cast<const unsigned char*>(answer.data()) + answer.size())
        fail(kCryptEAsn1BadTag);
    const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get()));
    // A missing status reads as -1 and therefore fails.
    const long value = status == nullptr ? -1 : ASN1_INTEGER_get(status);
    // RFC 3161 2.4.2: only granted (0) and grantedWithMods (1) carry a token.
    if (value != 0 && value != 1)
        fail(kTrustETimeStamp);
    TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    if (TS_RESP_get_token(response.get()) == nullptr || info == nullptr)
        fail(kTrustETimeStamp);
    // The token must stamp this request's data (RFC 3161 2.4.2, messageImprint).
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    X509_ALGOR* algorithm = imprint == nullptr ? nullptr : TS_MSG_IMPRINT_get_algo(imprint);
    ASN1_OCTET_STRING* message = imprint == nullptr ? nullptr : TS_MSG_IMPRINT_get_msg(imprint);
    const ASN1_OBJECT* object = nullptr;
    if (algorithm != nullptr)
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    // The algorithm must be the requested digest and the message must equal hash exactly: the
    // length is compared first, then the bytes with memcmp.
    if (object == nullptr || OBJ_obj2nid(object) != EVP_MD_get_type(md) || message == nullptr ||
        static_cast<std::size_t>(ASN1_STRING_length(message)) != hash.size() ||
        std::memcmp(ASN1_STRING_get0_data(message), hash.data(), hash.size()) != 0)
        fail(kTrustETimeStamp);
    return response;
}

// The token's signature must verify with the signer's certificate that the
// token carries (RFC 5652 5.6). This is no trust decision (the chain is the
// verifier's business), but a token signed by a certificate it does not
// carry, or whose signature does not match it, is not taken.
void checkTokenSignature(const std::string& tokenDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenDer.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(tokenDer.size())));
    BioPtr out(BIO_new(BIO_s_null()));
    // CMS_NO_SIGNER_CERT_VERIFY checks the signature without building a chain, CMS_BINARY keeps
    // the content free of MIME line-ending conversion, and the content itself is discarded into
    // the null BIO.
    if (!cms || !out ||
        CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        fail(kTrustETimeStamp);
    // A successful verify can still leave entries in the queue; they are dropped so they cannot
    // show up in a later failure.
    ERR_clear_error();
}

// A context (new reference) of a certificate of the token.
PCCertContext contextOf(X509* certificate)
{
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates der; it is freed right after the context is built,
    // before any failure is checked.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        fail(kCryptEAsn1BadTag);
    PCCertContext context = createCertificateContext(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    // The last error is reported as it stands after the failed creation.
    if (context == nullptr)
        fail(getLastError());
    return context;
}

// Contexts of the certificates the token carries, in order.
std::vector<PCCertContext> tokenCertificates(PKCS7* token)
{
    std::vector<PCCertContext> contexts;
    // A token that is not SignedData yields a null stack, for which sk_X509_num gives -1, so the
    // list comes back empty.
    STACK_OF(X509)* certs = (token != nullptr && PKCS7_type_is_signed(token) && token->d.sign != nullptr)
                                ? token->d.sign->cert
                                : nullptr;
    try {
        for (int i = 0; i < sk_X509_num(certs); ++i)
            contexts.push_back(contextOf(sk_X509_value(certs, i)));
    } catch (...) {
        // All or nothing: the contexts already made are released before the failure travels on.
        for (PCCertContext c : contexts)
            freeCertificateContext(c);
        throw;
    }
    return contexts;
}

// The certificate that signed the token, among those it carries.
PCCertContext signerOf(PKCS7* token)
{
    STACK_OF(X509)* signers = PKCS7_get0_signers(token, nullptr, 0);
    // Exactly one signer is required, and none or several fail as kCryptENotFound; the stack does
    // not own its certificates, so freeing it leaves certificate valid while the token lives.
    if (signers == nullptr || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        fail(kCryptENotFound);
    }
    X509* certificate = sk_X509_value(signers, 0);
    sk_X509_free(signers);
    return contextOf(certificate);
}

}  // namespace

bool retrieveTimeStamp(const char16_t* url, std::uint32_t flags, std::uint32_t timeoutMilliseconds,
                       const char* hashAlgorithm, const void* requestParameters, const unsigned char* data,
                       std::uint32_t dataSize, PCTimestampContext* context, PCCertContext* signer,
                       HCertStore* store) noexcept
{
    // The outputs are nulled first, so a failure leaves none of them set.
    if (context != nullptr)
        *context = nullptr;
    if (signer != nullptr)
        *signer = nullptr;
    if (store != nullptr)
        *store = nullptr;
    try {
        // Only kTimestampNoAuthRetrieval may be set, requestParameters must be null, and null data
        // is allowed only with a size of 0.
        if (url == nullptr || context == nullptr || requestParameters != nullptr ||
            (flags & ~kTimestampNoAuthRetrieval) != 0 || (data == nullptr && dataSize != 0))
            fail(kErrorInvalidParameter);
        const TimeStampRetrievalLimits limits = timeStampRetrievalLimits();
        std::chrono::milliseconds allowed = limits.timeout;
        // A caller's non-zero timeout can only shorten the configured one: with 30 s configured,
        // 5000 gives 5 s and 60000 stays at 30 s, while 0 keeps the configured value.
        if (timeoutMilliseconds != 0)
            allowed = std::min(allowed, std::chrono::milliseconds(timeoutMilliseconds));
        const boundedhttp::Deadline deadline(allowed);

        const std::string address = narrowUrl(url);
        const EVP_MD* md = digestOf(hashAlgorithm);
        const std::string hash = hashOf(md, data, dataSize);
        const std::string answer = post(address, buildRequest(md, hash), limits, deadline);
        // token is owned by response and stays valid while response lives; rawToken relies on
        // parseAndCheck having accepted the whole answer.
        TsRespPtr response = parseAndCheck(answer, md, hash);
        PKCS7* token = TS_RESP_get_token(response.get());

        auto result = std::make_unique<TimestampContextImpl>();
        const std::string tokenBytes = rawToken(answer);
        // The signature is checked before any certificate context is made.
        checkTokenSignature(tokenBytes);
        result->bytes.assign(tokenBytes.begin(), tokenBytes.end());
        result->encoded = result->bytes.data();
        result->encodedSize = static_cast<std::uint32_t>(result->bytes.size());

        PCCertContext signerContext = signer != nullptr ? signerOf(token) : nullptr;
        std::unique_ptr<CertStore> certificates;
        if (store != nullptr) {
            try {
                certificates = std::make_unique<CertStore>();
                certificates->contexts = tokenCertificates(token);
            } catch (...) {
                // No holder owns the signer context, so it is released by hand; result is freed by
                // its unique_ptr on any throw.
                freeCertificateContext(signerContext);
                throw;
            }
        }
        // The outputs are assigned only after every step has succeeded, so the caller never
        // receives part of a result.
        ERR_clear_error();
        *context = result.release();
        if (signer != nullptr)
            *signer = signerContext;
        if (store != nullptr)
            *store = certificates.release();
        setLastError(kErrorSuccess);
        return true;
    } catch (const Failure& f) {
        ERR_clear_error();
        setLastError(f.code);
        return false;
    } catch (...) {
        ERR_clear_error();
        setLastError(kErrorNotEnoughMemory);
        return false;
    }
}

void freeTimestampContext(PCTimestampContext context) noexcept
{
    // Only contexts made by retrieveTimeStamp may be passed, since the cast assumes a
    // TimestampContextImpl; deleting null does nothing.
    delete static_cast<const TimestampContextImpl*>(context);
}

void setTimeStampRetrievalLimits(const TimeStampRetrievalLimits& limits)
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    // Applies to retrievals that start afterwards; a retrieval already running keeps the copy it
    // took.
    currentLimits = limits;
}

TimeStampRetrievalLimits timeStampRetrievalLimits()
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    return currentLimits;
}

void setTimeStampRetrievalCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    // Read when an HTTPS connection is set up, so it applies from the next connection on; empty
    // means the system's certificates.
    currentCaFile = path;
}

std::string timeStampRetrievalCaFile()
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    return currentCaFile;
}

}  // namespace win
