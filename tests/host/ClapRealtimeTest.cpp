// Ruvo.clap over dlopen, asked for its extensions from an audio thread while the allocation
// counter watches: a host may do that in every process call.
#include "tests/host/ClapLibrary.h"
#include "tests/host/ClapTestHost.h"
#include "tests/processor/AllocationCount.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ruvo::test;

// Loading, creation, activation and the parameter lookup happen on the test's own thread; a second
// thread then repeats the extension queries and only fills plain counters. Expectations run after
// the join, so the test framework's own heap use and locking stay out of the measured block.
TEST (ClapRealtime, ExtensionsAreFoundWithoutAllocating)
{
    const clap_plugin_entry* entry = nullptr;
    // clapEntry throws when the library or its symbol is absent; a fatal assertion here ends the
    // test before the null entry is used.
    ASSERT_NO_THROW (entry = &clapEntry());
    ASSERT_TRUE (entry->init (RUVO_CLAP_PATH));
    const auto* factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE (factory, nullptr);
    TestHost host;
    const auto* plugin = factory->create_plugin (factory, &host.host, factory->get_plugin_descriptor (factory, 0)->id);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->init (plugin));
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 512));
    const auto* params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
    ASSERT_NE (params, nullptr);

    const char* const known[] = { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_LATENCY, CLAP_EXT_TAIL,
                                  CLAP_EXT_RENDER, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_GUI };
    // Built before counting starts. At 4000 characters it exceeds a std::string's inline storage,
    // so a lookup that copied the id into a string would show up as an allocation.
    const std::string longName (4000, 'x');
    const char* const unknown[] = { "", "clap.unknown", "clap.params.draft/0", "clap.gui2", longName.c_str() };

    // The last three start at -1, so a count that was never taken cannot pass for a measured 0.
    int found = 0, missing = 0, allocations = -1, locks = -1, textAllocations = -1;
    std::thread audio ([&]
    {
        {
            const AllocationCount count;
            for (int round = 0; round < 100; ++round)
            {
                for (const char* id : known)
                    found += plugin->get_extension (plugin, id) != nullptr ? 1 : 0;
                for (const char* id : unknown)
                    missing += plugin->get_extension (plugin, id) == nullptr ? 1 : 0;
            }
            allocations = count.heapAllocations();
            locks = count.mutexLocks();
        }
        // The counter sees the plug-in's own allocations: a value's text is built on the heap.
        const AllocationCount count;
        char text[64];
        params->value_to_text (plugin, clapId ("effect"), 5.0, text, sizeof (text));
        textAllocations = count.heapAllocations();
    });
    audio.join();

    // Nine known ids over 100 rounds give 900 hits, five unknown ones 500 misses.
    EXPECT_EQ (found, 100 * (int) std::size (known));
    EXPECT_EQ (missing, 100 * (int) std::size (unknown));
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    // Without this control a counter that registered nothing would let the zero checks above pass.
    EXPECT_GT (textAllocations, 0);

    plugin->deactivate (plugin);
    plugin->destroy (plugin);
}
