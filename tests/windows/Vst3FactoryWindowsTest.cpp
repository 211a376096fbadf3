// Opens the Windows Ruvo.vst3 library as a VST3 host does and reads its factory's class
// records: the class ids carry their first two words in the COM byte order of Windows GUIDs.
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

using namespace ruvo::wintest;

namespace
{
using GetFactory = Steinberg::IPluginFactory* (*) ();

// The length is given explicitly because a class id is binary: a zero byte inside it would end a
// string built from the pointer alone.
std::string idBytes (const Steinberg::TUID id) { return std::string (id, id + 16); }

// A GUID's first three fields are little-endian: a 32-bit word, then two 16-bit halves.
std::string comWords (juce::uint32 a, juce::uint32 b, const char* codes)
{
    // The first word goes out lowest byte first, so 0xABCDEF01 becomes the bytes 01 EF CD AB.
    std::string bytes;
    for (int shift = 0; shift <= 24; shift += 8)
        bytes.push_back ((char) ((a >> shift) & 0xff));
    // The second word is two separate 16-bit fields, high half first, with the bytes swapped
    // inside each half: 0x9182FAEB becomes 82 91 EB FA, not EB FA 82 91.
    for (auto half : { b >> 16, b & 0xffff })
    {
        bytes.push_back ((char) (half & 0xff));
        bytes.push_back ((char) (half >> 8));
    }
    // The last eight bytes keep plain text order. The text has to be eight characters long for the
    // sum to be the 16 bytes that idBytes() returns.
    return bytes + codes;
}
} // namespace

TEST (Vst3FactoryWindows, InitDllAndClassRecords)
{
    const auto path = deliverable ("Ruvo.vst3/Contents/x86_64-win/Ruvo.vst3").getFullPathName();
    auto* module = LoadLibraryW (path.toWideCharPointer());
    ASSERT_NE (module, nullptr);
    using Entry = bool (*)();
    // The step through void* avoids a direct cast between unrelated function pointer types, which
    // compilers warn about.
    auto initDll = reinterpret_cast<Entry> (reinterpret_cast<void*> (GetProcAddress (module, "InitDll")));
    auto exitDll = reinterpret_cast<Entry> (reinterpret_cast<void*> (GetProcAddress (module, "ExitDll")));
    auto getFactory = reinterpret_cast<GetFactory> (reinterpret_cast<void*> (GetProcAddress (module, "GetPluginFactory")));
    ASSERT_TRUE (initDll != nullptr && exitDll != nullptr && getFactory != nullptr);
    EXPECT_TRUE (initDll());

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Ruvo Audio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
    ASSERT_EQ (factory->countClasses(), 2);

    // The two ids differ only in their second word, so a mix-up of processor and controller shows
    // there.
    const struct
    {
        const char* category;
        std::string id;
    } expected[] = { { "Audio Module Class", comWords (0xABCDEF01, 0x9182FAEB, "RuvoRvx1") },
                     { "Component Controller Class", comWords (0xABCDEF01, 0x1234ABCD, "RuvoRvx1") } };
    for (int i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo c;
        ASSERT_EQ (factory->getClassInfo (i, &c), Steinberg::kResultOk);
        EXPECT_STREQ (c.category, expected[i].category);
        EXPECT_EQ (idBytes (c.cid), expected[i].id) << i;
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (c.name, "Ruvo");
    }
    // The factory's code lives in the library, so the reference is given back before ExitDll and
    // the unload.
    factory->release();
    EXPECT_TRUE (exitDll());
    FreeLibrary (module);
}
