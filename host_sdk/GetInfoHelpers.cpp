/*
 * Asks the host for a property of an object named by a reference and returns it through untyped
 * out-pointers. Each public getter supplies a lambda that adds the reference's elements: a
 * property first when a key is given, then an enumerated, index or identifier form. Ask makes the
 * reference, runs the lambda and calls the action control's Get. It then either reads that one key
 * into `value` through GetTypedKeyValue or, with key 0, hands the whole reply descriptor to the
 * caller. QuestionObjects frees what Ask made on every exit.
 */
#include "host_sdk/GetInfoHelpers.h"

#include <functional>

#include "host_sdk/SuiteHolder.h"

namespace {

// This is widened once so that early returns use the same int32_t status as the widened suite
// calls.
const int32_t kParm = int32_t(kParmError);

// Frees what a question made, also when a suite call throws on the way.
struct QuestionObjects {
    PIActionReference reference = nullptr;
    PIActionDescriptor descriptor = nullptr;
    ~QuestionObjects() {
        if (reference != nullptr)
            sPSActionReference->Free(reference);
        if (descriptor != nullptr)
            sPSActionDescriptor->Free(descriptor);
    }
};

using PutElements = std::function<int32_t(PIActionReference)>;

// Key 0 adds no property element, so the reply carries every key of the object rather than one
// property.
int32_t PutPropertyFirst(PIActionReference r, DescriptorKeyID key) {
    return key != 0 ? sPSActionReference->PutProperty(r, FourCC("Prpr"), key) : 0;
}

int32_t Ask(DescriptorKeyID key, void* value, int32_t* extra, const PutElements& put) {
    // A null `value` is rejected before anything is made, so there is nothing to free.
    if (value == nullptr)
        return kParm;
    QuestionObjects objects;
    // Each step runs only if every step before it returned 0, and the first non-zero status is
    // what the caller gets.
    int32_t status = sPSActionReference->Make(&objects.reference);
    if (status == 0)
        status = put(objects.reference);
    if (status == 0)
        status = sPSActionControl->Get(&objects.descriptor, objects.reference);
    if (status == 0) {
        if (key != 0) {
            status = GetTypedKeyValue(objects.descriptor, key, value, extra);
        } else {
            *static_cast<PIActionDescriptor*>(value) = objects.descriptor;
            // Clearing the field moves ownership to the caller; without it, the destructor would
            // free the descriptor just handed out.
            objects.descriptor = nullptr;
        }
    }
    return status;
}

} // namespace

int32_t GetTargetInfo(DescriptorClassID classId, DescriptorKeyID key, void* value, int32_t* extra) {
    // The lambda captures `key` and `classId` by reference, which holds because Ask runs it before
    // GetTargetInfo returns.
    return Ask(key, value, extra, [&](PIActionReference r) {
        int32_t s = PutPropertyFirst(r, key);
        if (s == 0)
            s = sPSActionReference->PutEnumerated(r, classId, FourCC("Ordn"), FourCC("Trgt"));
        return s;
    });
}

int32_t GetIndexedInfo(uint32_t index, DescriptorClassID classId, DescriptorKeyID key, void* value,
                       int32_t* extra) {
    return Ask(key, value, extra, [&](PIActionReference r) {
        int32_t s = PutPropertyFirst(r, key);
        if (s == 0)
            s = sPSActionReference->PutIndex(r, classId, index);
        return s;
    });
}

int32_t GetNestedIndexedInfo(uint32_t index1, uint32_t index2, DescriptorClassID classId1,
                             DescriptorClassID classId2, DescriptorKeyID key, void* value,
                             int32_t* extra) {
    return Ask(key, value, extra, [&](PIActionReference r) {
        int32_t s = PutPropertyFirst(r, key);
        // Elements are added in call order: the property, then classId1 with index1, then classId2
        // with index2. Swapping the two PutIndex calls asks a different question.
        if (s == 0)
            s = sPSActionReference->PutIndex(r, classId1, index1);
        if (s == 0)
            s = sPSActionReference->PutIndex(r, classId2, index2);
        return s;
    });
}

int32_t GetIdentifiedInfo(uint32_t identifier, DescriptorClassID classId, DescriptorKeyID key,
                          void* value, int32_t* extra) {
    return Ask(key, value, extra, [&](PIActionReference r) {
        int32_t s = PutPropertyFirst(r, key);
        if (s == 0)
            s = sPSActionReference->PutIdentifier(r, classId, identifier);
        return s;
    });
}

int32_t GetNestedIdentifiedInfo(uint32_t identifier1, uint32_t identifier2,
                                DescriptorClassID classId1, DescriptorClassID classId2,
                                DescriptorKeyID key, void* value, int32_t* extra) {
    return Ask(key, value, extra, [&](PIActionReference r) {
        int32_t s = PutPropertyFirst(r, key);
        if (s == 0)
            s = sPSActionReference->PutIdentifier(r, classId1, identifier1);
        if (s == 0)
            s = sPSActionReference->PutIdentifier(r, classId2, identifier2);
        return s;
    });
}

int32_t GetBackgroundLayerInfo(DescriptorKeyID key, void* value, int32_t* extra) {
    return Ask(key, value, extra, [&](PIActionReference r) {
        // The property element here is fixed whatever `key` is, so `key` only picks what to read
        // from the reply, and key 0 returns the whole reply descriptor.
        int32_t s = sPSActionReference->PutProperty(r, FourCC("BckL"), FourCC("Bckg"));
        if (s == 0)
            s = sPSActionReference->PutEnumerated(r, FourCC("Dcmn"), FourCC("Ordn"),
                                                  FourCC("Trgt"));
        return s;
    });
}

// What `value` and `extra` must point to depends on the stored type. For 'UntF', 'Objc', 'GlbO'
// and 'enum', `extra` receives the unit, class or enumeration-type id. For 'TEXT', it carries the
// buffer capacity in and the text length out.
int32_t GetTypedKeyValue(PIActionDescriptor d, DescriptorKeyID key, void* value, int32_t* extra) {
    if (value == nullptr)
        return kParm;
    HostBoolean has = 0;
    int32_t status = sPSActionDescriptor->HasKey(d, key, &has);
    // A missing key returns 0 with `value` untouched, so only a preset `value` tells a miss from a
    // read.
    if (status != 0 || !has)
        return status;
    DescriptorTypeID type = 0;
    status = sPSActionDescriptor->GetType(d, key, &type);
    if (status != 0)
        return status;
    // The same `extra` pointer is reused as a uint32_t id slot for the id-bearing types.
    auto* extraId = reinterpret_cast<uint32_t*>(extra);
    const auto& s = *sPSActionDescriptor.operator->();
    switch (type) {
    case FourCC("long"):
        return s.GetInteger(d, key, static_cast<int32_t*>(value));
    case FourCC("doub"):
        return s.GetFloat(d, key, static_cast<double*>(value));
    case FourCC("UntF"):
        return extra == nullptr ? kParm
                                : s.GetUnitFloat(d, key, extraId, static_cast<double*>(value));
    case FourCC("TEXT"): {
        if (extra == nullptr)
            return kParm;
        // The capacity is saved before `*extra` is overwritten with the length, which the caller
        // gets even when the length read fails.
        const int32_t capacity = *extra;
        uint32_t length = 0;
        status = s.GetStringLength(d, key, &length);
        *extra = int32_t(length);
        if (status != 0)
            return status;
        // A capacity equal to the length passes, and then length + 1 bytes are requested. With
        // capacity 5 and a 5-character text, `value` must therefore hold 6 bytes.
        if (capacity < int32_t(length))
            return kParm;
        return s.GetString(d, key, static_cast<char*>(value), length + 1);
    }
    case FourCC("bool"):
        return s.GetBoolean(d, key, static_cast<HostBoolean*>(value));
    case FourCC("VlLs"):
        return s.GetList(d, key, static_cast<PIActionList*>(value));
    case FourCC("Objc"):
        return extra == nullptr
                   ? kParm
                   : s.GetObject(d, key, extraId, static_cast<PIActionDescriptor*>(value));
    case FourCC("GlbO"):
        return extra == nullptr
                   ? kParm
                   : s.GetGlobalObject(d, key, extraId, static_cast<PIActionDescriptor*>(value));
    case FourCC("enum"):
        return extra == nullptr
                   ? kParm
                   : s.GetEnumerated(d, key, extraId, static_cast<DescriptorEnumID*>(value));
    case FourCC("obj "):
        return s.GetReference(d, key, static_cast<PIActionReference*>(value));
    case FourCC("type"):
    case FourCC("GlbC"):
        return s.GetClass(d, key, static_cast<DescriptorClassID*>(value));
    case FourCC("alis"):
    case FourCC("Pth "):
        return s.GetAlias(d, key, static_cast<HostHandle*>(value));
    case FourCC("comp"):
        return s.GetInteger64(d, key, static_cast<int64_t*>(value));
    default:
        // Types not listed come back as kNotImplementedError with `value` and `extra` untouched.
        return kNotImplementedError;
    }
}

int32_t GetMessageText(PIActionDescriptor d, char* buffer, uint32_t bufferLength) {
    if (buffer == nullptr)
        return kParm;
    const DescriptorKeyID key = FourCC("Msge");
    HostBoolean has = 0;
    int32_t status = sPSActionDescriptor->HasKey(d, key, &has);
    if (status != 0 || !has)
        return status;
    uint32_t n = 0;
    status = sPSActionDescriptor->GetStringLength(d, key, &n);
    if (status != 0)
        return status;
    // A buffer shorter than the text is refused, and an empty text returns 0 without writing
    // anything to `buffer`.
    if (bufferLength < n)
        return kParm;
    if (n == 0)
        return 0;
    // The host's bound counts the terminator: a buffer with room for it gets the whole
    // text; one of exactly the text's length gets what fits, its last byte the NUL.
    const uint32_t bound = bufferLength > n ? n + 1 : n;
    return sPSActionDescriptor->GetString(d, key, buffer, bound);
}
