#include "controller/HostEventListener.h"

void onHostEvent(DescriptorEventID, PIActionDescriptor, int32_t, void*) {}
