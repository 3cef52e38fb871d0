// Entry points for the hosting tests. Every entry is `public static int
// Name(string)` unless its name says it breaks that shape.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Velnor.Platform;

namespace VelnorTest
{
    public class Engine
    {
        static int calls;

        // FNV-1a over the UTF-16 code units, as the native side computes it.
        static int Hash(string text)
        {
            uint hash = 2166136261;
            foreach (char c in text)
            {
                hash ^= c;
                hash *= 16777619;
            }
            return unchecked((int)hash);
        }

        // "<file>\n<text>": writes the text to the file as UTF-8, returns its hash.
        public static int Echo(string argument)
        {
            int split = argument.IndexOf('\n');
            string text = argument.Substring(split + 1);
            File.WriteAllText(argument.Substring(0, split), text, new UTF8Encoding(false));
            return Hash(text);
        }

        public static int IsNull(string argument) { return argument == null ? 1 : 0; }

        // Counts calls in this domain; a new domain starts again at 1.
        public static int Count(string unused) { return Interlocked.Increment(ref calls); }

        public static int Throw(string message) { throw new InvalidOperationException(message); }

        public static int ThrowInBackground(string unused)
        {
            var thread = new Thread(() => { throw new ApplicationException("background failure");
        });
        thread.Start();
        thread.Join();
        return 7;
    }

    public static int Overloaded(int value) { return 1; }
    public static int Overloaded(string value) { return 2; }

    // Wrong shapes, each refused.
    public static long WrongReturn(string value) { return 1; }
    public static void NoReturn(string value) {}
    public static int WrongParameter(int value) { return 1; }
    public static int TwoParameters(string a, string b) { return 1; }
    public static int NoParameters() { return 1; }
    public static int ByRef(ref string value) { return 1; }
    public int Instance(string value) { return 1; }
    static int Hidden(string value) { return 1; }

    public static int ProcessId(string unused) { return (int)NativeMethods.GetCurrentProcessId(); }

    // "<title>\n<text>": finds the window and sends it the text as a
    // WM_COPYDATA payload with dwData 203; returns the window's answer.
    public static int SendCopyData(string argument)
    {
        int split = argument.IndexOf('\n');
        IntPtr window = NativeMethods.FindWindowW(null, argument.Substring(0, split));
        if (window == IntPtr.Zero) return -1;
        byte[] payload = Encoding.Unicode.GetBytes(argument.Substring(split + 1));
        GCHandle pin = GCHandle.Alloc(payload, GCHandleType.Pinned);
        try
        {
            var data = new COPYDATASTRUCT { dwData = new IntPtr(203), cbData = payload.Length,
                                            lpData = pin.AddrOfPinnedObject() };
            return NativeMethods
                .SendMessageW(window, NativeMethods.WM_COPYDATA, IntPtr.Zero, ref data)
                .ToInt32();
        }
        finally
        {
            pin.Free();
        }
    }

    // "<title>": sends the private message 1029 (wParam 5, lParam 6) from
    // a background thread; returns the answer.
    public static int SendFromBackground(string title)
    {
        int answer = -1;
            var thread = new Thread(() => {
                IntPtr window = NativeMethods.FindWindowW(null, title);
            if (window != IntPtr.Zero)
                answer = NativeMethods.SendMessageW(window, 1029, new IntPtr(5), new IntPtr(6))
                             .ToInt32();
    });
    thread.Start();
    thread.Join();
    return answer;
}

// "<title>": sends the private message 1030 from the calling thread;
// returns the answer.
public static int SendPrivate(string title)
{
    IntPtr window = NativeMethods.FindWindowW(null, title);
    if (window == IntPtr.Zero) return -1;
    return NativeMethods.SendMessageW(window, 1030, IntPtr.Zero, IntPtr.Zero).ToInt32();
}

// "<name>\n<text>": opens the native side's mapping, writes the text
// (UTF-16, NUL-terminated), closes it again; returns 1 on success.
public static int WriteMapping(string argument)
{
    int split = argument.IndexOf('\n');
    IntPtr mapping = NativeMethods.OpenFileMappingW(NativeMethods.FILE_MAP_ALL_ACCESS, false,
                                                    argument.Substring(0, split));
    if (mapping == IntPtr.Zero) return -Marshal.GetLastWin32Error();
    IntPtr view = NativeMethods.MapViewOfFile(mapping, NativeMethods.FILE_MAP_ALL_ACCESS, 0, 0,
                                              new UIntPtr(2048));
    if (view == IntPtr.Zero)
    {
        NativeMethods.CloseHandle(mapping);
        return -1000;
    }
    byte[] bytes = Encoding.Unicode.GetBytes(argument.Substring(split + 1) + "\0");
    Marshal.Copy(bytes, 0, view, bytes.Length);
    bool unmapped = NativeMethods.UnmapViewOfFile(view);
    bool closed = NativeMethods.CloseHandle(mapping);
    return unmapped && closed ? 1 : -2000;
}

// The last error of opening a mapping that does not exist.
public static int OpenMissingMapping(string name)
{
    IntPtr mapping = NativeMethods.OpenFileMappingW(NativeMethods.FILE_MAP_ALL_ACCESS, false, name);
    return mapping == IntPtr.Zero ? Marshal.GetLastWin32Error() : -1;
}

// Creates a mapping of its own, twice: 0 then ERROR_ALREADY_EXISTS.
public static int CreateMappingTwice(string name)
{
    IntPtr first = NativeMethods.CreateFileMappingW(NativeMethods.INVALID_HANDLE_VALUE, IntPtr.Zero,
                                                    NativeMethods.PAGE_READWRITE, 0, 2048, name);
    if (first == IntPtr.Zero) return -1;
    IntPtr second =
        NativeMethods.CreateFileMappingW(NativeMethods.INVALID_HANDLE_VALUE, IntPtr.Zero,
                                         NativeMethods.PAGE_READWRITE, 0, 2048, name);
    int error = Marshal.GetLastWin32Error();
    NativeMethods.CloseHandle(second);
    NativeMethods.CloseHandle(first);
    return second == IntPtr.Zero ? -2 : error;
}

// The domain's base directory, written to the file named by the argument.
public static int BaseDirectory(string file)
{
    File.WriteAllText(file, AppDomain.CurrentDomain.BaseDirectory ?? "<null>");
    return 0;
}
}
}
