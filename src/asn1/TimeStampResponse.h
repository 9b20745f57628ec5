// The RFC 3161 TimeStampResp a time-stamp authority returns: whether the
// request was granted, the token as DER, and a refusal turned into
// FailTSPException with the catalogue's Portuguese texts for the status and
// the failure information.
//
// The constructor raises std::runtime_error "Cannot swap null pointers!" for
// bytes that are not a TimeStampResp and MessageNotFoundException if a
// catalogue key is missing; getTimeStampToken raises FailTSPException.
#pragma once

#include "Asn1Holders.h"
#include "BinaryData.h"
#include "PadesException.h"

#include <ContentInfo.h>
#include <TimeStampResp.h>

#include <map>
#include <string>

// A time-stamp that could not be obtained: the catalogue text of
// "pades.tsp.fail_info.general" followed directly by the detail.
class FailTSPException : public Exception {
public:
    explicit FailTSPException(std::string detail);
};

namespace asn1 {

class TimeStampResponse {
public:
    explicit TimeStampResponse(const BinaryData& der);
    explicit TimeStampResponse(const Seq<TimeStampResp_t>& response);
    // Copies hold their own decoded response (and token inside it).
    TimeStampResponse(const TimeStampResponse& other);
    TimeStampResponse& operator=(const TimeStampResponse& other);

    // True for granted (0) and grantedWithMods (1).
    bool isStatusOk() const;
    long getStatus() const { return status; }
    // The catalogue text of the status; std::out_of_range outside 0 to 5.
    std::string getStatusMsg() const;
    // The text of the lowest-numbered failure bit set, read only within the
    // bit string's bytes; empty when granted or when no bit is set.
    // std::out_of_range for a set bit that RFC 3161 does not name.
    std::string getFailInfoMsg() const;
    // The token's DER. A refusal, a granted response without a token (which
    // RFC 3161 2.4.2 forbids) or a token that does not encode is logged as an
    // ERROR and raises FailTSPException.
    BinaryData getTimeStampToken() const;

private:
    [[noreturn]] void fail(const std::string& detail) const;

    Seq<TimeStampResp_t> response;
    long status = -1;
    const ContentInfo_t* token = nullptr;  // inside response
    std::map<int, std::string> statusTexts;
    std::map<int, std::string> failTexts;
};

}  // namespace asn1
