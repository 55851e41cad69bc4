// The configuration file %APPDATA%\Kavelo\Usr\plugin_config.json, shared with the
// companion. HostState::readConfig and HostState::writeConfig read and write it whole:
// reading gives "" when there is no file and throws when the file exists but cannot be
// read; writing replaces the file atomically (a temporary file in the same folder is moved
// over it), so no reader ever sees it empty or half written. While another program holds
// the file open the replace is refused: the write then goes into the file in place, where
// a reader finds the old or the new text, maybe followed by spaces; a save of the other
// program that mixes with it is written over, and a file that stays mixed fails the write.
// A write ends within about 100 ms; when it fails it is logged ("write config error: ")
// and throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

std::filesystem::path configFilePath();

// The longest text the plug-in writes for its clients. Every change reads, parses and
// writes the whole file, on the server thread or on Photoshop's main thread: at this
// size one such change takes some tens of milliseconds, where a file of tens of MB would
// hold either thread for a good part of a second each time. A change whose text would be
// longer is refused like a failed write, and the file stays as it was. A longer file that
// another program wrote is still read; the plug-in only writes it again once a change
// brings it back within the bound.
constexpr size_t kMostConfigBytes = 1000000;

// Throws (and logs, as a failed write) when `bytes` is past kMostConfigBytes; `what`
// names the text in the message.
void refuseConfigTextOver(size_t bytes, const char* what);

// The one process-wide lock of the configuration file: readConfig, writeConfig,
// setConfigKey and updateConfig take it, so no read-modify-write of one thread loses
// another's change. Never hold it across a send, a program launch or a host call.
std::recursive_mutex& configMutex();

// Read-modify-write of one top-level key under the process-wide configuration lock.
// Throws when the file cannot be read or parsed or the write fails, so the request it
// serves gets no success reply.
void setConfigKey(const std::string& key, const nlohmann::json& value);

// Read-modify-write of the whole configuration under the same lock as setConfigKey, for
// changes that depend on what is stored (check-and-store). `change` receives the parsed
// file (null when there is none or it is empty) and returns true to have it written
// back. Throws like setConfigKey; nothing is written when `change` throws.
void updateConfig(const std::function<bool(nlohmann::json&)>& change);
