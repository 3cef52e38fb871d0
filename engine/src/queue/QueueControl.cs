// The engine's end of the companion's channel: a hidden window titled
// "CantorelQueue" on a thread of its own, which takes the companion's queue
// actions, and a publisher thread, which sends the queue to every subscribed
// companion window after each change. Only the engine that leads among the
// user's hosts (EngineLeader) holds the window, so the companion's actions
// reach the engine that writes the record. Neither runs on the host's thread, so
// a busy host (a settings form open, a slow frame) does not hold the
// companion up, and a hung companion holds up only the publisher.
//
// The window layer lets only processes of the same user reach the window.
// What reaches it is checked here: only WM_COPYDATA with an action's code and
// a well-formed payload is applied; every other message is refused, and
// refusals are logged (at most one line every few seconds, so a flood cannot
// fill the host log).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using Velnor.Platform;
using Velnor.Queue;

namespace Cantorel
{
    internal sealed class QueueControl
    {
        private const string ClassName = "Cantorel Queue Window";
        private const int MaxSubscribers = 4;
        private const int ClaimIntervalMs = 2000;
        // Sent by Stop from the engine's own thread; honoured only while stopping.
        private const uint StopMessage = NativeMethods.WM_USER + 1;

        private readonly Func<QueueAction, int> apply_;
        private readonly Func<bool> leading_;
        private readonly Func<string> snapshot_;
        private readonly Action<string> log_;
        private readonly object lock_ = new object();
        private readonly List<IntPtr> subscribers_ = new List<IntPtr>();
        private readonly WndProc proc_;  // kept alive while the native side holds it
        private Thread windowThread_, publisherThread_;
        private volatile bool stopping_;
        private volatile IntPtr window_ = IntPtr.Zero;
        private bool dirty_;
        private readonly RefusalLog refusals_;

        // apply: runs an action, returns its result; leading: whether this
        // engine leads; snapshot: the queue's encoded snapshot; log: a line for
        // the host log. Each is called on this object's threads.
        public QueueControl(Func<QueueAction, int> apply, Func<bool> leading, Func<string> snapshot,
                            Action<string> log)
        {
            apply_ = apply;
            leading_ = leading;
            snapshot_ = snapshot;
            log_ = log;
            proc_ = Proc;
            refusals_ = new RefusalLog("queue control: ", log);
        }

        public void Start()
        {
            lock (lock_)
            {
                if (windowThread_ != null || stopping_) return;
                windowThread_ =
                    new Thread(RunWindow) { IsBackground = true, Name = "Cantorel queue window" };
                publisherThread_ = new Thread(RunPublisher) { IsBackground = true,
                                                              Name = "Cantorel queue publisher" };
                windowThread_.Start();
                publisherThread_.Start();
            }
        }

        // The queue (or the chat's state) changed: the companions get it anew.
        public void Changed()
        {
            lock (lock_)
            {
                dirty_ = true;
                Monitor.PulseAll(lock_);
            }
        }

        // Ends both threads. The window thread is woken at once and waited
        // for briefly; a publisher stuck in a send to a hung companion ends
        // when that send gives up.
        public void Stop()
        {
            Thread window;
            lock (lock_)
            {
                stopping_ = true;
                window = windowThread_;
                Monitor.PulseAll(lock_);
            }
            IntPtr w = window_;
            if (w != IntPtr.Zero)
                NativeMethods.SendMessageW(w, StopMessage, IntPtr.Zero, IntPtr.Zero);
            if (window != null) window.Join(1000);
        }

        // ---- the window ---------------------------------------------------------

        private void RunWindow()
        {
            try
            {
                var wc = new WNDCLASSW { lpfnWndProc = proc_, lpszClassName = ClassName };
                if (NativeMethods.RegisterClassW(ref wc) == 0)
                {
                    // Left by an engine of an earlier start in this process.
                    NativeMethods.UnregisterClassW(ClassName, IntPtr.Zero);
                    if (NativeMethods.RegisterClassW(ref wc) == 0)
                    {
                        log_(
                            "queue control: cannot register its window class; the companion cannot steer the queue");
                        return;
                    }
                }
                int nextClaim = Environment.TickCount;
                while (!stopping_)
                {
                    bool leading = leading_();
                    if (window_ == IntPtr.Zero && leading &&
                        unchecked(Environment.TickCount - nextClaim) >= 0)
                    {
                        Claim();
                        nextClaim = Environment.TickCount + ClaimIntervalMs;
                    }
                    else if (window_ != IntPtr.Zero && !leading)
                    {
                        // The lead went (the engine is ending): the window goes
                        // with it, so the next leader's is the only one.
                        IntPtr gone = window_;
                        window_ = IntPtr.Zero;
                        NativeMethods.DestroyWindow(gone);
                    }
                    NativeMethods.MsgWaitForMultipleObjects(0, IntPtr.Zero, false, 250,
                                                            NativeMethods.QS_ALLINPUT);
                    MSG msg;
                    while (NativeMethods.PeekMessageW(out msg, IntPtr.Zero, 0, 0,
                                                      NativeMethods.PM_REMOVE))
                    {
                    }
                }
                IntPtr w = window_;
                window_ = IntPtr.Zero;
                if (w != IntPtr.Zero) NativeMethods.DestroyWindow(w);
                NativeMethods.UnregisterClassW(ClassName, IntPtr.Zero);
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }

        // Called only while this engine leads: the lead, not a window found by
        // its title, decides which engine serves the companion. A window of an
        // engine that led before is gone or going (it lets go with its lead).
        private void Claim()
        {
            IntPtr w = NativeMethods.CreateWindowExW(
                0, ClassName, QueueProtocol.EngineWindowTitle, 0, NativeMethods.CW_USEDEFAULT,
                NativeMethods.CW_USEDEFAULT, NativeMethods.CW_USEDEFAULT,
                NativeMethods.CW_USEDEFAULT, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero);
            if (w == IntPtr.Zero)
            {
                log_(string.Format("queue control: cannot make its window (error {0})",
                                   Marshal.GetLastWin32Error()));
                return;
            }
            window_ = w;
        }

        private IntPtr Proc(IntPtr hWnd, uint msg, IntPtr wParam, IntPtr lParam)
        {
            try
            {
                switch (msg)
                {
                case NativeMethods.WM_COPYDATA:
                    return new IntPtr(Receive(wParam, lParam));
                case NativeMethods.WM_DESTROY:
                    return IntPtr.Zero;
                case StopMessage:
                    if (stopping_) return IntPtr.Zero;
                    break;
                }
                // WM_CLOSE among them: only the engine ends this window.
                refusals_.Refuse(string.Format("message {0}", msg));
                return IntPtr.Zero;
            }
            catch (Exception)
            {
                return new IntPtr(QueueProtocol.Malformed);
            }
        }

        private int Receive(IntPtr wParam, IntPtr lParam)
        {
            long code;
            byte[] payload;
            if (!CopyData.TryRead(lParam, QueueProtocol.MaxActionBytes, out code, out payload))
            {
                refusals_.Refuse("a copy-data message without a record or over " +
                                 QueueProtocol.MaxActionBytes + " bytes");
                return QueueProtocol.Malformed;
            }
            QueueAction a = QueueAction.Parse(code, QueueProtocol.DecodeText(payload));
            if (a == null)
            {
                refusals_.Refuse(string.Format("a malformed action (code {0}, {1} bytes)", code,
                                               payload.Length));
                return QueueProtocol.Malformed;
            }
            if (a.Code != QueueProtocol.Subscribe && a.Code != QueueProtocol.Renew)
                return apply_(a);
            if (wParam == IntPtr.Zero || (wParam.ToInt64() >> 32) != 0)
            {
                refusals_.Refuse("a subscription without a window");
                return QueueProtocol.Malformed;
            }
            lock (lock_)
            {
                // A window subscribed already is told the queue again only when
                // it asks with Subscribe; a companion renews its subscription
                // now and then, in case others pushed it out (the oldest goes).
                bool known = subscribers_.Contains(wParam);
                if (known && a.Code == QueueProtocol.Renew) return QueueProtocol.Done;
                if (!known)
                {
                    if (subscribers_.Count == MaxSubscribers) subscribers_.RemoveAt(0);
                    subscribers_.Add(wParam);
                }
                dirty_ = true;
                Monitor.PulseAll(lock_);
            }
            return QueueProtocol.Done;
        }

        // ---- the publisher --------------------------------------------------------

        private void RunPublisher()
        {
            try
            {
                while (true)
                {
                    IntPtr[] targets;
                    lock (lock_)
                    {
                        while (!stopping_ && !(dirty_ && subscribers_.Count > 0))
                            Monitor.Wait(lock_);
                        if (stopping_) return;
                        dirty_ = false;
                        targets = subscribers_.ToArray();
                    }
                    byte[] payload = QueueProtocol.EncodeText(snapshot_());
                    foreach (IntPtr target in targets)
                    {
                        IntPtr result =
                            CopyData.Send(target, window_, QueueProtocol.Snapshot, payload);
                        if (result == IntPtr.Zero && Marshal.GetLastWin32Error() ==
                                                         NativeMethods.ERROR_INVALID_WINDOW_HANDLE)
                            lock (lock_) subscribers_.Remove(target);  // that companion has gone
                    }
                }
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }
    }
}
