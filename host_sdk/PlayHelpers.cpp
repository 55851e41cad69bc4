/*
 * Drives the host by playing events on action references. Each select and play helper passes a
 * callback to playOnReference, which fills a fresh reference, wraps it under keyNull in a
 * descriptor, plays the event without dialogs and checks the result with PlayResultError. The two
 * name readers pass a set callback to readActionName, which asks the host's Get for an action
 * inside a set. ActionObjects owns everything these steps make, and the unit converters use no
 * suite.
 */
#include "host_sdk/PlayHelpers.h"

#include <functional>

#include "host_sdk/SuiteHolder.h"

namespace {

constexpr DescriptorEventID eventSelect = FourCC("slct");
constexpr DescriptorEventID eventPlay = FourCC("Ply ");
constexpr DescriptorKeyID keyNull = FourCC("null");
constexpr DescriptorClassID classAction = FourCC("Actn");
constexpr DescriptorClassID classActionSet = FourCC("ASet");
constexpr DescriptorKeyID keyName = FourCC("Nm  ");
constexpr DescriptorKeyID keyMessage = FourCC("Msge");
constexpr DescriptorUnitID unitPixels = FourCC("#Pxl");
constexpr DescriptorUnitID unitDistance = FourCC("#Rlt");

// Frees whatever a helper made, also when a suite acquire throws half-way.
struct ActionObjects {
    PIActionReference reference = nullptr;
    PIActionDescriptor descriptor = nullptr;
    PIActionDescriptor result = nullptr;
    ~ActionObjects() {
        if (reference != nullptr)
            sPSActionReference->Free(reference);
        if (descriptor != nullptr)
            sPSActionDescriptor->Free(descriptor);
        if (result != nullptr)
            sPSActionDescriptor->Free(result);
    }
};

// Each step runs only while the status is still 0, so the first failure is the one returned.
// Objects made before it are freed by ActionObjects, and so are they when a holder throws while
// acquiring its suite.
int32_t playOnReference(DescriptorEventID event,
                        const std::function<OSErr(PIActionReference)>& putElements) {
    ActionObjects objects;
    int32_t status = sPSActionReference->Make(&objects.reference);
    if (status == 0)
        status = putElements(objects.reference);
    if (status == 0)
        status = sPSActionDescriptor->Make(&objects.descriptor);
    if (status == 0)
        status = sPSActionDescriptor->PutReference(objects.descriptor, keyNull, objects.reference);
    if (status == 0)
        status =
            sPSActionControl->Play(&objects.result, event, objects.descriptor, plugInDialogSilent);
    // Play can succeed and still return no result, or a result that carries a message; both become
    // -1 here.
    if (status == 0)
        status = PlayResultError(objects.result);
    return status;
}

int32_t readActionName(const std::function<OSErr(PIActionReference)>& putSet, uint32_t actionIndex,
                       char* buffer, uint32_t* length) {
    ActionObjects objects;
    int32_t status = sPSActionReference->Make(&objects.reference);
    if (status == 0)
        status = sPSActionReference->PutIndex(objects.reference, classAction, actionIndex);
    if (status == 0)
        status = putSet(objects.reference);
    if (status == 0)
        status = sPSActionControl->Get(&objects.result, objects.reference);
    if (status != 0)
        return status;
    HostBoolean hasName = 0;
    status = sPSActionDescriptor->HasKey(objects.result, keyName, &hasName);
    // A result without a name key ends here with status 0, and the buffer and *length are left as
    // they were.
    if (status != 0 || !hasName)
        return status;
    uint32_t nameLength = 0;
    status = sPSActionDescriptor->GetStringLength(objects.result, keyName, &nameLength);
    if (status != 0)
        return status;
    const uint32_t capacity = *length;
    // The name needs its length plus a terminator. With a capacity of 10, a 9-character name fits,
    // while a 10-character one returns 'Parm' and leaves *length unchanged.
    if (nameLength + 1 > capacity)
        return int32_t(kParmError);
    *length = nameLength;
    // Passing nameLength + 1 lets GetString write the terminator, which the check above has shown
    // fits.
    return sPSActionDescriptor->GetString(objects.result, keyName, buffer, nameLength + 1);
}

} // namespace

int32_t SelectByName(DescriptorClassID desiredClass, const char* name) {
    return playOnReference(eventSelect, [&](PIActionReference r) {
        return sPSActionReference->PutName(r, desiredClass, name);
    });
}

int32_t SelectByIndex(DescriptorClassID desiredClass, uint32_t index) {
    return playOnReference(eventSelect, [&](PIActionReference r) {
        return sPSActionReference->PutIndex(r, desiredClass, index);
    });
}

int32_t SelectByIdentifier(DescriptorClassID desiredClass, uint32_t identifier) {
    return playOnReference(eventSelect, [&](PIActionReference r) {
        return sPSActionReference->PutIdentifier(r, desiredClass, identifier);
    });
}

int32_t SelectByOffset(DescriptorClassID desiredClass, int32_t offset) {
    return playOnReference(eventSelect, [&](PIActionReference r) {
        return sPSActionReference->PutOffset(r, desiredClass, offset);
    });
}

int32_t PlayActionInSet(const char* setName, const char* actionName) {
    return playOnReference(eventPlay, [&](PIActionReference r) {
        OSErr status = sPSActionReference->PutName(r, classAction, actionName);
        if (status == 0)
            status = sPSActionReference->PutName(r, classActionSet, setName);
        return status;
    });
}

int32_t GetActionNameByIndex(uint32_t setIndex, uint32_t actionIndex, char* buffer,
                             uint32_t* length) {
    if (buffer == nullptr || length == nullptr)
        return int32_t(kParmError);
    return readActionName(
        [&](PIActionReference r) {
            return sPSActionReference->PutIndex(r, classActionSet, setIndex);
        },
        actionIndex, buffer, length);
}

int32_t GetActionNameInSet(const char* setName, uint32_t actionIndex, char* buffer,
                           uint32_t* length) {
    if (buffer == nullptr || length == nullptr || setName == nullptr)
        return int32_t(kParmError);
    return readActionName(
        [&](PIActionReference r) {
            return sPSActionReference->PutName(r, classActionSet, setName);
        },
        actionIndex, buffer, length);
}

// When hasMessage stays 0, HasKey's own status is returned, so a failed check reports that
// failure. A found message gives -1 whatever HasKey returned.
int32_t PlayResultError(PIActionDescriptor result) {
    if (result == nullptr)
        return -1;
    HostBoolean hasMessage = 0;
    int32_t status = sPSActionDescriptor->HasKey(result, keyMessage, &hasMessage);
    if (hasMessage)
        return -1;
    return status;
}

// Only distance values are scaled, by resolution / 72: a value of 72 at a resolution of 300 gives
// 300 pixels. Every other unit, pixels included, passes through unchanged.
double UnitToPixels(double value, DescriptorUnitID unit, double resolution) {
    if (unit == unitDistance)
        return value * resolution / 72.0;
    return value;
}

// This is the inverse of UnitToPixels for distance: 300 pixels at a resolution of 300 give 72. A
// resolution of 0 gives 0 rather than dividing by it, and any unit other than pixels or distance
// gives 0.
double PixelsToUnit(double value, DescriptorUnitID unit, double resolution) {
    if (unit == unitPixels)
        return value;
    if (unit == unitDistance)
        return resolution == 0.0 ? 0.0 : value * 72.0 / resolution;
    return 0.0;
}
