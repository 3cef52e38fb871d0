// Opening a file that the engine reads without ever waiting on it: opened
// without blocking (a named pipe would wait for a writer), and taken only
// when it is a regular file.
using System.IO;
using Mono.Unix;
using Mono.Unix.Native;

namespace Cantorel
{
    internal static class RegularFile
    {
        // The file for reading, with its length; null with the reason when
        // it is missing (`missing` then true), is not a regular file or
        // cannot be opened.
        public static Stream Open(string path, out long length, out bool missing,
                                  out string problem)
        {
            length = 0;
            missing = false;
            problem = null;
            int fd = Syscall.open(path, OpenFlags.O_RDONLY | OpenFlags.O_NONBLOCK |
                                            OpenFlags.O_NOCTTY | OpenFlags.O_CLOEXEC);
            if (fd < 0)
            {
                Errno error = Stdlib.GetLastError();
                missing = error == Errno.ENOENT || error == Errno.ENOTDIR;
                problem = missing                 ? "not found"
                          : error == Errno.EACCES ? "permission denied"
                                                  : error.ToString();
                return null;
            }
            Stat st;
            if (Syscall.fstat(fd, out st) != 0 ||
                (st.st_mode & FilePermissions.S_IFMT) != FilePermissions.S_IFREG)
            {
                Syscall.close(fd);
                problem = "not a regular file (" + Kind(st.st_mode) + ")";
                return null;
            }
            length = st.st_size;
            return new UnixStream(fd, true);
        }

        private static string Kind(FilePermissions mode)
        {
            switch (mode & FilePermissions.S_IFMT)
            {
            case FilePermissions.S_IFIFO:
                return "a named pipe";
            case FilePermissions.S_IFDIR:
                return "a folder";
            case FilePermissions.S_IFSOCK:
                return "a socket";
            case FilePermissions.S_IFCHR:
            case FilePermissions.S_IFBLK:
                return "a device";
            }
            return "not a plain file";
        }
    }
}
