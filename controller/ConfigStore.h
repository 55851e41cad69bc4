// The configuration file %APPDATA%\Kavelo\Usr\plugin_config.json, shared with the
// companion. HostState::readConfig and HostState::writeConfig read and write it whole:
// reading gives "" when there is no file and throws when the file exists but cannot be
// read; writing replaces the file atomically (a temporary file in the same folder is moved
// over it), so no reader ever sees it empty or half written, and throws on failure.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

std::filesystem::path configFilePath();

// The one process-wide lock of the configuration file. readConfig, writeConfig and
// setConfigKey take it; a caller that must read, decide and then write (a key written
// only while missing) holds it around the whole sequence. Never hold it across a send, a
// program launch or a host call.
std::recursive_mutex& configMutex();

// Read-modify-write of one top-level key under configMutex(). Throws when the file cannot
// be read or parsed, is not an object (or null), or the write fails, so the request it
// serves gets no success reply.
void setConfigKey(const std::string& key, const nlohmann::json& value);
