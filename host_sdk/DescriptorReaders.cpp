/*
 * Reads action-descriptor values by terminology name instead of key code. Each reader walks the
 * descriptor's keys in position order, turns each key code into a name through
 * TypeIdToTerminologyName under "key", and takes the first key of the wanted name whose type it
 * accepts. A miss leaves the caller's fallback, a null pointer or an empty vector. Numbers pass
 * through an upward two-decimal rounding that ignores binary noise.
 */
#include "host_sdk/DescriptorReaders.h"

#include <cmath>
#include <functional>

#include "host_sdk/SuiteHolder.h"
#include "host_sdk/TerminologyNaming.h"

// One value serves as both the buffer size and the length handed to the naming, so the naming is
// never told of more room than the buffer has.
const int16_t g_keyNameBufferLength = 1024;

namespace {

constexpr DescriptorTypeID kTypeEnumerated = FourCC("enum");
constexpr DescriptorTypeID kTypeBoolean = FourCC("bool");
constexpr DescriptorTypeID kTypeObject = FourCC("Objc");

std::string keyName(DescriptorKeyID key) {
    // The buffer starts as all NULs, so the text ends even when the naming writes less; the resize
    // then drops everything from the first NUL on.
    std::string buffer(size_t(g_keyNameBufferLength), '\0');
    TypeIdToTerminologyName(int32_t(key), "key", &buffer[0], g_keyNameBufferLength);
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Walks the keys in order and offers each key named `wanted` to `take` with its type;
// stops at the first one `take` accepts. False when the key count cannot be read.
bool walkKeys(PIActionDescriptor descriptor, const std::string& wanted,
              const std::function<bool(DescriptorKeyID, DescriptorTypeID)>& take) {
    uint32_t count = 0;
    if (sPSActionDescriptor->GetCount(descriptor, &count) != 0)
        return false;
    // The GetKey and GetType statuses are not checked: a failed read leaves key or type at 0, and
    // type 0 is not accepted by any of the readers' `take` functions.
    for (uint32_t position = 0; position < count; ++position) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        sPSActionDescriptor->GetKey(descriptor, position, &key);
        sPSActionDescriptor->GetType(descriptor, key, &type);
        // The name is compared first, and `take` runs only on a match. A false from `take` keeps
        // the walk going, so a later key of the same name and an accepted type can still win.
        if (keyName(key) == wanted && take(key, type))
            break;
    }
    // This is true even when nothing matched; the readers ignore the result and rely on their
    // preset value instead.
    return true;
}

// Rounded up (toward +infinity) to two decimals: 10.001 gives 10.01 and -10.009 gives
// -10.0. Values that are not finite come back as they are.
double RoundUpToTwoDecimals(double value) {
    if (!std::isfinite(value))
        return value;
    // In binary, 1.1 x 100 comes out a hair above 110: only what passes a two-decimal
    // number by more than such noise (a millionth of a cent, more for huge values) is
    // rounded up to the next one.
    const double cents = value * 100.0;
    // The scaled term keeps the tolerance relative for large values: at 1e9 cents it grows to
    // about 0.001 cent. For 2.345, cents is 234.5, which minus the noise still ceils to 235,
    // giving 2.35.
    const double noise = 1e-6 + std::fabs(cents) * 1e-12;
    const double rounded = std::ceil(cents - noise) / 100.0;
    return rounded == 0.0 ? 0.0 : rounded; // -0.001 gives 0, not -0
}

} // namespace

std::string GetDescriptorValue(PIActionDescriptor descriptor, const std::string& wanted,
                               const std::string& fallback) {
    // The string overload keeps `fallback` unless a matching 'enum' key is found.
    std::string result = fallback;
    walkKeys(descriptor, wanted, [&](DescriptorKeyID key, DescriptorTypeID type) {
        if (type != kTypeEnumerated)
            return false;
        DescriptorEnumTypeID enumType = 0;
        DescriptorEnumID value = 0;
        // The GetEnumerated status is not checked, so a failed read names enumeration value 0.
        sPSActionDescriptor->GetEnumerated(descriptor, key, &enumType, &value);
        std::string name(size_t(g_keyNameBufferLength), '\0');
        TypeIdToTerminologyName(int32_t(value), "enum", &name[0], g_keyNameBufferLength);
        // Assigning from c_str copies only up to the first NUL, which trims the rest of the
        // 1024-byte buffer.
        result = name.c_str();
        return true;
    });
    return result;
}

bool GetDescriptorValue(PIActionDescriptor descriptor, const std::string& wanted, bool fallback) {
    bool result = fallback;
    walkKeys(descriptor, wanted, [&](DescriptorKeyID key, DescriptorTypeID type) {
        // Keys typed 'enum' are also read through GetBoolean. The result is true only for a value
        // of exactly 1; any other value reads as false.
        if (type != kTypeBoolean && type != kTypeEnumerated)
            return false;
        HostBoolean value = 0;
        sPSActionDescriptor->GetBoolean(descriptor, key, &value);
        result = value == 1;
        return true;
    });
    return result;
}

int16_t DescriptorHasKey(const std::string& wanted, PIActionDescriptor descriptor,
                         uint32_t& keyId) {
    // On a null descriptor or an unreadable count, -1 is returned before `keyId` is touched.
    if (descriptor == nullptr)
        return -1;
    uint32_t count = 0;
    if (sPSActionDescriptor->GetCount(descriptor, &count) != 0)
        return -1;
    for (uint32_t position = 0; position < count; ++position) {
        DescriptorKeyID key = 0;
        sPSActionDescriptor->GetKey(descriptor, position, &key);
        keyId = key;
        if (keyName(key) == wanted)
            return 0;
    }
    return -1;
}

std::vector<double> GetDescriptorTwoDecimals(PIActionDescriptor descriptor,
                                             const std::vector<std::string>& keyNames) {
    std::vector<double> numbers;
    for (const std::string& name : keyNames) {
        uint32_t key = 0;
        // One missing name empties the whole result, including values already read: with names
        // {"a", "b"} and only "a" present, the answer is {}.
        if (DescriptorHasKey(name, descriptor, key) != 0)
            return {};
        DescriptorUnitID unit = 0;
        double value = 0.0;
        // The unit is read but dropped, and the status is not checked, so a failed read
        // contributes 0.0 after rounding.
        sPSActionDescriptor->GetUnitFloat(descriptor, key, &unit, &value);
        numbers.push_back(RoundUpToTwoDecimals(value));
    }
    return numbers;
}

std::vector<float> GetDescriptorNumbers(PIActionDescriptor descriptor,
                                        const std::vector<std::string>& keyNames) {
    const std::vector<double> numbers = GetDescriptorTwoDecimals(descriptor, keyNames);
    // The floats are converted from the already rounded doubles, so each is the float nearest the
    // two-decimal value.
    return std::vector<float>(numbers.begin(), numbers.end());
}

PIActionDescriptor GetDescriptorObject(PIActionDescriptor descriptor, const std::string& wanted) {
    // This guard keeps a null descriptor away from GetCount inside walkKeys.
    if (descriptor == nullptr)
        return nullptr;
    PIActionDescriptor object = nullptr;
    walkKeys(descriptor, wanted, [&](DescriptorKeyID key, DescriptorTypeID type) {
        if (type != kTypeObject)
            return false;
        DescriptorClassID classId = 0;
        // The object goes to the caller, who frees it. Since the walk stops here, a later 'Objc'
        // key of the same name is never read.
        sPSActionDescriptor->GetObject(descriptor, key, &classId, &object);
        return true;
    });
    return object;
}
