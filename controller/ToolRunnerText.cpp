/*
 * Builds the tool runner's log text and the window title it searches for. File names are quoted
 * and then passed through escapeControlBytes, and launchLogLine picks its wording by whether a
 * refusal was given.
 */
#include "controller/ToolRunnerText.h"

#include <cstdint>
#include <cstdio>

#include "controller/LogText.h"

std::string quotedFileName(const std::string& fileName) {
    std::string text = "\"";
    for (char c : fileName) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    text += '"';
    // The name comes from a client's "run_tool" request.
    return escapeControlBytes(text);
}

std::string windowHandleText(HWND window) {
    // Sixteen hex digits and the terminator; %016llX pads with zeros, so a null handle prints
    // sixteen zeros.
    char text[17] = {0};
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

std::string launchLogLine(const std::string& fileName, HWND window, const std::string& refusal) {
    if (!refusal.empty())
        return "not started " + quotedFileName(fileName) + ": " + refusal;
    return "start " + quotedFileName(fileName) + " pid:" + windowHandleText(window);
}

std::string toolWindowTitle(const std::string& function) {
    // rfind takes the last '#': "a#b#Title" gives "Title", text without one is kept whole, and a
    // trailing '#' gives an empty title.
    std::string::size_type separator = function.rfind('#');
    return separator == std::string::npos ? function : function.substr(separator + 1);
}
