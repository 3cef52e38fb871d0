#include "platform/ModalCloser.h"

#include "platform/Windows.h"

namespace win {

namespace {

constexpr UINT kCloseModalMessage = WM_USER + 1;

LRESULT CloserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kCloseModalMessage) return DefWindowProcW(window, message, wParam, lParam);
  PostQuitMessage(0);
  return 1;
}

}  // namespace

ModalCloser::ModalCloser(const char16_t* className) : className_(className) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CloserProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className_;
  RegisterClassW(&wc);
  // Without a title: no other process finds it.
  window_ =
      CreateWindowExW(0, className_, nullptr, 0, 0, 0, 0, 0, 0, nullptr, wc.hInstance, nullptr);
}

ModalCloser::~ModalCloser() {
  if (window_) DestroyWindow(window_);
  UnregisterClassW(className_, GetModuleHandleW(nullptr));
  // The quit that ended a loop stays posted for the loop's host: here
  // nothing else takes it.
  PeekQuitMessage(nullptr);
}

bool ModalCloser::Close() const {
  return window_ != 0 && SendMessageW(window_, kCloseModalMessage, 0, 0) == 1;
}

}  // namespace win
