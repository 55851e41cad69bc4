/*
 * Makes and frees host descriptors and references through the action suites held by SuiteHolder. A
 * failed Make throws the widened host status as a uint32_t, so the holder is never built and its
 * destructor never runs.
 */
#include "host_sdk/DescriptorHandles.h"

#include "host_sdk/SuiteHolder.h"

DescriptorHandle::DescriptorHandle(bool make) {
    if (make) {
        OSErr status = sPSActionDescriptor->Make(&handle);
        if (status != 0)
            throw uint32_t(WidenStatus(status));
    }
}

DescriptorHandle::~DescriptorHandle() {
    // A descriptor holder built without `make` and never filled through operator& frees nothing.
    if (handle != nullptr && owns)
        sPSActionDescriptor->Free(handle);
}

ReferenceHandle::ReferenceHandle(bool make) {
    if (make) {
        OSErr status = sPSActionReference->Make(&handle);
        if (status != 0)
            throw uint32_t(WidenStatus(status));
    }
}

ReferenceHandle::~ReferenceHandle() {
    if (handle != nullptr && owns)
        sPSActionReference->Free(handle);
}
