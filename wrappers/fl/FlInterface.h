#pragma once

// The FL Studio native plug-in interface as Ruvo's FL Studio deliverable uses it: the plug-in
// base `TFruityPlug` whose virtual slots the host calls, the host object `FlHost` whose slots the
// plug-in calls, and the records the two exchange. Only what Ruvo relies on is given meaning;
// the other slots are kept so every used one sits at its position.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
 #include <objidl.h>
 #include <windows.h>
#else
// The Windows types the interface speaks, for the Linux build.
using HRESULT = int32_t;
using BOOL = int;
using ULONG = uint32_t;
using DWORD = uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = (HRESULT) 0x80004005u;
inline constexpr HRESULT E_NOTIMPL = (HRESULT) 0x80004001u;

// The COM stream the host hands over for the state: IUnknown's three slots, the two of the
// sequential stream that the plug-in uses, and the rest of the stream's slots.
struct IStream
{
    virtual HRESULT QueryInterface (const void* iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Read (void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write (const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    virtual HRESULT Seek (int64_t move, DWORD origin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize (uint64_t newSize) = 0;
    virtual HRESULT CopyTo (IStream* stream, uint64_t cb, uint64_t* read, uint64_t* written) = 0;
    virtual HRESULT Commit (DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion (uint64_t offset, uint64_t cb, DWORD type) = 0;
    virtual HRESULT UnlockRegion (uint64_t offset, uint64_t cb, DWORD type) = 0;
    virtual HRESULT Stat (void* stat, DWORD flags) = 0;
    virtual HRESULT Clone (IStream** stream) = 0;

protected:
    ~IStream() = default;
};
#endif

#pragma pack(push, 4)
// What the plug-in tells the host about itself.
struct FlPluginInfo
{
    int version;
    char* fullName;
    char* shortName;
    int flags;
    int parameterCount;
    int reserved[16];
};
#pragma pack(pop)

static_assert (offsetof (FlPluginInfo, fullName) == 4 && offsetof (FlPluginInfo, shortName) == 4 + sizeof (char*));
static_assert (offsetof (FlPluginInfo, flags) == 4 + 2 * sizeof (char*));
static_assert (offsetof (FlPluginInfo, parameterCount) == 8 + 2 * sizeof (char*));

// One of the host's inputs for a render call; bit 0 of flags: `buffer` holds this call's audio.
struct FlInputBuffer
{
    void* buffer;
    int flags;
};

// One entry of the host's parameter menu; flags bit 0 disabled, bit 1 ticked.
struct FlMenuEntry
{
    char* name;
    int flags;
};

// The host object. The plug-in calls slots 0, 1, 2 and 36, each with its host handle first.
class FlHost
{
public:
    virtual intptr_t sendMessage (intptr_t hostHandle, intptr_t id, intptr_t index, intptr_t value) = 0; // 0
    virtual void reportParameterValue (intptr_t hostHandle, int flIndex, int value) = 0;                   // 1
    virtual void setHintText (intptr_t hostHandle, char* text) = 0;                                         // 2
    virtual void slot3() {}
    virtual void slot4() {}
    virtual void slot5() {}
    virtual void slot6() {}
    virtual void slot7() {}
    virtual void slot8() {}
    virtual void slot9() {}
    virtual void slot10() {}
    virtual void slot11() {}
    virtual void slot12() {}
    virtual void slot13() {}
    virtual void slot14() {}
    virtual void slot15() {}
    virtual void slot16() {}
    virtual void slot17() {}
    virtual void slot18() {}
    virtual void slot19() {}
    virtual void slot20() {}
    virtual void slot21() {}
    virtual void slot22() {}
    virtual void slot23() {}
    virtual void slot24() {}
    virtual void slot25() {}
    virtual void slot26() {}
    virtual void slot27() {}
    virtual void slot28() {}
    virtual void slot29() {}
    virtual void slot30() {}
    virtual void slot31() {}
    virtual void slot32() {}
    virtual void slot33() {}
    virtual void slot34() {}
    virtual void slot35() {}
    virtual void fetchInputBuffer (intptr_t hostHandle, int input, FlInputBuffer* buffer) = 0; // 36

protected:
    ~FlHost() = default;
};

// The plug-in base the host calls, slots in the host's order.
class TFruityPlug
{
public:
    TFruityPlug() = default;

    virtual void destroyInstance() { delete this; }                                          // 1
    virtual intptr_t handleHostMessage (intptr_t id, intptr_t index, intptr_t value) = 0;     // 2
    virtual void slot3() {}                                                                   // 3
    virtual void streamState (IStream* stream, BOOL save) = 0;                                // 4
    virtual void describeParameter (int section, int flIndex, int value, char* out) = 0;      // 5
    virtual int handleHostEvent (int id, int value, int flags) = 0;                           // 6
    virtual int accessParameter (int flIndex, int value, int flags) = 0;                      // 7
    virtual void renderAudio (float* source, float* dest, int length) = 0;                    // 8
    virtual void slot9() {}
    virtual intptr_t slot10() { return -1; }
    virtual void slot11() {}
    virtual void slot12() {}
    virtual int slot13() { return 0; }
    virtual int slot14() { return 1; }
    virtual void slot15() {}
    virtual void slot16() {}
    virtual void slot17() {}
    virtual void slot18() {}
    virtual int slot19() { return 0; }
    virtual void slot20() {}
    virtual ~TFruityPlug() = default;                                                         // 21

    intptr_t hostHandle = 0;
    FlPluginInfo* pluginInfo = nullptr;
    void* editorWindow = nullptr;
};

// The deliverable's export: a new plug-in instance for `host`.
extern "C" TFruityPlug* CreatePlugInstance (FlHost* host, intptr_t hostHandle);
