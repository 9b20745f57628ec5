/*
 * Implements the digest objects over OpenSSL EVP. Each EvpDigest owns one EVP_MD_CTX: the
 * constructor initialises it for its algorithm, update feeds it, and final finishes it, with
 * digest() wrapping final. The subclasses only choose the EVP_MD and its output length, and final
 * checks that length against what OpenSSL wrote.
 */
#include "Digest.h"

#include "OpenSslError.h"

#include <openssl/evp.h>

namespace digest {

DigestObject::DigestObject(unsigned int length) : digestLength(length) {}

// Allocates digestLength bytes for final to fill, then copies them into the BinaryData.
BinaryData DigestObject::digest()
{
    std::vector<unsigned char> out(digestLength);
    final(out.data());
    return BinaryData(out.data(), out.size());
}

void EvpDigest::CtxFree::operator()(EVP_MD_CTX* c) const noexcept
{
    EVP_MD_CTX_free(c);
}

EvpDigest::EvpDigest(const EVP_MD* md, unsigned int length) : DigestObject(length), ctx(EVP_MD_CTX_new())
{
    if (!ctx)
        throwOpenSslError("EVP_MD_CTX_new");
    if (md == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throwOpenSslError("EVP_DigestInit_ex");
}

void EvpDigest::update(const std::vector<unsigned char>& data)
{
    if (data.empty())
        return;
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1)
        throwOpenSslError("EVP_DigestUpdate");
}

void EvpDigest::final(unsigned char* out)
{
    unsigned int written = 0;
    // A written length other than digestLength counts as a failure, so digest() never returns a
    // partly filled buffer.
    if (EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || written != digestLength)
        throwOpenSslError("EVP_DigestFinal_ex");
}

SHA1::SHA1() : EvpDigest(EVP_sha1(), 20) {}
SHA256::SHA256() : EvpDigest(EVP_sha256(), 32) {}
SHA512::SHA512() : EvpDigest(EVP_sha512(), 64) {}

// An unknown code gives an empty pointer instead of a throw, so callers check the result before
// use.
std::shared_ptr<DigestObject> create(int code)
{
    switch (code) {
    case SHA1_ALGORITHM: return std::make_shared<SHA1>();
    case SHA256_ALGORITHM: return std::make_shared<SHA256>();
    case SHA512_ALGORITHM: return std::make_shared<SHA512>();
    default: return {};
    }
}

}  // namespace digest
