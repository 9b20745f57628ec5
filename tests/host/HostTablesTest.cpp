// Table lookup, versions, atoms, configuration values and callback handles.
#include "support/host/HostFixture.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using hoststandin::HostStandIn;

class HostTables : public HostFixture {};

// found says whether the table is offered at exactly this version.
struct Lookup {
    const char* name;
    const char* table;
    std::uint32_t version;
    bool found;
};

void PrintTo(const Lookup& c, std::ostream* os)
{
    *os << c.name;
}

class TableLookup : public HostFixture, public ::testing::WithParamInterface<Lookup> {};

TEST_P(TableLookup, SucceedsOnlyAtAnOfferedVersion) {
    const Lookup& c = GetParam();
    const void* table = host::lookupTable(host::atom(c.table), c.version);
    EXPECT_EQ(table != nullptr, c.found);
    if (c.found) { EXPECT_EQ(table, host().table(c.table, c.version)); }
}

// Lookups match versions exactly. Core answers at 0x20000 and 0x50000 but not at 0x50001. Cos
// answers only at 0x60000, neither below nor above it. Forms answers at 0x10002 but not at
// 0x10001. An unknown name and the empty name both fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableLookup,
    ::testing::Values(Lookup{"CoreAtSetUp", "Core", 0x20000, true}, Lookup{"CoreAtImport", "Core", 0x50000, true},
                      Lookup{"CoreOther", "Core", 0x50001, false}, Lookup{"Cos", "Cos", 0x60000, true},
                      Lookup{"CosLower", "Cos", 0x50000, false}, Lookup{"CosHigher", "Cos", 0x60001, false},
                      Lookup{"AcroSupportProbe", "AcroSupport", 0x60000, true},
                      Lookup{"AcroSupport", "AcroSupport", 0x80000, true},
                      Lookup{"PDSysFont", "PDSysFont", 0x40000, true}, Lookup{"Win", "Win", 0x50000, true},
                      Lookup{"PubSec", "PubSecHFT", 1, true}, Lookup{"DigSig", "DigSigHFT", 1, true},
                      Lookup{"Forms", "Forms", 0x10002, true}, Lookup{"FormsOther", "Forms", 0x10001, false},
                      Lookup{"Unknown", "NoSuchTable", 0x60000, false}, Lookup{"EmptyName", "", 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

// AcroSupport answers lookups at 0x60000 and 0x80000, and the query returns the higher one. An
// unknown name and the null atom both answer HOST_NO_VERSION.
TEST_F(HostTables, VersionQueryAnswersTheHighestOfferedOrNone) {
    EXPECT_EQ(host::tableVersion(host::atom("AcroSupport")), 0x80000u);
    EXPECT_EQ(host::tableVersion(host::atom("Core")), 0x50000u);
    EXPECT_EQ(host::tableVersion(host::atom("NoSuchTable")), HOST_NO_VERSION);
    EXPECT_EQ(host::tableVersion(HOST_NULL_ATOM), HOST_NO_VERSION);
}

TEST_F(HostTables, OfferedVersionsAreConfigurable) {
    host().withdrawTable("Forms", 0x10002);
    EXPECT_EQ(host::lookupTable(host::atom("Forms"), 0x10002), nullptr);
    EXPECT_EQ(host::tableVersion(host::atom("Forms")), HOST_NO_VERSION);

    host().offerTable("Forms", 0x20000);
    EXPECT_NE(host::lookupTable(host::atom("Forms"), 0x20000), nullptr);
    EXPECT_EQ(host::tableVersion(host::atom("Forms")), 0x20000u);

    host().withdrawTable("AcroSupport");
    EXPECT_TRUE(host().offeredVersions("AcroSupport").empty());
    EXPECT_EQ(host::tableVersion(host::atom("AcroSupport")), HOST_NO_VERSION);
    EXPECT_THROW(host().offerTable("NoSuchTable", 1), std::invalid_argument);
}

// Each installed table must carry the module's own version for its name. An unknown name or a null
// table makes installation fail and leaves nothing installed.
TEST_F(HostTables, EveryTableIsInstalledAtTheModulesVersion) {
    for (const std::string& name : HostStandIn::tableNames()) {
        EXPECT_NE(host::installedTable(name), nullptr) << name;
        EXPECT_EQ(host::installedVersion(name), HostEnvironment::moduleVersion(name)) << name;
    }
    EXPECT_FALSE(host::installTable("NoSuchTable", 1, host().core()));
    EXPECT_FALSE(host::installTable("Cos", 0x60000, nullptr));
    EXPECT_EQ(host::installedTable("NoSuchTable"), nullptr);
}

TEST_F(HostTables, AtomsInternNamesBothWays) {
    // Atoms compare the exact bytes of the name, so trailing spaces give a different atom. The
    // same name always gives back the same atom, and atomName returns the spaces intact. The null
    // atom's name is empty, and a null string gives the null atom.
    const HostAtom a = host::atom("DAVA_PAdES   ");
    EXPECT_NE(a, HOST_NULL_ATOM);
    EXPECT_EQ(host::atom("DAVA_PAdES   "), a);
    EXPECT_NE(host::atom("DAVA_PAdES"), a);
    EXPECT_EQ(host::atomName(a), "DAVA_PAdES   ");
    EXPECT_EQ(host::atomName(HOST_NULL_ATOM), "");
    EXPECT_EQ(host().core()->atomFromString(nullptr), HOST_NULL_ATOM);
}

TEST_F(HostTables, ConfigurationValueOfProduct) {
    // configuration returns the latest value set for a key, and an empty string for a key that was
    // never set.
    EXPECT_EQ(host::configuration("Product"), "Quorvel");
    host().setConfiguration("Product", "Quorvel Reader");
    EXPECT_EQ(host::configuration("Product"), "Quorvel Reader");
    EXPECT_EQ(host::configuration("NoSuchKey"), "");
}

// Has an empty body; only its address is compared.
void sampleProc() {}

TEST_F(HostTables, CallbackHandlesResolveUntilDestroyed) {
    // A callback records its proc and the extension of the environment. Destroying it drops the
    // live count and makes it resolve to a null proc; a second destroy is ignored. A null proc, or
    // a null first argument to the core entry, gives no callback.
    HostCallback cb = host::newCallback(&sampleProc);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(HostStandIn::callbackProc(cb), &sampleProc);
    EXPECT_EQ(HostStandIn::callbackExtension(cb), env().extension());
    EXPECT_EQ(host().liveCallbacks(), 1u);
    host::destroyCallback(cb);
    EXPECT_EQ(HostStandIn::callbackProc(cb), nullptr);
    EXPECT_EQ(host().liveCallbacks(), 0u);
    host::destroyCallback(cb);   // ignored

    EXPECT_EQ(host::newCallback(nullptr), nullptr);
    EXPECT_EQ(host().core()->newCallback(nullptr, &sampleProc), nullptr);
    EXPECT_EQ(HostStandIn::callbackProc(nullptr), nullptr);
}

TEST_F(HostTables, OnlyOneStandInAtATime) {
    EXPECT_EQ(HostStandIn::current(), &host());
    EXPECT_THROW(HostStandIn{}, std::logic_error);
    EXPECT_EQ(HostStandIn::current(), &host());
}

TEST(HostBridgeWithoutTables, AnswersFailureValues) {
    // Without a fixture, and with every table cleared, each bridge call answers its failure value:
    // null, 0, empty text, false, or the default it was passed, such as the 7. length starts at 1
    // to prove that the failed read sets it to 0.
    host::clearTables();
    EXPECT_EQ(host::atom("Core"), HOST_NULL_ATOM);
    EXPECT_EQ(host::lookupTable(0, 0x50000), nullptr);
    EXPECT_EQ(host::tableVersion(0), HOST_NO_VERSION);
    EXPECT_EQ(host::newText("x"), nullptr);
    EXPECT_EQ(host::textString(nullptr), "");
    EXPECT_EQ(host::newCabinet(), nullptr);
    EXPECT_EQ(host::cabinetGetInt(nullptr, "k", 7), 7);
    EXPECT_EQ(host::newDate(), nullptr);
    EXPECT_EQ(host::allocHostMemory(10), nullptr);
    EXPECT_EQ(host::alert(HostAlertParams{}), 0);
    EXPECT_EQ(host::preferenceCabinet("Security", "ASPKI"), nullptr);
    EXPECT_TRUE(host::isNull(host::nullObject()));
    EXPECT_EQ(host::arrayLength(host::nullObject()), 0);
    EXPECT_FALSE(host::registerHandler(nullptr));
    EXPECT_EQ(host::fileLength(nullptr), 0);
    const std::uint8_t* chunk = nullptr;
    std::size_t length = 1;
    EXPECT_FALSE(host::readDataBuffer(nullptr, chunk, length));
    EXPECT_EQ(length, 0u);
}

TEST(HostStandInTables, TablesAnswerFailureWhileNoStandInIsActive) {
    ASSERT_EQ(HostStandIn::current(), nullptr);
    const HostASExtraTable* t = nullptr;
    {
        HostStandIn standIn;
        t = static_cast<const HostASExtraTable*>(standIn.table("ASExtra", HOST_VERSION_ASEXTRA));
        ASSERT_NE(t, nullptr);
    }
    EXPECT_EQ(t->textFromString("x", HOST_TEXT_ENCODING_UTF8), nullptr);
    EXPECT_EQ(t->cabinetNew(), nullptr);
    EXPECT_EQ(t->dateNew(), nullptr);
}

}  // namespace
