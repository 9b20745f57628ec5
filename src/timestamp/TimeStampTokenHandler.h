// RFC 3161 time-stamp tokens for the signature engine. For a signature, the
// signature value of the first SignerInfo is stamped and the token is added to
// the CMS as the unsigned attribute id-aa-timeStampToken (RFC 3161 appendix
// A); for a document time-stamp the raw token over the given bytes is
// returned. Two transports: the TCP transport of TSPSocket (a "socket://"
// address), whose request is a CMS signed by the user and whose tokens are
// checked against the request; and HTTP through the Windows stand-in's
// retrieval, which checks status and imprint itself. Static functions only.
//
// Throws TimeStampDidiviException ("tst.failed") for a token that fails the
// checks or cannot be obtained over HTTP; the transport's exceptions
// (HostNotFoundException, TimeStampException, FailTSPException, POCO's) pass
// through; a CMS or token of the wrong shape raises the holders'
// std::runtime_error.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "PadesException.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/TimeStampRequest.h"

#include <ContentInfo.h>
#include <TSTInfo.h>

#include <string>

class SignatureHandler;

// A time-stamp token that could not be obtained or was not accepted.
class TimeStampDidiviException : public Exception {
public:
    explicit TimeStampDidiviException(std::string message);
    TimeStampDidiviException(const TimeStampDidiviException& other) = default;
};

class TimeStampTokenHandler {
public:
    TimeStampTokenHandler() = delete;

    // The signature CMS (DER ContentInfo) with a token over the signature value
    // of its first SignerInfo as that SignerInfo's only unsigned attribute. tsa
    // is the host (without "socket://") when useSocket, else the HTTP URL.
    static BinaryData buildTimeStampSignature(const BinaryData& cms, SignatureHandler* signer, bool useSocket,
                                              const std::string& tsa);
    // A token over data from the host over TCP, with a request signed by signer,
    // checked like a signature time-stamp.
    static BinaryData docTimeStampSocket(SignatureHandler* signer, const BinaryData& data, const std::string& host);
    // A token over data from the HTTP service at url. A failed retrieval raises
    // TimeStampDidiviException: an empty token is never handed back.
    static BinaryData httpGetTimeStamp(const BinaryData& data, const std::string& url);

    // The checks of a token obtained over TCP against the request that was sent
    // (true = accepted): imprint, nonce, the authority certificate's extended
    // key usage and its expiry, then the token's own signature, in that order;
    // the first failure ends them with its ERROR line. An empty holder answers
    // false.
    static bool checkTimeStampToken(const asn1::TimeStampRequest& request, Seq<ContentInfo_t> contentInfo,
                                    asn1::CmsContentInfo token);
    static bool checkTimeStampTokenDidivi(const asn1::TimeStampRequest& request, Seq<TSTInfo_t> tstInfo,
                                          const asn1::CmsContentInfo& token);
    static bool verifyTimeHashTimeStampTokenAndTsq(const asn1::TimeStampRequest& request, Seq<TSTInfo_t> tstInfo);
    static bool verifyNonce(const asn1::TimeStampRequest& request, Seq<TSTInfo_t> tstInfo);
    static bool checkCertificateIdKptimeStamping(const asn1::CmsContentInfo& token);
    static bool checkValidityCertificate(const asn1::CmsContentInfo& token);
    // The token's CMS signature verifies with the signer's certificate that
    // the token carries: the token is whole as its authority signed it. Whether
    // that certificate is trusted is left to the verification of the signature.
    static bool verifyTokenSignature(const asn1::CmsContentInfo& token);

private:
    // The token from the TCP transport, after the checks.
    static BinaryData checkedSocketToken(SignatureHandler* signer, const asn1::TimeStampRequest& request,
                                         const std::string& host);
};
