// Property, handle, JavaScript, SP Access, GetFileList and ZString suites.
#include <cstring>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

namespace {

Simulator& sim() {
    return Simulator::instance();
}

// Records a violation when called off the main thread, then holds the recursive mutex for the rest
// of the entry. It must be recursive because pGetProperty calls hNew, which takes it again.
#define ENTRY(name)                                                                                \
    sim().checkThread(name);                                                                       \
    std::lock_guard<std::recursive_mutex> lock(sim().mutex)

// Declared ahead because the property entries make and read handles.
HostHandle hNew(int32_t size);
void hDispose(HostHandle handle);
int32_t hGetSize(HostHandle handle);
char* hData(HostHandle handle);

OSErr pGetProperty(uint32_t signature, uint32_t key, int32_t, intptr_t* simple,
                   HostHandle* complex) {
    ENTRY("property.GetProperty");
    // Counted before any status check, so a failing get is still counted.
    sim().propertyGets[{signature, key}]++;
    // Order of outcomes: propertyStatus, then the per-key status, then complex bytes, then the
    // simple map.
    if (sim().propertyStatus != 0)
        return sim().propertyStatus;
    auto failing = sim().propertyKeyStatus.find({signature, key});
    if (failing != sim().propertyKeyStatus.end())
        return failing->second;
    auto bytes = sim().complexProperties.find({signature, key});
    // Complex bytes are used only when the caller passes a complex out-pointer; otherwise the
    // lookup falls to the simple map.
    if (complex && bytes != sim().complexProperties.end()) {
        *complex = hNew(int32_t(bytes->second.size()));
        std::memcpy(hData(*complex), bytes->second.data(), bytes->second.size());
        return 0;
    }
    auto it = sim().properties.find({signature, key});
    // Returned when the key is in neither map.
    if (it == sim().properties.end())
        return -1715;
    if (simple)
        *simple = it->second;
    // After a simple hit the complex out-pointer is set to null.
    if (complex)
        *complex = nullptr;
    return 0;
}
OSErr pSetProperty(uint32_t signature, uint32_t key, int32_t, intptr_t simple, HostHandle complex) {
    ENTRY("property.SetProperty");
    // Counted before the status checks, like the get counter.
    sim().propertySets++;
    if (sim().propertyStatus != 0)
        return sim().propertyStatus;
    auto failing = sim().propertyKeyStatus.find({signature, key});
    if (failing != sim().propertyKeyStatus.end())
        return failing->second;
    // A handle takes precedence: its bytes, hGetSize of them from hData, become the complex
    // property, and simple is ignored.
    if (complex)
        sim().complexProperties[{signature, key}] =
            std::string(hData(complex), size_t(hGetSize(complex)));
    else
        sim().properties[{signature, key}] = simple;
    return 0;
}

// A host handle: a pointer to the data pointer, followed by the size.
struct SimHandle {
    // Owned array of at least one byte, so a made handle's data is not null even at size 0.
    char* data;
    int32_t size;
    // Set by hSetLock and reported back through oldLock; no other entry reads it.
    bool locked;
};
HostHandle hNew(int32_t size) {
    ENTRY("handle.New");
    if (size < 0)
        return nullptr;
    // The trailing () zero-fills the bytes.
    auto* h = new SimHandle{new char[size > 0 ? size : 1](), size, false};
    sim().liveHandles++;
    return reinterpret_cast<HostHandle>(h);
}
// No thread check and no null check: the caller must pass a live handle.
char* hData(HostHandle handle) {
    return reinterpret_cast<SimHandle*>(handle)->data;
}
void hDispose(HostHandle handle) {
    ENTRY("handle.Dispose");
    auto* h = reinterpret_cast<SimHandle*>(handle);
    if (h == nullptr)
        return;
    sim().liveHandles--;
    delete[] h->data;
    delete h;
}
void hSetLock(HostHandle handle, HostBoolean lockIt, char** address, HostBoolean* oldLock) {
    ENTRY("handle.SetLock");
    auto* h = reinterpret_cast<SimHandle*>(handle);
    if (h == nullptr) {
        if (address)
            *address = nullptr;
        return;
    }
    if (oldLock)
        *oldLock = h->locked;
    // Whatever lockIt is, address receives the data pointer.
    h->locked = lockIt != 0;
    if (address)
        *address = h->data;
}
int32_t hGetSize(HostHandle handle) {
    ENTRY("handle.GetSize");
    auto* h = reinterpret_cast<SimHandle*>(handle);
    return h ? h->size : 0;
}

SPErr jCreate(ScriptContext* context) {
    ENTRY("javascript.CreateContext");
    if (sim().createContextStatus != 0)
        return sim().createContextStatus;
    *context = reinterpret_cast<ScriptContext>(new char);
    sim().liveContexts_++;
    return 0;
}
SPErr jRelease(ScriptContext context) {
    ENTRY("javascript.ReleaseContext");
    // Decrements even for a context not made by jCreate.
    delete reinterpret_cast<char*>(context);
    sim().liveContexts_--;
    return 0;
}
SPErr jExecute(ScriptContext, const char16_t* script, int32_t, const char16_t** result) {
    ENTRY("javascript.Execute");
    Simulator& host = sim();
    host.scripts_.push_back(
        {script ? std::u16string(script) : std::u16string(), GetCurrentThreadId()});
    // Only the last kKeptScripts (4) are kept: a fifth script pushes out the oldest, while
    // scriptCount_ counts all of them.
    if (host.scripts_.size() > Simulator::kKeptScripts)
        host.scripts_.pop_front();
    ++host.scriptCount_;
    // Gets the script just pushed, after the trim.
    if (host.onScript)
        host.onScript(host.scripts_.back().script);
    *result = sim().scriptResult.c_str();
    return sim().scriptStatus;
}

SPErr aGetPluginAccess(SPPluginRef, SPAccessRef* access) {
    ENTRY("access.GetPluginAccess");
    if (sim().accessStatus != 0)
        return sim().accessStatus;
    *access = reinterpret_cast<SPAccessRef>(0xACC);
    return 0;
}
SPErr aGetAccessInfo(SPAccessRef, SPPlatformAccessInfo* info) {
    ENTRY("access.GetAccessInfo");
    if (sim().accessInfoStatus != 0)
        return sim().accessInfoStatus;
    *info = sim().accessInfo;
    return 0;
}

SPErr fBrowseUrl(const char* url) {
    ENTRY("getfilelist.BrowseUrl");
    // A null url is recorded as an empty string.
    sim().browsedUrls_.push_back(url ? url : "");
    return 0;
}

uint32_t zLength(ASZString text) {
    ENTRY("zstring.LengthAsUnicodeCString");
    auto it = sim().zstrings.find(text);
    // An unknown string has length 0.
    return it == sim().zstrings.end() ? 0 : uint32_t(it->second.size());
}
SPErr zCopy(ASZString text, char16_t* buffer, uint32_t units, int32_t) {
    ENTRY("zstring.AsUnicodeCString");
    auto it = sim().zstrings.find(text);
    // Fails with -50 for an unknown string, a null buffer or zero units.
    if (it == sim().zstrings.end() || buffer == nullptr || units == 0)
        return -50;
    // Copies at most units-1 code units and always terminates: 10 units of text with units 4
    // copies 3 and sets buffer[3] to 0, still returning 0.
    size_t n = std::min<size_t>(it->second.size(), units - 1);
    std::memcpy(buffer, it->second.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return 0;
}

} // namespace

const PSPropertyProcs* propertyProcs() {
    static PSPropertyProcs procs = {nullptr, pGetProperty, pSetProperty};
    return &procs;
}
const PSHandleProcs* handleProcs() {
    static PSHandleProcs procs = {hNew, hDispose, nullptr, hSetLock, hGetSize};
    return &procs;
}
const PSJavaScriptProcs* javaScriptProcs() {
    // Value-initialised first, so every entry not assigned below stays null.
    static PSJavaScriptProcs procs = [] {
        PSJavaScriptProcs p{};
        p.CreateContext = jCreate;
        p.ReleaseContext = jRelease;
        p.Execute = jExecute;
        return p;
    }();
    return &procs;
}
const SPAccessProcs* accessProcs() {
    static SPAccessProcs procs = [] {
        SPAccessProcs p{};
        p.GetPluginAccess = aGetPluginAccess;
        p.GetAccessInfo = aGetAccessInfo;
        return p;
    }();
    return &procs;
}
const PSGetFileListProcs* getFileListProcs() {
    static PSGetFileListProcs procs = [] {
        PSGetFileListProcs p{};
        p.BrowseUrl = fBrowseUrl;
        return p;
    }();
    return &procs;
}
const ASZStringProcs* zstringProcs() {
    static ASZStringProcs procs = [] {
        ASZStringProcs p{};
        p.LengthAsUnicodeCString = zLength;
        p.AsUnicodeCString = zCopy;
        return p;
    }();
    return &procs;
}

} // namespace hostsim
