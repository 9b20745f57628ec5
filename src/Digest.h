// SHA-1, SHA-256 and SHA-512 digest objects behind one small interface, made by
// digest::create from an algorithm code. Each object computes one digest: feed
// it with update, then take the value with digest (or final); make a new object
// for the next value. Computed through OpenSSL's EVP interface; each object owns
// its context. Library failures throw std::runtime_error.
#pragma once

#include "BinaryData.h"

#include <memory>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace digest {

// Codes accepted by create.
enum Algorithm { SHA1_ALGORITHM = 1, SHA256_ALGORITHM = 2, SHA512_ALGORITHM = 3 };

class DigestObject {
public:
    explicit DigestObject(unsigned int digestLength);
    virtual ~DigestObject() = default;
    DigestObject(const DigestObject&) = delete;
    DigestObject& operator=(const DigestObject&) = delete;

    // Feeds the bytes; an empty vector feeds nothing.
    virtual void update(const std::vector<unsigned char>& data) = 0;
    // Writes digestLength bytes to out and finishes the computation.
    virtual void final(unsigned char* out) = 0;

    // The digest as digestLength bytes (calls final).
    BinaryData digest();

    const unsigned int digestLength;
};

// The EVP-backed implementation shared by the three algorithms.
class EvpDigest : public DigestObject {
public:
    void update(const std::vector<unsigned char>& data) override;
    void final(unsigned char* out) override;

protected:
    EvpDigest(const EVP_MD* md, unsigned int digestLength);

private:
    struct CtxFree {
        void operator()(EVP_MD_CTX* ctx) const noexcept;
    };
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
};

class SHA1 : public EvpDigest {
public:
    SHA1();
};

class SHA256 : public EvpDigest {
public:
    SHA256();
};

class SHA512 : public EvpDigest {
public:
    SHA512();
};

// A new object for code (1 SHA-1, 2 SHA-256, 3 SHA-512); empty for any other code.
std::shared_ptr<DigestObject> create(int code);

}  // namespace digest
