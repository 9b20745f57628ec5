#pragma once
// HTTPS for the time-stamp retrieval: a TLS connection (TLS 1.2 or later,
// through POCO's NetSSL) whose server certificate must chain to a trusted
// certificate and name the host that was asked for. The trusted certificates
// are the system's (/etc/ssl/certs), or those of a PEM file that a test sets;
// nothing turns the checks off. Like the plain channel, every wait of the
// name lookup, of the handshake, of the sends and of the receives ends at the
// exchange's deadline.
//
// NetSSL's headers bring POCO's Crypto headers, which still use OpenSSL calls
// that this project does not compile elsewhere: they stay inside
// TlsChannel.cpp.

#include <boundedhttp/BoundedHttp.h>

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace win::detail {

// Connects to host:port and completes the handshake within the deadline.
// trustedCertificates: a PEM file, or the system's folder when empty.
// Raises Poco::Net::SSLException (and its subclasses) for a handshake or a
// certificate that fails, POCO's network exceptions otherwise.
std::unique_ptr<boundedhttp::Channel> connectTls(const std::string& host, Poco::UInt16 port,
                                                 const boundedhttp::Deadline& deadline,
                                                 const std::string& trustedCertificates);

// The retrieval's error code for a TLS failure raised on this thread, after
// a diagnostic line that says why (host and port, never a password): the
// certificate's host name (12038), its validity dates (12037), an untrusted
// or otherwise refused certificate (12045), any other failure of the secure
// channel (12157).
std::uint32_t tlsFailureCode(const Poco::Exception& failure, const std::string& server);

}  // namespace win::detail
