#include "workflow/SignatureIntegrity.h"

#include "workflow/OpenSslHandles.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <climits>

namespace hoststandin::pdf {
namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

} // namespace

Integrity integrityOf(const std::string& contents, const std::string& signedBytes)
{
    Integrity integrity;
    if (contents.empty() || contents.size() > static_cast<std::size_t>(LONG_MAX) ||
        signedBytes.size() > static_cast<std::size_t>(INT_MAX))
        return integrity;
    const auto* p = reinterpret_cast<const unsigned char*>(contents.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(contents.size())));
    // A signature over encapsulated content (a digest of the bytes, say) is
    // another kind of signature value.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
        ERR_clear_error();
        return integrity;
    }
    // Without every signer's certificate there is no key to check with.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) <= 0 ||
        CMS_set1_signers_certs(cms.get(), nullptr, 0) != sk_CMS_SignerInfo_num(signers)) {
        ERR_clear_error();
        return integrity;
    }
    BioPtr data(BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size())));
    const bool intact = data && CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                                           CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    ERR_clear_error();
    if (intact) {
        integrity.state = Integrity::State::Intact;
    } else {
        integrity.state = Integrity::State::Broken;
        integrity.problem = "the signature does not verify over the signed bytes with its signer certificate's key: "
                            "they were changed after signing, or the signature value is not the signer's";
    }
    return integrity;
}

} // namespace hoststandin::pdf
