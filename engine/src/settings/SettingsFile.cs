// Writing the settings file so that a crash or a full disk never leaves it
// half written: the new text goes to a temporary file beside it, is flushed
// to the disk, and takes the file's place in one rename. The file keeps its
// mode; one that holds a password is readable by its owner only.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Mono.Unix;
using Mono.Unix.Native;

namespace Cantorel
{
    internal static class SettingsFile
    {
        private const FilePermissions OwnerOnly = FilePermissions.S_IRUSR | FilePermissions.S_IWUSR;
        private const FilePermissions Usual =
            OwnerOnly | FilePermissions.S_IRGRP | FilePermissions.S_IROTH;
        private const FilePermissions Permissions = FilePermissions.ACCESSPERMS;

        // Writes `text` as the file at `path` (through a symbolic link to its
        // target). Throws IOException with the reason when it cannot.
        public static void Write(string path, string text, bool secret)
        {
            string target = Target(path);
            string folder = Path.GetDirectoryName(target);
            FilePermissions mode = Usual;
            Stat st;
            if (Syscall.stat(target, out st) == 0) mode = (st.st_mode & Permissions) | OwnerOnly;
            if (secret) mode &= OwnerOnly;

            byte[] bytes = new UTF8Encoding(false).GetBytes(text);
            string temporary =
                Path.Combine(folder, "." + Path.GetFileName(target) + "." + Syscall.getpid() + "." +
                                         Guid.NewGuid().ToString("N").Substring(0, 8) + ".tmp");
            int fd = Syscall.open(temporary,
                                  OpenFlags.O_WRONLY | OpenFlags.O_CREAT | OpenFlags.O_EXCL |
                                      OpenFlags.O_CLOEXEC,
                                  OwnerOnly);
            if (fd < 0) throw Failure("cannot create a file in " + folder);
            bool done = false;
            try
            {
                // The mode is set before anything is written, so that a
                // password is never in a file that others can read.
                if (Syscall.fchmod(fd, mode) != 0)
                    throw Failure("cannot set the mode of " + temporary);
                WriteAll(fd, bytes, temporary);
                if (Syscall.fsync(fd) != 0)
                    throw Failure("cannot write " + temporary + " to the disk");
                int closed = Syscall.close(fd);
                fd = -1;
                if (closed != 0) throw Failure("cannot write " + temporary);
                if (Syscall.rename(temporary, target) != 0)
                    throw Failure("cannot replace " + target);
                done = true;
                SyncFolder(folder);
            }
            finally
            {
                if (fd >= 0) Syscall.close(fd);
                if (!done) Syscall.unlink(temporary);
            }
        }

        private static void WriteAll(int fd, byte[] bytes, string name)
        {
            var pinned = GCHandle.Alloc(bytes, GCHandleType.Pinned);
            try
            {
                IntPtr start = pinned.AddrOfPinnedObject();
                long done = 0;
                while (done < bytes.Length)
                {
                    long n = Syscall.write(fd, new IntPtr(start.ToInt64() + done),
                                           (ulong)(bytes.Length - done));
                    if (n < 0 && Stdlib.GetLastError() == Errno.EINTR) continue;
                    if (n <= 0) throw Failure("cannot write " + name);
                    done += n;
                }
            }
            finally
            {
                pinned.Free();
            }
        }

        private static string Target(string path)
        {
            Stat st;
            if (Syscall.lstat(path, out st) == 0 &&
                (st.st_mode & FilePermissions.S_IFMT) == FilePermissions.S_IFLNK)
                return UnixPath.GetCompleteRealPath(path);
            return path;
        }

        // The rename itself reaches the disk with the folder.
        private static void SyncFolder(string folder)
        {
            int fd = Syscall.open(folder,
                                  OpenFlags.O_RDONLY | OpenFlags.O_DIRECTORY | OpenFlags.O_CLOEXEC);
            if (fd < 0) return;
            Syscall.fsync(fd);
            Syscall.close(fd);
        }

        private static IOException Failure(string what)
        {
            Errno errno = Stdlib.GetLastError();
            return new IOException(what + ": " + UnixMarshal.GetErrorDescription(errno));
        }
    }
}
