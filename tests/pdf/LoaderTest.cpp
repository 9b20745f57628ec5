/*
 * These tests load the test handler module through HandlerFixture's loader and host and watch the
 * SecurityHandler registry. As the first test asserts, each test starts with the module loaded and
 * exactly one handler registered. Refusal cases unload first, then withdraw a host table or set a
 * failure mode through PDFHOST_TEST_FAIL before loading again. They check that the error names the
 * failed step and that nothing stays registered.
 */
#include "HandlerFixture.h"

#include "workflow/SecurityHandler.h"

#include <ostream>

using hoststandin::HostStandIn;
using hoststandin::ModuleLoader;
using hoststandin::ModuleLoadError;
using hoststandin::pdf::SecurityHandler;

namespace {

TEST_F(HandlerFixture, LoadRegistersTheHandlerAndUnloadRemovesIt)
{
    auto handlers = SecurityHandler::registered();
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0].name(), "TEST_Handler");
    EXPECT_EQ(loader->moduleName(), "Test handler module");
    EXPECT_TRUE(loader->loaded());
    // After unload both loaded() and the registry must be empty, and reloading the same path
    // registers the handler once again.
    loader->unload();
    EXPECT_FALSE(loader->loaded());
    EXPECT_TRUE(SecurityHandler::registered().empty());
    loader->load(PDF_TEST_HANDLER_PATH);
    EXPECT_EQ(SecurityHandler::registered().size(), 1u);
}

// A host that does not offer a table at the version the module asks for, or a
// module that fails a step: the load fails with a message naming the step and
// nothing stays registered.
struct RefusalCase {
    // The case name is what PrintTo shows and what the instantiation uses as the test suffix.
    const char* name;
    const char* withdrawnTable; // null: none
    const char* failure;        // the module's failure mode; null: none
    // `step` only needs to be a substring of the ModuleLoadError text, not the whole message.
    const char* step;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoaderRefuses : public HandlerFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoaderRefuses, AndLeavesNothingRegistered)
{
    const auto& c = GetParam();
    // The module is unloaded first so that the failing load starts from an empty registry.
    loader->unload();
    if (c.withdrawnTable != nullptr)
        host->withdrawTable(c.withdrawnTable);
    if (c.failure != nullptr)
        ::setenv("PDFHOST_TEST_FAIL", c.failure, 1);
    try {
        loader->load(PDF_TEST_HANDLER_PATH);
        FAIL() << "the module loaded";
    } catch (const ModuleLoadError& e) {
        EXPECT_NE(std::string(e.what()).find(c.step), std::string::npos) << e.what();
    }
    EXPECT_FALSE(loader->loaded());
    EXPECT_TRUE(SecurityHandler::registered().empty());
}

// Withdrawing Cos or AcroSupport fails at set-up, and withdrawing Forms or PubSecHFT fails at the
// import step. The other failure modes come from the module itself.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderRefuses,
                         ::testing::Values(RefusalCase{"NoCosTable", "Cos", nullptr, "set-up failed"},
                                           RefusalCase{"NoAcroSupport", "AcroSupport", nullptr, "set-up failed"},
                                           RefusalCase{"NoFormsTable", "Forms", nullptr, "import step failed"},
                                           RefusalCase{"NoPubSecTable", "PubSecHFT", nullptr, "import step failed"},
                                           RefusalCase{"InitFails", nullptr, "init", "init step failed"},
                                           RefusalCase{"HandshakeFails", nullptr, "handshake", "its handshake failed"},
                                           RefusalCase{"OlderHandshakeVersion", nullptr, "old-version",
                                                       "answered handshake version 0x10000"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(HandlerFixture, LibraryWithoutEntryPointOrMissingFileIsRefused)
{
    loader->unload();
    // One path names a library that exists but lacks the entry point, and the other names no file;
    // both must leave the loader unloaded.
    for (const char* path : {"libz.so.1", "/nonexistent/module.so"}) {
        EXPECT_THROW(loader->load(path), ModuleLoadError) << path;
        EXPECT_FALSE(loader->loaded());
    }
    try {
        // The library is loaded again only to read the message, which must name the missing entry
        // point PlugInMain.
        loader->load("libz.so.1");
    } catch (const ModuleLoadError& e) {
        EXPECT_NE(std::string(e.what()).find("PlugInMain"), std::string::npos) << e.what();
    }
}

} // namespace
