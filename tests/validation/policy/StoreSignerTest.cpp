// The test support that puts the test PKI into the Windows stand-in's stores.
#include "win/CertStore.h"

#include "support/common/TempAppData.h"
#include "support/pki/TestPki.h"
#include "support/policy/StoreSigner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the encoded bytes of every certificate in the named system store, in enumeration order.
// Each context is passed back to get the next one until nullptr is returned, and then the store is
// closed.
std::vector<std::string> storeContents(const char* name)
{
    std::vector<std::string> certificates;
    win::HCertStore store = win::openSystemStore(name);
    for (win::PCCertContext context = win::enumCertificatesInStore(store, nullptr); context != nullptr;
         context = win::enumCertificatesInStore(store, context))
        certificates.emplace_back(reinterpret_cast<const char*>(context->encoded), context->encodedSize);
    win::closeStore(store);
    return certificates;
}

TEST(TestPkiStores, SignerRootAndIntermediateLandInTheirStores)
{
    TempAppData appData;
    const auto& pki = testpki::TestPki::instance();
    const asn1::X509Certificate signer = testpolicy::installStoreSigner(pki.signer);
    EXPECT_EQ(signer.getEncoded(), pki.signer.der());
    // Unlike a certificate built from DER alone, the returned certificate carries a store context.
    EXPECT_NE(signer.getCertContext(), nullptr);
    testpolicy::installTestPkiStores();
    // These compare whole lists, so each store must hold exactly that one certificate; a duplicate
    // or a misplaced certificate fails.
    EXPECT_EQ(storeContents("MY"), std::vector<std::string>{pki.signer.der()});
    EXPECT_EQ(storeContents("ROOT"), std::vector<std::string>{pki.root.der()});
    EXPECT_EQ(storeContents("CA"), std::vector<std::string>{pki.intermediate.der()});
}

}  // namespace
