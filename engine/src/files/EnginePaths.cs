// Where the engine's files are. The package (the assembly and the default
// settings beside it) may be installed read-only; what the streamer edits and
// what the engine keeps lives in the user's own folders:
//   config  $XDG_CONFIG_HOME/velnor-music, else ~/.config/velnor-music
//   state   $XDG_STATE_HOME/velnor-music, else ~/.local/state/velnor-music
// Every part of the engine finds its files here.
using System;
using System.IO;
using Mono.Unix.Native;

namespace Cantorel
{
    internal static class EnginePaths
    {
        public const string FolderName = "velnor-music";
        public const string SettingsName = "cantorel.ini";
        public const string RequestsName = "requests.txt";
        public const string SavedListName = "saved-list.txt";

        // The user's configuration folder of the engine; null when neither
        // $XDG_CONFIG_HOME nor $HOME names an absolute folder.
        public static string ConfigFolder() { return UserFolder("XDG_CONFIG_HOME", ".config"); }

        // The user's state folder (the request file, what the engine keeps
        // between runs); null as ConfigFolder.
        public static string StateFolder()
        {
            return UserFolder("XDG_STATE_HOME", Path.Combine(".local", "state"));
        }

        // The settings file, a full path so that every message names it
        // exactly: $VELNOR_ENGINE_SETTINGS (relative to the host folder) when
        // set, else cantorel.ini in the config folder; null when there is no
        // config folder (the defaults then apply).
        public static string SettingsFile()
        {
            string env = Environment.GetEnvironmentVariable("VELNOR_ENGINE_SETTINGS");
            if (!string.IsNullOrEmpty(env)) return Path.GetFullPath(HostFile(env));
            string config = ConfigFolder();
            return config == null ? null : Path.Combine(config, SettingsName);
        }

        // The request file that "[requests] file" names: null for none (an
        // empty setting, or a relative one without a state folder); a relative
        // name is in the state folder.
        public static string RequestFile(string setting)
        {
            if (string.IsNullOrEmpty(setting)) return null;
            setting = setting.Replace('\\', '/');
            if (Path.IsPathRooted(setting)) return setting;
            string state = StateFolder();
            return state == null ? null : Path.Combine(state, setting);
        }

        // The request list kept between runs, in the state folder; null
        // without one.
        public static string QueueFile()
        {
            string state = StateFolder();
            return state == null ? null : Path.Combine(state, SavedListName);
        }

        // A file of the package folder: beside the assembly, else in
        // plugins/VelnorMusic of the host folder.
        public static string PackageFile(string name)
        {
            try
            {
                string location = typeof(EnginePaths).Assembly.Location;
                if (!string.IsNullOrEmpty(location))
                    return Path.Combine(Path.GetDirectoryName(location), name);
            }
            catch (Exception)
            {
            }
            return HostFile("plugins/VelnorMusic/" + name);
        }

        // Relative paths of the package are relative to the host folder:
        // $VELNOR_BASE_DIR when set, else the current directory.
        public static string HostFile(string path)
        {
            path = path.Replace('\\', '/');
            if (Path.IsPathRooted(path)) return path;
            string baseDir = Environment.GetEnvironmentVariable("VELNOR_BASE_DIR");
            if (string.IsNullOrEmpty(baseDir)) baseDir = Directory.GetCurrentDirectory();
            return Path.Combine(baseDir, path);
        }

        // The data folder of a user's OBS Studio install made by obs/install.sh,
        // where the settings and the request file lived before.
        public static string OldInstallFolder()
        {
            string config = UserFolder("XDG_CONFIG_HOME", ".config", "");
            return config == null
                       ? null
                       : Path.Combine(config, "obs-studio", "plugins", FolderName, "data");
        }

        // The settings file, made on first use: a settings file that the
        // streamer edited in obs/install.sh's folder is taken over (once: it is
        // renamed afterwards), else the package's defaults are copied. Says in
        // the log what it did. A file named by $VELNOR_ENGINE_SETTINGS is never
        // made.
        public static string PrepareSettingsFile(Action<string> log)
        {
            string path = SettingsFile();
            if (path == null)
            {
                log("settings: no home folder ($HOME is not set): the defaults apply");
                return null;
            }
            if (!string.IsNullOrEmpty(
                    Environment.GetEnvironmentVariable("VELNOR_ENGINE_SETTINGS")) ||
                File.Exists(path))
                return path;
            string defaults = PackageFile(SettingsName);
            string old = OldInstallFolder();
            old = old == null ? null : Path.Combine(old, "plugins", "VelnorMusic", SettingsName);
            if (old != null && File.Exists(old) && !SameContent(old, defaults))
                TakeOver(old, path, "settings", log);
            else if (File.Exists(defaults))
                CopyNew(defaults, path, "settings: made " + path + " with the defaults", log);
            return path;
        }

        // The request file of the setting, made empty (with a line that says
        // what it is for) on first use when it lives in the state folder; one
        // left in obs/install.sh's folder is taken over once.
        public static string PrepareRequestFile(string setting, Action<string> log)
        {
            string path = RequestFile(setting);
            string state = StateFolder();
            if (path == null || state == null || File.Exists(path)) return path;
            string old = OldInstallFolder();
            if (!Path.IsPathRooted(setting) && old != null &&
                File.Exists(Path.Combine(old, setting)))
            {
                TakeOver(Path.Combine(old, setting), path, "requests", log);
            }
            else if (Path.GetDirectoryName(Path.GetFullPath(path)) == Path.GetFullPath(state))
            {
                WriteNew(path, RequestFileHeader, false, null, log);
            }
            return path;
        }

        private const string RequestFileHeader =
            "# Song requests: one \"viewer: song\" a line. Lines added while a scene is live\n" +
            "# become new requests; lines starting with \"#\" are skipped.\n";

        // ---- helpers --------------------------------------------------------------

        private static string UserFolder(string variable, string underHome,
                                         string name = FolderName)
        {
            string folder = Environment.GetEnvironmentVariable(variable);
            // The base folders must be absolute; a relative value is ignored.
            if (string.IsNullOrEmpty(folder) || !Path.IsPathRooted(folder))
            {
                string home = Environment.GetEnvironmentVariable("HOME");
                if (string.IsNullOrEmpty(home) || !Path.IsPathRooted(home)) return null;
                folder = Path.Combine(home, underHome);
            }
            return name.Length == 0 ? folder : Path.Combine(folder, name);
        }

        private static bool SameContent(string a, string b)
        {
            try
            {
                if (!File.Exists(b)) return false;
                byte[] x = File.ReadAllBytes(a), y = File.ReadAllBytes(b);
                if (x.Length != y.Length) return false;
                for (int i = 0; i < x.Length; ++i)
                    if (x[i] != y[i]) return false;
                return true;
            }
            catch (Exception)
            {
                return false;
            }
        }

        // Copies the old file to its new place and renames the old one to
        // "<name>.moved", so that it is taken over once and its owner sees why
        // it is no longer read.
        private static void TakeOver(string old, string path, string what, Action<string> log)
        {
            if (!CopyNew(old, path,
                         what + ": took over " + old + " as " + path +
                             "; it is read from there from now on",
                         log))
                return;
            try
            {
                File.Move(old, old + ".moved");
            }
            catch (Exception e)
            {
                log(what + ": cannot rename " + old + " to " + old + ".moved (" + e.GetType().Name +
                    ")");
            }
        }

        // A copy of the file, private to the user: a settings file may hold a
        // password.
        private static bool CopyNew(string from, string path, string done, Action<string> log)
        {
            string text;
            try
            {
                text = File.ReadAllText(from);
            }
            catch (Exception e)
            {
                log("cannot read " + from + " (" + e.GetType().Name + ")");
                return false;
            }
            return WriteNew(path, text, true, done, log);
        }

        // Writes a file that does not exist yet, whole or not at all
        // (the settings file's own writer); another engine that was first keeps
        // its file.
        // Folders it makes are private to the user (mode 0700).
        private static bool WriteNew(string path, string text, bool secret, string done,
                                     Action<string> log)
        {
            try
            {
                string folder = Path.GetDirectoryName(path);
                if (!Directory.Exists(folder))
                {
                    Directory.CreateDirectory(folder);
                    Syscall.chmod(folder, FilePermissions.S_IRWXU);
                }
                if (File.Exists(path)) return true;
                global::Cantorel.SettingsFile.Write(path, text, secret);
                if (done != null) log(done);
                return true;
            }
            catch (Exception e)
            {
                log("cannot make " + path + " (" + e.Message + ")");
                return false;
            }
        }
    }
}
