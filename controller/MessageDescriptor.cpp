// A message text carried in a descriptor under the key "Msge", and a reply descriptor
// built for it. Offered by the module; nothing in the plug-in calls these.
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/HostEventListener.h"
#include "controller/HostState.h"
#include "host_sdk/DescriptorHandles.h"
#include "host_sdk/SuiteHolder.h"
#include "controller/LogText.h"

namespace {

// Looks the key up by its four-character name on every call. It starts at 0, so the key is 0 if
// StringIDToTypeID leaves it unset.
DescriptorKeyID messageKey() {
    DescriptorKeyID key = 0;
    sPSActionControl->StringIDToTypeID("Msge", &key);
    return key;
}

} // namespace

// Reads the "Msge" string and passes it to handleMessageString. Each failed step logs and returns,
// so nothing is passed on for a null descriptor, a missing key, an empty string or a failed read.
void onMessageDescriptor(PIActionDescriptor descriptor) {
    if (descriptor == nullptr) {
        logLine("No descriptor!");
        return;
    }
    DescriptorKeyID key = messageKey();
    HostBoolean hasKey = 0;
    OSErr status = sPSActionDescriptor->HasKey(descriptor, key, &hasKey);
    if (status != 0 || !hasKey) {
        // Each logLine call writes its own line, so the text, the status and the flag come out on
        // separate log lines.
        logLine("Error in hasKey: ");
        logLine(status);
        logLine(", hasKey: ");
        logLine(int(hasKey != 0));
        return;
    }
    uint32_t length = 0;
    status = sPSActionDescriptor->GetStringLength(descriptor, key, &length);
    if (status != 0 || length == 0) {
        logLine("Error in string length: ");
        logLine(status);
        logLine(", length: ");
        logLine(length);
        return;
    }
    // One byte more than the length, for the terminator GetString writes; that is why it is given
    // length + 1. For length 5 the buffer holds 6 bytes, and the string passed on is cut back to
    // 5, without the terminator.
    std::vector<char> text(size_t(length) + 1, '\0');
    status = sPSActionDescriptor->GetString(descriptor, key, text.data(), length + 1);
    if (status != 0) {
        logLine("Error getting string: ");
        logLine(status);
        return;
    }
    handleMessageString(HostState::instance(), std::string(text.data(), length));
}

void handleMessageString(HostState*, const std::string& message) {
    // parse throws on text that is not JSON, and nothing here catches it, so the exception goes to
    // the caller.
    nlohmann::json request = nlohmann::json::parse(message);
    auto action = request.find("action");
    // find gives end() when the value is not an object, so an array or a number logs null, as a
    // missing "action" does. dump logs a string action in its JSON form, quotes included.
    logLine(action != request.end() ? action->dump() : std::string("null"));
    DescriptorKeyID key = messageKey();
    DescriptorHandle reply(true);
    // The reply carries the same fixed success text under "Msge" whatever the request held.
    sPSActionDescriptor->PutString(reply.Get(), key, R"({"code":1,"msg":"success"})");
}
