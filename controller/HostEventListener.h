// Photoshop's event notifier and the state notifications sent to the companion.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_api/HostTypes.h"

class HostState;

void onHostEvent(DescriptorEventID event, PIActionDescriptor descriptor, int32_t dialogOptions,
                 void* data);
void sendPsStat(bool layerSelected, bool selectionSelected, const std::string& updateType);
void sendActiveStat(const std::string& key, const std::string& message);
void onMessageDescriptor(PIActionDescriptor descriptor);
void handleMessageString(HostState* state, const std::string& message);
bool keepCompanionOnTop(bool topmost);
LRESULT CALLBACK cbtHookProc(int code, WPARAM wParam, LPARAM lParam);
HMODULE getThisModule();
