// Photoshop's event notifier and the state notifications sent to the companion.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_api/HostTypes.h"

class HostState;

// The notifier registered for every event: keeps the selection and layer flags, tells
// "kavelo_main" about them, forwards focus changes and relays "placeEvent". On any failure
// it removes itself.
void onHostEvent(DescriptorEventID event, PIActionDescriptor descriptor, int32_t dialogOptions,
                 void* data);
void sendPsStat(bool layerSelected, bool selectionSelected, const std::string& updateType);
void sendActiveStat(const std::string& key, const std::string& message);

// Offered by the module, not called by the plug-in's own paths.
void onMessageDescriptor(PIActionDescriptor descriptor);
void handleMessageString(HostState* state, const std::string& message);
bool keepCompanionOnTop(bool topmost);
LRESULT CALLBACK cbtHookProc(int code, WPARAM wParam, LPARAM lParam);
HMODULE getThisModule();
