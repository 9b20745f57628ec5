/*
 * Runs a test time-stamp authority that answers RFC 3161 requests over HTTP, optionally over
 * HTTPS, and over a raw TCP framing on the loopback address. A Mode makes it answer correctly or
 * misbehave in a chosen way. Both transports funnel into respond(), which snapshots the settings
 * under mutex_, records the request, rewrites it as the mode demands and has OpenSSL build and
 * sign the response. Settings and recorded traffic live in fields guarded by mutex_, because HTTP
 * handlers, the accept thread and one worker thread per TCP connection all touch them. Free
 * helpers build module-style requests, extract tokens and TSTInfo, sign a TSTInfo directly and run
 * the openssl command-line verifier.
 */
#include "support/tsa/TestTsa.h"

#include "support/common/OwnNetwork.h"
#include "support/common/TempFolder.h"
#include "support/pdf/PdfFixtures.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testtsa {

// The default policy of every response and the policy moduleStyleRequest puts in its requests.
const char* const kRequestPolicy = "2.16.76.1.6.2";

namespace {

using testpki::FreeWith;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using TsReqPtr = std::unique_ptr<TS_REQ, FreeWith<TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, FreeWith<TS_RESP_free>>;
using TsCtxPtr = std::unique_ptr<TS_RESP_CTX, FreeWith<TS_RESP_CTX_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, FreeWith<TS_TST_INFO_free>>;
using ImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, FreeWith<TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, FreeWith<X509_ALGOR_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, FreeWith<ASN1_OBJECT_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, FreeWith<ASN1_INTEGER_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, FreeWith<PKCS7_free>>;
// CMS_get0_signers hands back a stack the caller frees while the certificates stay owned by the
// CMS, so only the stack is released here.
struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// Largest TCP frame accepted, 1048576 bytes; longer announced lengths close the connection
// unanswered.
const std::size_t kMaxFrame = 1024 * 1024;

// Appends every queued OpenSSL error to the message, emptying the queue, and throws with the
// "TestTsa: " prefix.
[[noreturn]] void fail(const std::string& what)
{
    std::string text = what;
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        text += std::string(": ") + buffer;
    }
    throw std::runtime_error("TestTsa: " + text);
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

template <class T, class Encoder>
std::string encode(T* object, Encoder encoder, const char* what)
{
    // The first call with a null output pointer only measures the encoding; the second writes into
    // the string.
    const int length = encoder(object, nullptr);
    check(length > 0, what);
    std::string out(static_cast<std::size_t>(length), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
    // i2d advances p, so the result is compared with the measured length to catch a short write.
    check(encoder(object, &p) == length, what);
    return out;
}

// Serial number callback: each response gets the next value of a process-wide counter starting at
// 5000, whichever TestTsa answers.
ASN1_INTEGER* nextSerial(TS_RESP_CTX*, void*)
{
    static std::atomic<long> next{5000};
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // Returns null when the integer cannot be made or set, which makes OpenSSL fail the response.
    if (serial != nullptr && ASN1_INTEGER_set(serial, next++) != 1) {
        ASN1_INTEGER_free(serial);
        return nullptr;
    }
    return serial;
}

// Returns an empty pointer for bytes that are not a TimeStampReq.
TsReqPtr parseRequest(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    TsReqPtr request(d2i_TS_REQ(nullptr, &p, static_cast<long>(der.size())));
    // Clearing the queue keeps a failed parse's errors out of the message of a later, unrelated
    // failure.
    ERR_clear_error();
    return request;
}

// Reads exactly size bytes, waiting while the server runs; false when the
// peer goes away first.
bool readExactly(int fd, std::string& out, std::size_t size, const std::atomic<bool>& stopping)
{
    char buffer[4096];
    while (out.size() < size) {
        if (stopping)
            return false;
        // The 50 ms poll timeout lets the loop notice stopping within about that time even when
        // the peer sends nothing.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // Reads no more than what is still missing, so bytes of a following message stay in the
        // socket.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), size - out.size()), 0);
        if (n <= 0)
            return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Returns false when the peer is gone or sending fails; MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE.
bool sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Big-endian: 257 becomes 00 00 01 01.
std::string lengthField(std::uint32_t length)
{
    std::string field(4, '\0');
    field[0] = static_cast<char>((length >> 24) & 0xFF);
    field[1] = static_cast<char>((length >> 16) & 0xFF);
    field[2] = static_cast<char>((length >> 8) & 0xFF);
    field[3] = static_cast<char>(length & 0xFF);
    return field;
}

// Canned bodies for the Html and Garbage modes, sent in place of a response.
const char* const kHtml = "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>";
const char* const kGarbage = "\x01\x02\x03garbage, not a time-stamp response\xff";

}  // namespace

// The route handler calls back into this object for every request to /tsa.
TestTsa::TestTsa(unsigned short httpPort) : http_(std::make_unique<HttpTestServer>(httpPort))
{
    HttpTestServer::Route route;
    route.handler = [this](const std::string& body) { return httpAnswer(body); };
    http_->setRoute("/tsa", route);
}

// The HTTP servers, whose routes call back into this object, are released before the TCP side is
// stopped.
TestTsa::~TestTsa()
{
    http_.reset();
    https_.reset();
    // Setting stopping_ ends tcpLoop and makes waiting workers give up within one poll interval.
    stopping_ = true;
    if (tcpThread_.joinable())
        tcpThread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    // Workers are swapped out under the lock but joined outside it, because each worker takes
    // mutex_ while serving; joining under the lock could wait forever.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
}

std::string TestTsa::httpUrl() const
{
    return http_->url("/tsa");
}

// A second call keeps the server already running, whatever identity or version it is given.
void TestTsa::startHttps(const testpki::Identity* server, int maxVersion)
{
    if (https_)
        return;
    // Without an identity, the localhost certificate issued by TestPki's root is served;
    // maxVersion goes to the TLS setup unchanged.
    const testpki::Identity& identity = server != nullptr ? *server : localhostCertificate();
    https_ = std::make_unique<HttpTestServer>(HttpTestServer::Tls{identity.cert.get(), identity.key.get(), maxVersion});
    HttpTestServer::Route route;
    route.handler = [this](const std::string& body) { return httpAnswer(body); };
    https_->setRoute("/tsa", route);
}

// Throws std::logic_error until startHttps() has run.
std::string TestTsa::httpsUrl(const std::string& host) const
{
    if (!https_)
        throw std::logic_error("TestTsa: startHttps() first");
    return https_->url("/tsa", host);
}

// Writes TestPki's root in PEM form for clients that need a CA file to trust the HTTPS server.
std::string TestTsa::trustFile(const TempFolder& folder)
{
    const std::string path = folder.file("trusted-root.pem");
    std::ofstream(path) << testpki::TestPki::instance().root.pem();
    return path;
}

// Made once per process: serverAuth usage and a localhost DNS name, issued directly by the root.
const testpki::Identity& TestTsa::localhostCertificate()
{
    static const testpki::Identity identity = [] {
        testpki::CertExtras extras;
        extras.extendedKeyUsage = {"serverAuth"};
        extras.subjectAltNames = {"DNS:localhost"};
        return testpki::TestPki::issue(testpki::leafSpec("CN=localhost,O=Pades Test,C=BR", {0x44, 0x01}),
                                       &testpki::TestPki::instance().root, extras);
    }();
    return identity;
}

// Returns true at once when already listening; on failure it returns false and leaves the reason
// in skipReason_.
bool TestTsa::startTcp()
{
    if (listenFd_ >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        skipReason_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR lets a fresh instance bind the port while connections of an earlier one are
    // still closing.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(kTcpPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
        skipReason_ = "the test time-stamp authority cannot listen on 127.0.0.1:318, the port of the TCP "
                      "transport: " +
                      HttpTestServer::bindFailure(kTcpPort, errno);
        if (!testnet::ownNetworkFailure().empty())
            skipReason_ += "; and " + testnet::ownNetworkFailure();
        ::close(fd);
        return false;
    }
    // listenFd_ is set before the thread starts, because tcpLoop polls it.
    listenFd_ = fd;
    tcpThread_ = std::thread([this] { tcpLoop(); });
    return true;
}

// Takes effect for the next request or connection; one already being served keeps the mode it
// read.
void TestTsa::setMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

// Used only in Mode::Rejection, where respond passes both values to testpki::tsRejected.
void TestTsa::setRejection(int status, std::vector<int> failBits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rejectionStatus_ = status;
    failBits_ = std::move(failBits);
}

// Null selects TestPki's TSA together with its intermediate certificate.
void TestTsa::setSigner(const testpki::Identity* signer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    signer_ = signer;
}

// The byte sent after the length in every TCP answer frame.
void TestTsa::setReplyFlag(unsigned char flag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replyFlag_ = flag;
}

// Each accessor returns a copy taken under the lock, so callers never see a vector being appended
// to.
std::vector<std::string> TestTsa::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> TestTsa::tcpBodies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tcpBodies_;
}

std::vector<std::string> TestTsa::tcpHeaders() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tcpHeaders_;
}

bool TestTsa::lastRequestSigned() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSigned_;
}

bool TestTsa::lastRequestSignatureValid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastValid_;
}

std::string TestTsa::lastRequestSigner() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSigner_;
}

std::string TestTsa::lastToken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastToken_;
}

// Settings are copied under the lock, and the response is built outside it, so a slow signature
// does not block other connections.
std::string TestTsa::respond(const std::string& requestDer)
{
    Mode mode;
    int rejectionStatus;
    std::vector<int> failBits;
    const testpki::Identity* signer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(requestDer);
        mode = mode_;
        rejectionStatus = rejectionStatus_;
        failBits = failBits_;
        signer = signer_;
    }
    // These two modes answer without parsing the request; the recorded request is kept, but
    // lastToken_ is left unchanged.
    if (mode == Mode::Rejection)
        return testpki::tsRejected(rejectionStatus, failBits);
    if (mode == Mode::GrantedWithoutToken)
        return testpki::tsWithoutToken(0);

    // Unparseable requests are rejected with status 2 and failure bit 5, and lastToken_ stays as
    // it was.
    TsReqPtr request = parseRequest(requestDer);
    if (!request)
        return testpki::tsRejected(2, {5});  // badDataFormat
    // Each case alters the request before the response is built, so the signed token carries the
    // altered value.
    switch (mode) {
    // XOR with 0x5A changes the first imprint byte, e.g. 0x00 becomes 0x5A, so the token's imprint
    // no longer matches the data.
    case Mode::WrongImprint: {
        ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request.get()));
        std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(hashed)),
                          static_cast<std::size_t>(ASN1_STRING_length(hashed)));
        if (!bytes.empty())
            bytes[0] = static_cast<char>(bytes[0] ^ 0x5A);
        check(ASN1_OCTET_STRING_set(hashed, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size())) == 1,
              "ASN1_OCTET_STRING_set");
        break;
    }
    // The nonce is one more than the one sent, or 1 when the request had none.
    case Mode::WrongNonce: {
        const ASN1_INTEGER* sent = TS_REQ_get_nonce(request.get());
        IntegerPtr other(ASN1_INTEGER_new());
        check(other && ASN1_INTEGER_set(other.get(), (sent ? ASN1_INTEGER_get(sent) : 0) + 1) == 1, "nonce");
        check(TS_REQ_set_nonce(request.get(), other.get()) == 1, "TS_REQ_set_nonce");
        break;
    }
    // The copy keeps the version, imprint, policy and certReq, but leaves out the nonce and any
    // extensions.
    case Mode::WithoutNonce: {
        // OpenSSL cannot take a nonce away: the request is made again without it.
        TsReqPtr copy(TS_REQ_new());
        check(copy != nullptr, "TS_REQ_new");
        check(TS_REQ_set_version(copy.get(), 1) == 1, "TS_REQ_set_version");
        check(TS_REQ_set_msg_imprint(copy.get(), TS_REQ_get_msg_imprint(request.get())) == 1,
              "TS_REQ_set_msg_imprint");
        if (const ASN1_OBJECT* policy = TS_REQ_get_policy_id(request.get()))
            check(TS_REQ_set_policy_id(copy.get(), policy) == 1, "TS_REQ_set_policy_id");
        check(TS_REQ_set_cert_req(copy.get(), TS_REQ_get_cert_req(request.get())) == 1, "TS_REQ_set_cert_req");
        request = std::move(copy);
        break;
    }
    // certReq false keeps the TSA's certificate out of the token.
    case Mode::WithoutCertificates:
        check(TS_REQ_set_cert_req(request.get(), 0) == 1, "TS_REQ_set_cert_req");
        break;
    default:
        break;
    }
    // The altered request is encoded again because TS_RESP_create_response reads DER from a BIO.
    const std::string changed = encode(request.get(), i2d_TS_REQ, "i2d_TS_REQ");

    const testpki::TestPki& pki = testpki::TestPki::instance();
    const testpki::Identity& identity = signer != nullptr ? *signer : pki.tsa;
    TsCtxPtr ctx(TS_RESP_CTX_new());
    check(ctx != nullptr, "TS_RESP_CTX_new");
    // The context accepts two policies, the module's as default and a second added one; requests
    // naming another policy get OpenSSL's own answer.
    ObjPtr policy(OBJ_txt2obj(kRequestPolicy, 1));
    ObjPtr otherPolicy(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
    check(policy && otherPolicy, "OBJ_txt2obj");
    check(TS_RESP_CTX_set_signer_cert(ctx.get(), identity.cert.get()) == 1, "TS_RESP_CTX_set_signer_cert");
    check(TS_RESP_CTX_set_signer_key(ctx.get(), identity.key.get()) == 1, "TS_RESP_CTX_set_signer_key");
    check(TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) == 1, "TS_RESP_CTX_set_def_policy");
    check(TS_RESP_CTX_add_policy(ctx.get(), otherPolicy.get()) == 1, "TS_RESP_CTX_add_policy");
    // Requests may hash with SHA-1, SHA-256, SHA-384 or SHA-512; the token itself is always signed
    // with SHA-256.
    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()})
        check(TS_RESP_CTX_add_md(ctx.get(), md) == 1, "TS_RESP_CTX_add_md");
    check(TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256()) == 1, "TS_RESP_CTX_set_signer_digest");
    // A chosen signer gets no extra certificates; TestPki's TSA also carries the intermediate.
    if (signer == nullptr) {
        // The chain up to the root, for verifiers that start from the root only.
        CertStackPtr chain(sk_X509_new_null());
        check(chain && sk_X509_push(chain.get(), pki.intermediate.cert.get()) > 0, "sk_X509_push");
        check(TS_RESP_CTX_set_certs(ctx.get(), chain.get()) == 1, "TS_RESP_CTX_set_certs");
    }
    TS_RESP_CTX_set_serial_cb(ctx.get(), nextSerial, nullptr);
    BioPtr in(BIO_new_mem_buf(changed.data(), static_cast<int>(changed.size())));
    check(in != nullptr, "BIO_new_mem_buf");
    TsRespPtr response(TS_RESP_create_response(ctx.get(), in.get()));
    check(response != nullptr, "TS_RESP_create_response");
    std::string der = encode(response.get(), i2d_TS_RESP, "i2d_TS_RESP");
    // Drops anything OpenSSL queued while answering, so it cannot show up in a later failure's
    // message.
    ERR_clear_error();
    // Applied after signing, so the response stays well-formed DER but the TSA's signature no
    // longer covers it; index 13 of "YYYYMMDDHHMMSSZ" is the seconds' last digit.
    if (mode == Mode::TamperedToken) {
        // The first GeneralizedTime of 15 characters is the TSTInfo's genTime
        // (the signing time is a UTCTime): its last digit of the seconds.
        const std::size_t at = der.find(std::string("\x18\x0F", 2));
        check(at != std::string::npos && at + 2 + 15 <= der.size(), "genTime");
        char& digit = der[at + 2 + 13];
        digit = digit == '0' ? '1' : '0';
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Empty when OpenSSL answered with a rejection and no token.
        lastToken_ = tokenOf(der);
    }
    return der;
}

// Turns the mode into an HTTP route: some modes replace the answer outright, others send the real
// response in a broken way.
HttpTestServer::Route TestTsa::httpAnswer(const std::string& body)
{
    Mode mode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode = mode_;
    }
    HttpTestServer::Route route;
    // These four return before respond(), so the request is not recorded in requests_.
    switch (mode) {
    case Mode::Garbage:
        route.body = kGarbage;
        return route;
    case Mode::Html:
        route.body = kHtml;
        return route;
    case Mode::Silence:
        route.mode = HttpTestServer::Mode::Silent;
        return route;
    case Mode::Endless:
        route.mode = HttpTestServer::Mode::Endless;
        return route;
    default:
        break;
    }
    route.body = respond(body);
    // Half the body is withheld: a 1000-byte response sends 500 bytes while the head still
    // promises 1000.
    if (mode == Mode::TruncatedFrame) {
        route.mode = HttpTestServer::Mode::CutShort;
        route.missingBytes = route.body.size() / 2;
        route.body.resize(route.body.size() - route.missingBytes);
    } else if (mode == Mode::OversizedLength) {
        // Announces 2^40 bytes while sending only the real body.
        route.announcedLength = 1ULL << 40;
    } else if (mode == Mode::Trickle) {
        route.mode = HttpTestServer::Mode::Trickle;
        route.trickleInterval = std::chrono::milliseconds(200);
    } else if (mode == Mode::ManyInterimAnswers) {
        route.interimAnswers = 20;
    } else {
        // Modes that break the response head, each trickled at 100 ms intervals by the server.
        const std::pair<Mode, HttpTestServer::Mode> heads[] = {
            {Mode::EndlessContinue, HttpTestServer::Mode::EndlessContinue},
            {Mode::TrickleStatusLine, HttpTestServer::Mode::TrickleStatusLine},
            {Mode::TrickleHeaders, HttpTestServer::Mode::TrickleHeaders},
            {Mode::OversizedHeaders, HttpTestServer::Mode::OversizedHeaders}};
        for (const auto& [ours, server] : heads) {
            if (mode == ours) {
                route.mode = server;
                route.trickleInterval = std::chrono::milliseconds(100);
            }
        }
    }
    return route;
}

// Runs on tcpThread_ and starts one worker per accepted connection until stopping_ is set.
void TestTsa::tcpLoop()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // A timeout or an interrupted poll simply loops, so stopping_ is checked at least every 50
        // ms.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++tcpConnections_;
        // The lock is held while the worker is added, so a worker's own locking in serveTcp waits
        // until the vector has been updated.
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, fd] {
            try {
                serveTcp(fd);
            } catch (const std::exception&) {
                // A failure of the responder closes the connection unanswered.
            }
            ::close(fd);
        });
    }
}

// Reads one request frame, possibly unwraps a signed CMS, answers through respond() and sends the
// frame the mode calls for.
void TestTsa::serveTcp(int fd)
{
    Mode mode;
    unsigned char flag;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode = mode_;
        flag = replyFlag_;
    }
    std::string header;
    // The five header bytes are four of length and one flag, and they are recorded even when the
    // length later proves unusable.
    if (!readExactly(fd, header, 5, stopping_))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tcpHeaders_.push_back(header);
    }
    const std::uint32_t length = (static_cast<std::uint32_t>(static_cast<unsigned char>(header[0])) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(header[1])) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(header[2])) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(header[3]));
    // The length counts the flag byte as well, so 257 means 256 body bytes; zero or more than
    // kMaxFrame closes without an answer.
    if (length == 0 || length > kMaxFrame)
        return;
    std::string body;
    if (!readExactly(fd, body, length - 1, stopping_))
        return;

    // RFC 3161 3.3 carries a bare TimeStampReq; the module wraps it in a CMS
    // signed by the user, which is unwrapped and checked here.
    std::string request = body;
    bool isSigned = false;
    bool valid = false;
    std::string signerDer;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
    // A body that parses as signed CMS is taken as a wrapped request; anything else is used as the
    // bare request.
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(body.size())));
    if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed) {
        isSigned = true;
        BioPtr out(BIO_new(BIO_s_mem()));
        check(out != nullptr, "BIO_new");
        // CMS_NO_SIGNER_CERT_VERIFY checks only the signature over the content, not the signer's
        // chain; on success the eContent becomes the request.
        valid = CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
        if (valid) {
            char* data = nullptr;
            const long size = BIO_get_mem_data(out.get(), &data);
            request.assign(data, static_cast<std::size_t>(size));
            // Only the first signer's certificate is recorded, as DER.
            CertStackPtr signers(CMS_get0_signers(cms.get()));
            if (signers && sk_X509_num(signers.get()) > 0)
                signerDer = testpki::der(sk_X509_value(signers.get(), 0));
        }
    }
    // A body that is not CMS leaves parse errors queued, and clearing them keeps those errors out
    // of later messages.
    ERR_clear_error();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tcpBodies_.push_back(body);
        lastSigned_ = isSigned;
        lastValid_ = valid;
        lastSigner_ = signerDer;
    }

    std::string answer;
    // A wrapped request whose signature fails is rejected as badRequest without being passed to
    // respond(), so requests_ does not list it.
    if (isSigned && !valid) {
        answer = testpki::tsRejected(2, {2});  // badRequest
    } else if (mode == Mode::Garbage) {
        answer = kGarbage;
    } else if (mode == Mode::Html) {
        answer = kHtml;
    } else {
        answer = respond(request);
    }

    // The frame length is the answer size plus one for the flag: a 300-byte answer is announced as
    // 301.
    std::string frame = lengthField(static_cast<std::uint32_t>(answer.size() + 1)) + std::string(1, static_cast<char>(flag));
    // Except Garbage and Html, every mode below still went through respond(), so the request is
    // recorded even when the answer is withheld or broken.
    switch (mode) {
    case Mode::TruncatedFrame:
        sendAll(fd, frame + answer.substr(0, answer.size() / 2));
        return;
    // Sends half of the length field and closes.
    case Mode::CloseAfterTwoBytes:
        sendAll(fd, frame.substr(0, 2));
        return;
    case Mode::OversizedLength:
        // Announces 0x7FFFFFFF bytes but sends only the flag and three more.
        sendAll(fd, lengthField(0x7FFFFFFF) + std::string(1, static_cast<char>(flag)) + "abc");
        return;
    case Mode::ZeroLength:
        sendAll(fd, lengthField(0));
        return;
    // A frame holding only the flag byte, with no response.
    case Mode::LengthOne:
        sendAll(fd, lengthField(1) + std::string(1, static_cast<char>(flag)));
        return;
    // Reads and discards whatever comes until the peer closes or the server stops, and never
    // answers.
    case Mode::Silence: {
        char buffer[256];
        while (!stopping_) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) <= 0)
                return;
        }
        return;
    }
    default:
        // Closing the write side after the full frame lets the peer see end of stream.
        sendAll(fd, frame + answer);
        ::shutdown(fd, SHUT_WR);
        return;
    }
}

// Builds a TimeStampReq over SHA-256(data) with version 1, the module's policy, the given nonce
// and certReq set.
std::string moduleStyleRequest(const std::string& data, long nonce)
{
    unsigned char hash[32];
    unsigned int hashLength = 0;
    check(EVP_Digest(data.data(), data.size(), hash, &hashLength, EVP_sha256(), nullptr) == 1, "EVP_Digest");
    TsReqPtr request(TS_REQ_new());
    ImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorPtr algorithm(X509_ALGOR_new());
    check(request && imprint && algorithm, "TS_REQ_new");
    // V_ASN1_UNDEF leaves the algorithm without a parameters field.
    check(X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr) == 1, "X509_ALGOR_set0");
    check(TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1, "TS_MSG_IMPRINT_set_algo");
    check(TS_MSG_IMPRINT_set_msg(imprint.get(), hash, static_cast<int>(hashLength)) == 1, "TS_MSG_IMPRINT_set_msg");
    check(TS_REQ_set_version(request.get(), 1) == 1, "TS_REQ_set_version");
    check(TS_REQ_set_msg_imprint(request.get(), imprint.get()) == 1, "TS_REQ_set_msg_imprint");
    ObjPtr policy(OBJ_txt2obj(kRequestPolicy, 1));
    check(policy && TS_REQ_set_policy_id(request.get(), policy.get()) == 1, "TS_REQ_set_policy_id");
    IntegerPtr value(ASN1_INTEGER_new());
    check(value && ASN1_INTEGER_set(value.get(), nonce) == 1, "ASN1_INTEGER_set");
    check(TS_REQ_set_nonce(request.get(), value.get()) == 1, "TS_REQ_set_nonce");
    check(TS_REQ_set_cert_req(request.get(), 1) == 1, "TS_REQ_set_cert_req");
    return encode(request.get(), i2d_TS_REQ, "i2d_TS_REQ");
}

// Returns empty when the bytes are no response or the response holds no token, for example a
// rejection.
std::string tokenOf(const std::string& responseDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(responseDer.data());
    TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(responseDer.size())));
    if (!response || TS_RESP_get_token(response.get()) == nullptr) {
        ERR_clear_error();
        return {};
    }
    return encode(TS_RESP_get_token(response.get()), i2d_PKCS7, "i2d_PKCS7");
}

// Throws when the bytes are not a PKCS#7 token or the token holds no TSTInfo.
std::string tstInfoOf(const std::string& tokenDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenDer.data());
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(tokenDer.size())));
    check(token != nullptr, "d2i_PKCS7");
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    check(info != nullptr, "PKCS7_to_TS_TST_INFO");
    return encode(info.get(), i2d_TS_TST_INFO, "i2d_TS_TST_INFO");
}

// Wraps the given TSTInfo bytes, unchanged, in a CMS SignedData signed by the chosen identity, so
// tests can make tokens that OpenSSL's responder would never produce.
std::string signTstInfo(const std::string& tstInfoDer, const testpki::Identity& signer)
{
    BioPtr in(BIO_new_mem_buf(tstInfoDer.data(), static_cast<int>(tstInfoDer.size())));
    check(in != nullptr, "BIO_new_mem_buf");
    // CMS_PARTIAL defers signing, so the eContentType can be set and the signer added before
    // CMS_final signs the content.
    const unsigned int flags = CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    check(cms != nullptr, "CMS_sign");
    check(CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) == 1, "CMS_set1_eContentType");
    check(CMS_add1_signer(cms.get(), signer.cert.get(), signer.key.get(), EVP_sha256(), flags) != nullptr,
          "CMS_add1_signer");
    // Without CMS_DETACHED, the TSTInfo is embedded as the eContent.
    check(CMS_final(cms.get(), in.get(), nullptr, flags) == 1, "CMS_final");
    return encode(cms.get(), i2d_CMS_ContentInfo, "i2d_CMS_ContentInfo");
}

// Checks a token with the openssl command-line tool against data, using TestPki's root as the CA
// file and its intermediate as untrusted.
TsVerification opensslTsVerify(const std::string& tokenDer, const std::string& data)
{
    const auto& pki = testpki::TestPki::instance();
    TempFolder folder("pades-ts-");
    testpdf::writeFile(folder.file("token.der"), tokenDer);
    testpdf::writeFile(folder.file("data.bin"), data);
    testpdf::writeFile(folder.file("root.pem"), pki.root.pem());
    testpdf::writeFile(folder.file("intermediate.pem"), pki.intermediate.pem());
    // Every path lies in a fresh temporary folder and is quoted for the shell.
    const std::string command = "openssl ts -verify -token_in -in '" + folder.file("token.der") + "' -data '" +
                                folder.file("data.bin") + "' -CAfile '" + folder.file("root.pem") +
                                "' -untrusted '" + folder.file("intermediate.pem") + "'";
    TsVerification result;
    // verified is true only when the command exits with status 0; its output is kept for messages.
    result.verified = testpdf::runCommand(command, &result.output) == 0;
    return result;
}

}  // namespace testtsa
