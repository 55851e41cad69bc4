// A stand-in for Photoshop: the basic suite and the host suites the plug-in uses, on
// in-memory objects, a main window of class "Photoshop", and the calls Photoshop makes
// into a plug-in. Every suite entry checks that it runs on the main thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_api/CallbackTables.h"
#include "host_api/HostApi.h"

namespace hostsim {

struct Descriptor;
struct Reference;
struct List;

// One typed value of a descriptor or a list.
struct Value {
    DescriptorTypeID type = 0; // 'long', 'doub', 'UntF', 'TEXT', 'bool', 'enum', 'Objc', ...
    int64_t integer = 0;       // 'long', 'comp', 'bool', 'tdta' length
    double number = 0;         // 'doub', 'UntF'
    uint32_t unit = 0;         // 'UntF'
    uint32_t enumType = 0;     // 'enum'
    uint32_t enumValue = 0;    // 'enum'
    uint32_t classId = 0;      // 'Objc', 'GlbO', 'type', 'GlbC'
    std::string text;          // 'TEXT', 'alis' path
    std::shared_ptr<Descriptor> object;
    std::shared_ptr<List> list;
    std::shared_ptr<Reference> reference;

    static Value Integer(int32_t v);
    static Value Integer64(int64_t v);
    static Value Float(double v);
    static Value UnitFloat(uint32_t unit, double v);
    static Value Text(std::string v);
    static Value Boolean(bool v);
    static Value Enumerated(uint32_t type, uint32_t value);
    static Value Object(uint32_t classId, Descriptor d);
    static Value ListOf(List l);
    static Value Ref(Reference r);
    static Value Class(uint32_t classId);
};

struct Descriptor {
    std::vector<std::pair<DescriptorKeyID, Value>> items; // in the order keys were put
    Descriptor& put(DescriptorKeyID key, Value value);
    const Value* find(DescriptorKeyID key) const;
};

struct List {
    std::vector<Value> items;
};

struct RefElement {
    DescriptorClassID desiredClass = 0;
    DescriptorFormID form = 0; // 'name', 'indx', 'Idnt', 'rele', 'Enmr', 'prop', 'Clss'
    std::string name;
    uint32_t index = 0;
    int32_t offset = 0;
    uint32_t enumType = 0;
    uint32_t enumValue = 0;
    uint32_t key = 0;
};

struct Reference {
    std::vector<RefElement> elements; // first is the innermost; the rest are containers
};

// Readable text of a descriptor, for assertions: keys as four-character codes.
std::string describe(const Descriptor& d);
std::string describe(const Reference& r);
std::string codeText(uint32_t code);

struct SuiteCall {
    std::string what; // "acquire" or "release"
    std::string name;
    int32_t version;
    SPErr status;
};

struct PlayRecord {
    DescriptorEventID event;
    std::string descriptor; // describe() of the descriptor passed, "" for none
    int32_t dialogMode;
};

struct ScriptRecord {
    std::u16string script;
    DWORD threadId;
};

struct Notifier {
    SPPluginRef plugin;
    DescriptorEventID event;
    HostEventNotifierProc proc;
    void* data;
};

class Simulator {
  public:
    static Simulator& instance();

    // Makes the main window (class "Photoshop") on the calling thread, which becomes
    // Photoshop's main thread, and registers the "OWL.Dock" class.
    void start();
    HWND mainWindow() const { return mainWindow_; }
    // Forgets what was recorded and scripted (calls, plays, scripts, notifiers, refusals,
    // statuses), for the next test in the same process. Objects stay counted.
    void reset();
    DWORD mainThreadId() const { return mainThreadId_; }

    // Loading and calling a plug-in module.
    bool loadPlugin(const std::wstring& path);
    void unloadPlugin();
    bool pluginLoaded() const { return module_ != nullptr; }
    using EntryPoint = int32_t (*)(const char* caller, const char* selector, void* message);
    void setEntryPoint(EntryPoint entry) { entry_ = entry; } // for plug-in code linked in
    int32_t call(const char* caller, const char* selector);
    FARPROC pluginProc(const char* name) const;
    SPMessageData& message() { return message_; }

    // Runs the message loop for a while, or until a condition holds.
    void pumpFor(DWORD milliseconds);
    bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

    // Main window messages the window procedure Photoshop installed has received.
    std::vector<UINT> receivedMessages();
    void clearReceivedMessages();

    // Basic suite.
    void refuseSuite(const std::string& name, int32_t version, SPErr status);
    void allowAllSuites();
    std::vector<SuiteCall> suiteCalls();
    void clearSuiteCalls();
    void setCaseInsensitiveCompare(bool on) { caseInsensitiveCompare_ = on; }
    int32_t heldSuites(const std::string& name, int32_t version);

    // Action control.
    std::function<OSErr(const PlayRecord&, Descriptor& result, bool& giveResult)> playHandler;
    std::function<OSErr(const Reference&, Descriptor& result)> getHandler;
    std::vector<PlayRecord> plays();
    DescriptorTypeID stringIdToTypeId(const std::string& stringId); // registers run-time ids
    void nameTypeId(DescriptorTypeID id, const std::string& stringId);
    OSErr typeIdToStringIdStatus = 0; // non-zero: entry 3 fails with it
    OSErr addNotifyStatus = 0;
    OSErr removeNotifyStatus = 0;
    std::vector<Notifier> notifiers();
    int32_t removeNotifyCalls = 0;
    SPPluginRef lastRemovePlugin = nullptr;
    DescriptorEventID lastRemoveEvent = 0;
    // Fires an event at every notifier registered for it or for 'All ' (main thread).
    void fireEvent(DescriptorEventID event, const Descriptor& descriptor);
    void fireEvent(const std::string& stringId, const Descriptor& descriptor);

    // Object accounting: descriptors and references made and freed by either side.
    int32_t liveDescriptors();
    int32_t liveReferences();
    int32_t doubleFrees();
    PIActionDescriptor newDescriptorHandle(const Descriptor& d); // counted as made
    Descriptor* descriptorOf(PIActionDescriptor handle);
    Reference* referenceOf(PIActionReference handle);

    // Property suite: '8BIM' 'vers' and other simple properties.
    std::map<std::pair<uint32_t, uint32_t>, intptr_t> properties;
    OSErr propertyStatus = 0;
    // Keys whose get and set fail with the given status (after propertyStatus).
    std::map<std::pair<uint32_t, uint32_t>, OSErr> propertyKeyStatus;
    // Get calls by key, whatever their outcome: a test can wait for the plug-in's read.
    std::map<std::pair<uint32_t, uint32_t>, int32_t> propertyGets;
    // Complex properties: a get hands out a new handle holding these bytes; a set with a
    // handle stores its bytes. propertySets counts set calls.
    std::map<std::pair<uint32_t, uint32_t>, std::string> complexProperties;
    int32_t propertySets = 0;
    int32_t liveHandles = 0; // handles made by the handle suite and not yet disposed

    // JavaScript Scripting Suite: how many scripts ran since the last reset, and the last
    // kKeptScripts of them, oldest first. Older scripts are not kept: a long session runs
    // many, some of many megabytes.
    static constexpr size_t kKeptScripts = 4;
    size_t scriptCount();
    std::vector<ScriptRecord> lastScripts();
    // Told of every script the suite runs, on the main thread (the program prints it).
    std::function<void(const std::u16string& script)> onScript;
    std::u16string scriptResult;
    SPErr scriptStatus = 0;
    SPErr createContextStatus = 0;
    int32_t liveScriptContexts();

    // SP Access suite.
    SPErr accessStatus = 0;
    SPErr accessInfoStatus = 0;
    SPPlatformAccessInfo accessInfo{nullptr, nullptr};

    // GetFileList: addresses handed to the host.
    std::vector<std::string> browsedUrls();

    // Main-thread discipline: every suite entry called on another thread is recorded.
    std::vector<std::string> violations();
    void checkThread(const char* entry);
    // Host entries called while unloadPlugin's FreeLibrary runs: the module's detach
    // (DllMain, static destructors) runs under the loader lock, where a call into the
    // host can deadlock, so this list must stay empty.
    std::vector<std::string> callsDuringUnload();

    // Internal tables, shared by the suite implementations.
    std::recursive_mutex mutex;
    std::map<HostActionDescriptorObj*, std::unique_ptr<Descriptor>> descriptors;
    std::map<HostActionReferenceObj*, std::unique_ptr<Reference>> references;
    std::map<HostActionListObj*, std::unique_ptr<List>> lists;
    std::map<HostZStringObj*, std::u16string> zstrings;
    int32_t doubleFrees_ = 0;
    std::vector<PlayRecord> plays_;
    std::map<std::string, DescriptorTypeID> stringIds_;
    std::map<DescriptorTypeID, std::string> typeIdNames_;
    DescriptorTypeID nextRuntimeId_ = 0x00010000; // run-time ids stay below 0x20202020
    std::vector<Notifier> notifiers_;
    std::deque<ScriptRecord> scripts_;
    size_t scriptCount_ = 0;
    int32_t liveContexts_ = 0;
    std::vector<std::string> browsedUrls_;

  private:
    Simulator();
    static LRESULT CALLBACK mainWindowProc(HWND, UINT, WPARAM, LPARAM);
    void registerSuites();

    HWND mainWindow_ = nullptr;
    DWORD mainThreadId_ = 0;
    HMODULE module_ = nullptr;
    EntryPoint entry_ = nullptr;
    SPMessageData message_{};
    SPBasicSuite basic_{};
    bool caseInsensitiveCompare_ = false;
    std::map<std::pair<std::string, int32_t>, const void*> suites_;
    std::map<std::pair<std::string, int32_t>, SPErr> refused_;
    std::map<std::pair<std::string, int32_t>, int32_t> held_;
    std::vector<SuiteCall> suiteCalls_;
    std::vector<std::string> violations_;
    std::atomic<bool> unloading_{false};
    std::vector<std::string> callsDuringUnload_;
    std::vector<UINT> received_;

    friend struct BasicSuiteImpl;
};

// The plug-in's floating ball among the calling thread's windows, or null.
HWND findFloatingBall();

// Runs work on the main thread (at once when called there), waiting for it.
void runOnMainThread(const std::function<void()>& work);

// The suite tables, filled in by the implementation files.
const PSActionControlProcs* actionControlProcs();
const PSActionDescriptorProcs* descriptorProcs();
const PSActionReferenceProcs* referenceProcs();
const PSActionListProcs* listProcs();
const PSPropertyProcs* propertyProcs();
const PSHandleProcs* handleProcs();
const PSJavaScriptProcs* javaScriptProcs();
const SPAccessProcs* accessProcs();
const PSGetFileListProcs* getFileListProcs();
const ASZStringProcs* zstringProcs();

// The host's handle callback table (version 1, 8 entries: new, dispose, size, set size,
// lock, unlock, then two unused). Its handles are not laid out as the plug-in's own
// Windows memory handles, so code that mistakes one kind for the other reads garbage.
// Every entry checks the main thread and is counted.
struct HandleTableCounts {
    int32_t live = 0;       // handles made and not yet disposed
    int32_t calls[6] = {0}; // calls per entry
    int32_t locked = 0;     // handles locked and not yet unlocked
};
const HostCallbackTable* hostHandleTable();
HandleTableCounts& hostHandleCounts();
// The bytes of a handle from hostHandleTable(), whatever its lock state.
std::string hostHandleBytes(HostHandle handle);

} // namespace hostsim
