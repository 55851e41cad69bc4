// The compact texts of the notifications the event listener sends to the companion.
#pragma once

#include <string>

// "update_ps_stat" for the client "kavelo_main".
std::string psStatMessage(bool layerSelected, bool selectionSelected,
                          const std::string& updateType);
// "update_active_stat" for the client "kavelo_main".
std::string activeStatMessage(const std::string& key, const std::string& message);
// The "placeEvent" relay for the client "kavelo_electron": its action type is the event name.
std::string placeEventMessage(const std::string& eventName);
