// A misbehaving engine for the fault tests, chosen by VELNOR_FAULT_ENGINE:
//   quiet             answers 0 to everything
//   throw             every command throws
//   throw-background  "init:" starts a thread that throws (after writing
//                     "<marker>.thrown")
//   block             "ShowForm:" writes "<marker>.blocked" and waits until
//                     the file "<marker>.release" exists
//   spam              "init:W" starts a thread that sends WM_COPYDATA and the
//                     encoding switches to W without pause until "quit"
// Every mode appends each window value of "init:" to "<marker>.windows" and
// each command to "<marker>.commands", when VELNOR_FAULT_MARKER is set.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Velnor.Platform;

namespace Cantorel
{
    public class Cantorel
    {
        static readonly object Lock = new object();
        static readonly List<Thread> Senders = new List<Thread>();
        static volatile bool quitting;
        static long sent;

        static string Mode()
        {
            return Environment.GetEnvironmentVariable("VELNOR_FAULT_ENGINE") ?? "quiet";
        }

        static void Note(string suffix, string text)
        {
            string marker = Environment.GetEnvironmentVariable("VELNOR_FAULT_MARKER");
            if (string.IsNullOrEmpty(marker)) return;
            lock (Lock) File.AppendAllText(marker + suffix, text + "\n");
        }

        public static int Command(string text)
        {
            Note(".commands", text);
            string mode = Mode();
            if (mode == "throw")
                throw new InvalidOperationException("the engine failed on " + text);
            if (text.StartsWith("init:"))
            {
                Note(".windows", text.Substring(5));
                uint window;
                if (!uint.TryParse(text.Substring(5), out window) || window == 0) return 0;
                if (mode == "throw-background")
                    Start(() =>
                          {
                              Note(".thrown", window.ToString());
                              throw new InvalidOperationException(
                                  "a background thread of the engine failed");
                          });
                if (mode == "spam") Start(() => Spam(window));
            }
            else if (text.StartsWith("ShowForm:") && mode == "block")
            {
                string marker = Environment.GetEnvironmentVariable("VELNOR_FAULT_MARKER");
                Note(".blocked", text);
                while (!File.Exists(marker + ".release")) Thread.Sleep(10);
            }
            else if (text == "quit")
            {
                quitting = true;
                Thread[] threads;
                lock (Lock) threads = Senders.ToArray();
                // A sender may be inside a send to this very thread: it gives up on
                // its own when the send times out or the window is gone.
                foreach (Thread t in threads) t.Join(5000);
                Note(".sent", Interlocked.Read(ref sent).ToString());
            }
            return 0;
        }

        static void Start(ThreadStart body)
        {
            var thread = new Thread(body) { IsBackground = true };
            lock (Lock) Senders.Add(thread);
            thread.Start();
        }

        static void Spam(uint window)
        {
            var random = new Random((int)window);
            string[] names = {
                "fontSize|12", "color|255", "font|Liberation Sans", "bold|1", "x|y|z", "|", ""
            };
            int[] codes = { 1, 101, 102, 103, 200, 203, 7 };
            while (!quitting)
            {
                int pick = random.Next(10);
                if (pick == 8)
                {
                    NativeMethods.SendMessageW(new IntPtr(window), 0x405, IntPtr.Zero,
                                               IntPtr.Zero);  // ANSI
                }
                else if (pick == 9)
                {
                    NativeMethods.SendMessageW(new IntPtr(window), 0x406, IntPtr.Zero,
                                               IntPtr.Zero);  // UTF-16
                }
                else
                {
                    byte[] payload = Encoding.Unicode.GetBytes(names[random.Next(names.Length)]);
                    IntPtr block = Marshal.AllocHGlobal(payload.Length + 2);
                    try
                    {
                        Marshal.Copy(payload, 0, block, payload.Length);
                        var data = new COPYDATASTRUCT { dwData = new IntPtr(
                                                            codes[random.Next(codes.Length)]),
                                                        cbData = payload.Length, lpData = block };
                        NativeMethods.SendMessageW(new IntPtr(window), NativeMethods.WM_COPYDATA,
                                                   IntPtr.Zero, ref data);
                    }
                    finally
                    {
                        Marshal.FreeHGlobal(block);
                    }
                }
                Interlocked.Increment(ref sent);
            }
        }
    }
}
