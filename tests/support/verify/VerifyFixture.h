// A test of the verification road: the host stand-in at the real time (the
// test PKI's certificates are checked against the library's clock), and a
// VerifyScenario in the test's data folder.
//
//   class MyTest : public VerifyFixture {};
//   TEST_F(MyTest, X) { scenario->sign(PolicyKind::AdRb, "bytes"); }
#pragma once

#include "support/host/HostFixture.h"
#include "support/verify/VerifyScenario.h"

#include <memory>

// The host stand-in at the real time, for tests that bring their own services.
class RealTimeHostFixture : public HostFixture {
protected:
    HostEnvironment::Options hostOptions() const override
    {
        HostEnvironment::Options options;
        options.systemClock = true;
        return options;
    }
};

class VerifyFixture : public RealTimeHostFixture {
protected:
    void SetUp() override
    {
        RealTimeHostFixture::SetUp();
        scenario = std::make_unique<testverify::VerifyScenario>(env().appData().string());
    }

    void TearDown() override
    {
        scenario.reset();
        HostFixture::TearDown();
    }

    std::unique_ptr<testverify::VerifyScenario> scenario;
};
