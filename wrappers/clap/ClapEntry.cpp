// The exported entry of Ruvo.clap: CLAP 1.2.10, one factory ("clap.plugin-factory") that
// lists one plug-in.
#include "wrappers/clap/ClapPlugin.h"

#include <cstring>

#if defined(_WIN32)
 #define RUVO_CLAP_EXPORT __declspec (dllexport)
#else
 #define RUVO_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

namespace
{
using ruvo::clap::ClapPlugin;

// The entries are matched by position: count, descriptor, create. An index other than 0 gets null.
const clap_plugin_factory pluginFactory {
    [] (const clap_plugin_factory*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory*, uint32_t index) -> const clap_plugin_descriptor*
    { return index == 0 ? &ruvo::clap::descriptor : nullptr; },
    [] (const clap_plugin_factory*, const clap_host* host, const char* pluginId) -> const clap_plugin*
    {
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, ruvo::clap::descriptor.id) != 0)
            return nullptr;
        // The host owns the new object from here on and frees it through the plug-in's destroy
        // function. A processor that couldn't be made shows up later, when init() returns false.
        return (new ClapPlugin (host))->getClapPlugin();
    },
};
} // namespace

// Hosts look this symbol up by name, so it needs C linkage and has to stay exported.
extern "C" RUVO_CLAP_EXPORT const clap_plugin_entry clap_entry {
    { 1, 2, 10 },
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void*
    { return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &pluginFactory : nullptr; },
};
