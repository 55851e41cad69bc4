// A client on another machine's address is refused: the test makes a second network
// namespace joined to its own by a veth pair with addresses of its own (10.254.77.0/30)
// and connects from there. Traffic goes only to those addresses.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/LinkServerFixture.h"
#include "tests/support/PluginFixture.h"

namespace {

using testsupport::connectLink;

class LinkNetns : public testsupport::LinkServerTest {};

// The probe runs as a Linux program: it makes the namespace and the veth pair, connects
// from the far side, and removes both again on every path.
const char kProbe[] = R"SH(set -u
ns=kvl-link-$$
host_if=kvlh$$
cleanup() { ip netns del "$ns" 2>/dev/null; ip link del "$host_if" 2>/dev/null; echo DONE; }
trap cleanup EXIT
# The server's socket must be in this namespace, and this must not be the machine's own
# namespace: the test's addresses may exist only in namespaces the test made.
[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net)" ] ||
  { echo "SKIP: not in a private network namespace"; exit 0; }
ss -ltn 2>/dev/null | grep -q ':6701 ' ||
  { echo "SKIP: the server's socket is not in this network namespace (Wine makes sockets in the wineserver, which runs in another one)"; exit 0; }
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 0; }
ip netns add "$ns" 2>/dev/null || { echo "SKIP: cannot create a network namespace"; exit 0; }
ip link add "$host_if" type veth peer name kvlp$$ netns "$ns" 2>/dev/null ||
  { echo "SKIP: cannot create a veth pair"; exit 0; }
ip addr add 10.254.77.1/30 dev "$host_if" && ip link set "$host_if" up &&
ip -n "$ns" addr add 10.254.77.2/30 dev kvlp$$ && ip -n "$ns" link set kvlp$$ up ||
  { echo "SKIP: cannot configure the veth pair"; exit 0; }
ip netns exec "$ns" python3 - <<'PY'
import socket
try:
    s = socket.create_connection(("10.254.77.1", 6701), timeout=3)
except OSError as e:
    print("NOCONNECT", e)
    raise SystemExit
print("TCP connected")
s.settimeout(3)
s.sendall(b"GET /?id=remote HTTP/1.1\r\nHost: 10.254.77.1:6701\r\nUpgrade: websocket\r\n"
          b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          b"Sec-WebSocket-Version: 13\r\n\r\n")
try:
    data = s.recv(200)
except OSError:
    data = b""
print("RESPONSE[" + data.decode(errors="replace") + "]")
PY
)SH";

std::string toUnixPath(const std::wstring& windowsPath) {
    std::string path(windowsPath.begin(), windowsPath.end()); // the build path is ASCII
    if (path.size() > 2 && path[1] == ':')
        path = path.substr(2);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Runs the probe through /bin/sh; its output, or "" when it could not be run.
std::string runProbe() {
    std::wstring folder = testsupport::programFolder();
    std::wstring script = folder + L"link_netns_probe.sh";
    std::wstring output = folder + L"link_netns_probe.out";
    std::ofstream(std::filesystem::path(script), std::ios::binary) << kProbe;
    DeleteFileW(output.c_str());
    std::string command =
        "/bin/sh -c \"/bin/sh " + toUnixPath(script) + " > " + toUnixPath(output) + " 2>&1\"";
    std::wstring wide(command.begin(), command.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return "";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A Linux child gives no handle to wait on: wait for the probe's last line instead.
    // Its own steps are bounded (3 s timeouts); pump meanwhile so nothing stalls.
    std::string text;
    hostsim::Simulator::instance().pumpUntil(
        [&] {
            std::stringstream read;
            read << std::ifstream(std::filesystem::path(output), std::ios::binary).rdbuf();
            text = read.str();
            return text.find("DONE") != std::string::npos;
        },
        20000);
    return text;
}

TEST_F(LinkNetns, PeerOnAnotherNetworkIsRefusedBeforeItsHandshake) {
    ASSERT_TRUE(connectLink()); // listening
    std::string result = runProbe();
    if (result.empty())
        GTEST_SKIP() << "cannot run Linux programs from this Wine process";
    size_t skip = result.find("SKIP:");
    if (skip != std::string::npos)
        GTEST_SKIP() << result.substr(skip, result.find('\n', skip) - skip);
    ASSERT_NE(result.find("TCP connected"), std::string::npos) << result; // the path works
    EXPECT_NE(result.find("RESPONSE[]"), std::string::npos) << result;    // but nothing came
    // And it registered nothing.
    auto sender = connectLink("?id=sender");
    ASSERT_TRUE(sender);
    sender->send(R"({"action_type":"note","from":"sender","to":"remote"})");
    EXPECT_EQ(sender->receive(), R"({"action_type":"return","data":{"code":-999,)"
                                 R"("msg":"not send msg to service"},"from":"ps_native",)"
                                 R"("to":"sender"})");
}

} // namespace
