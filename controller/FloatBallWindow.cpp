/*
 * Shows the floating ball as a layered popup window of a class that Photoshop registers. It then
 * takes over the window's procedure, keeping the class's own procedure in prevWndProc for every
 * message it does not handle. Each redraw paints the PNG, with GDI+, into a transparent ARGB
 * bitmap and hands it to UpdateLayeredWindow at the current x and y, so a redraw also places the
 * window. A press, the moves and the release drag the ball; a release within 2 pixels of the press
 * is a click. A click posts "kavelo" to the main thread and hides the ball; a right click asks
 * whether to hide it.
 */
#include "controller/FloatBallWindow.h"

#include <objidl.h>
#include <windowsx.h>

#include <gdiplus.h>

#include <cstdlib>

#include "controller/HostState.h"
#include "controller/ProcessUtils.h"
#include "controller/LogText.h"

namespace {

constexpr const wchar_t* kBallClass = L"OWL.Dock";
constexpr const wchar_t* kBallTitle = L"float_widget_kavelo";
constexpr LANGID kPromptLanguage = 0x0409; // English, United States
constexpr auto kClickGuard = std::chrono::milliseconds(2000);

// Photoshop registers the class in its executable; the window must be made with the
// instance that registered it.
HINSTANCE ballClassInstance() {
    HINSTANCE hostModule = GetModuleHandleW(nullptr);
    WNDCLASSEXW info = {};
    info.cbSize = sizeof info;
    if (!GetClassInfoExW(hostModule, kBallClass, &info))
        return nullptr;
    return info.hInstance != nullptr ? info.hInstance : hostModule;
}

void redrawNow(FloatBallWindow& ball, HWND window) {
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return;
    ball.redraw(window, dc);
    ReleaseDC(window, dc);
}

} // namespace

POINT floatBallPosition(const RECT& ownerRect, int32_t screenWidth, int32_t screenHeight) {
    int32_t left = ownerRect.left < 0 ? 0 : ownerRect.left;
    int32_t top = ownerRect.top < 0 ? 0 : ownerRect.top;
    POINT position;
    // The ball stays at least 200 pixels from the right and bottom edges: left -10, top 50 on
    // 1920x1080 gives (80, 250); left 1800 gives x = 1720.
    position.x = left + 80 < screenWidth - 200 ? left + 80 : screenWidth - 200;
    position.y = top + 200 < screenHeight - 200 ? top + 200 : screenHeight - 200;
    return position;
}

FloatBallWindow::FloatBallWindow(HWND ownerWindow, const std::wstring& pngPath, int32_t ballWidth,
                                 int32_t ballHeight)
    : owner(ownerWindow), width(ballWidth), height(ballHeight) {
    Gdiplus::GdiplusStartupInput startup;
    // When GDI+ does not start, no image is loaded, and redraw returns at once: the window stays
    // undrawn.
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &startup, nullptr) != Gdiplus::Ok)
        gdiplusToken_ = 0;
    if (gdiplusToken_ != 0)
        image = new Gdiplus::Bitmap(pngPath.c_str(), FALSE);
    // Starting the guard now means a click in the first two seconds after the ball appears is
    // ignored.
    lastClick = std::chrono::steady_clock::now();

    RECT ownerRect = {}; // a failed read places the ball from the screen's corner
    if (!GetWindowRect(owner, &ownerRect))
        ownerRect = RECT{};
    HDC screen = GetDC(nullptr);
    int32_t screenWidth = GetDeviceCaps(screen, HORZRES);
    int32_t screenHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    POINT position = floatBallPosition(ownerRect, screenWidth, screenHeight);
    x = position.x;
    y = position.y;

    HINSTANCE instance = ballClassInstance();
    if (instance == nullptr)
        return;
    window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED, kBallClass, kBallTitle, WS_POPUP, x,
                             y, width, height, owner, nullptr, instance, this);
    if (window == nullptr)
        return;
    // Messages sent during CreateWindowExW went to the class procedure alone. The user data is set
    // before the procedure is swapped, so floatBallWndProc finds this object from its first
    // message.
    prevWndProc = GetWindowLongPtrW(window, GWLP_WNDPROC);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&floatBallWndProc));
    if (!kaveloIsIconic(window))
        redrawNow(*this, window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
}

FloatBallWindow::~FloatBallWindow() {
    if (window != nullptr) {
        // Hand the window back to its class procedure first: no message of the
        // destruction reaches this object while it is being taken apart.
        SetWindowLongPtrW(window, GWLP_WNDPROC, prevWndProc);
        // The pointer is cleared as well, so that any message still arriving goes to
        // DefWindowProcW in floatBallWndProc rather than to a deleted object.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        window = nullptr;
    }
    delete image;
    image = nullptr;
    // GDI+ is shut down only after the bitmap it made has been deleted.
    if (gdiplusToken_ != 0)
        Gdiplus::GdiplusShutdown(gdiplusToken_);
    gdiplusToken_ = 0;
}

void FloatBallWindow::redraw(HWND target, HDC dc) {
    if (target == nullptr || dc == nullptr || image == nullptr)
        return;
    Gdiplus::Bitmap canvas(width, height, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(&canvas);
        graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
        // An image that failed to load draws nothing: the ball stays fully transparent.
        graphics.DrawImage(image, 0, 0, width, height);
    }
    HBITMAP bitmap = nullptr;
    // The background colour only matters where the canvas has no alpha; a failed conversion leaves
    // the window as it was.
    if (canvas.GetHBITMAP(Gdiplus::Color(0, 0, 0, 0), &bitmap) != Gdiplus::Ok || !bitmap)
        return;
    HDC memory = CreateCompatibleDC(dc);
    if (memory != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        POINT destination = {x, y};
        SIZE size = {width, height};
        POINT source = {0, 0};
        // Constant alpha 255 with AC_SRC_ALPHA: each pixel's own alpha decides how much of the
        // ball shows.
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        UpdateLayeredWindow(target, dc, &destination, &size, memory, &source, 0, &blend, ULW_ALPHA);
        // The original bitmap goes back into the memory DC before that DC and the ball's bitmap
        // are deleted.
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    DeleteObject(bitmap);
}

void FloatBallWindow::onLButtonDown(HWND target, int32_t pressX, int32_t pressY) {
    // The capture keeps the moves and the release coming to this window even when the cursor
    // leaves the ball.
    SetCapture(target);
    dragOffsetX = pressX;
    dragOffsetY = pressY;
    POINT point = {pressX, pressY};
    ClientToScreen(target, &point);
    downScreenX = point.x;
    downScreenY = point.y;
    logLine("[down]: offset_x:", pressX, "offset_y:", pressY);
    dragging = true;
}

void FloatBallWindow::onMouseMove(HWND target, int32_t moveX, int32_t moveY) {
    if (!dragging)
        return;
    POINT point = {moveX, moveY};
    ClientToScreen(target, &point);
    x = point.x - dragOffsetX;
    // Subtracting the press offset keeps the grabbed point under the cursor: pressed at (10, 12),
    // with the cursor at screen (500, 400), the window moves to (490, 388).
    y = point.y - dragOffsetY;
    MoveWindow(target, x, y, width, height, TRUE);
}

void FloatBallWindow::onLButtonUp(HWND target, int32_t releaseX, int32_t releaseY) {
    POINT point = {releaseX, releaseY};
    ClientToScreen(target, &point);
    int32_t dx = std::abs(point.x - downScreenX);
    int32_t dy = std::abs(point.y - downScreenY);
    logLine("offset_x:", dx, "offset_y:", dy);
    // Press at screen (500, 400) and release at (501, 401) gives dx 1 and dy 1, which counts as a
    // click; a release at (502, 400) is only a drag.
    if (dx < 2 && dy < 2)
        onClick();
    ReleaseCapture();
    dragging = false;
}

void FloatBallWindow::onClick() {
    auto now = std::chrono::steady_clock::now();
    // A second click within two seconds of the last accepted one is only logged, and lastClick is
    // not moved.
    if (now - lastClick < kClickGuard) {
        logLine("is starting");
        return;
    }
    lastClick = now;
    HostState::instance()->postToMainThread("kavelo", "");
    setVisible(false);
    logLine("kavelo");
}

void FloatBallWindow::setVisible(bool show) {
    if (show == visible)
        return;
    // The flag follows the request even without a window, so a later setVisible with the same
    // value does nothing.
    if (window != nullptr)
        ShowWindow(window, show ? SW_SHOW : SW_HIDE);
    visible = show;
}

void FloatBallWindow::promptHide(HWND target) {
    // The prompt's buttons in English; the thread's own language is put back afterwards,
    // since this is Photoshop's main thread.
    LANGID previous = GetThreadUILanguage();
    SetThreadUILanguage(kPromptLanguage);
    // The message box runs its own modal loop on this thread; the ball only posts a request to
    // hide itself when OK is pressed.
    int answer = MessageBoxA(target, "Hide the floating ball?", "Tips", MB_OKCANCEL);
    SetThreadUILanguage(previous);
    if (answer == IDOK)
        HostState::instance()->postToMainThread("update_float_stat",
                                                "{\"stat\":false,\"temp_path\":\"\"}");
}

LRESULT CALLBACK floatBallWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* ball = reinterpret_cast<FloatBallWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (ball == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_MOUSEMOVE:
        ball->onMouseMove(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        // The redraw hands the new x and y to UpdateLayeredWindow, so the content keeps up with
        // the move.
        if (ball->dragging)
            redrawNow(*ball, window);
        return 0;
    case WM_LBUTTONDOWN:
        ball->onLButtonDown(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_LBUTTONUP:
        ball->onLButtonUp(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_RBUTTONUP:
        ball->promptHide(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        ball->redraw(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY: {
        // The window goes with its owner, Photoshop's main window. Photoshop's thread is
        // not ours to end: no quit message, and the window no longer points at us.
        LONG_PTR previous = ball->prevWndProc;
        // Clearing window here keeps the destructor from destroying this window a second time.
        ball->window = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        SetWindowLongPtrW(window, GWLP_WNDPROC, previous);
        return CallWindowProcW(reinterpret_cast<WNDPROC>(previous), window, message, wParam,
                               lParam);
    }
    default:
        // Every other message, including the ones this procedure does not know, goes to the class
        // procedure that Photoshop registered.
        return CallWindowProcW(reinterpret_cast<WNDPROC>(ball->prevWndProc), window, message,
                               wParam, lParam);
    }
}

FloatBallWindow* createFloatBallWindow(HWND owner, const std::wstring& pngPath, int32_t width,
                                       int32_t height) {
    // The caller owns the ball and deletes it; the destructor returns the window to its class
    // procedure and destroys it.
    return new FloatBallWindow(owner, pngPath, width, height);
}
