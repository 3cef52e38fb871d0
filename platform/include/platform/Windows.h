// Windows, window classes and messages, on Linux.
//
// A window is a 32-bit value, unique among the live windows of the user (all
// processes), never 0. It belongs to the thread that made it; its procedure
// runs only on that thread, when a message is sent to it:
//  - from the owner thread: the procedure is called directly;
//  - from another thread of the process: the message is queued for the owner
//    and the sender waits until the owner's PumpMessages has run it;
//  - from another process: the message goes through the owner process's
//    socket in the runtime directory and the sender waits for the reply.
// A send that gets no answer gives up after a bounded wait (SendTimeoutMs,
// a few seconds) and returns 0 with the last error ERROR_TIMEOUT, so that a
// hung peer cannot hold the caller for ever. While a thread waits in
// SendMessageW, messages sent to its own windows are still served.
//
// Top-level windows with a title are listed in the user's window directory
// (the runtime directory), so FindWindowW finds them from every process of
// the same user. Connections from another user are refused; frames are
// bounded in size and checked before use.
#pragma once

#include "platform/WinTypes.h"

namespace win {

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char16_t* lpszMenuName;
  const char16_t* lpszClassName;
};

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr DWORD WS_OVERLAPPEDWINDOW_SCROLL = 0x00FF0000;  // caption .. scroll bars, not visible
constexpr int BLACK_BRUSH = 4;
inline const char16_t* const IDI_APPLICATION = reinterpret_cast<const char16_t*>(32512);
inline const char16_t* const IDC_CROSS = reinterpret_cast<const char16_t*>(32515);

// The executable's module handle for a null name (never null); null for any
// other name that is not loaded.
HMODULE GetModuleHandleW(const char16_t* moduleName);
HICON LoadIconW(HINSTANCE instance, const char16_t* name);
HCURSOR LoadCursorW(HINSTANCE instance, const char16_t* name);
void* GetStockObject(int object);

// Registers a class of the calling process. 0 with ERROR_CLASS_ALREADY_EXISTS
// when the name is taken (nothing changes), or ERROR_INVALID_PARAMETER.
ATOM RegisterClassW(const WNDCLASSW* wc);
// Removes the class; fails while a window of it lives.
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);

// Makes a window of a registered class owned by the calling thread; 0 when
// the class is unknown. Windows are never visible here.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// Sends WM_DESTROY to the window, then removes it. Owner thread only.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Default handling: WM_CLOSE destroys the window; everything else gives 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the calling thread's queue.
void PostQuitMessage(int exitCode);

// The first top-level window of the user whose title equals `title` without
// regard to case (className null = any class), in this or another process.
// A directory entry of a process that has gone is removed and skipped.
HWND FindWindowW(const char16_t* className, const char16_t* title);
// Every such window in turn: the next one (in the order of window values)
// after `after` (0: the first), so that a caller can pick among windows of
// one title. `parent` must be 0: every window is top-level.
HWND FindWindowExW(HWND parent, HWND after, const char16_t* className, const char16_t* title);
// The process that serves the window (nonzero when there is one): for a
// window of another process, the process at the other end of its socket,
// which must be the one its directory entry names.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// Delivers a message synchronously (see above) and returns the procedure's
// result. For WM_COPYDATA, lParam points at a COPYDATASTRUCT whose payload is
// copied, so the receiver holds a valid lpData during its call. For other
// messages wParam and lParam travel as plain numbers.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// How long a send waits for an answer, in milliseconds (default 3000;
// $VELNOR_SEND_TIMEOUT_MS overrides it).
int SendTimeoutMs();

// Message pump of the calling thread: runs every message waiting for its
// windows (from other threads and processes) and returns how many ran; on
// the thread of the host-warning sink it also hands the waiting warnings to
// it (HostWarnings.h). Never blocks.
int PumpMessages();
// Waits up to timeoutMs (negative: no limit) until a message (or a host
// warning, see above) is waiting for the calling thread; true when one is.
bool WaitForMessages(int timeoutMs);
// Takes a posted WM_QUIT off the calling thread's queue: true and its exit code.
bool PeekQuitMessage(int* exitCode);

}  // namespace win
