/*
 * Reports selection bounds as JSON. GetSelectionBoundsJson asks the host for the target document,
 * takes its selection object and passes it to SelectionBoundsObject.
 * SelectionBoundsFromEventObject does the same with an event's "keyTo" object. Both give noBounds'
 * object when there is nothing to report.
 */
#include "host_sdk/SelectionBounds.h"

#include "host_sdk/DescriptorHandles.h"
#include "host_sdk/DescriptorReaders.h"
#include "host_sdk/SuiteHolder.h"

namespace {

nlohmann::json noBounds() {
    return {{"rect", nullptr}, {"stat", 0}};
}

} // namespace

nlohmann::json SelectionBoundsObject(PIActionDescriptor selection) {
    if (selection == nullptr)
        return noBounds();
    // The two-decimal numbers themselves, so that the text carries 4.35 and not the 17
    // digits of the float nearest to it.
    const std::vector<double> bounds =
        GetDescriptorTwoDecimals(selection, {"keyLeft", "keyTop", "keyRight", "keyBottom"});
    // A selection without all four bounds has none to report.
    if (bounds.size() != 4)
        return noBounds();
    // The bounds keep the order in which they were asked for: left, top, right, bottom.
    return {{"rect", {bounds[0], bounds[1], bounds[2], bounds[3]}}, {"stat", 1}};
}

std::string GetSelectionBoundsJson(void*) {
    // A holder throws its status when its suite cannot be acquired; this catch turns that, and any
    // other throw, into "".
    try {
        DescriptorHandle document(false);
        ReferenceHandle target(true);
        // This reference names the target document; the terminology table calls these codes
        // classDocument, typeOrdinal and enumTarget.
        sPSActionReference->PutEnumerated(target.Get(), FourCC("Dcmn"), FourCC("Ordn"),
                                          FourCC("Trgt"));
        sPSActionControl->Get(&document, target.Get());
        DescriptorHandle selection(false);
        *&selection = GetDescriptorObject(document.Get(), "keySelection");
        return SelectionBoundsObject(selection.Get()).dump();
    } catch (...) {
        return "";
    }
}

std::optional<nlohmann::json> SelectionBoundsFromEventObject(PIActionDescriptor event) {
    uint32_t key = 0;
    if (DescriptorHasKey("keyTo", event, key) != 0)
        return std::nullopt;
    DescriptorTypeID type = 0;
    if (sPSActionDescriptor->GetType(event, key, &type) != 0)
        return std::nullopt;
    if (type == FourCC("Objc")) {
        DescriptorClassID classId = 0;
        DescriptorHandle object(false);
        sPSActionDescriptor->GetObject(event, key, &classId, &object);
        return SelectionBoundsObject(object.Get());
    }
    if (type == FourCC("enum"))
        return noBounds();
    return std::nullopt;
}

int32_t SelectionBoundsFromEvent(void*, int32_t, PIActionDescriptor event) {
    SelectionBoundsFromEventObject(event);
    return -1;
}
