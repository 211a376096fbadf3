#pragma once

// What the Windows test hosts share: where the deliverables are, what a library exports,
// its version resource and manifest, and a Win32 message loop for a while.
#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

namespace ruvo::wintest
{
// A deliverable under the folder named by RUVO_WINDOWS_BUILD (tools/test-windows.sh sets it).
juce::File deliverable (const juce::String& relativePath);

// The names in the export table of a PE file, in the table's (sorted) order.
std::vector<std::string> exportedNames (const juce::File& file);

struct VersionResource
{
    bool present = false;
    std::map<std::string, std::string> strings;            // of the 040904E4 table
    std::vector<std::pair<int, int>> translations;         // language, code page
    unsigned fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
    std::vector<std::string> tables;                       // the StringFileInfo tables present
};
VersionResource versionResource (const juce::File& file);

// The text of the RT_MANIFEST resource with the given id; empty when there is none.
std::string manifest (const juce::File& file, int id);

// Dispatches Win32 messages (the plug-ins' JUCE messages among them) for a while.
void pumpMessages (int milliseconds);

// A plain top-level window for an editor to sit in; destroyed with the object.
struct HostWindow
{
    HostWindow (int width, int height);
    ~HostWindow();
    int childCount() const;
    void* handle = nullptr;
};

// The number of windows inside `window`, at any depth.
int descendantWindowCount (void* window);

juce::uint32 hashId (const juce::String& id);
} // namespace ruvo::wintest
