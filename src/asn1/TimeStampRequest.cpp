/*
 * Builds a TimeStampReq for a block of data: the fixed fields first, then the SHA-256 of the data
 * as the message imprint. It then records the hash, the algorithm text and the nonce for later
 * comparison with the authority's token.
 */
#include "asn1/TimeStampRequest.h"

#include "asn1/Asn1Codec.h"
#include "Digest.h"
#include "Oid.h"

#include <stdexcept>
#include <vector>

namespace asn1 {

namespace {
const char* const kRequestPolicy = "2.16.76.1.6.2";
}

TimeStampRequest::TimeStampRequest(const BinaryData& data) : request(&asn_DEF_TimeStampReq), nonce(kNonce)
{
    if (asn_long2INTEGER(&request->version, 1) != 0)
        throw std::runtime_error("Allocation for Seq failed!");
    if (!copyOidArcs(&request->messageImprint.hashAlgorithm.algorithm, asn1codec::oidValue(OID_SHA256)))
        throw std::runtime_error("Cannot dereference null pointer");

    request->certReq = asn1codec::allocate<BOOLEAN_t>();
    *request->certReq = 1;

    request->nonce = asn1codec::allocate<INTEGER_t>();
    if (asn_long2INTEGER(request->nonce, kNonce) != 0)
        throw std::runtime_error("Allocation for Seq failed!");

    // The request policy goes through Oid parsing, so text that did not parse has no arcs and
    // raises.
    const Oid policy(kRequestPolicy);
    request->reqPolicy = asn1codec::allocate<TSAPolicyId_t>();
    if (!copyOidArcs(request->reqPolicy, asn1codec::oidValue(policy)))
        throw std::runtime_error("Cannot dereference null pointer");

    auto sha256 = digest::create(digest::SHA256_ALGORITHM);
    const std::string bytes = data.toString();
    sha256->update(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    hashedMessage = sha256->digest().toString();
    asn1codec::setBytes(request->messageImprint.hashedMessage, hashedMessage);

    hashAlgorithm = OID_SHA256.str();
    // The nonce is read back from the encoded INTEGER; if that read fails, the member keeps kNonce
    // from the initializer.
    long echoed = 0;
    if (asn_INTEGER2long(request->nonce, &echoed) == 0)
        nonce = echoed;
}

}  // namespace asn1
