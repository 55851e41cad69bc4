#include "controller/ProcessUtils.h"

#include <vector>

namespace {

std::string toUtf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string result(size - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], size, nullptr, nullptr);
    return result;
}

struct WindowSearchContext {
    DWORD processId;
    const std::string* className;
    HWND found;
};

BOOL CALLBACK enumWindowsProc(HWND window, LPARAM param) {
    auto* context = reinterpret_cast<WindowSearchContext*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[256] = {0};
    if (owner == context->processId && GetClassNameA(window, className, sizeof className) > 0 &&
        *context->className == className)
        context->found = window;
    return TRUE;
}

} // namespace

std::string getHostExePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length < buffer.size())
            return toUtf8(buffer.data());
        buffer.resize(buffer.size() * 2);
    }
}

HWND findProcessWindowByClass(uint32_t processId, const std::string& className) {
    WindowSearchContext context{processId, &className, nullptr};
    EnumWindows(enumWindowsProc, reinterpret_cast<LPARAM>(&context));
    return context.found;
}

extern "C" int32_t kaveloIsIconic(HWND window) {
    return int32_t(GetWindowLongW(window, GWL_STYLE) & WS_MINIMIZE);
}
