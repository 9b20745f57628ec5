#include "win/CertContext.h"
#include "win/LastError.h"

#include "WinTestPki.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace wintest;

// Fixture that shares one certificate's DER across its tests. The key is held as a raw static
// pointer so that it lives until TearDownTestSuite frees it.
class CertContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() moves ownership to the static pointer. The Cert is dropped when this function
        // returns, once its DER has been copied into der_.
        key_ = makeKey(KeyKind::Ec).release();
        Cert cert = makeCert("CN=Context Test,O=Quorvel", 7, key_, nullptr, nullptr);
        der_ = der(cert.get());
    }
    static void TearDownTestSuite() { EVP_PKEY_free(key_); }

    static inline EVP_PKEY* key_ = nullptr;
    static inline std::vector<unsigned char> der_;
};

TEST_F(CertContextTest, HoldsACopyOfTheDerAndNoKey) {
    std::vector<unsigned char> bytes = der_;
    win::PCCertContext ctx = win::createCertificateContext(bytes.data(), bytes.size());
    ASSERT_NE(ctx, nullptr);
    bytes.assign(bytes.size(), 0);  // the context must not depend on the caller's buffer
    EXPECT_EQ(ctx->encodingType, win::kX509AsnEncoding | win::kPkcs7AsnEncoding);
    ASSERT_EQ(ctx->encodedSize, der_.size());
    EXPECT_EQ(std::vector<unsigned char>(ctx->encoded, ctx->encoded + ctx->encodedSize), der_);
    EXPECT_FALSE(win::certificateHasPrivateKey(ctx));
    EXPECT_TRUE(win::freeCertificateContext(ctx));
}

TEST_F(CertContextTest, DuplicateSharesTheContextUntilTheLastFree) {
    win::PCCertContext ctx = win::createCertificateContext(der_.data(), der_.size());
    ASSERT_NE(ctx, nullptr);
    win::PCCertContext dup = win::duplicateCertificateContext(ctx);
    // Duplicating gives back the same pointer rather than a copy, so each of the two frees below
    // drops one reference of a single shared object.
    EXPECT_EQ(dup, ctx);
    win::freeCertificateContext(ctx);
    // Still alive through the duplicate (the address sanitizer sees a read after free otherwise).
    EXPECT_EQ(std::vector<unsigned char>(dup->encoded, dup->encoded + dup->encodedSize), der_);
    win::freeCertificateContext(dup);
    // Null is accepted by both calls: duplicating it yields null, and freeing it reports success.
    EXPECT_EQ(win::duplicateCertificateContext(nullptr), nullptr);
    EXPECT_TRUE(win::freeCertificateContext(nullptr));
}

TEST_F(CertContextTest, RefusesBytesThatAreNotExactlyOneCertificate) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::uint32_t error;
    };
    std::vector<unsigned char> trailing = der_;
    trailing.push_back(0);
    const std::vector<unsigned char> truncated(der_.begin(), der_.end() - 1);
    // Empty input is a parameter error. Every other non-certificate input gets the ASN.1 bad-tag
    // error, and that includes a whole certificate followed by one extra byte.
    const Case cases[] = {
        {"Empty", {}, win::kErrorInvalidParameter},
        {"Garbage", {0x30, 0x03, 0x02, 0x01, 0x01}, win::kCryptEAsn1BadTag},
        {"Truncated", truncated, win::kCryptEAsn1BadTag},
        {"TrailingByte", trailing, win::kCryptEAsn1BadTag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error first means the value checked below was set by this call and not left
        // over from an earlier case.
        win::setLastError(0);
        EXPECT_EQ(win::createCertificateContext(c.bytes.data(), c.bytes.size()), nullptr);
        EXPECT_EQ(win::getLastError(), c.error);
    }
    // A null pointer with a non-zero size is refused as well; its last error is not checked.
    EXPECT_EQ(win::createCertificateContext(nullptr, 10), nullptr);
}

TEST(LastErrorTest, IsPerThreadAndHasSystemTexts) {
    win::setLastError(win::kNteNoKey);
    std::uint32_t seenInOtherThread = 1;
    // A new thread starts with its own last error, so the value set on this thread must read as 0
    // there. The initial 1 makes sure the read really happened.
    std::thread([&] { seenInOtherThread = win::getLastError(); }).join();
    EXPECT_EQ(seenInOtherThread, 0u);
    EXPECT_EQ(win::getLastError(), win::kNteNoKey);
    EXPECT_EQ(win::errorMessageText(win::kNteNoKey), "Key does not exist.\r\n");
    EXPECT_EQ(win::errorMessageText(0x12345678), "");
}

}  // namespace

namespace {

// Four threads each run 1000 duplicate and free pairs on one context. Each pair adds one reference
// and removes it, so the count must end where it started.
TEST(CertContextThreads, DuplicateAndFreeFromSeveralThreads) {
    auto key = wintest::makeKey(wintest::KeyKind::Ec);
    auto cert = wintest::makeCert("CN=Threads", 9, key.get(), nullptr, nullptr);
    const auto bytes = wintest::der(cert.get());
    win::PCCertContext ctx = win::createCertificateContext(bytes.data(), bytes.size());
    ASSERT_NE(ctx, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([ctx] {
            for (int i = 0; i < 1000; ++i) win::freeCertificateContext(win::duplicateCertificateContext(ctx));
        });
    }
    for (auto& t : threads) t.join();
    // Still exactly one reference: readable now, released by this free.
    EXPECT_EQ(ctx->encodedSize, bytes.size());
    win::freeCertificateContext(ctx);
}

}  // namespace
