// Policy artefacts from a repository or a security store: the policy list,
// a signature policy and its mandated PDF entries, decoded and re-encoded.
#include "Asn1Holders.h"
#include "FuzzInput.h"

#include <LPA.h>
#include <MandatedPdfSigDicEntries.h>
#include <SignaturePolicy.h>

#include <exception>
#include <string>

namespace {

template <class T>
void roundTrip(asn_TYPE_descriptor_t* descriptor, const std::string& input)
{
    Seq<T> decoded = Seq<T>::decodeDer(descriptor, input);
    if (decoded.empty())
        return;
    Seq<T> copy(decoded);
    (void)copy.encodeDer();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::scratchDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        roundTrip<LPA_t>(&asn_DEF_LPA, input);
        roundTrip<SignaturePolicy_t>(&asn_DEF_SignaturePolicy, input);
        roundTrip<MandatedPdfSigDicEntries_t>(&asn_DEF_MandatedPdfSigDicEntries, input);
    } catch (const std::exception&) {
        // Refusing hostile input with an exception is the expected outcome.
    }
    return 0;
}
