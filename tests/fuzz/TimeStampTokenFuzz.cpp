// A time-stamp token (the ContentInfo an authority answers) through the checks
// the TCP transport runs on it against the request that was sent: decoding,
// message imprint, nonce, the authority's extended key usage and expiry by the
// host's dates.
#include "FuzzInput.h"
#include "Asn1Holders.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/TimeStampRequest.h"
#include "support/host/HostFixture.h"
#include "support/pki/TestPki.h"
#include "timestamp/TimeStampTokenHandler.h"

#include <cstdint>
#include <exception>
#include <string>

namespace {

struct Checks {
    HostEnvironment environment;
    asn1::TimeStampRequest request{BinaryData(testpki::tsRequest("signature value"))};
};

Checks& checks()
{
    static Checks* instance = new Checks();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)checks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string token(reinterpret_cast<const char*>(data), size);
    try {
        Seq<ContentInfo_t> decoded = Seq<ContentInfo_t>::decodeDer(&asn_DEF_ContentInfo, token);
        (void)TimeStampTokenHandler::checkTimeStampToken(checks().request, std::move(decoded),
                                                         asn1::CmsContentInfo(BinaryData(token)));
    } catch (const std::exception&) {
        // Tokens of the wrong shape are refused with an exception.
    }
    return 0;
}
