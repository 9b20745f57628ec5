// Time-stamp responses from an authority: status, texts and the token.
#include "FuzzInput.h"
#include "asn1/CmsContentInfo.h"
#include "asn1/TimeStampResponse.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        asn1::TimeStampResponse response(fuzz::bytes(data, size));
        (void)response.getStatusMsg();
        (void)response.getFailInfoMsg();
        if (response.isStatusOk()) {
            asn1::CmsContentInfo token(response.getTimeStampToken());
            (void)token.getContentType();
        }
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
