// Window messages to the instance windows. A send waits until the window's
// thread (the host's) has handled it, so the engine's own threads never send:
// they queue, and one messenger thread delivers in order. Commands running on
// the host's thread send at once.
using System;
using System.Collections.Generic;
using System.Text;
using System.Threading;
using Velnor.Platform;

namespace Cantorel
{
    internal static class Codes
    {
        public const int Log = 200;
        public const int SetInt = 101;
        public const int SetString = 102;
        public const int SetColour = 103;
        public const int RandomColour = 203;
    }

    internal sealed class Messenger
    {
        private struct Item
        {
            public uint Window;
            public int Code;
            public string Text;
        }

        private const int MaxQueued = 1000;
        private readonly Queue<Item> queue_ = new Queue<Item>();
        private readonly object lock_ = new object();
        private readonly Func<bool> ascii_;
        private Thread thread_;

        public Messenger(Func<bool> ascii) { ascii_ = ascii; }

        public void Post(uint window, int code, string text)
        {
            if (window == 0) return;
            lock (lock_)
            {
                if (queue_.Count >= MaxQueued)
                    queue_.Dequeue();  // a host that never pumps loses the oldest
                queue_.Enqueue(new Item { Window = window, Code = code, Text = text });
                if (thread_ == null)
                {
                    thread_ = new Thread(Run) { IsBackground = true, Name = "Cantorel messenger" };
                    thread_.Start();
                }
                Monitor.PulseAll(lock_);
            }
        }

        // Stops delivering; what is still queued is dropped. A send already
        // under way cannot finish while the host's thread is in a command (it
        // waits for that thread), so there is no waiting for it here: it ends
        // when the host pumps again or when the send gives up.
        public void Stop()
        {
            lock (lock_)
            {
                queue_.Clear();
                thread_ = null;
                Monitor.PulseAll(lock_);
            }
        }

        private void Run()
        {
            try
            {
                while (true)
                {
                    Item item;
                    lock (lock_)
                    {
                        while (queue_.Count == 0 && thread_ == Thread.CurrentThread)
                            Monitor.Wait(lock_);
                        if (thread_ != Thread.CurrentThread) return;
                        item = queue_.Dequeue();
                    }
                    SendNow(item.Window, item.Code, item.Text, ascii_());
                }
            }
            catch (Exception)
            {
                // A failing send must not end the host; the messages are lost.
            }
        }

        // WM_COPYDATA with the code and the text, NUL-terminated, narrow (the
        // locale's code set, as the receiver decodes ANSI) or UTF-16.
        public static void SendNow(uint window, int code, string text, bool ascii)
        {
            if (window == 0) return;
            try
            {
                byte[] payload = ascii ? Encoding.Default.GetBytes(text + "\0")
                                       : Encoding.Unicode.GetBytes(text + "\0");
                CopyData.Send(new IntPtr(unchecked((int)window)), IntPtr.Zero, code, payload);
            }
            catch (Exception)
            {
            }
        }
    }
}
