#pragma once

// The built Ruvo.clap, loaded once with dlopen for the Linux test hosts.
#include "wrappers/clap/ClapAbi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>

namespace ruvo::test
{
inline const clap_plugin_entry& clapEntry()
{
    static const clap_plugin_entry* loaded = []
    {
        void* library = dlopen (RUVO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE (library, nullptr) << dlerror();
        return library != nullptr ? static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry")) : nullptr;
    }();
    if (loaded == nullptr)
        throw std::runtime_error ("Ruvo.clap did not load");
    return *loaded;
}
} // namespace ruvo::test
