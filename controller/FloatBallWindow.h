// The floating ball: a small layered window beside Photoshop's main window. A click
// starts or raises the companion, the left button drags it, a right-click offers to hide
// it. It lives on Photoshop's main thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace Gdiplus {
class Bitmap;
}

// Where the ball first appears: 80 right of and 200 below the owner's top-left corner
// (a negative corner counts as 0), kept 200 pixels inside the screen's right and bottom.
POINT floatBallPosition(const RECT& ownerRect, int32_t screenWidth, int32_t screenHeight);

class FloatBallWindow {
  public:
    FloatBallWindow(HWND owner, const std::wstring& pngPath, int32_t width, int32_t height);
    // Destroys the window and releases the image and GDI+, so nothing of the ball
    // outlives the plug-in module. Main thread only.
    ~FloatBallWindow();
    FloatBallWindow(const FloatBallWindow&) = delete;
    FloatBallWindow& operator=(const FloatBallWindow&) = delete;

    void redraw(HWND window, HDC dc);
    void onMouseMove(HWND window, int32_t x, int32_t y);
    void onLButtonDown(HWND window, int32_t x, int32_t y);
    void onLButtonUp(HWND window, int32_t x, int32_t y);
    void onClick();
    void setVisible(bool visible);
    void promptHide(HWND window);

    LONG_PTR prevWndProc = 0;
    HWND window = nullptr;
    int32_t dragOffsetX = 0;
    int32_t dragOffsetY = 0;
    int32_t downScreenX = 0;
    int32_t downScreenY = 0;
    int32_t x = 0;
    int32_t y = 0;
    HWND owner = nullptr;
    bool dragging = false;
    int32_t width = 100;
    int32_t height = 100;
    Gdiplus::Bitmap* image = nullptr;
    bool visible = true;
    // Steady, so a change of the wall clock neither blocks clicks nor lets a double
    // click through.
    std::chrono::steady_clock::time_point lastClick;

  private:
    ULONG_PTR gdiplusToken_ = 0;
};

LRESULT CALLBACK floatBallWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

FloatBallWindow* createFloatBallWindow(HWND owner, const std::wstring& pngPath, int32_t width,
                                       int32_t height);
