#include "companion_link/routing/SenderBounces.h"

#include "companion_link/routing/ClientIds.h"
#include "companion_link/routing/ClientReplies.h"
#include "companion_link/transport/ConnectionHandle.h"

namespace {

// The keys a -999 reply to `message` echoes: its top-level keys but the four the reply
// sets; none when they were past their bound.
nlohmann::json echoedKeys(const ParsedMessage& message) {
    nlohmann::json keys = nlohmann::json::object();
    for (auto it = message.tree.begin(); it != message.tree.end(); ++it) {
        const std::string& key = it.key();
        if (key != "data" && key != "action_type" && key != "to" && key != "from")
            keys[key] = it.value();
    }
    return keys;
}

} // namespace

void bounceToSender(const std::string& sender, const ParsedMessage& message) {
    if (sender == kPluginClientId)
        return;
    Addressee addressee = addresseeById(sender);
    const WsServer::connection_ptr& con = addressee.con;
    if (!con || con->account->dropped())
        return;
    sendBounce(*addressee.server, con, sender, echoedKeys(message));
}

void forgetSenderBounces() {
    forgetClientReplies();
    forgetDroppedFrames();
}
