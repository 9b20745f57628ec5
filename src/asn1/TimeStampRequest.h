// The RFC 3161 TimeStampReq the module sends: version 1, a SHA-256 message
// imprint (algorithm parameters absent), the request policy 2.16.76.1.6.2, a
// fixed nonce and certReq TRUE, no extensions. It also keeps what the checks
// of the answer compare against: the hash sent, its algorithm and the nonce.
// Only allocation failures raise (std::runtime_error).
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"

#include <TimeStampReq.h>

#include <string>

namespace asn1 {

class TimeStampRequest {
public:
    // The nonce of every request; the authority echoes it in its token.
    static constexpr long kNonce = 0x2B1C3D4E;

    explicit TimeStampRequest(const BinaryData& data);

    const Seq<TimeStampReq_t>& getRequest() const { return request; }
    // The DER of the request.
    std::string getEncoded() const { return request.encodeDer(); }
    // "2.16.840.1.101.3.4.2.1"
    std::string getHashAlgorithm() const { return hashAlgorithm; }
    long getNonce() const { return nonce; }
    // The 32 digest bytes of messageImprint.hashedMessage.
    std::string getHashedMessage() const { return hashedMessage; }

private:
    Seq<TimeStampReq_t> request;
    std::string hashedMessage;
    std::string hashAlgorithm;
    long nonce;
};

}  // namespace asn1
