// The plug-in entry: the handshake version, the set-up's table imports with the version
// fallback, the handshake, the handler tables and init / unload.
#include "PadesException.h"
#include "plugin/DSHandler.h"
#include "plugin/PlugInMain.h"
#include "support/host/HostFixture.h"
#include "support/http/StalledLookup.h"
#include "utils/Net.h"

#include <chrono>
#include <future>
#include <ostream>
#include <string>

namespace {

using plugin::importHostTable;
using plugin::setupHostSdk;

class PlugInEntry : public HostFixture {
protected:
    HostEnvironment::Options hostOptions() const override
    {
        HostEnvironment::Options options;
        options.installTables = false;
        return options;
    }
    void SetUp() override
    {
        HostFixture::SetUp();
        host::clearTables();
    }
    void TearDown() override
    {
        plugin::unloadPlugin();
        host::clearTables();
        HostFixture::TearDown();
    }
    HostSetupData setupData()
    {
        HostSetupData data{};
        data.version = HOST_HANDSHAKE_VERSION;
        data.extensionId = env().extension();
        data.core = host().core();
        return data;
    }
};

struct VersionCase {
    std::uint32_t host;
    std::uint32_t answered;
};

TEST_F(PlugInEntry, HandshakeVersionIsTheSmallerOne)
{
    for (auto c : {VersionCase{0x10000, 0x10000}, VersionCase{0x20000, 0x20000}, VersionCase{0x30000, 0x20000},
                   VersionCase{0xFFFFFFFF, 0x20000}}) {
        std::uint32_t version = 0;
        HostSetupProc setup = nullptr;
        EXPECT_EQ(plugin::pluginMain(c.host, &version, &setup), HOST_TRUE);
        EXPECT_EQ(version, c.answered);
        EXPECT_EQ(setup, &setupHostSdk);
    }
    HostSetupData data = setupData();
    EXPECT_EQ(setupHostSdk(0x10000, &data), HOST_FALSE);
    data.version = 0x10000;
    EXPECT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, &data), HOST_FALSE);
    EXPECT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, nullptr), HOST_FALSE);
}

TEST_F(PlugInEntry, SetupImportsEveryTableAndHandsOutTheHandshake)
{
    HostSetupData data = setupData();
    ASSERT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, &data), HOST_TRUE);
    EXPECT_NE(data.handshake, nullptr);
    for (const char* name : {HOST_TABLE_CORE, HOST_TABLE_COS, HOST_TABLE_PDMODEL, HOST_TABLE_PDFEDITWRITE,
                             HOST_TABLE_PDFEDITREAD, HOST_TABLE_PDSYSFONT, HOST_TABLE_PAGEPDECONTENT,
                             HOST_TABLE_ACROVIEW, HOST_TABLE_PDSWRITE, HOST_TABLE_PDSREAD, HOST_TABLE_WIN,
                             HOST_TABLE_ASEXTRA, HOST_TABLE_PDMETADATA, HOST_TABLE_ACROSUPPORT})
        EXPECT_NE(host::installedTable(name), nullptr) << name;
    // "Core" imported again from the list, at the version "AcroSupport" reports.
    EXPECT_EQ(host::installedVersion(HOST_TABLE_CORE), host().offeredVersions(HOST_TABLE_CORE).back());
    EXPECT_EQ(host::installedVersion(HOST_TABLE_ACROSUPPORT), HOST_VERSION_ACROSUPPORT);

    auto handshake = reinterpret_cast<HostHandshakeProc>(hoststandin::HostStandIn::callbackProc(data.handshake));
    ASSERT_NE(handshake, nullptr);
    HostHandshakeData block{};
    block.size = sizeof block;
    EXPECT_EQ(handshake(0x10000, &block), HOST_FALSE);
    ASSERT_EQ(handshake(HOST_HANDSHAKE_VERSION, &block), HOST_TRUE);
    EXPECT_EQ(host::atomName(block.extensionName), "PAdES Tarvena");
    for (HostCallback cb : {block.exportTables, block.importTables, block.init, block.unload})
        EXPECT_NE(hoststandin::HostStandIn::callbackProc(cb), nullptr);
}

struct MissingCase {
    const char* name;
    const char* table;
    std::uint32_t version;  // 0: every version
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlugInSetupRefuses : public PlugInEntry, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(PlugInSetupRefuses, WhenARequiredTableIsMissing)
{
    const auto& c = GetParam();
    if (c.version == 0)
        host().withdrawTable(c.table);
    else
        host().withdrawTable(c.table, c.version);
    HostSetupData data = setupData();
    EXPECT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, &data), HOST_FALSE);
    EXPECT_EQ(data.handshake, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlugInSetupRefuses,
    ::testing::Values(MissingCase{"AcroSupportProbe", HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT_PROBE},
                      MissingCase{"AcroSupport", HOST_TABLE_ACROSUPPORT, HOST_VERSION_ACROSUPPORT},
                      MissingCase{"NeverCalledPDMetadata", HOST_TABLE_PDMETADATA, 0},
                      MissingCase{"NeverCalledWin", HOST_TABLE_WIN, 0},
                      MissingCase{"Cos", HOST_TABLE_COS, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(PlugInEntry, TableImportFallsBackToListedVersions)
{
    HostSetupData data = setupData();
    ASSERT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, &data), HOST_TRUE);
    // A table offered only at an older listed version is found by the walk, once
    // "AcroSupport" no longer reports a version for it.
    host().withdrawTable(HOST_TABLE_PDSYSFONT);
    host().offerTable(HOST_TABLE_PDSYSFONT, 0x40005);
    std::uint32_t version = 0;
    const void* table = nullptr;
    // "AcroSupport" reports 0x40005, which the exact request at 0x40000 does not find.
    EXPECT_TRUE(importHostTable(HOST_TABLE_PDSYSFONT, 0x40000, version, table));
    EXPECT_EQ(version, 0x40005u);
    EXPECT_NE(table, nullptr);
    // Nothing at or above the required version: refused, table and version cleared.
    EXPECT_FALSE(importHostTable(HOST_TABLE_PDSYSFONT, 0x50000, version, table));
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(table, nullptr);
}

TEST_F(PlugInEntry, ImportOfHandlerTablesKeepsWhatCameBeforeAMissingOne)
{
    HostSetupData data = setupData();
    ASSERT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, &data), HOST_TRUE);
    host().withdrawTable(HOST_TABLE_FORMS);
    EXPECT_EQ(plugin::exportPluginTables(), HOST_TRUE);
    EXPECT_EQ(plugin::importPluginTables(), HOST_FALSE);
    EXPECT_NE(host::installedTable(HOST_TABLE_PUBSEC), nullptr);
    EXPECT_NE(host::installedTable(HOST_TABLE_DIGSIG), nullptr);
    EXPECT_EQ(host::installedTable(HOST_TABLE_FORMS), nullptr);
    // Without "Forms" the handler is not registered.
    EXPECT_EQ(plugin::initPlugin(), HOST_FALSE);
    EXPECT_FALSE(DSHandler::isRegistered());
}

TEST_F(PlugInEntry, InitRegistersTheHandlerAndUnloadTakesItBack)
{
    HostSetupData data = setupData();
    ASSERT_EQ(setupHostSdk(HOST_HANDSHAKE_VERSION, &data), HOST_TRUE);
    ASSERT_EQ(plugin::importPluginTables(), HOST_TRUE);
    const std::size_t before = host().handleCounts().callbacks;
    ASSERT_EQ(plugin::initPlugin(), HOST_TRUE);
    EXPECT_TRUE(DSHandler::isRegistered());
    EXPECT_EQ(host().handleCounts().callbacks, before + 21);
    EXPECT_EQ(plugin::unloadPlugin(), HOST_TRUE);
    EXPECT_FALSE(DSHandler::isRegistered());
    EXPECT_EQ(host().handleCounts().callbacks, before);
    EXPECT_EQ(plugin::unloadPlugin(), HOST_TRUE);
}

// A download that gave up on its name lookup at the deadline leaves the lookup
// running the module's code on its thread: unloading waits until it has ended,
// so that the host never unmaps code that still runs.
TEST_F(PlugInEntry, UnloadWaitsForTheNameLookupsStillRunning)
{
    Net::setLimits(Net::Limits{Net::MAX_BODY_SIZE, std::chrono::milliseconds(100)});
    StalledLookup stalled;
    EXPECT_THROW(Net::get("http://repositorio.example/LPA_PAdES.der"), DownloadException);
    Net::setLimits(Net::Limits{});
    EXPECT_TRUE(stalled.awaitLookups(1));
    EXPECT_EQ(stalled.lookups(), 1);
    auto unloaded = std::async(std::launch::async, [] { return plugin::unloadPlugin(); });
    EXPECT_EQ(unloaded.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stalled.release();
    ASSERT_EQ(unloaded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(unloaded.get(), HOST_TRUE);
}

}  // namespace
