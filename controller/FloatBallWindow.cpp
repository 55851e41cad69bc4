#include "controller/FloatBallWindow.h"

FloatBallWindow::FloatBallWindow(HWND, const std::wstring&, int32_t, int32_t) {}

void FloatBallWindow::setVisible(bool) {}

FloatBallWindow* createFloatBallWindow(HWND owner, const std::wstring& pngPath, int32_t width,
                                       int32_t height) {
    return new FloatBallWindow(owner, pngPath, width, height);
}
