/*
 * Reads built Windows files and offers the window helpers that the tests share. Exports are found
 * by parsing the file's bytes directly, while the version resource and the manifest go through the
 * Win32 resource calls; in these readers a file that can't be read gives an empty result instead
 * of an error. The window helpers make a bare host window, count the windows inside it and run the
 * message loop, which has to happen on the thread that owns the windows.
 */
#include "WindowsTestSupport.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace ruvo::wintest
{
juce::File deliverable (const juce::String& relativePath)
{
    const auto root = juce::SystemStats::getEnvironmentVariable ("RUVO_WINDOWS_BUILD", {});
    return juce::File (root).getChildFile (relativePath);
}

std::vector<std::string> exportedNames (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < sizeof (IMAGE_DOS_HEADER))
        return {};
    const auto* base = static_cast<const char*> (data.getData());
    const auto size = data.getSize();
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    // The size test covers the whole 64-bit header, so the fields read from nt below lie inside
    // the loaded bytes.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || (size_t) dos->e_lfanew + sizeof (IMAGE_NT_HEADERS64) > size)
        return {};
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*> (base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return {};
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size == 0)
        return {};

    // File offsets of relative addresses, through the section table.
    const auto* sections = IMAGE_FIRST_SECTION (nt);
    // A relative address counts from where the image would be loaded, while data holds the file as
    // it lies on disk. A section at address 0x2000 with raw data at 0x600 turns 0x2010 into 0x610.
    const auto offsetOf = [&] (DWORD rva) -> size_t
    {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
        {
            const auto& s = sections[i];
            const auto extent = std::max (s.Misc.VirtualSize, s.SizeOfRawData);
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + extent)
                return (size_t) s.PointerToRawData + (rva - s.VirtualAddress);
        }
        // The file size stands for "in no section": it fails the bounds tests that follow each use
        // of this lambda.
        return size;
    };

    const auto exportsAt = offsetOf (directory.VirtualAddress);
    if (exportsAt + sizeof (IMAGE_EXPORT_DIRECTORY) > size)
        return {};
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*> (base + exportsAt);
    const auto namesAt = offsetOf (exports->AddressOfNames);
    std::vector<std::string> names;
    // The count comes from the file, so the loop also stops where the name table would run past
    // the end of the data.
    for (DWORD i = 0; i < exports->NumberOfNames && namesAt + 4 * (i + 1) <= size; ++i)
    {
        const auto nameAt = offsetOf (reinterpret_cast<const DWORD*> (base + namesAt)[i]);
        // A name outside the file is skipped, and strnlen keeps one without a terminator from
        // being read past the end.
        if (nameAt < size)
            names.emplace_back (base + nameAt, strnlen (base + nameAt, size - nameAt));
    }
    return names;
}

VersionResource versionResource (const juce::File& file)
{
    VersionResource result;
    const auto fullPath = file.getFullPathName();
    const auto* path = fullPath.toWideCharPointer();
    DWORD ignored = 0;
    // Zero means that there is no version resource to read; the result then goes back with present
    // still false.
    const auto size = GetFileVersionInfoSizeW (path, &ignored);
    if (size == 0)
        return result;
    std::vector<char> data (size);
    if (! GetFileVersionInfoW (path, 0, size, data.data()))
        return result;
    result.present = true;

    void* value = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into data, not copies, so data has to live until the last
    // query is done.
    if (VerQueryValueW (data.data(), L"\\", &value, &length) && length >= sizeof (VS_FIXEDFILEINFO))
    {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*> (value);
        result.fileMS = fixed->dwFileVersionMS;
        result.fileLS = fixed->dwFileVersionLS;
        result.productMS = fixed->dwProductVersionMS;
        result.productLS = fixed->dwProductVersionLS;
    }
    // The length is in bytes and one translation takes four, two per WORD: a length of 8 gives two
    // pairs.
    if (VerQueryValueW (data.data(), L"\\VarFileInfo\\Translation", &value, &length))
        for (UINT i = 0; i + 4 <= length; i += 4)
        {
            const auto* pair = reinterpret_cast<const WORD*> (static_cast<const char*> (value) + i);
            result.translations.emplace_back ((int) pair[0], (int) pair[1]);
        }
    for (const char* key : { "CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion", "LegalCopyright",
                             "InternalName", "OriginalFilename" })
    {
        const auto query = juce::String ("\\StringFileInfo\\040904E4\\") + key;
        // A string that the resource lacks gets no entry in the map, so a test can tell it from
        // one with a value.
        if (VerQueryValueW (data.data(), query.toWideCharPointer(), &value, &length) && length > 0)
            result.strings[key] = juce::String (static_cast<const wchar_t*> (value)).toStdString();
    }
    return result;
}

std::string manifest (const juce::File& file, int id)
{
    const auto fullPath = file.getFullPathName();
    // Loaded as data only, the library runs none of its own code and needs none of its
    // dependencies.
    auto* module = LoadLibraryExW (fullPath.toWideCharPointer(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return {};
    std::string text;
    if (auto* info = FindResourceW (module, MAKEINTRESOURCEW (id), MAKEINTRESOURCEW (24)))
        if (auto* loaded = LoadResource (module, info))
            text.assign (static_cast<const char*> (LockResource (loaded)), SizeofResource (module, info));
    // The resource's memory belongs to the module, so the text is copied out before the module is
    // freed.
    FreeLibrary (module);
    return text;
}

void pumpMessages (int milliseconds)
{
    // The time is looked at only after the queue has been drained, so a slow message can stretch
    // the wait. With 0 milliseconds nothing is dispatched.
    const auto until = GetTickCount64() + (ULONGLONG) milliseconds;
    while (GetTickCount64() < until)
    {
        MSG message;
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
        Sleep (5);
    }
}

HostWindow::HostWindow (int width, int height)
{
    // A window class name can be registered once per process, so the static runs this for the
    // first HostWindow and later ones reuse the answer.
    static const bool registered = []
    {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof (wc);
        wc.lpfnWndProc = [] (HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT { return DefWindowProcW (w, m, wp, lp); };
        wc.hInstance = GetModuleHandleW (nullptr);
        wc.hCursor = LoadCursorW (nullptr, MAKEINTRESOURCEW (32512));
        wc.lpszClassName = L"RuvoTestHostWindow";
        return RegisterClassExW (&wc) != 0;
    }();
    if (registered)
        handle = CreateWindowExW (0, L"RuvoTestHostWindow", L"Ruvo test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                                  0, 0, width, height, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    // The constructor reports a failure but doesn't throw: the handle stays null, which the
    // destructor allows for.
    if (handle == nullptr)
        std::fprintf (stderr, "host window: registered %d, error %lu\n", (int) registered, (unsigned long) GetLastError());
}

HostWindow::~HostWindow()
{
    // Windows lets only the thread that created a window destroy it, and destroys its child
    // windows along with it.
    if (handle != nullptr)
        DestroyWindow (static_cast<HWND> (handle));
}

int HostWindow::childCount() const
{
    int n = 0;
    // This walks the direct children alone; descendantWindowCount() also counts the windows inside
    // them.
    for (auto* child = GetWindow (static_cast<HWND> (handle), GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
        ++n;
    return n;
}

int descendantWindowCount (void* window)
{
    int n = 0;
    // EnumChildWindows goes down into grandchildren by itself. It finishes before it returns, so
    // the callback can count into the local n through its address.
    EnumChildWindows (
        static_cast<HWND> (window), [] (HWND, LPARAM count) -> BOOL
        {
            ++*reinterpret_cast<int*> (count);
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&n));
    return n;
}

juce::uint32 hashId (const juce::String& id)
{
    // The sum wraps at 32 bits by design. "mix" gives 109, then 109 * 31 + 105 = 3484, then 3484 *
    // 31 + 120 = 108124.
    juce::uint32 h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (juce::uint32) *p;
    return h;
}
} // namespace ruvo::wintest
