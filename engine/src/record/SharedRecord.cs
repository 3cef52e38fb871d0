// The shared record "ForCantorelCSWrite": 2048 bytes of UTF-16 text ending at
// a NUL. The engine holds the mapping open while it runs, so that the record
// lives between the readers' polls, and zeroes it when it ends.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Velnor.Platform;

namespace Cantorel
{
    internal sealed class SharedRecord
    {
        public const string Name = "ForCantorelCSWrite";
        public const int Size = 2048;

        private IntPtr mapping_ = IntPtr.Zero;
        private IntPtr view_ = IntPtr.Zero;
        private readonly object lock_ = new object();

        public bool IsOpen
        {
            get {
                lock (lock_) return view_ != IntPtr.Zero;
            }
        }

        // Opens (or creates) the record; false with the system's error code.
        public bool Open(out int error)
        {
            error = 0;
            lock (lock_)
            {
                if (view_ != IntPtr.Zero) return true;
                IntPtr mapping = NativeMethods.CreateFileMappingW(
                    NativeMethods.INVALID_HANDLE_VALUE, IntPtr.Zero, NativeMethods.PAGE_READWRITE,
                    0, Size, Name);
                if (mapping == IntPtr.Zero)
                {
                    error = Marshal.GetLastWin32Error();
                    return false;
                }
                IntPtr view = NativeMethods.MapViewOfFile(
                    mapping, NativeMethods.FILE_MAP_ALL_ACCESS, 0, 0, new UIntPtr((uint)Size));
                if (view == IntPtr.Zero)
                {
                    error = Marshal.GetLastWin32Error();
                    NativeMethods.CloseHandle(mapping);
                    return false;
                }
                mapping_ = mapping;
                view_ = view;
                return true;
            }
        }

        // Writes the text (cut to the record's size by the caller) and its NUL.
        // Readers poll without a lock, and a write can be held up half-way (the
        // thread may lose its core), so no reader may find a mixture of the
        // old and the new text standing still: the first unit becomes NUL
        // first, so that a reader finds an empty text while the rest is
        // written (an empty text changes nothing for it), then the rest and
        // the NUL go in one copy, then the first unit. A text the record holds
        // already is not written again; what an older, longer text left
        // behind the NUL is cleared at the end.
        public void Write(string text)
        {
            lock (lock_)
            {
                if (view_ == IntPtr.Zero) return;
                int n = Math.Min(text.Length, Size / 2 - 1);
                var units = new char[n + 1];
                text.CopyTo(0, units, 0, n);
                var now = new char[Size / 2];
                Marshal.Copy(view_, now, 0, now.Length);
                bool same = true;
                for (int i = 0; i <= n && same; i++) same = now[i] == units[i];
                if (same) return;
                Marshal.WriteInt16(view_, 0, 0);
                Thread.MemoryBarrier();
                Marshal.Copy(units, 1, IntPtr.Add(view_, 2), n);
                Thread.MemoryBarrier();
                Marshal.WriteInt16(view_, 0, (short)units[0]);
                int stale = n + 1;
                while (stale < now.Length && now[stale] != '\0') stale++;
                if (stale > n + 1)
                    Marshal.Copy(new char[stale - n - 1], 0, IntPtr.Add(view_, 2 * (n + 1)),
                                 stale - n - 1);
            }
        }

        public void ClearAndClose()
        {
            lock (lock_)
            {
                if (view_ != IntPtr.Zero)
                {
                    Marshal.Copy(new byte[Size], 0, view_, Size);
                    NativeMethods.UnmapViewOfFile(view_);
                    view_ = IntPtr.Zero;
                }
                if (mapping_ != IntPtr.Zero)
                {
                    NativeMethods.CloseHandle(mapping_);
                    mapping_ = IntPtr.Zero;
                }
            }
        }
    }
}
