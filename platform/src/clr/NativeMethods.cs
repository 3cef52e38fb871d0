// The native window and memory services that managed code of the package
// calls, declared with their Windows names so the same source runs on
// Windows. On Linux the hosting layer maps "user32.dll" and "kernel32.dll"
// onto entry points exported by the plugin module.
//
// Window values are 32-bit: pass them as new IntPtr(int) and read a found
// window with ToInt32().
using System;
using System.Runtime.InteropServices;

namespace Velnor.Platform
{
    [StructLayout(LayoutKind.Sequential)]
    public struct COPYDATASTRUCT
    {
        public IntPtr dwData;
        public int cbData;
        public IntPtr lpData;
    }

    // A window procedure. It must catch everything it throws: an exception
    // cannot cross the native frames that call it.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate IntPtr WndProc(IntPtr hWnd, uint msg, IntPtr wParam, IntPtr lParam);

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    public struct WNDCLASSW
    {
        public uint style;
        public WndProc lpfnWndProc;
        public int cbClsExtra;
        public int cbWndExtra;
        public IntPtr hInstance;
        public IntPtr hIcon;
        public IntPtr hCursor;
        public IntPtr hbrBackground;
        public string lpszMenuName;
        public string lpszClassName;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct MSG
    {
        public IntPtr hwnd;
        public uint message;
        public IntPtr wParam;
        public IntPtr lParam;
        public uint time;
        public int ptX;
        public int ptY;
        public uint lPrivate;
    }

    public static class NativeMethods
    {
        public const uint WM_COPYDATA = 0x004A;
        public const uint PAGE_READWRITE = 0x04;
        public const uint FILE_MAP_ALL_ACCESS = 0x000F001F;
        public const uint FILE_MAP_READ = 0x0004;
        public const uint FILE_MAP_WRITE = 0x0002;
        public static readonly IntPtr INVALID_HANDLE_VALUE = new IntPtr(-1);
        public const int ERROR_FILE_NOT_FOUND = 2;
        public const int ERROR_ACCESS_DENIED = 5;
        public const int ERROR_ALREADY_EXISTS = 183;
        public const int ERROR_TIMEOUT = 1460;
        public const int ERROR_INVALID_WINDOW_HANDLE = 1400;
        public const int ERROR_CLASS_ALREADY_EXISTS = 1410;
        public const uint WM_DESTROY = 0x0002;
        public const uint WM_CLOSE = 0x0010;
        public const uint WM_QUIT = 0x0012;
        public const uint WM_USER = 0x0400;
        public const uint WS_OVERLAPPEDWINDOW = 0x00CF0000;
        public const int CW_USEDEFAULT = unchecked((int)0x80000000);
        public const uint PM_REMOVE = 0x0001;
        public const uint QS_ALLINPUT = 0x04FF;
        public const uint WAIT_OBJECT_0 = 0;
        public const uint WAIT_TIMEOUT = 258;

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr SendMessageW(IntPtr hWnd, uint Msg, IntPtr wParam,
                                                 ref COPYDATASTRUCT lParam);

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr SendMessageW(IntPtr hWnd, uint Msg, IntPtr wParam,
                                                 IntPtr lParam);

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr FindWindowW(string lpClassName, string lpWindowName);

        // The next window of the title after hwndChildAfter (IntPtr.Zero: the
        // first); hWndParent must be IntPtr.Zero.
        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr FindWindowExW(IntPtr hWndParent, IntPtr hwndChildAfter,
                                                  string lpszClass, string lpszWindow);

        // Nonzero when the window exists; lpdwProcessId: the process serving it.
        [DllImport("user32.dll", SetLastError = true)]
        public static extern uint GetWindowThreadProcessId(IntPtr hWnd, out uint lpdwProcessId);

        // Not a Windows function (the plugin's own): the process that holds
        // the named mutex now, 0 when none does. Absent outside the plugin.
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        public static extern uint GetMutexOwnerProcessId(string lpName);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr CreateFileMappingW(IntPtr hFile, IntPtr lpAttributes,
                                                       uint flProtect, uint dwMaximumSizeHigh,
                                                       uint dwMaximumSizeLow, string lpName);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr OpenFileMappingW(uint dwDesiredAccess, bool bInheritHandle,
                                                     string lpName);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern IntPtr MapViewOfFile(IntPtr hFileMappingObject, uint dwDesiredAccess,
                                                  uint dwFileOffsetHigh, uint dwFileOffsetLow,
                                                  UIntPtr dwNumberOfBytesToMap);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool UnmapViewOfFile(IntPtr lpBaseAddress);

        // Not Windows functions (the plugin's own): a named record read and
        // written through its file, never a view, so that a file someone
        // shortened cannot fault the process. What the file no longer holds
        // reads as zeros; fromFile is how many bytes it held. A write gives the
        // file its record's size again.
        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool ReadMappingBytes(IntPtr mapping, byte[] into, UIntPtr bytes,
                                                   out UIntPtr fromFile);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool WriteMappingBytes(IntPtr mapping, UIntPtr offset, byte[] from,
                                                    UIntPtr bytes);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool CloseHandle(IntPtr hObject);

        [DllImport("kernel32.dll")]
        public static extern uint GetCurrentProcessId();

        // Not a Windows function (the plugin's own): the environment variable
        // holds a secret, which the programs the plugin starts must not
        // inherit. Absent outside the plugin.
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        public static extern void KeepFromChildProcesses(string name);

        // A named mutex between the user's processes; the system lets go of it
        // when its holder's process ends. WaitForSingleObject gives
        // WAIT_OBJECT_0 when the handle holds it, WAIT_TIMEOUT when another does.
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr CreateMutexW(IntPtr lpMutexAttributes, bool bInitialOwner,
                                                 string lpName);

        // Not a Windows function (the plugin's own): the same mutex for a lock
        // file at an absolute path. Absent outside the plugin.
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr CreateFileMutexW(bool bInitialOwner, string lpPath);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern uint WaitForSingleObject(IntPtr hHandle, uint dwMilliseconds);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool ReleaseMutex(IntPtr hMutex);

        // Not a Windows function (the plugin's own): one warning for the
        // host's log, from any thread; the host gets it on its own thread.
        // Absent outside the plugin (see HostWarnings.TryReport).
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        public static extern void ReportHostWarning(string text);

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern ushort RegisterClassW(ref WNDCLASSW lpWndClass);

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern bool UnregisterClassW(string lpClassName, IntPtr hInstance);

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        public static extern IntPtr CreateWindowExW(uint dwExStyle, string lpClassName,
                                                    string lpWindowName, uint dwStyle, int x, int y,
                                                    int nWidth, int nHeight, IntPtr hWndParent,
                                                    IntPtr hMenu, IntPtr hInstance, IntPtr lpParam);

        [DllImport("user32.dll", SetLastError = true)]
        public static extern bool DestroyWindow(IntPtr hWnd);

        [DllImport("user32.dll")]
        public static extern IntPtr DefWindowProcW(IntPtr hWnd, uint Msg, IntPtr wParam,
                                                   IntPtr lParam);

        [DllImport("user32.dll")]
        public static extern void PostQuitMessage(int nExitCode);

        [DllImport("user32.dll")]
        public static extern bool PeekMessageW(out MSG lpMsg, IntPtr hWnd, uint wMsgFilterMin,
                                               uint wMsgFilterMax, uint wRemoveMsg);

        [DllImport("user32.dll", SetLastError = true)]
        public static extern uint MsgWaitForMultipleObjects(uint nCount, IntPtr pHandles,
                                                            bool bWaitAll, uint dwMilliseconds,
                                                            uint dwWakeMask);
    }
}

namespace Velnor.Platform
{
    public static class HostWarnings
    {
        // One warning for the host's log; false where nothing takes them
        // (outside the plugin), so that the caller can log the line instead.
        public static bool TryReport(string text)
        {
            try
            {
                NativeMethods.ReportHostWarning(text);
                return true;
            }
            catch (Exception)
            {
                return false;
            }
        }
    }
}

namespace Velnor.Platform
{
    // WM_COPYDATA from managed code: sending a payload, and taking one apart
    // in a window procedure, with its size bounded before anything is copied.
    public static class CopyData
    {
        // Sends the bytes with the code; the receiver's result (0 also when
        // the message was not delivered: the last error then says why).
        public static IntPtr Send(IntPtr window, IntPtr wParam, int code, byte[] payload)
        {
            IntPtr buffer = Marshal.AllocHGlobal(Math.Max(1, payload.Length));
            try
            {
                Marshal.Copy(payload, 0, buffer, payload.Length);
                var data = new COPYDATASTRUCT { dwData = new IntPtr(code), cbData = payload.Length,
                                                lpData = buffer };
                return NativeMethods.SendMessageW(window, NativeMethods.WM_COPYDATA, wParam,
                                                  ref data);
            }
            finally
            {
                Marshal.FreeHGlobal(buffer);
            }
        }

        // The code and the payload of a WM_COPYDATA's lParam; false when there
        // is no record, or its payload is bigger than maxBytes.
        public static bool TryRead(IntPtr lParam, int maxBytes, out long code, out byte[] payload)
        {
            code = 0;
            payload = null;
            if (lParam == IntPtr.Zero) return false;
            var data = (COPYDATASTRUCT)Marshal.PtrToStructure(lParam, typeof(COPYDATASTRUCT));
            if (data.cbData < 0 || data.cbData > maxBytes ||
                (data.cbData > 0 && data.lpData == IntPtr.Zero))
                return false;
            code = data.dwData.ToInt64();
            payload = new byte[data.cbData];
            if (data.cbData > 0) Marshal.Copy(data.lpData, payload, 0, data.cbData);
            return true;
        }
    }
}
