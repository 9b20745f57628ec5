// Helpers shared by the value-class tests: the test PKI, byte conversions and
// edits of a CMS through the generated structures (to make CMS shapes that
// OpenSSL would not produce).
#pragma once

#include "support/pki/TestPki.h"

#include "Asn1Holders.h"
#include "BinaryData.h"

#include <ContentInfo.h>
#include <SignedData.h>
#include <der_encoder.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace modeltest {

inline const testpki::TestPki& pki() { return testpki::TestPki::instance(); }

inline BinaryData bytes(const std::string& s) { return BinaryData(s); }

inline int appendTo(const void* buffer, size_t size, void* key)
{
    static_cast<std::string*>(key)->append(static_cast<const char*>(buffer), size);
    return 0;
}

template <class T>
std::string encodeStruct(asn_TYPE_descriptor_t* td, T* value)
{
    std::string out;
    if (der_encode(td, value, appendTo, &out).encoded < 0)
        throw std::runtime_error("encode failed");
    return out;
}

// Empties a decoded SET OF / SEQUENCE OF, releasing its elements.
template <class List>
void clearList(asn_TYPE_descriptor_t* elementType, List& list)
{
    for (int i = 0; i < list.count; ++i)
        ASN_STRUCT_FREE(*elementType, list.array[i]);
    list.count = 0;
}

// Decodes the SignedData inside a CMS, lets edit change it, and returns the
// CMS re-encoded around the edited SignedData.
inline std::string editSignedData(const std::string& cmsDer, const std::function<void(SignedData_t&)>& edit)
{
    asn_codec_ctx_t context = berDecodeContext();
    ContentInfo_t* ci = nullptr;
    if (ber_decode(&context, &asn_DEF_ContentInfo, reinterpret_cast<void**>(&ci), cmsDer.data(), cmsDer.size()).code != RC_OK)
        throw std::runtime_error("not a ContentInfo");
    SignedData_t* sd = nullptr;
    if (ber_decode(&context, &asn_DEF_SignedData, reinterpret_cast<void**>(&sd), ci->content.buf,
                   static_cast<size_t>(ci->content.size)).code != RC_OK)
        throw std::runtime_error("not a SignedData");
    edit(*sd);
    const std::string inner = encodeStruct(&asn_DEF_SignedData, sd);
    OCTET_STRING_fromBuf(reinterpret_cast<OCTET_STRING_t*>(&ci->content), inner.data(), static_cast<int>(inner.size()));
    const std::string out = encodeStruct(&asn_DEF_ContentInfo, ci);
    ASN_STRUCT_FREE(asn_DEF_SignedData, sd);
    ASN_STRUCT_FREE(asn_DEF_ContentInfo, ci);
    return out;
}

}  // namespace modeltest
