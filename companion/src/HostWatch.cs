// Whether the host process that started the companion still runs. The
// process's start time is kept, so that another process that later gets the
// same id does not count as the host.
using System;
using System.IO;

namespace Tolvane
{
    internal sealed class HostWatch
    {
        private readonly int pid_;
        private readonly string startTime_;

        public HostWatch(int pid)
        {
            pid_ = pid;
            startTime_ = StartTime(pid);
        }

        public int Pid
        {
            get {
                return pid_;
            }
        }

        public bool Alive()
        {
            if (startTime_ == null) return false;
            string now = StartTime(pid_);
            return now != null && now == startTime_;
        }

        // Field 22 of /proc/<pid>/stat (after the command name, which may hold
        // blanks and brackets: the fields start after its last ')'); null when
        // there is no such process.
        private static string StartTime(int pid)
        {
            try
            {
                string stat = File.ReadAllText("/proc/" + pid + "/stat");
                int end = stat.LastIndexOf(')');
                if (end < 0) return null;
                string[] fields = stat.Substring(end + 1).Split(
                    new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries);
                // fields[0] is field 3 (the state); field 22 is fields[19].
                if (fields.Length < 20 || fields[0] == "Z") return null;
                return fields[19];
            }
            catch (Exception)
            {
                return null;
            }
        }
    }
}
