// The floating ball: a small layered window beside Photoshop's main window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class FloatBallWindow {
  public:
    FloatBallWindow(HWND owner, const std::wstring& pngPath, int32_t width, int32_t height);
    void setVisible(bool visible);
};

FloatBallWindow* createFloatBallWindow(HWND owner, const std::wstring& pngPath, int32_t width,
                                       int32_t height);
