// A signing certificate in the Windows stand-in's personal store, for tests of
// code that signs through CryptSigner: the identity's certificate and key are
// written as a PKCS #12 file without password into "$APPDATA/certstore/MY" and
// the certificate is read back from the store, so that it carries a store
// context with the way to its private key.
//
//   TempAppData appData;
//   const asn1::X509Certificate signer = testpolicy::installStoreSigner(testpki::TestPki::instance().signer);
//
//   testpolicy::installTestPkiStores();     // root in ROOT, intermediate in CA
//
// "APPDATA" must point at the folder to use (TempAppData, HostFixture) for as
// long as the certificate signs. Raises std::runtime_error when a step fails.
#pragma once

#include "asn1/X509Certificate.h"
#include "support/pki/TestPki.h"

#include <string>

namespace testpolicy {

asn1::X509Certificate installStoreSigner(const testpki::Identity& identity,
                                         const std::string& fileName = "signer.p12");

// Puts the test PKI's root into the stand-in's "ROOT" store (the trust anchors
// of verification) and its intermediate CA into "CA", under "$APPDATA/certstore".
void installTestPkiStores();

// Removes the platform's message-signing hook (win::setSignMessageHook) when
// it goes, however the test that installed one ends.
struct SignHookGuard {
    SignHookGuard() = default;
    SignHookGuard(const SignHookGuard&) = delete;
    SignHookGuard& operator=(const SignHookGuard&) = delete;
    ~SignHookGuard();
};

}  // namespace testpolicy
