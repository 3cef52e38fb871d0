// Tolvane: the companion program of the package, the streamer's song-request
// platform on the desktop. The plugin starts it with the platform code and
// the host's process id ("7 <pid>"), or wakes it with message 1129 when it
// runs; the hotkey pokes it with 1230. It owns the windows the plugin looks
// for by title, ends when the host process ends, and a second start only
// wakes the first.
//
// With a desktop it shows the request queue in a window and steers it
// through the song-request engine; without one it prints the song list of
// the shared record when it is started, woken or poked.
using System;
using System.Threading;
using Velnor.Platform;

namespace Tolvane
{
    internal static class Program
    {
        public const string MainTitle = "MessageFormCantorel";
        public const string PlatformTitle = "NebrinVelnor弹幕点歌系统";
        public const uint WakeMessage = NativeMethods.WM_USER + 105;    // 1129
        public const uint HotkeyMessage = NativeMethods.WM_USER + 206;  // 1230
        // The wake's first parameter when the streamer asked for the window
        // (starting the companion by hand); the plugin's wake has 0.
        public static readonly IntPtr WakeAsked = new IntPtr(1);
        // The plugin's wake for the Song-request settings button: the window
        // comes to the front, and the settings form that follows it gets the
        // focus.
        public static readonly IntPtr WakeFormFollows = new IntPtr(2);

        [STAThread]
        private static int Main(string[] args)
        {
            int hostPid;
            if (!ParseArguments(args, out hostPid))
            {
                Console.Error.WriteLine("usage: Tolvane.exe <platform code> <host process id>");
                return 2;
            }
            // A second start wakes the running companion and ends.
            IntPtr first = NativeMethods.FindWindowW(null, MainTitle);
            if (first == IntPtr.Zero) first = NativeMethods.FindWindowW(null, PlatformTitle);
            if (first != IntPtr.Zero)
            {
                NativeMethods.SendMessageW(first, WakeMessage, WakeAsked, IntPtr.Zero);
                return 0;
            }
            var host = new HostWatch(hostPid);
            if (!host.Alive()) return 0;

            string running =
                string.Format("running for host process {0} (platform {1})", hostPid, args[0]);
            QueueWindow window = QueueWindow.TryCreate();
            if (window == null) return new ConsoleCompanion(host, running).Run();
            // The plugin starts the companion itself (no shell between); one
            // started by hand has another parent, and comes to the front.
            window.StartInFront = ParentId() != hostPid;
            return window.Run(host, running);
        }

        // The parent's process id from /proc (field 4 of stat, after the
        // command's name in parentheses); 0 when it cannot be read.
        private static int ParentId()
        {
            try
            {
                string stat = System.IO.File.ReadAllText("/proc/self/stat");
                string[] f = stat.Substring(stat.LastIndexOf(')') + 2).Split(' ');
                int pid;
                return f.Length > 1 && int.TryParse(f[1], out pid) ? pid : 0;
            }
            catch (Exception)
            {
                return 0;
            }
        }

        // "<digits> <positive process id>"
        private static bool ParseArguments(string[] args, out int hostPid)
        {
            hostPid = 0;
            if (args.Length != 2 || args[0].Length == 0 || args[0].Length > 16) return false;
            foreach (char c in args[0])
                if (c < '0' || c > '9') return false;
            long pid;
            if (!Velnor.Queue.QueueProtocol.TryNumber(args[1], 1, 0x3FFFFFFF, out pid))
                return false;
            hostPid = (int)pid;
            return true;
        }
    }

    internal static class Log
    {
        private static readonly object lock_ = new object();

        // One line on the standard output, which the host's log captures.
        public static void Line(string text)
        {
            lock (lock_)
            {
                Console.Out.Write("Tolvane: " + text + "\n");
                Console.Out.Flush();
            }
        }
    }
}
