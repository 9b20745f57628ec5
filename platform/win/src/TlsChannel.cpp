#include "TlsChannel.h"

#include "win/Diagnostics.h"
#include "win/LastError.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <ctime>

namespace win::detail {

namespace {

// Where the system keeps the certificates it trusts.
const char* const kSystemCertificates = "/etc/ssl/certs";

// The first certificate error of this thread's last handshake.
thread_local int tVerifyError = X509_V_OK;

int recordVerification(int ok, X509_STORE_CTX* store)
{
    if (ok == 0 && tVerifyError == X509_V_OK)
        tVerifyError = X509_STORE_CTX_get_error(store);
    return ok;
}

sigset_t sigpipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// TLS 1.2 or later; the server's chain verified up to a trusted certificate
// and its name checked against host by the TLS library during the handshake
// (RFC 6125: subjectAltName, no partial wildcards; an address against the
// certificate's IP addresses).
Poco::Net::Context::Ptr clientContext(const std::string& host, const std::string& trustedCertificates)
{
    Poco::Net::Context::Params params;
    params.caLocation = trustedCertificates.empty() ? kSystemCertificates : trustedCertificates;
    params.loadDefaultCAs = false;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = 9;
    params.cipherList = "DEFAULT:!aNULL:!eNULL";
    Poco::Net::Context::Ptr context;
    try {
        context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    } catch (const Poco::Net::SSLException&) {
        throw;
    } catch (const Poco::Exception& e) {
        // Certificates that cannot be read (a file that is not there): nothing
        // is trusted, and the secure channel cannot be had.
        throw Poco::Net::SSLContextException("certificados confiáveis ilegíveis em " + params.caLocation,
                                             e.displayText());
    }
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // The name is checked in the chain verification below, not afterwards
    // (the library's own later check lets "localhost" through unchecked).
    context->enableExtendedCertificateVerification(false);
    SSL_CTX* ssl = context->sslContext();
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, recordVerification);
    X509_VERIFY_PARAM* verification = SSL_CTX_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(verification, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    Poco::Net::IPAddress address;
    const bool named = Poco::Net::IPAddress::tryParse(host, address)
                           ? X509_VERIFY_PARAM_set1_ip_asc(verification, host.c_str()) == 1
                           : X509_VERIFY_PARAM_set1_host(verification, host.c_str(), host.size()) == 1;
    if (host.empty() || !named) {
        ERR_clear_error();
        throw Poco::Net::SSLContextException("nome de servidor inválido para TLS");
    }
    return context;
}

// A TCP connection to host:port within the deadline, with the TLS session
// laid over it; the handshake is left to the caller.
Poco::Net::SecureStreamSocket connectSecure(const std::string& host, Poco::UInt16 port,
                                            const boundedhttp::Deadline& deadline,
                                            const std::string& trustedCertificates)
{
    tVerifyError = X509_V_OK;
    const Poco::Net::Context::Ptr context = clientContext(host, trustedCertificates);
    // The name is looked up within the deadline too.
    const Poco::Net::SocketAddress address = boundedhttp::resolve(host, port, deadline);
    Poco::Net::StreamSocket tcp;
    tcp.connect(address, deadline.left());
    // Non-blocking underneath: the handshake and every transfer come back
    // whenever they would wait, and wait in awaitWant, bounded by the deadline,
    // never inside the TLS library.
    tcp.setBlocking(false);
    return Poco::Net::SecureStreamSocket::attach(tcp, host, context);
}

// Holds SIGPIPE back on the calling thread while it lives, and drops the ones
// that arrived: the TLS library writes to the socket with plain write(), and
// a server that went away must fail the call, not end the program.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t previous_;
    bool pendingBefore_ = false;
};

class TlsChannel : public boundedhttp::Channel {
public:
    TlsChannel(const std::string& host, Poco::UInt16 port, const boundedhttp::Deadline& deadline,
               const std::string& trustedCertificates);
    void send(const char* bytes, std::size_t size) override;
    std::size_t receive(char* buffer, std::size_t size) override;

private:
    // Waits for what a "want read" (-1) or "want write" (-2) answer asks for.
    void awaitWant(int want);

    SigpipeBlock sigpipe_;  // first: the socket's close may still write
    const boundedhttp::Deadline& deadline_;
    Poco::Net::SecureStreamSocket socket_;
};

SigpipeBlock::SigpipeBlock()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    const sigset_t pipe = sigpipeSet();
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
}

SigpipeBlock::~SigpipeBlock()
{
    if (!pendingBefore_) {
        const sigset_t pipe = sigpipeSet();
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

TlsChannel::TlsChannel(const std::string& host, Poco::UInt16 port, const boundedhttp::Deadline& deadline,
                       const std::string& trustedCertificates)
    : deadline_(deadline), socket_(connectSecure(host, port, deadline, trustedCertificates))
{
    for (;;) {
        const int done = socket_.completeHandshake();
        if (done == 1)
            break;
        if (done == 0)
            throw Poco::Net::SSLConnectionUnexpectedlyClosedException();
        awaitWant(done);
    }
    if (!socket_.havePeerCertificate())
        throw Poco::Net::CertificateValidationException("o servidor não apresentou certificado");
}

void TlsChannel::awaitWant(int want)
{
    boundedhttp::await(socket_, want == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE, deadline_);
}

void TlsChannel::send(const char* bytes, std::size_t size)
{
    while (size > 0) {
        // A write that has to wait is repeated with the same bytes, as the
        // TLS library requires.
        const int length = static_cast<int>(std::min<std::size_t>(size, 16 * 1024));
        const int sent = socket_.sendBytes(bytes, length);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        } else {
            awaitWant(sent);
        }
    }
}

std::size_t TlsChannel::receive(char* buffer, std::size_t size)
{
    const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        // Decrypted bytes may wait inside the TLS library: it is asked first,
        // and the socket is waited on only when it wants more.
        const int received = socket_.receiveBytes(buffer, length);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        awaitWant(received);
    }
}

}  // namespace

std::unique_ptr<boundedhttp::Channel> connectTls(const std::string& host, Poco::UInt16 port,
                                                 const boundedhttp::Deadline& deadline,
                                                 const std::string& trustedCertificates)
{
    return std::make_unique<TlsChannel>(host, port, deadline, trustedCertificates);
}

std::uint32_t tlsFailureCode(const Poco::Exception& failure, const std::string& server)
{
    const int verification = tVerifyError;
    std::uint32_t code = kErrorInternetSecurityChannelError;
    std::string why = failure.displayText();
    if (verification != X509_V_OK) {
        why = std::string("certificate refused: ") + X509_verify_cert_error_string(verification);
        switch (verification) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            code = kErrorInternetSecCertCnInvalid;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            code = kErrorInternetSecCertDateInvalid;
            break;
        default:
            code = kErrorInternetInvalidCa;
            break;
        }
    }
    ERR_clear_error();
    diagnostic("time-stamp server " + server + ": TLS: " + why);
    return code;
}

}  // namespace win::detail
