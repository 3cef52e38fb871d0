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
        private readonly object lock_ = new object();

        public bool IsOpen
        {
            get {
                lock (lock_) return mapping_ != IntPtr.Zero;
            }
        }

        // Opens (or creates) the record; false with the system's error code.
        // The record is read and written through its file, never a view: any
        // process of the user can shorten the file, and a view past its end
        // would abort the runtime at the next touch.
        public bool Open(out int error)
        {
            error = 0;
            lock (lock_)
            {
                if (mapping_ != IntPtr.Zero) return true;
                IntPtr mapping = NativeMethods.CreateFileMappingW(
                    NativeMethods.INVALID_HANDLE_VALUE, IntPtr.Zero, NativeMethods.PAGE_READWRITE,
                    0, Size, Name);
                if (mapping == IntPtr.Zero)
                {
                    error = Marshal.GetLastWin32Error();
                    return false;
                }
                mapping_ = mapping;
                return true;
            }
        }

        // Writes the text (cut to the record's size by the caller) and its NUL.
        // Readers poll without a lock, and a write can be held up half-way (the
        // thread may lose its core), so no reader may find a mixture of the
        // old and the new text standing still: the first unit becomes NUL
        // first, so that a reader finds an empty text while the rest is
        // written (an empty text changes nothing for it), then the rest and
        // the NUL go in one write, then the first unit. A text the record holds
        // already is not written again, unless the file was shortened (the
        // write gives it its size back); what an older, longer text left
        // behind the NUL is cleared at the end.
        public void Write(string text)
        {
            lock (lock_)
            {
                if (mapping_ == IntPtr.Zero) return;
                int n = Math.Min(text.Length, Size / 2 - 1);
                var units = new char[n + 1];
                text.CopyTo(0, units, 0, n);
                var now = new byte[Size];
                UIntPtr held;
                bool read = NativeMethods.ReadMappingBytes(mapping_, now, new UIntPtr((uint)Size),
                                                           out held);
                if (!read) Array.Clear(now, 0, now.Length);
                bool same = read && held.ToUInt64() == (ulong)Size;
                for (int i = 0; i <= n && same; i++) same = UnitAt(now, i) == units[i];
                if (same) return;
                var bytes = new byte[2 * (n + 1)];
                Buffer.BlockCopy(units, 0, bytes, 0, bytes.Length);
                Put(0, new byte[2]);
                Thread.MemoryBarrier();
                if (n > 0) Put(2, Slice(bytes, 2, 2 * n));
                Thread.MemoryBarrier();
                Put(0, Slice(bytes, 0, 2));
                int stale = n + 1;
                while (stale < Size / 2 && UnitAt(now, stale) != '\0') stale++;
                if (stale > n + 1) Put(2 * (n + 1), new byte[2 * (stale - n - 1)]);
            }
        }

        public void ClearAndClose()
        {
            lock (lock_)
            {
                if (mapping_ == IntPtr.Zero) return;
                Put(0, new byte[Size]);
                NativeMethods.CloseHandle(mapping_);
                mapping_ = IntPtr.Zero;
            }
        }

        private static char UnitAt(byte[] bytes, int unit)
        {
            return (char)(bytes[2 * unit] | (bytes[2 * unit + 1] << 8));
        }

        private static byte[] Slice(byte[] bytes, int offset, int count)
        {
            var part = new byte[count];
            Buffer.BlockCopy(bytes, offset, part, 0, count);
            return part;
        }

        // A failed write changes nothing here: the next text is written whole.
        private void Put(int offset, byte[] bytes)
        {
            NativeMethods.WriteMappingBytes(mapping_, new UIntPtr((uint)offset), bytes,
                                            new UIntPtr((uint)bytes.Length));
        }
    }
}
