// The action suites on in-memory descriptors, references and lists.
#include <cstring>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

namespace {

constexpr OSErr kMissingKey = -1715;
constexpr OSErr kWrongType = -1700;
constexpr OSErr kBadObject = -50;

Simulator& sim() {
    return Simulator::instance();
}

#define ENTRY(name)                                                                                \
    sim().checkThread(name);                                                                       \
    std::lock_guard<std::recursive_mutex> lock(sim().mutex)

Descriptor* desc(PIActionDescriptor d) {
    auto it = sim().descriptors.find(d);
    return it == sim().descriptors.end() ? nullptr : it->second.get();
}

PIActionDescriptor newDescriptor(const Descriptor& d) {
    return sim().newDescriptorHandle(d);
}

PIActionReference newReference(const Reference& r) {
    auto owned = std::make_unique<Reference>(r);
    auto handle = reinterpret_cast<PIActionReference>(owned.get());
    sim().references[handle] = std::move(owned);
    return handle;
}

PIActionList newList(const List& l) {
    auto owned = std::make_unique<List>(l);
    auto handle = reinterpret_cast<PIActionList>(owned.get());
    sim().lists[handle] = std::move(owned);
    return handle;
}

ASZString newZString(const std::string& utf8) {
    std::u16string text;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
    text.assign(wide.begin(), wide.end());
    auto* handle = reinterpret_cast<ASZString>(new char);
    sim().zstrings[handle] = text;
    return handle;
}

// An alias value as the host hands it out: a handle holding the path and its NUL.
HostHandle newAliasHandle(const std::string& path) {
    HostHandle handle = handleProcs()->New(int32_t(path.size() + 1));
    char* data = nullptr;
    HostBoolean old = 0;
    handleProcs()->SetLock(handle, 1, &data, &old);
    std::memcpy(data, path.c_str(), path.size() + 1);
    handleProcs()->SetLock(handle, 0, &data, &old);
    return handle;
}

// Looks a value up; the status says why there is none.
OSErr lookup(PIActionDescriptor d, DescriptorKeyID key, const Value** value,
             std::initializer_list<DescriptorTypeID> types) {
    Descriptor* descriptor = desc(d);
    if (descriptor == nullptr)
        return kBadObject;
    const Value* v = descriptor->find(key);
    if (v == nullptr)
        return kMissingKey;
    for (DescriptorTypeID t : types)
        if (v->type == t) {
            *value = v;
            return 0;
        }
    return kWrongType;
}

OSErr itemAt(PIActionList l, uint32_t index, const Value** value,
             std::initializer_list<DescriptorTypeID> types) {
    auto it = sim().lists.find(l);
    if (it == sim().lists.end())
        return kBadObject;
    if (index >= it->second->items.size())
        return kMissingKey;
    const Value* v = &it->second->items[index];
    for (DescriptorTypeID t : types)
        if (v->type == t) {
            *value = v;
            return 0;
        }
    return kWrongType;
}

OSErr copyText(const std::string& text, char* buffer, uint32_t bufferLength) {
    if (buffer == nullptr || bufferLength == 0)
        return kBadObject;
    size_t n = std::min<size_t>(text.size(), bufferLength - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

// ---- descriptor suite ----
OSErr dMake(PIActionDescriptor* d) {
    ENTRY("descriptor.Make");
    *d = newDescriptor(Descriptor());
    return 0;
}
OSErr dFree(PIActionDescriptor d) {
    ENTRY("descriptor.Free");
    if (sim().descriptors.erase(d) == 0)
        sim().doubleFrees_++;
    return 0;
}
OSErr dGetType(PIActionDescriptor d, DescriptorKeyID key, DescriptorTypeID* type) {
    ENTRY("descriptor.GetType");
    Descriptor* descriptor = desc(d);
    if (descriptor == nullptr)
        return kBadObject;
    const Value* v = descriptor->find(key);
    if (v == nullptr)
        return kMissingKey;
    *type = v->type;
    return 0;
}
OSErr dGetKey(PIActionDescriptor d, uint32_t index, DescriptorKeyID* key) {
    ENTRY("descriptor.GetKey");
    Descriptor* descriptor = desc(d);
    if (descriptor == nullptr)
        return kBadObject;
    if (index >= descriptor->items.size())
        return kMissingKey;
    *key = descriptor->items[index].first;
    return 0;
}
OSErr dHasKey(PIActionDescriptor d, DescriptorKeyID key, HostBoolean* has) {
    ENTRY("descriptor.HasKey");
    Descriptor* descriptor = desc(d);
    if (descriptor == nullptr)
        return kBadObject;
    *has = descriptor->find(key) != nullptr;
    return 0;
}
OSErr dGetCount(PIActionDescriptor d, uint32_t* count) {
    ENTRY("descriptor.GetCount");
    Descriptor* descriptor = desc(d);
    if (descriptor == nullptr)
        return kBadObject;
    *count = uint32_t(descriptor->items.size());
    return 0;
}
OSErr dPutString(PIActionDescriptor d, DescriptorKeyID key, const char* text) {
    ENTRY("descriptor.PutString");
    Descriptor* descriptor = desc(d);
    if (descriptor == nullptr)
        return kBadObject;
    descriptor->put(key, Value::Text(text ? text : ""));
    return 0;
}
OSErr dPutReference(PIActionDescriptor d, DescriptorKeyID key, PIActionReference r) {
    ENTRY("descriptor.PutReference");
    Descriptor* descriptor = desc(d);
    Reference* reference = sim().referenceOf(r);
    if (descriptor == nullptr || reference == nullptr)
        return kBadObject;
    descriptor->put(key, Value::Ref(*reference));
    return 0;
}
OSErr dGetInteger(PIActionDescriptor d, DescriptorKeyID key, int32_t* value) {
    ENTRY("descriptor.GetInteger");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("long")});
    if (s == 0)
        *value = int32_t(v->integer);
    return s;
}
OSErr dGetFloat(PIActionDescriptor d, DescriptorKeyID key, double* value) {
    ENTRY("descriptor.GetFloat");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("doub")});
    if (s == 0)
        *value = v->number;
    return s;
}
OSErr dGetUnitFloat(PIActionDescriptor d, DescriptorKeyID key, DescriptorUnitID* unit,
                    double* value) {
    ENTRY("descriptor.GetUnitFloat");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("UntF")});
    if (s == 0) {
        *unit = v->unit;
        *value = v->number;
    }
    return s;
}
OSErr dGetStringLength(PIActionDescriptor d, DescriptorKeyID key, uint32_t* length) {
    ENTRY("descriptor.GetStringLength");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("TEXT")});
    if (s == 0)
        *length = uint32_t(v->text.size());
    return s;
}
OSErr dGetString(PIActionDescriptor d, DescriptorKeyID key, char* buffer, uint32_t bufferLength) {
    ENTRY("descriptor.GetString");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("TEXT")});
    return s != 0 ? s : copyText(v->text, buffer, bufferLength);
}
OSErr dGetBoolean(PIActionDescriptor d, DescriptorKeyID key, HostBoolean* value) {
    ENTRY("descriptor.GetBoolean");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("bool")});
    if (s == 0)
        *value = HostBoolean(v->integer);
    return s;
}
OSErr dGetList(PIActionDescriptor d, DescriptorKeyID key, PIActionList* list) {
    ENTRY("descriptor.GetList");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("VlLs")});
    if (s == 0)
        *list = newList(v->list ? *v->list : List());
    return s;
}
OSErr dGetObject(PIActionDescriptor d, DescriptorKeyID key, DescriptorClassID* type,
                 PIActionDescriptor* value) {
    ENTRY("descriptor.GetObject");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("Objc")});
    if (s == 0) {
        if (type)
            *type = v->classId;
        *value = newDescriptor(v->object ? *v->object : Descriptor());
    }
    return s;
}
OSErr dGetGlobalObject(PIActionDescriptor d, DescriptorKeyID key, DescriptorClassID* type,
                       PIActionDescriptor* value) {
    ENTRY("descriptor.GetGlobalObject");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("GlbO")});
    if (s == 0) {
        if (type)
            *type = v->classId;
        *value = newDescriptor(v->object ? *v->object : Descriptor());
    }
    return s;
}
OSErr dGetEnumerated(PIActionDescriptor d, DescriptorKeyID key, DescriptorEnumTypeID* type,
                     DescriptorEnumID* value) {
    ENTRY("descriptor.GetEnumerated");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("enum")});
    if (s == 0) {
        if (type)
            *type = v->enumType;
        *value = v->enumValue;
    }
    return s;
}
OSErr dGetReference(PIActionDescriptor d, DescriptorKeyID key, PIActionReference* ref) {
    ENTRY("descriptor.GetReference");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("obj ")});
    if (s == 0)
        *ref = newReference(v->reference ? *v->reference : Reference());
    return s;
}
OSErr dGetClass(PIActionDescriptor d, DescriptorKeyID key, DescriptorClassID* type) {
    ENTRY("descriptor.GetClass");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("type"), FourCC("GlbC")});
    if (s == 0)
        *type = v->classId;
    return s;
}
OSErr dGetAlias(PIActionDescriptor d, DescriptorKeyID key, HostHandle* alias) {
    ENTRY("descriptor.GetAlias");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("alis"), FourCC("Pth ")});
    if (s == 0)
        *alias = newAliasHandle(v->text);
    return s;
}
OSErr dGetZString(PIActionDescriptor d, DescriptorKeyID key, ASZString* text) {
    ENTRY("descriptor.GetZString");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("TEXT")});
    if (s == 0)
        *text = newZString(v->text);
    return s;
}
OSErr dGetDataLength(PIActionDescriptor d, DescriptorKeyID key, int32_t* length) {
    ENTRY("descriptor.GetDataLength");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("tdta")});
    if (s == 0)
        *length = int32_t(v->integer);
    return s;
}
OSErr dGetInteger64(PIActionDescriptor d, DescriptorKeyID key, int64_t* value) {
    ENTRY("descriptor.GetInteger64");
    const Value* v;
    OSErr s = lookup(d, key, &v, {FourCC("comp")});
    if (s == 0)
        *value = v->integer;
    return s;
}

// ---- reference suite ----
OSErr rMake(PIActionReference* r) {
    ENTRY("reference.Make");
    *r = newReference(Reference());
    return 0;
}
OSErr rFree(PIActionReference r) {
    ENTRY("reference.Free");
    if (sim().references.erase(r) == 0)
        sim().doubleFrees_++;
    return 0;
}
Reference* ref(PIActionReference r) {
    return sim().referenceOf(r);
}
OSErr putElement(PIActionReference r, RefElement e) {
    Reference* reference = ref(r);
    if (reference == nullptr)
        return kBadObject;
    // Elements put later are containers of the ones put before.
    reference->elements.push_back(std::move(e));
    return 0;
}
const RefElement* first(PIActionReference r) {
    Reference* reference = ref(r);
    return reference && !reference->elements.empty() ? &reference->elements.front() : nullptr;
}
OSErr rGetForm(PIActionReference r, DescriptorFormID* form) {
    ENTRY("reference.GetForm");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *form = e->form;
    return 0;
}
OSErr rGetDesiredClass(PIActionReference r, DescriptorClassID* c) {
    ENTRY("reference.GetDesiredClass");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *c = e->desiredClass;
    return 0;
}
OSErr rPutName(PIActionReference r, DescriptorClassID c, const char* name) {
    ENTRY("reference.PutName");
    RefElement e;
    e.desiredClass = c;
    e.form = FourCC("name");
    e.name = name ? name : "";
    return putElement(r, e);
}
OSErr rPutIndex(PIActionReference r, DescriptorClassID c, uint32_t index) {
    ENTRY("reference.PutIndex");
    RefElement e;
    e.desiredClass = c;
    e.form = FourCC("indx");
    e.index = index;
    return putElement(r, e);
}
OSErr rPutIdentifier(PIActionReference r, DescriptorClassID c, uint32_t id) {
    ENTRY("reference.PutIdentifier");
    RefElement e;
    e.desiredClass = c;
    e.form = FourCC("Idnt");
    e.index = id;
    return putElement(r, e);
}
OSErr rPutOffset(PIActionReference r, DescriptorClassID c, int32_t offset) {
    ENTRY("reference.PutOffset");
    RefElement e;
    e.desiredClass = c;
    e.form = FourCC("rele");
    e.offset = offset;
    return putElement(r, e);
}
OSErr rPutEnumerated(PIActionReference r, DescriptorClassID c, DescriptorEnumTypeID t,
                     DescriptorEnumID v) {
    ENTRY("reference.PutEnumerated");
    RefElement e;
    e.desiredClass = c;
    e.form = FourCC("Enmr");
    e.enumType = t;
    e.enumValue = v;
    return putElement(r, e);
}
OSErr rPutProperty(PIActionReference r, DescriptorClassID c, DescriptorKeyID key) {
    ENTRY("reference.PutProperty");
    RefElement e;
    e.desiredClass = c;
    e.form = FourCC("prop");
    e.key = key;
    return putElement(r, e);
}
OSErr rGetNameLength(PIActionReference r, uint32_t* length) {
    ENTRY("reference.GetNameLength");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *length = uint32_t(e->name.size());
    return 0;
}
OSErr rGetName(PIActionReference r, char* buffer, uint32_t bufferLength) {
    ENTRY("reference.GetName");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    return copyText(e->name, buffer, bufferLength);
}
OSErr rGetIndex(PIActionReference r, uint32_t* index) {
    ENTRY("reference.GetIndex");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *index = e->index;
    return 0;
}
OSErr rGetIdentifier(PIActionReference r, uint32_t* id) {
    ENTRY("reference.GetIdentifier");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *id = e->index;
    return 0;
}
OSErr rGetOffset(PIActionReference r, int32_t* offset) {
    ENTRY("reference.GetOffset");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *offset = e->offset;
    return 0;
}
OSErr rGetEnumerated(PIActionReference r, DescriptorEnumTypeID* t, DescriptorEnumID* v) {
    ENTRY("reference.GetEnumerated");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *t = e->enumType;
    *v = e->enumValue;
    return 0;
}
OSErr rGetProperty(PIActionReference r, DescriptorKeyID* key) {
    ENTRY("reference.GetProperty");
    const RefElement* e = first(r);
    if (!e)
        return kBadObject;
    *key = e->key;
    return 0;
}
OSErr rGetContainer(PIActionReference r, PIActionReference* container) {
    ENTRY("reference.GetContainer");
    Reference* reference = ref(r);
    if (!reference)
        return kBadObject;
    *container = nullptr;
    if (reference->elements.size() > 1) {
        Reference rest;
        rest.elements.assign(reference->elements.begin() + 1, reference->elements.end());
        *container = newReference(rest);
    }
    return 0;
}

// ---- list suite ----
OSErr lGetType(PIActionList l, uint32_t index, DescriptorTypeID* type) {
    ENTRY("list.GetType");
    auto it = sim().lists.find(l);
    if (it == sim().lists.end())
        return kBadObject;
    if (index >= it->second->items.size())
        return kMissingKey;
    *type = it->second->items[index].type;
    return 0;
}
OSErr lGetCount(PIActionList l, uint32_t* count) {
    ENTRY("list.GetCount");
    auto it = sim().lists.find(l);
    if (it == sim().lists.end())
        return kBadObject;
    *count = uint32_t(it->second->items.size());
    return 0;
}
OSErr lGetInteger(PIActionList l, uint32_t i, int32_t* value) {
    ENTRY("list.GetInteger");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("long")});
    if (s == 0)
        *value = int32_t(v->integer);
    return s;
}
OSErr lGetFloat(PIActionList l, uint32_t i, double* value) {
    ENTRY("list.GetFloat");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("doub")});
    if (s == 0)
        *value = v->number;
    return s;
}
OSErr lGetUnitFloat(PIActionList l, uint32_t i, DescriptorUnitID* unit, double* value) {
    ENTRY("list.GetUnitFloat");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("UntF")});
    if (s == 0) {
        *unit = v->unit;
        *value = v->number;
    }
    return s;
}
OSErr lGetStringLength(PIActionList l, uint32_t i, uint32_t* length) {
    ENTRY("list.GetStringLength");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("TEXT")});
    if (s == 0)
        *length = uint32_t(v->text.size());
    return s;
}
OSErr lGetString(PIActionList l, uint32_t i, char* buffer, uint32_t bufferLength) {
    ENTRY("list.GetString");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("TEXT")});
    return s != 0 ? s : copyText(v->text, buffer, bufferLength);
}
OSErr lGetBoolean(PIActionList l, uint32_t i, HostBoolean* value) {
    ENTRY("list.GetBoolean");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("bool")});
    if (s == 0)
        *value = HostBoolean(v->integer);
    return s;
}
OSErr lGetList(PIActionList l, uint32_t i, PIActionList* list) {
    ENTRY("list.GetList");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("VlLs")});
    if (s == 0)
        *list = newList(v->list ? *v->list : List());
    return s;
}
OSErr lGetObject(PIActionList l, uint32_t i, DescriptorClassID* type, PIActionDescriptor* value) {
    ENTRY("list.GetObject");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("Objc")});
    if (s == 0) {
        if (type)
            *type = v->classId;
        *value = newDescriptor(v->object ? *v->object : Descriptor());
    }
    return s;
}
OSErr lGetGlobalObject(PIActionList l, uint32_t i, DescriptorClassID* type,
                       PIActionDescriptor* value) {
    ENTRY("list.GetGlobalObject");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("GlbO")});
    if (s == 0) {
        if (type)
            *type = v->classId;
        *value = newDescriptor(v->object ? *v->object : Descriptor());
    }
    return s;
}
OSErr lGetEnumerated(PIActionList l, uint32_t i, DescriptorEnumTypeID* type,
                     DescriptorEnumID* value) {
    ENTRY("list.GetEnumerated");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("enum")});
    if (s == 0) {
        if (type)
            *type = v->enumType;
        *value = v->enumValue;
    }
    return s;
}
OSErr lGetReference(PIActionList l, uint32_t i, PIActionReference* r) {
    ENTRY("list.GetReference");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("obj ")});
    if (s == 0)
        *r = newReference(v->reference ? *v->reference : Reference());
    return s;
}
OSErr lGetClass(PIActionList l, uint32_t i, DescriptorClassID* type) {
    ENTRY("list.GetClass");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("type"), FourCC("GlbC")});
    if (s == 0)
        *type = v->classId;
    return s;
}
OSErr lGetAlias(PIActionList l, uint32_t i, HostHandle* alias) {
    ENTRY("list.GetAlias");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("alis"), FourCC("Pth ")});
    if (s == 0)
        *alias = newAliasHandle(v->text);
    return s;
}
OSErr lGetDataLength(PIActionList l, uint32_t i, int32_t* length) {
    ENTRY("list.GetDataLength");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("tdta")});
    if (s == 0)
        *length = int32_t(v->integer);
    return s;
}
OSErr lGetZString(PIActionList l, uint32_t i, ASZString* text) {
    ENTRY("list.GetZString");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("TEXT")});
    if (s == 0)
        *text = newZString(v->text);
    return s;
}
OSErr lGetInteger64(PIActionList l, uint32_t i, int64_t* value) {
    ENTRY("list.GetInteger64");
    const Value* v;
    OSErr s = itemAt(l, i, &v, {FourCC("comp")});
    if (s == 0)
        *value = v->integer;
    return s;
}

// ---- action control ----
OSErr cPlay(PIActionDescriptor* result, DescriptorEventID event, PIActionDescriptor d,
            int32_t mode) {
    sim().checkThread("control.Play");
    PlayRecord record{event, "", mode};
    {
        std::lock_guard<std::recursive_mutex> lock(sim().mutex);
        if (d != nullptr) {
            Descriptor* descriptor = desc(d);
            record.descriptor = descriptor ? describe(*descriptor) : "<invalid>";
        }
        sim().plays_.push_back(record);
    }
    Descriptor out;
    bool giveResult = true;
    OSErr status = sim().playHandler ? sim().playHandler(record, out, giveResult) : 0;
    if (result != nullptr)
        *result = giveResult ? newDescriptor(out) : nullptr;
    return status;
}
OSErr cGet(PIActionDescriptor* result, PIActionReference r) {
    sim().checkThread("control.Get");
    Reference copy;
    {
        std::lock_guard<std::recursive_mutex> lock(sim().mutex);
        Reference* reference = ref(r);
        if (reference == nullptr)
            return kBadObject;
        copy = *reference;
    }
    Descriptor out;
    OSErr status = sim().getHandler ? sim().getHandler(copy, out) : kMissingKey;
    *result = status == 0 ? newDescriptor(out) : nullptr;
    return status;
}
OSErr cStringIDToTypeID(const char* stringId, DescriptorTypeID* typeId) {
    sim().checkThread("control.StringIDToTypeID");
    *typeId = sim().stringIdToTypeId(stringId ? stringId : "");
    return 0;
}
OSErr cTypeIDToStringID(DescriptorTypeID typeId, char* buffer, int32_t bufferLength) {
    ENTRY("control.TypeIDToStringID");
    if (sim().typeIdToStringIdStatus != 0)
        return sim().typeIdToStringIdStatus;
    auto it = sim().typeIdNames_.find(typeId);
    if (it == sim().typeIdNames_.end())
        return kMissingKey;
    return copyText(it->second, buffer, uint32_t(bufferLength));
}
OSErr cAddNotify(SPPluginRef plugin, DescriptorEventID event, HostEventNotifierProc proc,
                 void* data) {
    ENTRY("control.AddNotify");
    if (sim().addNotifyStatus != 0)
        return sim().addNotifyStatus;
    sim().notifiers_.push_back({plugin, event, proc, data});
    return 0;
}
OSErr cRemoveNotify(SPPluginRef plugin, DescriptorEventID event) {
    ENTRY("control.RemoveNotify");
    sim().removeNotifyCalls++;
    sim().lastRemovePlugin = plugin;
    sim().lastRemoveEvent = event;
    if (sim().removeNotifyStatus != 0)
        return sim().removeNotifyStatus;
    auto& list = sim().notifiers_;
    for (auto it = list.begin(); it != list.end();)
        it = (it->plugin == plugin && it->event == event) ? list.erase(it) : it + 1;
    return 0;
}

} // namespace

const PSActionDescriptorProcs* descriptorProcs() {
    static PSActionDescriptorProcs procs = [] {
        PSActionDescriptorProcs p{};
        p.Make = dMake;
        p.Free = dFree;
        p.GetType = dGetType;
        p.GetKey = dGetKey;
        p.HasKey = dHasKey;
        p.GetCount = dGetCount;
        p.PutString = dPutString;
        p.PutReference = dPutReference;
        p.GetInteger = dGetInteger;
        p.GetFloat = dGetFloat;
        p.GetUnitFloat = dGetUnitFloat;
        p.GetStringLength = dGetStringLength;
        p.GetString = dGetString;
        p.GetBoolean = dGetBoolean;
        p.GetList = dGetList;
        p.GetObject = dGetObject;
        p.GetGlobalObject = dGetGlobalObject;
        p.GetEnumerated = dGetEnumerated;
        p.GetReference = dGetReference;
        p.GetClass = dGetClass;
        p.GetAlias = dGetAlias;
        p.GetZString = dGetZString;
        p.GetDataLength = dGetDataLength;
        p.GetInteger64 = dGetInteger64;
        return p;
    }();
    return &procs;
}

const PSActionReferenceProcs* referenceProcs() {
    static PSActionReferenceProcs procs = [] {
        PSActionReferenceProcs p{};
        p.Make = rMake;
        p.Free = rFree;
        p.GetForm = rGetForm;
        p.GetDesiredClass = rGetDesiredClass;
        p.PutName = rPutName;
        p.PutIndex = rPutIndex;
        p.PutIdentifier = rPutIdentifier;
        p.PutOffset = rPutOffset;
        p.PutEnumerated = rPutEnumerated;
        p.PutProperty = rPutProperty;
        p.GetNameLength = rGetNameLength;
        p.GetName = rGetName;
        p.GetIndex = rGetIndex;
        p.GetIdentifier = rGetIdentifier;
        p.GetOffset = rGetOffset;
        p.GetEnumerated = rGetEnumerated;
        p.GetProperty = rGetProperty;
        p.GetContainer = rGetContainer;
        return p;
    }();
    return &procs;
}

const PSActionListProcs* listProcs() {
    static PSActionListProcs procs = [] {
        PSActionListProcs p{};
        p.GetType = lGetType;
        p.GetCount = lGetCount;
        p.GetInteger = lGetInteger;
        p.GetFloat = lGetFloat;
        p.GetUnitFloat = lGetUnitFloat;
        p.GetStringLength = lGetStringLength;
        p.GetString = lGetString;
        p.GetBoolean = lGetBoolean;
        p.GetList = lGetList;
        p.GetObject = lGetObject;
        p.GetGlobalObject = lGetGlobalObject;
        p.GetEnumerated = lGetEnumerated;
        p.GetReference = lGetReference;
        p.GetClass = lGetClass;
        p.GetAlias = lGetAlias;
        p.GetDataLength = lGetDataLength;
        p.GetZString = lGetZString;
        p.GetInteger64 = lGetInteger64;
        return p;
    }();
    return &procs;
}

const PSActionControlProcs* actionControlProcs() {
    static PSActionControlProcs procs = {
        cPlay, cGet, cStringIDToTypeID, cTypeIDToStringID, cAddNotify, cRemoveNotify};
    return &procs;
}

} // namespace hostsim
