// The real module loaded and unloaded by the host stand-in's loader, while one
// of its name lookups, given up at its deadline, still runs on its thread: the
// lookup returns into module code only while that code is mapped. (A module
// built by GCC defines unique symbols, which keep it mapped after dlclose; one
// built without them is unmapped, and a lookup outliving it would crash.)
#include "BinaryData.h"
#include "loader/ModuleLoader.h"
#include "support/common/TempAppData.h"
#include "utils/Net.h"

#include "hoststandin/HostStandIn.h"
#include "hoststandin/UiProvider.h"

#include <boundedhttp/BoundedHttp.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The module's own copies of what the test drives (its downloads and its name
// lookups are not the test program's), by their Itanium C++ ABI names.
const char* const kSetResolver = "_ZN11boundedhttp11setResolverESt8functionIFN4Poco3Net13SocketAddressERKNSt7__cxx11"
                                 "12basic_stringIcSt11char_traitsIcESaIcEEEtEE";
const char* const kSetLimits = "_ZN3Net9setLimitsERKNS_6LimitsE";
const char* const kGet = "_ZN3Net3getERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";

template <class Function>
Function moduleFunction(void* module, const char* name)
{
    void* address = ::dlsym(module, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Function>(address);
}

// A lookup that waits until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

TEST(ModuleUnload, ALookupStillRunningEndsBeforeTheModuleIsUnmapped)
{
    TempAppData appData;
    hoststandin::HostOptions options;
    options.ui = std::make_shared<hoststandin::RecordingUi>();
    hoststandin::HostStandIn host(options);
    hoststandin::ModuleLoader loader(host);
    loader.load(PADES_MODULE_PATH);

    void* module = ::dlopen(PADES_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    const auto setResolver = moduleFunction<void (*)(boundedhttp::Resolver)>(module, kSetResolver);
    const auto setLimits = moduleFunction<void (*)(const Net::Limits&)>(module, kSetLimits);
    const auto get = moduleFunction<BinaryData (*)(const std::string&)>(module, kGet);
    ::dlclose(module);
    ASSERT_TRUE(setResolver && setLimits && get);

    const auto gate = std::make_shared<Gate>();
    setResolver([gate](const std::string&, Poco::UInt16 port) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&gate] { return gate->open; });
        return Poco::Net::SocketAddress("127.0.0.1", port);
    });
    setLimits(Net::Limits{Net::MAX_BODY_SIZE, std::chrono::milliseconds(100)});
    EXPECT_ANY_THROW(get("http://repositorio.example/LPA_PAdES.der"));

    // The gate opens while the host unloads the module.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    });
    loader.unload();
    opener.join();
    EXPECT_FALSE(loader.loaded());
    // Time for a lookup that outlived the module to come back into it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
