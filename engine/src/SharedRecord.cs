// The shared record "ForCantorelCSWrite": 2048 bytes of UTF-16 text ending at
// a NUL. The engine holds the mapping open while it runs, so that the record
// lives between the readers' polls, and zeroes it when it ends.
using System;
using System.Runtime.InteropServices;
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

        public bool IsOpen { get { lock (lock_) return view_ != IntPtr.Zero; } }

        // Opens (or creates) the record; false with the system's error code.
        public bool Open(out int error)
        {
            error = 0;
            lock (lock_)
            {
                if (view_ != IntPtr.Zero) return true;
                IntPtr mapping = NativeMethods.CreateFileMappingW(NativeMethods.INVALID_HANDLE_VALUE, IntPtr.Zero,
                                                                  NativeMethods.PAGE_READWRITE, 0, Size, Name);
                if (mapping == IntPtr.Zero)
                {
                    error = Marshal.GetLastWin32Error();
                    return false;
                }
                IntPtr view = NativeMethods.MapViewOfFile(mapping, NativeMethods.FILE_MAP_ALL_ACCESS, 0, 0,
                                                          new UIntPtr((uint)Size));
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

        // Writes the text (cut to the record's size by the caller) and its NUL,
        // then zeroes what is left of an older, longer text.
        public void Write(string text)
        {
            lock (lock_)
            {
                if (view_ == IntPtr.Zero) return;
                int n = Math.Min(text.Length, Size / 2 - 1);
                var units = new char[Size / 2];
                text.CopyTo(0, units, 0, n);
                Marshal.Copy(units, 0, view_, units.Length);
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
