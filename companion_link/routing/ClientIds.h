// Client ids the link itself gives a meaning.
#pragma once

// The plug-in's own id: messages to it are handled by the plug-in and never go to a
// client, so no client may register under it.
constexpr char kPluginClientId[] = "ps_native";
