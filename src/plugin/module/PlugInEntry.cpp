// The module's exported entry, looked up by the host by name after loading the
// library. Everything else of the module is reached from here.
#include "plugin/PlugInMain.h"

#include <algorithm>

extern "C" __attribute__((visibility("default"))) HostBool PlugInMain(std::uint32_t hostHandshakeVersion,
                                                                      std::uint32_t* handshakeVersion,
                                                                      HostSetupProc* setup, void* /*hostData*/)
{
    return plugin::pluginMain(hostHandshakeVersion, handshakeVersion, setup);
}
