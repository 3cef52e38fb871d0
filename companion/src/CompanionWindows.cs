// The companion's windows in the platform's window layer, titled
// "MessageFormCantorel" and "NebrinVelnor弹幕点歌系统", which the plugin finds
// by title: the wake message (1129), the hotkey's message (1230) and the
// engine's queue snapshots arrive here. They belong to the thread that makes
// them and runs Loop; the events are raised on that thread, and must not wait
// on the desktop's thread for long. Anything else that arrives is refused
// and logged.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Velnor.Platform;
using Velnor.Queue;

namespace Tolvane
{
    internal enum WakeKind
    {
        Plain,        // a scene that starts: shown where it was, behind
        Asked,        // a start by hand: to the front, with the focus
        FormFollows,  // the settings button: to the front, the focus left to the form
    }

    internal sealed class CompanionWindows : IDisposable
    {
        private const string ClassName = "Tolvane Window";

        private readonly HostWatch host_;
        private readonly WndProc proc_;  // kept alive while the native side holds it
        private IntPtr main_, platform_;
        private volatile bool stopping_;
        private readonly RefusalLog refusals_ = new RefusalLog("", Log.Line);

        // The wake message, by its first parameter (any other value is the
        // plugin's plain wake). The handler may hold the sender a moment: a
        // form that follows a wake must find the window raised already.
        public event Action<WakeKind> Wake;
        public event Action Hotkey;
        public event Action<QueueSnapshot> Snapshot;
        // Once per loop turn (a few times a second), on the windows' thread.
        public event Action Tick;

        public CompanionWindows(HostWatch host)
        {
            host_ = host;
            proc_ = Proc;
        }

        // The window the engine sends its snapshots to.
        public IntPtr PlatformWindow
        {
            get {
                return platform_;
            }
        }

        public bool Create()
        {
            var wc = new WNDCLASSW { lpfnWndProc = proc_, lpszClassName = ClassName };
            NativeMethods.RegisterClassW(ref wc);
            main_ = Make(Program.MainTitle);
            platform_ = Make(Program.PlatformTitle);
            if (main_ != IntPtr.Zero && platform_ != IntPtr.Zero) return true;
            Console.Error.WriteLine("Tolvane: cannot make its windows (error {0})",
                                    Marshal.GetLastWin32Error());
            return false;
        }

        private static IntPtr Make(string title)
        {
            return NativeMethods.CreateWindowExW(
                0, ClassName, title, 0, NativeMethods.CW_USEDEFAULT, NativeMethods.CW_USEDEFAULT,
                NativeMethods.CW_USEDEFAULT, NativeMethods.CW_USEDEFAULT, IntPtr.Zero, IntPtr.Zero,
                IntPtr.Zero, IntPtr.Zero);
        }

        // Serves the windows until the host ends or Stop is called.
        public void Loop()
        {
            while (!stopping_ && host_.Alive())
            {
                NativeMethods.MsgWaitForMultipleObjects(0, IntPtr.Zero, false, 250,
                                                        NativeMethods.QS_ALLINPUT);
                MSG msg;
                while (
                    NativeMethods.PeekMessageW(out msg, IntPtr.Zero, 0, 0, NativeMethods.PM_REMOVE))
                {
                }
                Raise(Tick);
            }
        }

        public void Stop() { stopping_ = true; }

        // Leaves the window directory tidy for the next start. On the windows'
        // thread.
        public void Dispose()
        {
            if (main_ != IntPtr.Zero) NativeMethods.DestroyWindow(main_);
            if (platform_ != IntPtr.Zero) NativeMethods.DestroyWindow(platform_);
            main_ = platform_ = IntPtr.Zero;
        }

        private IntPtr Proc(IntPtr hWnd, uint msg, IntPtr wParam, IntPtr lParam)
        {
            try
            {
                switch (msg)
                {
                case Program.WakeMessage:
                    Action<WakeKind> wake = Wake;
                    if (wake != null) wake(KindOf(wParam));
                    return IntPtr.Zero;
                case Program.HotkeyMessage:
                    Raise(Hotkey);
                    return IntPtr.Zero;
                case NativeMethods.WM_COPYDATA:
                    return new IntPtr(Receive(hWnd, lParam));
                case NativeMethods.WM_DESTROY:
                    return IntPtr.Zero;
                }
                // WM_CLOSE among them: the companion ends with its host.
                refusals_.Refuse(string.Format("message {0}", msg));
                return IntPtr.Zero;
            }
            catch (Exception e)
            {
                Log.Line("a message failed: " + e.GetType().Name);
                return IntPtr.Zero;
            }
        }

        private static WakeKind KindOf(IntPtr wParam)
        {
            if (wParam == Program.WakeAsked) return WakeKind.Asked;
            if (wParam == Program.WakeFormFollows) return WakeKind.FormFollows;
            return WakeKind.Plain;
        }

        private int Receive(IntPtr window, IntPtr lParam)
        {
            long code;
            byte[] payload;
            if (window != platform_ ||
                !CopyData.TryRead(lParam, QueueProtocol.MaxSnapshotBytes, out code, out payload) ||
                code != QueueProtocol.Snapshot)
            {
                refusals_.Refuse("a copy-data message that is no queue snapshot");
                return QueueProtocol.Malformed;
            }
            string error;
            QueueSnapshot s = QueueSnapshot.Parse(QueueProtocol.DecodeText(payload), out error);
            if (s == null)
            {
                refusals_.Refuse("a queue snapshot: " + error);
                return QueueProtocol.Malformed;
            }
            if (s.DroppedBlocks > 0)
                refusals_.Tell(string.Format("left out {0} block line(s) of a queue snapshot ({1})",
                                             s.DroppedBlocks, s.DroppedWhy));
            Action<QueueSnapshot> handler = Snapshot;
            if (handler != null) handler(s);
            return QueueProtocol.Done;
        }

        private static void Raise(Action handler)
        {
            if (handler != null) handler();
        }
    }
}
