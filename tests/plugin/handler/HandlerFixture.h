// The host stand-in installed into the module's bridge, with the handler registered
// through DSHandler::Register and taken back at the end of each test.
#pragma once

#include "engine/DSEngineVerifier.h"
#include "plugin/DSEngine.h"
#include "plugin/DSHandler.h"
#include "support/host/HostFixture.h"
#include "win/CertificateSelector.h"

#include <memory>
#include <string>

class RegisteredHandler : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        ASSERT_TRUE(DSHandler::Register());
    }
    void TearDown() override
    {
        DSHandler::Unregister();
        validationMessage.clear();
        HostFixture::TearDown();
    }
    DSEngine& defaultEngine() { return *DSHandler::engineOf(nullptr); }
    std::string lastError(DSEngine& engine) { return host::textString(engine.lastErrorText()); }
};

// The same, with a user who cancels the certificate choice: a request that
// needs a signer fails once the dialogs before it are answered.
class HandlerWithoutSigner : public RegisteredHandler {
protected:
    void SetUp() override
    {
        RegisteredHandler::SetUp();
        win::setCertificateSelector(std::make_shared<win::CancelSelector>());
    }
    void TearDown() override
    {
        win::setCertificateSelector(nullptr);
        RegisteredHandler::TearDown();
    }
};
