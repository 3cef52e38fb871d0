// Where the companion's window was on each display, so that it comes back
// there: $XDG_CONFIG_HOME/velnor-music/companion-window.ini (else
// ~/.config/velnor-music/), one section per display:
//
//   [:0]
//   x = 1210
//   y = 40
//   width = 700
//   height = 560
//   state = normal        (or maximized)
//
// Written whole to a new file that then replaces the old one, so a crash
// leaves the old or the new file, never half of one. A file that does not
// read is moved aside (companion-window.ini.damaged-<time>) with a log line, never
// written over; the window then opens where it would the first time.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Globalization;
using System.IO;
using System.Text;

namespace Tolvane
{
    internal sealed class WindowPlace
    {
        public const string FileName = "companion-window.ini";
        private const int MaxBytes = 64 << 10;
        private const int Far = 100000;  // no desktop is wider than this

        public Rectangle Bounds;  // the normal (not maximized) bounds
        public bool Maximized;

        // The file; null when neither $XDG_CONFIG_HOME nor $HOME names an
        // absolute folder (nothing is remembered then).
        public static string FilePath()
        {
            string config = Environment.GetEnvironmentVariable("XDG_CONFIG_HOME");
            if (string.IsNullOrEmpty(config) || !Path.IsPathRooted(config))
            {
                string home = Environment.GetEnvironmentVariable("HOME");
                if (string.IsNullOrEmpty(home) || !Path.IsPathRooted(home)) return null;
                config = Path.Combine(home, ".config");
            }
            return Path.Combine(config, "velnor-music", FileName);
        }

        // The display the window is on: its name ($DISPLAY, else
        // $WAYLAND_DISPLAY).
        public static string DisplayName()
        {
            string d = Environment.GetEnvironmentVariable("DISPLAY");
            if (string.IsNullOrEmpty(d)) d = Environment.GetEnvironmentVariable("WAYLAND_DISPLAY");
            return Clean(d ?? "");
        }

        // The place kept for the display, or null (none, or the file is
        // damaged: then moved aside and logged).
        public static WindowPlace Load(string path, string display, Action<string> log)
        {
            if (path == null) return null;
            Dictionary<string, WindowPlace> all = ReadAll(path, log);
            WindowPlace p;
            return all != null && all.TryGetValue(display, out p) ? p : null;
        }

        // Keeps the place for the display beside the others' in the file.
        // False (and logged) when it cannot be written; a damaged file is
        // moved aside first, never written over.
        public static bool Save(string path, string display, WindowPlace place, Action<string> log)
        {
            if (path == null) return false;
            try
            {
                Dictionary<string, WindowPlace> all =
                    ReadAll(path, log) ?? new Dictionary<string, WindowPlace>();
                all[display] = place;
                Directory.CreateDirectory(Path.GetDirectoryName(path));
                string temporary = path + ".new";
                using (var f = new FileStream(temporary, FileMode.Create, FileAccess.Write))
                {
                    byte[] bytes = new UTF8Encoding(false).GetBytes(Encode(all));
                    f.Write(bytes, 0, bytes.Length);
                    f.Flush(true);
                }
                if (File.Exists(path))
                    File.Replace(temporary, path, null);
                else
                    File.Move(temporary, path);
                return true;
            }
            catch (Exception e)
            {
                log("the window's place is not kept: " + path + ": " + e.Message);
                return false;
            }
        }

        // Null for a damaged file (moved aside); empty for none.
        private static Dictionary<string, WindowPlace> ReadAll(string path, Action<string> log)
        {
            var all = new Dictionary<string, WindowPlace>();
            string text;
            try
            {
                var info = new FileInfo(path);
                if (!info.Exists) return all;
                if (info.Length > MaxBytes) return SetAside(path, "it is too long", log);
                text = File.ReadAllText(path, new UTF8Encoding(false, true));
            }
            catch (DecoderFallbackException)
            {
                return SetAside(path, "it is not UTF-8 text", log);
            }
            catch (Exception e)
            {
                log("the window's place is not read: " + path + ": " + e.Message);
                return all;
            }
            string problem;
            Dictionary<string, WindowPlace> read = Decode(text, out problem);
            return read ?? SetAside(path, problem, log);
        }

        private static Dictionary<string, WindowPlace> SetAside(string path, string problem,
                                                                Action<string> log)
        {
            string aside = path + ".damaged-" +
                           DateTime.Now.ToString("yyyyMMdd-HHmmss", CultureInfo.InvariantCulture);
            try
            {
                File.Move(path, aside);
                log(string.Format("{0} is damaged ({1}): kept as {2}; the window opens where it " +
                                      "would the first time",
                                  path, problem, aside));
            }
            catch (Exception e)
            {
                log(string.Format("{0} is damaged ({1}) and cannot be moved aside: {2}", path,
                                  problem, e.Message));
            }
            return null;
        }

        // The file's sections; null with the problem when a line does not
        // read (every key of a section must be there, each once).
        public static Dictionary<string, WindowPlace> Decode(string text, out string problem)
        {
            problem = null;
            var all = new Dictionary<string, WindowPlace>();
            var keys = new Dictionary<string, long>();
            string section = null;
            int number = 0;
            foreach (string raw in (text ?? "").Split('\n'))
            {
                number++;
                string line = raw.Trim();
                if (line.Length == 0 || line[0] == '#') continue;
                if (line[0] == '[' && line[line.Length - 1] == ']')
                {
                    if (section != null && !Finish(section, keys, all, out problem)) return null;
                    section = line.Substring(1, line.Length - 2);
                    if (all.ContainsKey(section))
                    {
                        problem = string.Format("line {0}: [{1}] twice", number, section);
                        return null;
                    }
                    keys.Clear();
                    continue;
                }
                int eq = line.IndexOf('=');
                string key = eq < 0 ? "" : line.Substring(0, eq).Trim();
                string value = eq < 0 ? "" : line.Substring(eq + 1).Trim();
                long n;
                if (section == null || keys.ContainsKey(key) || !Value(key, value, out n))
                {
                    problem = string.Format("line {0} does not read", number);
                    return null;
                }
                keys[key] = n;
            }
            if (section != null && !Finish(section, keys, all, out problem)) return null;
            return all;
        }

        private static bool Value(string key, string value, out long n)
        {
            n = 0;
            switch (key)
            {
            case "x":
            case "y":
                return long.TryParse(value, NumberStyles.AllowLeadingSign,
                                     CultureInfo.InvariantCulture, out n) &&
                       n > -Far && n < Far;
            case "width":
            case "height":
                return long.TryParse(value, NumberStyles.None, CultureInfo.InvariantCulture,
                                     out n) &&
                       n >= 1 && n < Far;
            case "state":
                if (value == "normal" || value == "maximized")
                {
                    n = value == "maximized" ? 1 : 0;
                    return true;
                }
                return false;
            }
            return false;
        }

        private static bool Finish(string section, Dictionary<string, long> keys,
                                   Dictionary<string, WindowPlace> all, out string problem)
        {
            problem = null;
            foreach (string k in new[] { "x", "y", "width", "height", "state" })
                if (!keys.ContainsKey(k))
                {
                    problem = string.Format("[{0}] has no {1}", section, k);
                    return false;
                }
            all[section] = new WindowPlace {
                Bounds = new Rectangle((int)keys["x"], (int)keys["y"], (int)keys["width"],
                                       (int)keys["height"]),
                Maximized = keys["state"] == 1,
            };
            return true;
        }

        public static string Encode(Dictionary<string, WindowPlace> all)
        {
            var b = new StringBuilder();
            b.Append("# Where the song-request platform's window was on each display; ");
            b.Append("written by Tolvane.exe.\n");
            var names = new List<string>(all.Keys);
            names.Sort(StringComparer.Ordinal);
            foreach (string name in names)
            {
                WindowPlace p = all[name];
                b.AppendFormat(
                    CultureInfo.InvariantCulture,
                    "\n[{0}]\nx = {1}\ny = {2}\nwidth = {3}\nheight = {4}\nstate = {5}\n", name,
                    p.Bounds.X, p.Bounds.Y, p.Bounds.Width, p.Bounds.Height,
                    p.Maximized ? "maximized" : "normal");
            }
            return b.ToString();
        }

        // The bounds to open at: the kept ones, at least the minimum size,
        // when enough of them is on one of the screens (a monitor unplugged
        // since may have held them); else null.
        public Rectangle? OnScreen(Rectangle[] screens, Size minimum)
        {
            var r = new Rectangle(Bounds.X, Bounds.Y, Math.Max(Bounds.Width, minimum.Width),
                                  Math.Max(Bounds.Height, minimum.Height));
            foreach (Rectangle s in screens)
            {
                Rectangle seen = Rectangle.Intersect(r, s);
                // The title bar's part must be there to drag the window by.
                if (seen.Width >= 120 && seen.Height >= 60 && r.Y >= s.Y - 10 && r.Y < s.Bottom)
                    return r;
            }
            return null;
        }

        // A display name as a section name: no brackets or line breaks.
        private static string Clean(string name)
        {
            var b = new StringBuilder();
            foreach (char c in name)
                if (c != '[' && c != ']' && !char.IsControl(c)) b.Append(c);
            return b.Length == 0 ? "default" : b.ToString();
        }
    }
}
