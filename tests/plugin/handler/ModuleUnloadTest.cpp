// The real module loaded and unloaded by the host stand-in's loader, while one
// of its name lookups, given up at its deadline, still runs on its thread.
// The module is built so that dlclose unmaps it (without GCC's unique symbols,
// which would pin it). Its unload step must wait for the lookup: dlclose runs
// the module's destructors under the dynamic loader's lock, and a lookup that
// needs that lock to finish (as the system's resolver does when it loads its
// name-service modules) would then never end, nor would the unload.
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
#include <cstdio>
#include <cstdlib>
#include <future>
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

// A lookup that waits until the gate opens, then asks the dynamic loader
// whether the module is still there, taking the loader's lock as the system's
// resolver does when it loads a name-service module.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    std::condition_variable entered;
    bool open = false;
    bool asked = false;
    bool mappedOnReturn = false;
};

bool moduleMapped()
{
    void* module = ::dlopen(PADES_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        return false;
    ::dlclose(module);
    return true;
}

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
        gate->asked = true;
        gate->entered.notify_all();
        gate->opened.wait(lock, [&gate] { return gate->open; });
        gate->mappedOnReturn = moduleMapped();
        return Poco::Net::SocketAddress("127.0.0.1", port);
    });
    setLimits(Net::Limits{Net::MAX_BODY_SIZE, std::chrono::milliseconds(100)});
    EXPECT_ANY_THROW(get("http://repositorio.example/LPA_PAdES.der"));
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->entered.wait(lock, [&gate] { return gate->asked; });
    }

    // The gate opens while the host unloads the module.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    });
    auto unloaded = std::make_shared<std::promise<void>>();
    std::future<void> unloading = unloaded->get_future();
    std::thread unloader([&loader, unloaded] {
        loader.unload();
        unloaded->set_value();
    });
    if (unloading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The unload and the lookup wait for each other: nothing can end this
        // process normally any more.
        std::fprintf(stderr, "ModuleUnload: the unload never ended: it waited for a lookup under the dynamic "
                             "loader's lock, which the lookup needed\n");
        std::_Exit(EXIT_FAILURE);
    }
    unloader.join();
    opener.join();
    EXPECT_FALSE(loader.loaded());
    // The lookup ended while the module was still there, and the unload
    // unmapped it.
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        EXPECT_TRUE(gate->mappedOnReturn);
    }
    EXPECT_FALSE(moduleMapped());
}

}  // namespace
