#include "host_sdk/ScriptRunner.h"

std::string ScriptRunner::Run(std::string) { return std::string(); }
