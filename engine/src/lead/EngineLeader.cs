// One engine of the user serves: it reads the chat and the request file, and
// writes the record and the saved list. That is the engine that holds the
// named mutex "CantorelEngine", a lock file in the user's runtime directory
// (the one the record lives in), which the system lets go of when the
// holder's process ends, however it ends. The engine of a second host of the
// same user follows: its sources show the leader's record, it takes no
// requests, and it tries for the mutex once a second, so that it takes over
// when the leader's host ends.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Velnor.Platform;

namespace Cantorel
{
    internal sealed class EngineLeader
    {
        public const string MutexName = "CantorelEngine";
        private const int TryEveryMs = 1000;

        private readonly Action tookOver_;
        private readonly Action<string> log_;
        private readonly object lock_ = new object();
        private IntPtr mutex_ = IntPtr.Zero;
        private Thread watcher_;
        private ManualResetEvent stop_;
        private volatile bool leading_;

        // tookOver: called on the watcher's thread when a follower becomes the
        // leader; log: a line for the host log.
        public EngineLeader(Action tookOver, Action<string> log)
        {
            tookOver_ = tookOver;
            log_ = log;
        }

        public bool Leading
        {
            get {
                return leading_;
            }
        }

        // Takes the lead when no other engine has it, without waiting; else
        // follows and keeps trying. An engine that cannot make the mutex at all
        // leads: it is then alone as far as it can tell.
        public bool Claim()
        {
            lock (lock_)
            {
                if (leading_ || watcher_ != null) return leading_;
                mutex_ = NativeMethods.CreateMutexW(IntPtr.Zero, false, MutexName);
                if (mutex_ == IntPtr.Zero)
                {
                    log_(string.Format(
                        "cannot make the lock that keeps a second host's engine from answering too " +
                            "(error {0}); this engine serves the chat",
                        Marshal.GetLastWin32Error()));
                    leading_ = true;
                    return true;
                }
                if (NativeMethods.WaitForSingleObject(mutex_, 0) == NativeMethods.WAIT_OBJECT_0)
                {
                    leading_ = true;
                    return true;
                }
                stop_ = new ManualResetEvent(false);
                watcher_ = new Thread(Watch) { IsBackground = true, Name = "Cantorel follower" };
                watcher_.Start();
                return false;
            }
        }

        private void Watch()
        {
            try
            {
                ManualResetEvent stop;
                IntPtr mutex;
                lock (lock_)
                {
                    stop = stop_;
                    mutex = mutex_;
                }
                while (!stop.WaitOne(TryEveryMs))
                {
                    lock (lock_)
                    {
                        if (stop.WaitOne(0)) return;
                        if (NativeMethods.WaitForSingleObject(mutex, 0) !=
                            NativeMethods.WAIT_OBJECT_0)
                            continue;
                        leading_ = true;
                    }
                    tookOver_();
                    return;
                }
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }

        // Lets go of the lead (or stops following): the engine ends.
        public void Release()
        {
            Thread watcher;
            lock (lock_)
            {
                if (stop_ != null) stop_.Set();
                watcher = watcher_;
                watcher_ = null;
                stop_ = null;
                if (mutex_ != IntPtr.Zero) NativeMethods.CloseHandle(mutex_);
                mutex_ = IntPtr.Zero;
                leading_ = false;
            }
            if (watcher != null && watcher != Thread.CurrentThread) watcher.Join(1000);
        }
    }
}
