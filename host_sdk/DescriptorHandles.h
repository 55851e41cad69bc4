// Owning holders for a host descriptor and a host reference, made on the stack of the
// operation that uses them and freed through the host when it returns.
#pragma once

#include "host_api/HostTypes.h"

class DescriptorHandle {
  public:
    // With `make`, the host makes a new descriptor (raising when it cannot).
    explicit DescriptorHandle(bool make);
    ~DescriptorHandle();
    DescriptorHandle(const DescriptorHandle&) = delete;
    DescriptorHandle& operator=(const DescriptorHandle&) = delete;

    PIActionDescriptor Get() const { return handle; }
    // For a suite call that fills a descriptor into an out-argument.
    PIActionDescriptor* operator&() { return &handle; }

  private:
    PIActionDescriptor handle = nullptr;
    bool owns = true;
};

class ReferenceHandle {
  public:
    explicit ReferenceHandle(bool make);
    ~ReferenceHandle();
    ReferenceHandle(const ReferenceHandle&) = delete;
    ReferenceHandle& operator=(const ReferenceHandle&) = delete;

    PIActionReference Get() const { return handle; }

  private:
    PIActionReference handle = nullptr;
    bool owns = true;
};
