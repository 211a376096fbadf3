// The Windows deliverables as Windows sees them: exports, version resources, manifests; the
// standalone program starting and quitting; the platform folders and audio devices.
#include "WindowsTestSupport.h"
#include "processor/EffectRegistry.h"
#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

using namespace ruvo::wintest;

namespace
{
// One row for each built file, with what the tests below expect of it. A new row is picked up by
// all three tests that loop over the table.
struct Deliverable
{
    const char* path;
    // Compared as a whole list, so an extra name fails just like a missing one, and the order
    // counts.
    std::vector<std::string> exports;
    bool hasVersion;
    // Windows looks for a program's manifest under resource id 1 and for a DLL's under id 2.
    int manifestId;
};

const Deliverable deliverables[] = {
    { "Ruvo.exe", {}, true, 1 },
    { "Ruvo.vst3/Contents/x86_64-win/Ruvo.vst3", { "ExitDll", "GetPluginFactory", "InitDll" }, true, 2 },
    { "Ruvo.clap", { "clap_entry" }, false, 2 },
    { "Ruvo_x64.dll", { "CreatePlugInstance" }, false, 2 },
};
} // namespace

TEST (WindowsDeliverables, ExportTheirEntriesAlone)
{
    for (const auto& d : deliverables)
    {
        const auto file = deliverable (d.path);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        EXPECT_EQ (exportedNames (file), d.exports) << d.path;
    }
}

TEST (WindowsDeliverables, VersionResourcesOnTheProgramAndTheVst3Only)
{
    const std::map<std::string, std::string> expected {
        { "CompanyName", "Ruvo Audio" }, { "FileDescription", "Ruvo" }, { "FileVersion", "0.1.0" },
        { "ProductName", "Ruvo" },       { "ProductVersion", "0.1.0" },
    };
    for (const auto& d : deliverables)
    {
        const auto version = versionResource (deliverable (d.path));
        // A file that should have no version resource must really lack one; only the others go on
        // to the comparisons below.
        ASSERT_EQ (version.present, d.hasVersion) << d.path;
        if (! d.hasVersion)
            continue;
        EXPECT_EQ (version.strings, expected) << d.path;
        // Language 0x0409 is US English and 1252 is the Western European code page.
        EXPECT_EQ (version.translations, (std::vector<std::pair<int, int>> { { 0x0409, 1252 } })) << d.path;
        // The upper 16 bits hold the major number and the lower 16 the minor one, so 0.1 becomes
        // 0x00000001.
        EXPECT_EQ (version.fileMS, 0x00000001u) << d.path; // 0.1
        EXPECT_EQ (version.fileLS, 0u) << d.path;          // .0.0
        EXPECT_EQ (version.productMS, 0x00000001u) << d.path;
        EXPECT_EQ (version.productLS, 0u) << d.path;
    }
}

TEST (WindowsDeliverables, OneManifestOnAllFour)
{
    const auto first = manifest (deliverable (deliverables[0].path), deliverables[0].manifestId);
    // Without this check, four missing manifests would all compare equal and pass.
    ASSERT_FALSE (first.empty());
    EXPECT_NE (first.find ("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos) << first;
    EXPECT_NE (first.find ("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << first;
    // The first row serves as the reference, so its content is checked above and the other files
    // only need to match it.
    for (const auto& d : deliverables)
        EXPECT_EQ (manifest (deliverable (d.path), d.manifestId), first) << d.path;
}

TEST (WindowsPlatform, PresetsLiveUnderTheShellsDocumentsFolder)
{
    WCHAR documents[520] = {};
    // Asks the shell itself for the folder, which gives an expected path that does not depend on
    // the processor. The buffer is larger than the MAX_PATH characters the call needs, and FALSE
    // means the folder is not created.
    ASSERT_TRUE (SHGetSpecialFolderPathW (nullptr, documents, CSIDL_PERSONAL, FALSE));
    ruvo::RuvoProcessor processor;
    const auto expected = juce::File (juce::String (documents)).getChildFile ("Ruvo").getChildFile ("Presets");
    EXPECT_EQ (processor.presetStore.getEffectFolder (0), expected.getChildFile (ruvo::getEffectKey (0)));
}

TEST (WindowsPlatform, AudioDevicesOfTheStandalone)
{
    // The shared code the program links: WASAPI in its three modes and DirectSound.
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    // Only lists the device types and opens no device, so the test does not depend on audio
    // hardware.
    manager.createAudioDeviceTypes (types);
    juce::StringArray names;
    for (auto* t : types)
        names.add (t->getTypeName());
    for (const char* name : { "Windows Audio", "Windows Audio (Exclusive Mode)", "Windows Audio (Low Latency Mode)", "DirectSound" })
        EXPECT_TRUE (names.contains (name)) << name << " in " << names.joinIntoString (", ");
}

namespace
{
// Returns the first visible top-level window of the process with a matching title, or null if
// there is none yet.
HWND visibleWindowOf (DWORD processId)
{
    // The callback cannot capture anything, so the process id goes in and the window comes out
    // through this struct, passed as the LPARAM.
    struct Search
    {
        DWORD id;
        HWND found = nullptr;
    } search { processId };
    EnumWindows (
        [] (HWND window, LPARAM context) -> BOOL
        {
            auto& s = *reinterpret_cast<Search*> (context);
            DWORD owner = 0;
            GetWindowThreadProcessId (window, &owner);
            WCHAR title[64] = {};
            GetWindowTextW (window, title, 64);
            // "Ruvo", or "Ruvo - no audio device" while no device is open (as under Wine here).
            const juce::String name (title);
            if (owner == s.id && IsWindowVisible (window) && (name == "Ruvo" || name.startsWith ("Ruvo - ")))
            {
                s.found = window;
                // FALSE ends the enumeration at the first match; TRUE moves on to the next window.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&search));
    return search.found;
}
} // namespace

TEST (WindowsStandalone, StartsShowsItsWindowAndQuitsOnClose)
{
    const auto program = deliverable ("Ruvo.exe");
    const auto settings = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Ruvo").getChildFile ("Ruvo.settings");
    // Removes the file of an earlier run, so the one found at the end was written by this run.
    settings.deleteFile();

    // The quotes keep a path with spaces together as one program name.
    const auto quoted = "\"" + program.getFullPathName() + "\"";
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring command (quoted.toWideCharPointer());
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    ASSERT_TRUE (CreateProcessW (nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));

    HWND window = nullptr;
    // Polls up to 600 times with a wait of 50 ms, about 30 seconds in all. The wait is on the
    // process itself, so an early exit ends the loop at once.
    for (int i = 0; i < 600 && window == nullptr; ++i)
    {
        if (WaitForSingleObject (process.hProcess, 50) == WAIT_OBJECT_0)
            break;
        window = visibleWindowOf (process.dwProcessId);
    }
    if (window == nullptr)
    {
        // The clean-up has to come before FAIL, which returns from the test.
        TerminateProcess (process.hProcess, 99);
        CloseHandle (process.hThread);
        CloseHandle (process.hProcess);
        FAIL() << "no window titled Ruvo";
    }
    Sleep (500);
    // Posted rather than sent, so the test does not block while the program handles the close.
    PostMessageW (window, WM_CLOSE, 0, 0);

    const bool ended = WaitForSingleObject (process.hProcess, 30000) == WAIT_OBJECT_0;
    // Ends a program that hangs so that it does not outlive the test. Its exit code is then no
    // longer 0 either.
    if (! ended)
        TerminateProcess (process.hProcess, 99);
    // Starts at 99 so that a failed query is not mistaken for a normal exit with 0.
    DWORD exitCode = 99;
    GetExitCodeProcess (process.hProcess, &exitCode);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    EXPECT_TRUE (ended) << "the program did not quit";
    EXPECT_EQ (exitCode, 0u);

    // The settings file in the user's application-data folder, with the processor's state.
    ASSERT_TRUE (settings.existsAsFile()) << settings.getFullPathName();
    EXPECT_TRUE (settings.loadFileAsString().contains ("filterState"));
}
