// Questions to the host about its objects: build a reference of a common shape, get the
// object's descriptor through the action control suite, and read one key of it.
// A key of 0 hands the whole descriptor to the caller (value is then a
// PIActionDescriptor*), who frees it.
//
// A text key ('TEXT') is read through `GetTypedKeyValue` by every helper here: *extra
// is, on entry, the capacity, the longest text the buffer takes, its terminator NOT
// counted, so the buffer must hold capacity + 1 bytes (pass sizeof buffer - 1); on
// return, the text's length. A text longer than the capacity gives 'Parm' and copies
// nothing; one of exactly the capacity copies its characters and its terminator.
#pragma once

#include <cstdint>

#include "host_api/HostTypes.h"

constexpr int32_t kNotImplementedError = int32_t(FourCC("!IMP"));

int32_t GetTargetInfo(DescriptorClassID classId, DescriptorKeyID key, void* value, int32_t* extra);
int32_t GetIndexedInfo(uint32_t index, DescriptorClassID classId, DescriptorKeyID key, void* value,
                       int32_t* extra);
int32_t GetNestedIndexedInfo(uint32_t index1, uint32_t index2, DescriptorClassID classId1,
                             DescriptorClassID classId2, DescriptorKeyID key, void* value,
                             int32_t* extra);
int32_t GetIdentifiedInfo(uint32_t identifier, DescriptorClassID classId, DescriptorKeyID key,
                          void* value, int32_t* extra);
int32_t GetNestedIdentifiedInfo(uint32_t identifier1, uint32_t identifier2,
                                DescriptorClassID classId1, DescriptorClassID classId2,
                                DescriptorKeyID key, void* value, int32_t* extra);
int32_t GetBackgroundLayerInfo(DescriptorKeyID key, void* value, int32_t* extra);

// Stores the key's value by its type; extra carries the second result of the types that
// have one (unit, class, enumeration type) and, for texts, the capacity in (the buffer
// holds capacity + 1 bytes, see above) and the length out.
int32_t GetTypedKeyValue(PIActionDescriptor descriptor, DescriptorKeyID key, void* value,
                         int32_t* extra);
int32_t GetMessageText(PIActionDescriptor descriptor, char* buffer, uint32_t bufferLength);
