/*
 * A single process-wide host stands in for the plug-in's host. It gives the plug-in a basic suite
 * whose acquire and release calls are logged, counted per name and version, and can be refused on
 * demand. It creates a main window whose procedure records every message it receives and runs work
 * sent from other threads. It loads the plug-in module and calls its entry point with one fixed
 * message block. One recursive mutex guards the shared logs and maps. start must run first, on the
 * thread that will pump messages, because it records that thread as the main thread and creates
 * the window that runOnMainThread sends to.
 */
#include "host_simulator/HostSimulator.h"

#include <cstring>
#include <sstream>

namespace hostsim {

namespace {

// Private message id in the WM_APP range; mainWindowProc treats its lParam as a pointer to a
// std::function and runs it.
constexpr UINT kRunOnMainThread = WM_APP + 0x51;

// Opaque suites: acquired and released only, never called.
struct OpaqueTable {
    // Every opaque suite key maps to this one shared table, so a plug-in gets a non-null pointer
    // it can hold and release, while all its entries stay null.
    void* entries[4] = {nullptr, nullptr, nullptr, nullptr};
};
OpaqueTable g_opaqueTable;

} // namespace

// Static functions installed in basic_, which the plug-in reaches through message_.basic.
struct BasicSuiteImpl {
    // A refusal set by refuseSuite wins over a registered table, an unregistered key fails with
    // the '!Fnd' code, and success stores the table and bumps the hold count. For example, after
    // refuseSuite("X", 2, -5), acquiring X version 2 returns -5, leaves *suite untouched, leaves
    // the count alone and logs {"acquire", "X", 2, -5}.
    static SPErr acquire(const char* name, int32_t version, const void** suite) {
        Simulator& sim = Simulator::instance();
        sim.checkThread("basic.AcquireSuite");
        std::lock_guard<std::recursive_mutex> lock(sim.mutex);
        // A null name becomes the empty string, because building a std::string from a null pointer
        // is undefined.
        auto key = std::make_pair(std::string(name ? name : ""), version);
        SPErr status = 0;
        auto refused = sim.refused_.find(key);
        auto known = sim.suites_.find(key);
        if (refused != sim.refused_.end())
            status = refused->second;
        else if (known == sim.suites_.end())
            status = SPErr(FourCC("!Fnd"));
        // A zero status means the key was found and not refused, so known is a valid iterator
        // here.
        if (status == 0) {
            *suite = known->second;
            sim.held_[key]++;
        }
        sim.suiteCalls_.push_back({"acquire", key.first, version, status});
        return status;
    }
    // The refusals and registered tables are not consulted, and the result is always 0. The count
    // drops even for a key that was never acquired, so heldSuites can go negative and expose
    // unbalanced releases.
    static SPErr release(const char* name, int32_t version) {
        Simulator& sim = Simulator::instance();
        sim.checkThread("basic.ReleaseSuite");
        std::lock_guard<std::recursive_mutex> lock(sim.mutex);
        auto key = std::make_pair(std::string(name ? name : ""), version);
        sim.held_[key]--;
        sim.suiteCalls_.push_back({"release", key.first, version, 0});
        return 0;
    }
    // Returns 1 for equal strings and 0 otherwise, including when either is null;
    // caseInsensitiveCompare_ picks the comparison and reset turns it back off.
    static int32_t isEqual(const char* a, const char* b) {
        Simulator& sim = Simulator::instance();
        sim.checkThread("basic.IsEqual");
        if (a == nullptr || b == nullptr)
            return 0;
        return sim.caseInsensitiveCompare_ ? _stricmp(a, b) == 0 : std::strcmp(a, b) == 0;
    }
};

// The function-local static is initialised once, thread-safely, and the object is never deleted,
// so no destructor runs at exit.
Simulator& Simulator::instance() {
    static Simulator* simulator = new Simulator(); // never destroyed: plug-in may outlive
    return *simulator;
}

// Wires the basic suite into the message block the plug-in receives, seeds the default version
// property and fills the suite registry.
Simulator::Simulator() {
    basic_.AcquireSuite = &BasicSuiteImpl::acquire;
    basic_.ReleaseSuite = &BasicSuiteImpl::release;
    basic_.IsEqual = &BasicSuiteImpl::isEqual;
    message_.checkWord = 0x12345678;
    message_.self = reinterpret_cast<SPPluginRef>(0x5EF);
    message_.basic = &basic_;
    properties[{FourCC("8BIM"), FourCC("vers")}] = 0x180100; // 24.1.0
    registerSuites();
}

// Keys are (name, version): acquiring a version not listed here fails with '!Fnd'. The JavaScript
// suite answers at two versions with the same table.
void Simulator::registerSuites() {
    suites_[{kPSActionControlSuite, 3}] = actionControlProcs();
    suites_[{kPSActionDescriptorSuite, 3}] = descriptorProcs();
    suites_[{kPSActionReferenceSuite, 3}] = referenceProcs();
    suites_[{kPSActionListSuite, 2}] = listProcs();
    suites_[{kPSPropertySuite, 1}] = propertyProcs();
    suites_[{kPSHandleSuite, 2}] = handleProcs();
    suites_[{kPSJavaScriptSuite, 2}] = javaScriptProcs();
    suites_[{kPSJavaScriptSuite, 3}] = javaScriptProcs();
    suites_[{kSPAccessSuite, 3}] = accessProcs();
    suites_[{kPSGetFileListSuite, 4}] = getFileListProcs();
    suites_[{kASZStringSuite, 1}] = zstringProcs();
    for (auto opaque :
         {std::make_pair(kPSSuite3eb7c480, 2), std::make_pair(kPSSuite61e608b0, 1),
          std::make_pair(kPSUIHooksSuite, 1), std::make_pair(kPSBufferSuite, 1),
          std::make_pair(kPSBufferSuite, 2), std::make_pair(kPSBufferProcsSuite, 2),
          std::make_pair(kPSChannelPortsSuite, 3), std::make_pair(kSPRuntimeSuite, 5),
          std::make_pair(kPSAliasUtilitySuite, 1), std::make_pair(kPSResourceSuite, 3)})
        suites_[{opaque.first, opaque.second}] = &g_opaqueTable;
}

// Only the main window uses this procedure, so received_ holds that window's messages and nothing
// sent to dock-class windows. The lock covers just the record; the posted work runs after it is
// released.
LRESULT CALLBACK Simulator::mainWindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    Simulator& sim = instance();
    {
        std::lock_guard<std::recursive_mutex> lock(sim.mutex);
        sim.received_.push_back(message);
    }
    // The std::function lives on the sender's stack; it stays valid because SendMessageW blocks
    // the sender until this procedure returns.
    if (message == kRunOnMainThread) {
        (*reinterpret_cast<std::function<void()>*>(lParam))();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A second call returns at once, so the main thread id and the window are set only once.
void Simulator::start() {
    if (mainWindow_ != nullptr)
        return;
    mainThreadId_ = GetCurrentThreadId();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW main = {};
    main.cbSize = sizeof main;
    main.lpfnWndProc = &Simulator::mainWindowProc;
    main.hInstance = instance;
    main.lpszClassName = L"Photoshop";
    RegisterClassExW(&main);
    // Photoshop registers the class its floating palettes use; plug-ins borrow it.
    WNDCLASSEXW dock = {};
    dock.cbSize = sizeof dock;
    dock.style = CS_DBLCLKS;
    dock.lpfnWndProc = DefWindowProcW;
    dock.hInstance = instance;
    dock.hCursor = LoadCursor(nullptr, IDC_ARROW);
    dock.lpszClassName = L"OWL.Dock";
    RegisterClassExW(&dock);
    mainWindow_ = CreateWindowExW(0, L"Photoshop", L"Adobe Photoshop", WS_OVERLAPPEDWINDOW, 100, 80,
                                  1280, 800, nullptr, nullptr, instance, nullptr);
    ShowWindow(mainWindow_, SW_SHOWNORMAL);
}

// Clears logs, test hooks and statuses and restores the defaults. It leaves held_, live
// descriptors and references, string-id mappings, context and double-free counts, the module and
// the window alone, so handles and counts survive a reset.
void Simulator::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    refused_.clear();
    suiteCalls_.clear();
    violations_.clear();
    callsDuringUnload_.clear();
    received_.clear();
    plays_.clear();
    notifiers_.clear();
    scripts_.clear();
    scriptCount_ = 0;
    browsedUrls_.clear();
    playHandler = nullptr;
    getHandler = nullptr;
    typeIdToStringIdStatus = addNotifyStatus = removeNotifyStatus = 0;
    removeNotifyCalls = 0;
    lastRemovePlugin = nullptr;
    lastRemoveEvent = 0;
    propertyStatus = 0;
    propertyKeyStatus.clear();
    propertyGets.clear();
    properties.clear();
    complexProperties.clear();
    propertySets = 0;
    // The properties map was just cleared, so the version property the constructor seeds is put
    // back.
    properties[{FourCC("8BIM"), FourCC("vers")}] = 0x180100;
    scriptResult.clear();
    onScript = nullptr;
    scriptStatus = createContextStatus = 0;
    accessStatus = accessInfoStatus = 0;
    accessInfo = {nullptr, nullptr};
    caseInsensitiveCompare_ = false;
}

// Returns false if the module or its "AutoPluginMain" export is missing; in the second case the
// module stays loaded until unloadPlugin frees it.
bool Simulator::loadPlugin(const std::wstring& path) {
    module_ = LoadLibraryW(path.c_str());
    if (module_ == nullptr)
        return false;
    entry_ = reinterpret_cast<EntryPoint>(GetProcAddress(module_, "AutoPluginMain"));
    return entry_ != nullptr;
}

// unloading_ brackets FreeLibrary, so suite calls made by the module's own teardown go through
// checkThread into callsDuringUnload_.
void Simulator::unloadPlugin() {
    if (module_ != nullptr) {
        unloading_ = true;
        FreeLibrary(module_);
        unloading_ = false;
    }
    module_ = nullptr;
    entry_ = nullptr;
}

FARPROC Simulator::pluginProc(const char* name) const {
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

// Returns -1 when no entry point is loaded; otherwise each call passes the same message_ block.
int32_t Simulator::call(const char* caller, const char* selector) {
    if (entry_ == nullptr)
        return -1;
    return entry_(caller, selector, &message_);
}

// The predicate is never true, so this pumps for the full time.
void Simulator::pumpFor(DWORD milliseconds) {
    pumpUntil([] { return false; }, milliseconds);
}

// Drains every queued message, then polls done, then waits for new input. done is checked before
// the deadline, so a predicate that turns true on the last pass still returns true. With timeoutMs
// 0 it drains and polls once. With 25 and no input it waits about 10, 10 and 5 ms, then returns
// false.
bool Simulator::pumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // The wait is capped at 10 ms so done is re-polled at that rate even when no messages
        // arrive.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<ULONGLONG>(deadline - now, 10)),
                                  QS_ALLINPUT);
    }
}

// On the main thread the work runs inline. From another thread the caller blocks in SendMessageW
// until the main thread dispatches messages, for example inside pumpUntil.
void runOnMainThread(const std::function<void()>& work) {
    Simulator& sim = Simulator::instance();
    if (GetCurrentThreadId() == sim.mainThreadId()) {
        work();
        return;
    }
    // The window procedure calls through a non-const std::function pointer, so a local copy
    // supplies one; it outlives the call because SendMessageW returns only after the work has run.
    std::function<void()> copy = work;
    SendMessageW(sim.mainWindow(), kRunOnMainThread, 0, reinterpret_cast<LPARAM>(&copy));
}

// Returns a copy taken under the lock, so callers can iterate while the window procedure keeps
// appending.
std::vector<UINT> Simulator::receivedMessages() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return received_;
}

void Simulator::clearReceivedMessages() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    received_.clear();
}

// Overwrites any earlier refusal for the same name and version; allowAllSuites drops them all.
void Simulator::refuseSuite(const std::string& name, int32_t version, SPErr status) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    refused_[{name, version}] = status;
}

void Simulator::allowAllSuites() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    refused_.clear();
}

std::vector<SuiteCall> Simulator::suiteCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return suiteCalls_;
}

void Simulator::clearSuiteCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    suiteCalls_.clear();
}

// Net acquires minus releases for the key, or 0 for a key never seen.
int32_t Simulator::heldSuites(const std::string& name, int32_t version) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = held_.find({name, version});
    return it == held_.end() ? 0 : it->second;
}

std::vector<std::string> Simulator::violations() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return violations_;
}

std::vector<std::string> Simulator::callsDuringUnload() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return callsDuringUnload_;
}

// The thread check is skipped while mainThreadId_ is zero. The two checks are independent, so one
// call can land in both logs.
void Simulator::checkThread(const char* entry) {
    if (mainThreadId_ != 0 && GetCurrentThreadId() != mainThreadId_) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        violations_.push_back(entry);
    }
    if (unloading_) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        callsDuringUnload_.push_back(entry);
    }
}

std::vector<PlayRecord> Simulator::plays() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return plays_;
}

std::vector<Notifier> Simulator::notifiers() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return notifiers_;
}

size_t Simulator::scriptCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return scriptCount_;
}

std::vector<ScriptRecord> Simulator::lastScripts() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return std::vector<ScriptRecord>(scripts_.begin(), scripts_.end());
}

int32_t Simulator::liveScriptContexts() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return liveContexts_;
}

std::vector<std::string> Simulator::browsedUrls() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return browsedUrls_;
}

// Returns the id already bound to the string; otherwise it takes the next runtime id and records
// both directions, so repeated lookups of one string give one id.
DescriptorTypeID Simulator::stringIdToTypeId(const std::string& stringId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = stringIds_.find(stringId);
    if (it != stringIds_.end())
        return it->second;
    DescriptorTypeID id = nextRuntimeId_++;
    stringIds_[stringId] = id;
    typeIdNames_[id] = stringId;
    return id;
}

// Overwrites both maps. After nameTypeId(7, "a") and then nameTypeId(7, "b"), both strings map to
// 7, but id 7 is named "b".
void Simulator::nameTypeId(DescriptorTypeID id, const std::string& stringId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stringIds_[stringId] = id;
    typeIdNames_[id] = stringId;
}

// An unseen string is given a fresh id first, so the event can reach only "All " notifiers.
void Simulator::fireEvent(const std::string& stringId, const Descriptor& descriptor) {
    fireEvent(stringIdToTypeId(stringId), descriptor);
}

// Iterates the copy that notifiers() returns, so a callback that adds or removes notifiers does
// not disturb the loop. Each matching notifier, for the exact event or "All ", gets its own new
// descriptor handle, freed through the descriptor suite after its callback.
void Simulator::fireEvent(DescriptorEventID event, const Descriptor& descriptor) {
    // Capturing by reference holds because runOnMainThread returns only after the work has run.
    runOnMainThread([&] {
        for (const Notifier& n : notifiers()) {
            if (n.event != event && n.event != FourCC("All "))
                continue;
            PIActionDescriptor handle = newDescriptorHandle(descriptor);
            n.proc(event, handle, plugInDialogSilent, n.data);
            descriptorProcs()->Free(handle);
        }
    });
}

int32_t Simulator::liveDescriptors() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return int32_t(descriptors.size());
}

int32_t Simulator::liveReferences() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return int32_t(references.size());
}

int32_t Simulator::doubleFrees() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return doubleFrees_;
}

// The heap copy's own address becomes the handle, and the descriptors map owns the copy, so
// liveDescriptors counts it until it leaves the map.
PIActionDescriptor Simulator::newDescriptorHandle(const Descriptor& d) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto owned = std::make_unique<Descriptor>(d);
    auto handle = reinterpret_cast<PIActionDescriptor>(owned.get());
    descriptors[handle] = std::move(owned);
    return handle;
}

// Returns null for a handle not in the map; the pointer stays owned by the map.
Descriptor* Simulator::descriptorOf(PIActionDescriptor handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = descriptors.find(handle);
    return it == descriptors.end() ? nullptr : it->second.get();
}

Reference* Simulator::referenceOf(PIActionReference handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = references.find(handle);
    return it == references.end() ? nullptr : it->second.get();
}

} // namespace hostsim
