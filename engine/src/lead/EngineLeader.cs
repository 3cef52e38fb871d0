// One engine of the user serves: it reads the chat and the request file, and
// writes the record and the saved list. That is the engine that holds two
// locks, which the system lets go of when the holder's process ends, however
// it ends: the named mutex "CantorelEngine", a lock file in the user's
// runtime directory (the one the record lives in), and "CantorelEngine.lock"
// beside the saved list in the user's state folder. Two hosts whose runtime
// folders differ (one with XDG_RUNTIME_DIR, one without) still share the
// saved list, so the second lock keeps them from both saving it. The engine
// of a second host of the same user follows: its sources show the leader's
// record, it takes no requests, and it tries for both locks once a second, so
// that it takes over when the leader's host ends.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Velnor.Platform;

namespace Cantorel
{
    internal sealed class EngineLeader
    {
        public const string MutexName = "CantorelEngine";
        public const string ListLockName = "CantorelEngine.lock";
        private const int TryEveryMs = 1000;

        private readonly Action tookOver_;
        private readonly Action<string> log_;
        private readonly object lock_ = new object();
        private readonly string listLock_;
        private IntPtr mutex_ = IntPtr.Zero;
        private IntPtr listMutex_ = IntPtr.Zero;
        private Thread watcher_;
        private ManualResetEvent stop_;
        private volatile bool leading_;

        // tookOver: called on the watcher's thread when a follower becomes the
        // leader; log: a line for the host log; savedList: the saved list's
        // path (null: there is none, and only the runtime folder's lock counts).
        public EngineLeader(Action tookOver, Action<string> log, string savedList)
        {
            tookOver_ = tookOver;
            log_ = log;
            if (savedList != null)
                listLock_ = System.IO.Path.Combine(System.IO.Path.GetDirectoryName(savedList),
                                                   ListLockName);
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
                listMutex_ = OpenListLock();
                if (TryBoth())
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

        // The lock beside the saved list, its folder made (mode 0700) when
        // needed. Without it the runtime folder's lock alone decides, as it
        // did before: a host whose state folder cannot hold a lock still runs.
        private IntPtr OpenListLock()
        {
            if (listLock_ == null) return IntPtr.Zero;
            try
            {
                string folder = System.IO.Path.GetDirectoryName(listLock_);
                if (!System.IO.Directory.Exists(folder))
                {
                    System.IO.Directory.CreateDirectory(folder);
                    Mono.Unix.Native.Syscall.chmod(folder,
                                                   Mono.Unix.Native.FilePermissions.S_IRWXU);
                }
                IntPtr m = NativeMethods.CreateFileMutexW(false, listLock_);
                if (m == IntPtr.Zero)
                    log_(string.Format(
                        "cannot make the lock {0} (error {1}); only the runtime " +
                            "folder's lock keeps a second engine from saving the list",
                        listLock_, Marshal.GetLastWin32Error()));
                return m;
            }
            catch (Exception e)
            {
                log_(string.Format("cannot make the lock {0} ({1}); only the runtime folder's " +
                                       "lock keeps a second engine from saving the list",
                                   listLock_, e.Message));
                return IntPtr.Zero;
            }
        }

        // Under lock_: both locks taken, or neither kept (the one taken first
        // is let go again, so that two engines can never each hold one).
        private bool TryBoth()
        {
            if (listMutex_ != IntPtr.Zero &&
                NativeMethods.WaitForSingleObject(listMutex_, 0) != NativeMethods.WAIT_OBJECT_0)
                return false;
            if (NativeMethods.WaitForSingleObject(mutex_, 0) == NativeMethods.WAIT_OBJECT_0)
                return true;
            if (listMutex_ != IntPtr.Zero) NativeMethods.ReleaseMutex(listMutex_);
            return false;
        }

        private void Watch()
        {
            try
            {
                ManualResetEvent stop;
                lock (lock_) stop = stop_;
                while (!stop.WaitOne(TryEveryMs))
                {
                    lock (lock_)
                    {
                        if (stop.WaitOne(0)) return;
                        if (!TryBoth()) continue;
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
                if (listMutex_ != IntPtr.Zero) NativeMethods.CloseHandle(listMutex_);
                mutex_ = listMutex_ = IntPtr.Zero;
                leading_ = false;
            }
            if (watcher != null && watcher != Thread.CurrentThread) watcher.Join(1000);
        }
    }
}
