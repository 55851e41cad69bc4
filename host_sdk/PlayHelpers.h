// Helpers that make the host act by playing events: select an element, play a recorded
// action, read an action's name, and convert between distance units and pixels.
#pragma once

#include <cstdint>

#include "host_api/HostTypes.h"

int32_t SelectByName(DescriptorClassID desiredClass, const char* name);
int32_t SelectByIndex(DescriptorClassID desiredClass, uint32_t index);
int32_t SelectByIdentifier(DescriptorClassID desiredClass, uint32_t identifier);
int32_t SelectByOffset(DescriptorClassID desiredClass, int32_t offset);
int32_t PlayActionInSet(const char* setName, const char* actionName);

// `length` holds the buffer's capacity on entry (including room for the NUL) and the
// name's length on return; a name that does not fit yields 'Parm'.
int32_t GetActionNameByIndex(uint32_t setIndex, uint32_t actionIndex, char* buffer,
                             uint32_t* length);
int32_t GetActionNameInSet(const char* setName, uint32_t actionIndex, char* buffer,
                           uint32_t* length);

// 0 for a clean result, -1 when there is none or it carries a message, else the status.
int32_t PlayResultError(PIActionDescriptor result);

double UnitToPixels(double value, DescriptorUnitID unit, double resolution);
double PixelsToUnit(double value, DescriptorUnitID unit, double resolution);
