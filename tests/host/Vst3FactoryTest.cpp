// Opens the built Ruvo.so as a VST3 host does and reads its factory's class records.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

namespace
{
using GetFactory = Steinberg::IPluginFactory* (*) ();

// A TUID is a plain array of 16 bytes that may hold zeros, so the copy goes by length and does not
// stop at a NUL.
std::string idBytes (const Steinberg::TUID id) { return std::string (id, id + 16); }

// Lays out a and then b, high byte first, and appends codes unchanged. 0xABCDEF01 becomes AB CD EF
// 01; two words and eight characters make the 16 bytes that idBytes returns, so codes must be
// eight characters long.
std::string words (juce::uint32 a, juce::uint32 b, const char* codes)
{
    std::string bytes;
    for (auto w : { a, b })
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((char) ((w >> shift) & 0xff));
    return bytes + codes;
}
} // namespace

TEST (Vst3Factory, ExportsAndClassRecords)
{
    const auto library = juce::File (RUVO_VST3_PATH).getChildFile ("Contents/x86_64-linux/Ruvo.so");
    // RTLD_NOW resolves undefined symbols at load, so a missing one fails here with a dlerror text
    // and not at a later call.
    void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    // Linux VST3 modules export ModuleEntry/ModuleExit in place of InitDll/ExitDll.
    EXPECT_NE (dlsym (handle, "ModuleEntry"), nullptr);
    EXPECT_NE (dlsym (handle, "ModuleExit"), nullptr);
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    using Entry = bool (*) (void*);
    // ModuleEntry takes the dlopen handle and has to run before the factory is asked for;
    // ModuleExit is its counterpart at the end.
    ASSERT_TRUE (reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")) (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Ruvo Audio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    ASSERT_EQ (factory->countClasses(), 2);

    const Steinberg::TUID factory2Id = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    Steinberg::IPluginFactory2* factory2 = nullptr;
    // getClassInfo2 belongs to IPluginFactory2, hence the query. It hands back a counted reference
    // of its own, to be released apart from factory.
    ASSERT_EQ (factory->queryInterface (factory2Id, reinterpret_cast<void**> (&factory2)), Steinberg::kResultOk);

    struct Expected
    {
        const char* category;
        std::string id;
    };
    const Expected expected[] = { { "Audio Module Class", words (0xABCDEF01, 0x9182FAEB, "RuvoRvx1") },
                                  { "Component Controller Class", words (0xABCDEF01, 0x1234ABCD, "RuvoRvx1") } };

    for (int i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        EXPECT_STREQ (c.category, expected[i].category);
        EXPECT_EQ (idBytes (c.cid), expected[i].id) << i;
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (c.name, "Ruvo");
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_STREQ (c.subCategories, "Fx");
        EXPECT_STREQ (c.vendor, "Ruvo Audio");
        EXPECT_STREQ (c.version, "0.1.0");
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.2");
    }

    // Both references go before ModuleExit and dlclose, since release runs code inside the
    // library.
    factory2->release();
    factory->release();
    reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")) ();
    dlclose (handle);
}
