// Ownership rules of the module's bridge: what it releases and what it hands over.
#include "support/host/HostFixture.h"

#include <ostream>
#include <string>

namespace {

class HostBridge : public HostFixture {
protected:
    hoststandin::HostStandIn::HandleCounts counts() { return host().handleCounts(); }
};

// The exact counts of 1 rely on the fixture starting with no live handles; after the scope closes
// the sum must be 0, so each wrapper releases its handle when destroyed.
TEST_F(HostBridge, OwningHandlesReleaseWhatTheyHold) {
    {
        host::UniqueText text(host::newText("t"));
        host::UniqueCabinet cabinet(host::newCabinet());
        host::UniqueDate date(host::newDate());
        host::UniqueSpan span(host::newSpan());
        host::UniqueStream stream(host::openMemoryStream("s", 1));
        host::UniqueMemory memory(host::allocHostMemory(8));
        const auto c = counts();
        EXPECT_EQ(c.texts, 1u);
        EXPECT_EQ(c.cabinets, 1u);
        EXPECT_EQ(c.dates, 1u);
        EXPECT_EQ(c.spans, 1u);
        EXPECT_EQ(c.streams, 1u);
        EXPECT_EQ(c.memory, 1u);
    }
    const auto c = counts();
    EXPECT_EQ(c.texts + c.cabinets + c.dates + c.spans + c.streams + c.memory, 0u);
}

// name labels the generated test; validCabinet chooses between a real owner cabinet and a null
// one.
struct HandOver {
    const char* name;
    bool validCabinet;
};

void PrintTo(const HandOver& c, std::ostream* os)
{
    *os << c.name;
}

class BridgeHandOver : public HostBridge, public ::testing::WithParamInterface<HandOver> {};

TEST_P(BridgeHandOver, TextsSubCabinetsAndBytesNeverLeak) {
    // With a null owner every put must fail, yet the text and sub-cabinet handed to it must still
    // be released.
    host::UniqueCabinet owner(GetParam().validCabinet ? host::newCabinet() : nullptr);
    // Taken after the owner exists (1 or 0); cabinets must still equal it afterwards, so a
    // sub-cabinet put into the owner is not counted as a handle of its own and one that is refused
    // is released.
    const std::size_t ownCabinets = counts().cabinets;
    const bool ok = GetParam().validCabinet;
    EXPECT_EQ(host::cabinetPutText(owner.get(), "text", host::newText("x")), ok);
    EXPECT_EQ(host::cabinetPutCabinet(owner.get(), "sub", host::newCabinet()), ok);
    const unsigned char der[] = {0x30, 0x00};
    EXPECT_EQ(host::cabinetPutBytes(owner.get(), "0", der, sizeof der), ok);
    // Whether or not the put succeeded, nothing is left for the caller to release.
    const auto c = counts();
    EXPECT_EQ(c.texts, 0u);
    EXPECT_EQ(c.cabinets, ownCabinets);
    EXPECT_EQ(c.memory, 0u);
}

// The test names come from the parameter's name, for example Cases/BridgeHandOver.IntoNoCabinet.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeHandOver,
                         ::testing::Values(HandOver{"IntoACabinet", true}, HandOver{"IntoNoCabinet", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A text read through the table is a new handle the caller owns; changing it to "w" leaves the
// cabinet's "v", and an absent key answers null.
TEST_F(HostBridge, TextsFromCabinetsAndFilesAreCopies) {
    host::UniqueCabinet cab(host::newCabinet());
    host::cabinetPutString(cab.get(), "k", "v");
    const auto* t = static_cast<const HostASExtraTable*>(host::installedTable(HOST_TABLE_ASEXTRA));
    host::UniqueText copy(t->cabinetGetText(cab.get(), "k"));
    EXPECT_EQ(host::textString(copy.get()), "v");
    host::setText(copy.get(), "w");
    EXPECT_EQ(host::cabinetGetString(cab.get(), "k"), "v");
    EXPECT_EQ(t->cabinetGetText(cab.get(), "absent"), nullptr);
}

TEST_F(HostBridge, StandInReleasesEverythingWhenItEnds) {
    // Handles left open by a caller are released with the stand-in (AddressSanitizer's
    // leak check sees none at exit).
    host::newText("left open");
    host::newCabinet();
    host::allocHostMemory(32);
    host::newDate();
    const auto c = counts();
    EXPECT_EQ(c.texts, 1u);
    EXPECT_EQ(c.memory, 1u);
}

}  // namespace
