// A stand-in for the companion or a tool program: it makes its main window and pumps
// messages at once, connects to the plug-in's WebSocket server under its client id from a
// background thread after a configurable delay (or never), and appends what it receives
// to a record file that tests read.
//
// Settings come from "<this program's path>.cfg" (key=value lines), then from
// "--key=value" arguments, which win:
//   id              client id (companion: kavelo_main; tool: the program's base name)
//   title, class    main window title and class
//   connect_delay_ms  wait before connecting; "never" does not connect
//   port            server port (6701)
//   record          record file (default "<this program's path>.received")
//   pump_delay_ms   wait before the first message is pumped (the program is busy)
//   show            "minimized" starts with the window minimised
//   life_ms         the program ends itself after this long (120000)
// Record file: "open\n" once connected, "text <bytes>\n<payload>\n" per message,
// "closed\n" when the connection ends.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#ifndef STANDIN_COMPANION
#define STANDIN_COMPANION 0
#endif

namespace {

std::map<std::string, std::string> g_settings;
std::mutex g_recordMutex;

std::string setting(const std::string& key, const std::string& fallback) {
    auto found = g_settings.find(key);
    return found == g_settings.end() ? fallback : found->second;
}

void addSetting(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::string::size_type equals = line.find('=');
    if (equals != std::string::npos && equals > 0)
        g_settings[line.substr(0, equals)] = line.substr(equals + 1);
}

std::string programPath() {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string baseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of("\\/") + 1);
    return name.substr(0, name.rfind('.'));
}

void loadSettings(int argc, char** argv) {
    if (FILE* file = std::fopen((programPath() + ".cfg").c_str(), "rb")) {
        char line[1024];
        while (std::fgets(line, sizeof line, file))
            addSetting(line);
        std::fclose(file);
    }
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0)
            addSetting(argv[i] + 2);
}

void record(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::string path = setting("record", programPath() + ".received");
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

bool sendAll(SOCKET socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n = send(socket, bytes.data() + sent, int(bytes.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool receiveExactly(SOCKET socket, std::string& into, size_t count) {
    into.resize(count);
    size_t got = 0;
    while (got < count) {
        int n = recv(socket, &into[got], int(count - got), 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// A client frame: masked, as the protocol requires of clients.
std::string clientFrame(unsigned char opcode, const std::string& payload) {
    std::string frame;
    frame += char(0x80 | opcode);
    if (payload.size() < 126) {
        frame += char(0x80 | payload.size());
    } else {
        frame += char(0x80 | 126);
        frame += char((payload.size() >> 8) & 0xFF);
        frame += char(payload.size() & 0xFF);
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

SOCKET connectOnce(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(u_short(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool handshake(SOCKET s, const std::string& id, int port) {
    std::string request = "GET /?id=" + id +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    if (!sendAll(s, request))
        return false;
    std::string response;
    char c;
    while (response.size() < 8192 && response.find("\r\n\r\n") == std::string::npos) {
        if (recv(s, &c, 1, 0) != 1)
            return false;
        response += c;
    }
    return response.compare(0, 12, "HTTP/1.1 101") == 0;
}

// Reads frames until the connection ends, recording every text or binary message.
void readFrames(SOCKET s) {
    std::string message;
    for (;;) {
        std::string header;
        if (!receiveExactly(s, header, 2))
            return;
        bool final = (header[0] & 0x80) != 0;
        unsigned char opcode = header[0] & 0x0F;
        uint64_t length = header[1] & 0x7F;
        std::string extended;
        if (length == 126) {
            if (!receiveExactly(s, extended, 2))
                return;
            length = (uint64_t(uint8_t(extended[0])) << 8) | uint8_t(extended[1]);
        } else if (length == 127) {
            if (!receiveExactly(s, extended, 8))
                return;
            length = 0;
            for (char byte : extended)
                length = (length << 8) | uint8_t(byte);
        }
        if (length > 64u * 1024 * 1024)
            return;
        std::string mask;
        if ((header[1] & 0x80) && !receiveExactly(s, mask, 4))
            return;
        std::string payload;
        if (!receiveExactly(s, payload, size_t(length)))
            return;
        for (size_t i = 0; !mask.empty() && i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        if (opcode == 0x8) {
            sendAll(s, clientFrame(0x8, payload.substr(0, 2)));
            return;
        }
        if (opcode == 0x9) {
            sendAll(s, clientFrame(0xA, payload));
            continue;
        }
        if (opcode == 0xA)
            continue;
        message += payload;
        if (final) {
            record("text " + std::to_string(message.size()) + "\n" + message + "\n");
            message.clear();
        }
    }
}

void clientThread() {
    std::string delay = setting("connect_delay_ms", "0");
    if (delay == "never")
        return;
    Sleep(DWORD(std::strtoul(delay.c_str(), nullptr, 10)));
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return;
    int port = std::atoi(setting("port", "6701").c_str());
    std::string id = setting("id", STANDIN_COMPANION ? "kavelo_main" : baseName(programPath()));
    // The server may not be up yet: try again for a while.
    for (int attempt = 0; attempt < 300; ++attempt) {
        SOCKET s = connectOnce(port);
        if (s != INVALID_SOCKET) {
            if (handshake(s, id, port)) {
                record("open\n");
                readFrames(s);
                record("closed\n");
                closesocket(s);
                return;
            }
            closesocket(s);
        }
        Sleep(200);
    }
}

std::wstring widen(const std::string& utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring text(size > 0 ? size : 1, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &text[0], size);
    text.resize(wcslen(text.c_str()));
    return text;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int main(int argc, char** argv) {
    loadSettings(argc, argv);
    std::string defaultClass =
        STANDIN_COMPANION ? "FLUTTER_RUNNER_WIN32_WINDOW" : "KaveloStandInToolWindow";
    std::string defaultTitle = STANDIN_COMPANION ? "Kavelo" : baseName(programPath());
    std::wstring className = widen(setting("class", defaultClass));
    std::wstring title = widen(setting("title", defaultTitle));

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className.c_str();
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 200,
                                  150, 480, 320, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    ShowWindow(window, setting("show", "") == "minimized" ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);

    std::thread(clientThread).detach();

    DWORD pumpDelay = DWORD(std::strtoul(setting("pump_delay_ms", "0").c_str(), nullptr, 10));
    if (pumpDelay > 0)
        Sleep(pumpDelay);
    // Leftovers end themselves.
    SetTimer(nullptr, 0, UINT(std::strtoul(setting("life_ms", "120000").c_str(), nullptr, 10)),
             [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ExitProcess(0);
}
