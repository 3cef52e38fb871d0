// The companion's line to the song-request engine: the engine's window titled
// "CantorelQueue", found through the engine that leads (the window of that
// title served by the process holding the engine's lock, whatever other
// windows of that title exist), found again whenever it goes or changes,
// subscribed to with the companion's window (the subscription renewed every
// look, so that windows subscribing in its place cannot push it out for
// good), and sent the streamer's actions one at a time. It runs on a thread
// of its own, so that neither the desktop nor the windows that receive the
// snapshots wait for the engine.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using Velnor.Platform;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed class EngineLink
    {
        private const int LookIntervalMs = 1000;
        private const int MaxPending = 100;
        private const string LeadMutex = "CantorelEngine";  // the engine's own (EngineLeader)
        private const int MaxCandidates = 256;  // windows of the title looked at, at most

        private struct Pending
        {
            public QueueAction Action;
            public Action<int> Done;
        }

        private readonly IntPtr replyWindow_;
        private readonly Action<bool> connected_;
        private readonly object lock_ = new object();
        private readonly Queue<Pending> pending_ = new Queue<Pending>();
        private IntPtr engine_ = IntPtr.Zero;
        private bool stopping_;
        private Thread thread_;

        // replyWindow: where the engine sends the snapshots; connected: told
        // (on the link's thread) when the engine is found or lost.
        public EngineLink(IntPtr replyWindow, Action<bool> connected)
        {
            replyWindow_ = replyWindow;
            connected_ = connected;
        }

        public void Start()
        {
            thread_ = new Thread(Run) { IsBackground = true, Name = "Tolvane engine link" };
            thread_.Start();
        }

        public void Stop()
        {
            lock (lock_)
            {
                stopping_ = true;
                Monitor.PulseAll(lock_);
            }
        }

        // Sends the action; done gets its result on the link's thread (0 when
        // it was not delivered: no engine, or no answer in time).
        public void Send(QueueAction action, Action<int> done)
        {
            lock (lock_)
            {
                if (pending_.Count >= MaxPending) return;
                pending_.Enqueue(new Pending { Action = action, Done = done });
                Monitor.PulseAll(lock_);
            }
        }

        private void Run()
        {
            try
            {
                int nextLook = Environment.TickCount;
                while (true)
                {
                    Pending? next = null;
                    lock (lock_)
                    {
                        int wait = Math.Max(0, unchecked(nextLook - Environment.TickCount));
                        if (!stopping_ && pending_.Count == 0 && wait > 0)
                            Monitor.Wait(lock_, wait);
                        if (stopping_) return;
                        if (pending_.Count > 0) next = pending_.Dequeue();
                    }
                    if (unchecked(Environment.TickCount - nextLook) >= 0)
                    {
                        Look();
                        nextLook = Environment.TickCount + LookIntervalMs;
                    }
                    if (next.HasValue) next.Value.Done(Deliver(next.Value.Action));
                }
            }
            catch (Exception e)
            {
                Log.Line("the line to the engine failed: " + e.GetType().Name);
            }
        }

        // Finds the engine's window; a new one is subscribed to at once, the
        // one found before renews its subscription.
        private void Look()
        {
            IntPtr found = FindEngine();
            if (found != IntPtr.Zero && found == engine_)
            {
                CopyData.Send(found, replyWindow_, QueueProtocol.Renew,
                              QueueProtocol.EncodeText(""));
                return;
            }
            if (found == engine_) return;
            bool wasConnected = engine_ != IntPtr.Zero;
            engine_ = IntPtr.Zero;
            if (found != IntPtr.Zero && CopyData.Send(found, replyWindow_, QueueProtocol.Subscribe,
                                                      QueueProtocol.EncodeText(""))
                                                .ToInt64() == QueueProtocol.Done)
                engine_ = found;
            if (wasConnected || engine_ != IntPtr.Zero) connected_(engine_ != IntPtr.Zero);
        }

        // The window of the title that the leading engine's process serves;
        // none while no engine leads. A window's process is the one at the
        // other end of its socket (the window layer checks it), so another
        // process's window of the same title never passes for the engine's.
        private static IntPtr FindEngine()
        {
            uint leader = LeaderProcess();
            if (leader == 0) return IntPtr.Zero;
            IntPtr w = IntPtr.Zero;
            for (int n = 0; n < MaxCandidates; n++)
            {
                w = NativeMethods.FindWindowExW(IntPtr.Zero, w, null,
                                                QueueProtocol.EngineWindowTitle);
                if (w == IntPtr.Zero) break;
                uint pid;
                if (NativeMethods.GetWindowThreadProcessId(w, out pid) != 0 && pid == leader)
                    return w;
            }
            return IntPtr.Zero;
        }

        private static uint LeaderProcess()
        {
            try
            {
                return NativeMethods.GetMutexOwnerProcessId(LeadMutex);
            }
            catch (Exception)
            {
                return 0;  // outside the package's platform: no engine to find
            }
        }

        private int Deliver(QueueAction action)
        {
            if (engine_ == IntPtr.Zero) Look();
            if (engine_ == IntPtr.Zero) return 0;
            long result = CopyData
                              .Send(engine_, replyWindow_, action.Code,
                                    QueueProtocol.EncodeText(action.Payload()))
                              .ToInt64();
            if (result == 0 &&
                Marshal.GetLastWin32Error() == NativeMethods.ERROR_INVALID_WINDOW_HANDLE)
            {
                Look();  // the engine went: perhaps another serves now
                return 0;
            }
            return (int)Math.Max(int.MinValue, Math.Min(int.MaxValue, result));
        }
    }
}
