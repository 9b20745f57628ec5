/*
 * Decodes a time-stamp response and turns its status into either the token's DER or a
 * FailTSPException. The constructor loads the catalogue texts for the six statuses and the named
 * failure bits. It then deep-copies the decoded response and keeps a pointer to the token inside
 * that copy. getTimeStampToken logs and raises on a refusal or a missing token.
 */
#include "asn1/TimeStampResponse.h"

#include "asn1/Asn1Codec.h"
#include "Logger.h"
#include "Messages.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

FailTSPException::FailTSPException(std::string detail)
    : Exception(getMessage("pades.tsp.fail_info.general") + detail)
{
}

namespace asn1 {
namespace {

const char* const kStatusNames[] = {"granted",   "grantedWithMods",   "rejection",
                                    "waiting",   "revocationWarning", "revocationNotification"};

}  // namespace

TimeStampResponse::TimeStampResponse(const BinaryData& der)
    : TimeStampResponse(Seq<TimeStampResp_t>::decodeDer(&asn_DEF_TimeStampResp, der.toString()))
{
}

TimeStampResponse::TimeStampResponse(const Seq<TimeStampResp_t>& source)
{
    for (int i = 0; i < 6; ++i)
        statusTexts[i] = getMessage(std::string("pades.tsp.pki_status.") + kStatusNames[i]);
    // Keys are PKIFailureInfo bit numbers; a set bit without an entry has no text and makes
    // getFailInfoMsg raise.
    const std::pair<int, const char*> failKeys[] = {
        {0, "pades.tsp.fail_info.bad_alg"},
        {2, "pades.tsp.fail_info.bad_request"},
        {5, "pades.tsp.fail_info.bad_data_format"},
        {14, "pades.tsp.fail_info.time_not_available"},
        {15, "pades.tsp.fail_info.unaccepted_policy"},
        {16, "pades.tsp.fail_info.unaccepted_extension"},
        {17, "pades.tsp.fail_info.add_info_not_available"},
        {25, "pades.tsp.fail_info.system_failure"},
    };
    for (const auto& entry : failKeys)
        failTexts[entry.first] = getMessage(entry.second);

    if (source.empty())
        throw std::runtime_error("Cannot swap null pointers!");
    response = Seq<TimeStampResp_t>(source);
    if (response.empty())
        throw std::runtime_error("Cannot swap null pointers!");
    // A status that does not fit a long leaves status at -1, which isStatusOk rejects and
    // getStatusMsg reports as out of range.
    long value = -1;
    if (asn_INTEGER2long(&response->status.status, &value) == 0)
        status = value;
    // token points into response and is never freed on its own; it is null when the authority sent
    // no token.
    token = response->timeStampToken;
}

TimeStampResponse::TimeStampResponse(const TimeStampResponse& other)
    : response(other.response), status(other.status), statusTexts(other.statusTexts), failTexts(other.failTexts)
{
    // The token is re-pointed into this object's own copy of the response, so it does not depend
    // on the source's lifetime.
    token = response.empty() ? nullptr : response->timeStampToken;
}

TimeStampResponse& TimeStampResponse::operator=(const TimeStampResponse& other)
{
    if (this != &other) {
        TimeStampResponse copy(other);
        std::swap(response, copy.response);
        status = copy.status;
        // The token is recomputed after the swap, because the old pointer belonged to the response
        // now held by copy and released with it.
        token = response.empty() ? nullptr : response->timeStampToken;
        statusTexts.swap(copy.statusTexts);
        failTexts.swap(copy.failTexts);
    }
    return *this;
}

bool TimeStampResponse::isStatusOk() const { return status == 0 || status == 1; }

std::string TimeStampResponse::getStatusMsg() const
{
    // The status comes from the authority: a value beyond an int must not be
    // narrowed onto one of the six statuses.
    if (status < 0 || status > static_cast<long>(std::size(kStatusNames)) - 1)
        throw std::out_of_range("PKIStatus " + std::to_string(status) + " has no text");
    return statusTexts.at(static_cast<int>(status));
}

std::string TimeStampResponse::getFailInfoMsg() const
{
    if (isStatusOk())
        return {};
    const PKIFailureInfo_t* info = response->status.failInfo;
    if (info == nullptr || info->buf == nullptr || info->size <= 0)
        return {};
    // bits_unused outside 0 to 7 is read as 0. Example: one content octet 0x20 with 5 unused bits
    // gives bitCount 3. Bit 2 (mask 0x20) is set, so the bad_request text is returned.
    const std::size_t unused = (info->bits_unused >= 0 && info->bits_unused < 8) ? info->bits_unused : 0;
    const std::size_t bitCount = static_cast<std::size_t>(info->size) * 8 - unused;
    // Bit 0 is the most significant bit of the first content octet (X.690
    // 8.6.2); of several bits set, the lowest-numbered one is reported.
    for (std::size_t bit = 0; bit < bitCount; ++bit) {
        if (info->buf[bit / 8] & (0x80u >> (bit % 8))) {
            // The bit number is capped before narrowing to int; any capped value has no entry and
            // raises.
            const auto text = failTexts.find(static_cast<int>(std::min<std::size_t>(bit, 1u << 30)));
            if (text == failTexts.end())
                throw std::out_of_range("no text for failure bit " + std::to_string(bit));
            return text->second;
        }
    }
    return {};
}

void TimeStampResponse::fail(const std::string& detail) const
{
    throw FailTSPException(detail);
}

BinaryData TimeStampResponse::getTimeStampToken() const
{
    if (!isStatusOk()) {
        // getStatusMsg raises for statuses outside 0 to 5, so kStatusNames[status] below stays in
        // range.
        const std::string statusText = getStatusMsg();
        const std::string failText = getFailInfoMsg();
        LOG_ERROR("Não foi possível receber o TimeStampToken: " + ("(" + statusText + ") ") + failText);
        // rejection (2) has its own text. Because fail never returns, the generic status text is
        // used only for 3 to 5.
        if (status == 2)
            fail(getMessage("pades.tsp.refused_by_server"));
        fail(getMessage(std::string("pades.tsp.pki_status.") + kStatusNames[status]));
    }
    // A granted response whose token is absent or does not encode gives an empty string here.
    const std::string der = token == nullptr ? std::string() : asn1codec::encode(&asn_DEF_ContentInfo, token);
    if (der.empty()) {
        // Granted without a usable token: a failure, not an empty token.
        const std::string statusText = getStatusMsg();
        LOG_ERROR("Não foi possível receber o TimeStampToken: " + ("(" + statusText + ") "));
        fail(statusText);
    }
    LOG_INFO("TimeStampToken recebido com sucesso!");
    return BinaryData(der);
}

}  // namespace asn1
