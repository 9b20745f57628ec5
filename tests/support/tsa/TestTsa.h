#pragma once
// A test time-stamp authority on 127.0.0.1, answering RFC 3161 requests with
// OpenSSL's time-stamp responder, over HTTP (POST application/timestamp-query
// on an ephemeral port, path "/tsa") and over the TCP framing of RFC 3161
// section 3.3 on port 318 (4-byte big-endian length counting the flag, a flag
// byte, the body).
//
//   TestTsa tsa;                                   // HTTP is listening
//   tsa.startHttps();                              // HTTPS too, as "localhost"
//   win/Net code ... tsa.httpUrl() ...
//   if (!tsa.startTcp()) GTEST_SKIP() << tsa.tcpSkipReason();
//   ... "socket://127.0.0.1" ...
//   EXPECT_EQ(tsa.requests().size(), 1u);
//
// The responder signs with TestPki's "tsa" identity by default (setSigner
// changes it), puts that certificate and the intermediate CA into the token
// when certReq is set, accepts the request policy 2.16.76.1.6.2 (also the
// default policy) and 1.3.6.1.4.1.99999.1, and SHA-1/SHA-256/384/512 imprints.
//
// Over TCP the body must be a CMS SignedData encapsulating the TimeStampReq,
// as the module sends it: the server unwraps it, checks its signature with the
// certificate it carries, and records the outcome and the signer; a CMS that
// does not verify is answered with a rejection (badRequest). A body that is a
// bare TimeStampReq is answered too (recorded as unsigned).
//
// Tests that call startTcp() must be in suites whose name contains "Port318":
// ctest runs those in a network namespace of their own (see
// support/common/OwnNetwork.h), where the port is free, and never two at once
// (RESOURCE_LOCK "tsa_port_318", for where no namespace can be made: see
// cmake/Areas.cmake). Where neither a namespace nor the shared port can be
// had, startTcp() answers false and tcpSkipReason() says why (GTEST_SKIP).
//
// Misbehaving modes (setMode), over both transports unless noted:
//   Rejection            status 2 and the fail-info bits of setRejection
//   GrantedWithoutToken  status 0 without a token
//   WrongImprint         a token over other data (imprint changed)
//   WrongNonce           the token's nonce differs from the request's
//   WithoutNonce         the token carries no nonce
//   WithoutCertificates  the token carries no certificate (signer unknown)
//   TamperedToken        the token's genTime changed after signing (its
//                        signature no longer verifies)
//   Garbage              bytes that are not ASN.1
//   Html                 an HTML page
//   TruncatedFrame       TCP: frame cut in the middle of the body, then close;
//                        HTTP: body shorter than its Content-Length
//   CloseAfterTwoBytes   TCP: two bytes of the length, then close
//   OversizedLength      TCP: a length field of 0x7FFFFFFF and a few bytes;
//                        HTTP: Content-Length far above any client's bound
//   ZeroLength           TCP: a length field of 0
//   LengthOne            TCP: a length field of 1 (flag only, no body)
//   Silence              accepts and never answers (until the client goes
//                        away or the server stops)
//   Endless              HTTP: a body without end
//   Trickle              HTTP: the response one byte every 200 ms
//   EndlessContinue      HTTP: "100 Continue" every 100 ms, never the answer
//   TrickleStatusLine    HTTP: the status line one byte every 100 ms
//   TrickleHeaders       HTTP: the header lines one byte every 100 ms
//   OversizedHeaders     HTTP: 80 KiB of header lines before the answer's
//   ManyInterimAnswers   HTTP: 20 "100 Continue" answers before the answer
// setReplyFlag sets the flag byte of TCP replies (0 by default).
#include "support/common/TempFolder.h"
#include "support/http/HttpTestServer.h"
#include "support/pki/TestPki.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testtsa {

// The request policy the module asks for.
extern const char* const kRequestPolicy;

enum class Mode {
    Normal,
    Rejection,
    GrantedWithoutToken,
    WrongImprint,
    WrongNonce,
    WithoutNonce,
    WithoutCertificates,
    TamperedToken,
    Garbage,
    Html,
    TruncatedFrame,
    CloseAfterTwoBytes,
    OversizedLength,
    ZeroLength,
    LengthOne,
    Silence,
    Endless,
    Trickle,
    EndlessContinue,
    TrickleStatusLine,
    TrickleHeaders,
    OversizedHeaders,
    ManyInterimAnswers,
};

class TestTsa {
public:
    // HTTP on that port of 127.0.0.1, an ephemeral one for 0.
    explicit TestTsa(unsigned short httpPort = 0);
    ~TestTsa();
    TestTsa(const TestTsa&) = delete;
    TestTsa& operator=(const TestTsa&) = delete;

    // "http://127.0.0.1:<port>/tsa"
    std::string httpUrl() const;
    HttpTestServer& http() { return *http_; }

    // Serves "/tsa" over HTTPS as well, on another ephemeral port of
    // 127.0.0.1, with the certificate of server (by default
    // localhostCertificate()), speaking at most maxVersion (0: any). A second
    // call does nothing.
    void startHttps(const testpki::Identity* server = nullptr, int maxVersion = 0);
    // "https://<host>:<port>/tsa" of the HTTPS server.
    std::string httpsUrl(const std::string& host = "localhost") const;
    // A TLS server certificate for the name "localhost" only (serverAuth),
    // issued by TestPki's root.
    static const testpki::Identity& localhostCertificate();
    // Writes TestPki's root, which issued localhostCertificate(), as a PEM
    // file into folder and answers its path: the trust of an HTTPS client.
    static std::string trustFile(const TempFolder& folder);

    // Listens on 127.0.0.1:318; false when the port cannot be bound, and
    // tcpSkipReason says why: taken by another program (named where it can be
    // seen), or privileged. A second call does nothing.
    bool startTcp();
    std::string tcpSkipReason() const { return skipReason_; }
    static constexpr unsigned short kTcpPort = 318;

    void setMode(Mode mode);
    // Status and fail-info bits (bit 0 = first bit) of Mode::Rejection.
    void setRejection(int status, std::vector<int> failBits);
    // The identity that signs tokens; it must carry the critical extended key
    // usage timeStamping (OpenSSL's responder insists). Null: TestPki's tsa.
    void setSigner(const testpki::Identity* signer);
    void setReplyFlag(unsigned char flag);

    // The TimeStampReq DER of every request answered, oldest first (unwrapped
    // from the CMS over TCP).
    std::vector<std::string> requests() const;
    // Over TCP: the frame bodies as received, and for the last one whether its
    // CMS signature verified and the DER of its signer's certificate.
    std::vector<std::string> tcpBodies() const;
    // The five header bytes (length and flag) of each TCP request as received.
    std::vector<std::string> tcpHeaders() const;
    bool lastRequestSigned() const;
    bool lastRequestSignatureValid() const;
    std::string lastRequestSigner() const;
    // The token DER of the last granted answer (empty when none).
    std::string lastToken() const;
    std::size_t tcpConnections() const { return tcpConnections_; }

    // The TimeStampResp DER that the responder makes for a TimeStampReq in the
    // current mode (the token-changing modes applied; transport modes ignored).
    std::string respond(const std::string& requestDer);

private:
    HttpTestServer::Route httpAnswer(const std::string& body);
    void tcpLoop();
    void serveTcp(int fd);

    mutable std::mutex mutex_;
    Mode mode_ = Mode::Normal;
    int rejectionStatus_ = 2;
    std::vector<int> failBits_{2};
    const testpki::Identity* signer_ = nullptr;
    unsigned char replyFlag_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::string> tcpBodies_;
    std::vector<std::string> tcpHeaders_;
    bool lastSigned_ = false;
    bool lastValid_ = false;
    std::string lastSigner_;
    std::string lastToken_;

    int listenFd_ = -1;
    std::string skipReason_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> tcpConnections_{0};
    std::thread tcpThread_;
    std::vector<std::thread> workers_;
    // Last members: their handlers reach the others, so they stop first.
    std::unique_ptr<HttpTestServer> https_;
    std::unique_ptr<HttpTestServer> http_;
};

// A TimeStampReq as the module builds it: SHA-256 imprint over data, the
// request policy 2.16.76.1.6.2, the nonce, certReq TRUE.
std::string moduleStyleRequest(const std::string& data, long nonce);

// The token (DER ContentInfo) of a TimeStampResp; empty when it has none.
std::string tokenOf(const std::string& responseDer);

// A token over tstInfoDer (the DER TSTInfo, e.g. taken from a real token and
// changed) signed by signer as CMS SignedData with eContentType id-ct-TSTInfo,
// the signer's certificate embedded: for tokens that a responder will not
// make (a certificate without timeStamping, an expired authority).
std::string signTstInfo(const std::string& tstInfoDer, const testpki::Identity& signer);
// The DER TSTInfo inside a token.
std::string tstInfoOf(const std::string& tokenDer);

struct TsVerification {
    bool verified = false;
    std::string output;  // what openssl printed
};
// Runs `openssl ts -verify` of the token over data, trusting TestPki's root
// with its intermediate CA as untrusted certificate.
TsVerification opensslTsVerify(const std::string& tokenDer, const std::string& data);

}  // namespace testtsa
