// The engine's settings file (cantorel.ini beside the assembly). Every key is
// optional; a missing file means the defaults. Unknown keys and bad values
// make the file invalid, so that a typo is reported instead of ignored.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;

namespace Cantorel
{
    internal sealed class StyleOverrides
    {
        // Null: not set in the file, the source keeps its own value.
        public string Font;
        public int? FontSize, Color, TextOpacity, BackgroundColor, BackgroundOpacity, Bold, Italic,
            Underline, Outline, OutlineSize, OutlineColor, OutlineOpacity;

        public bool Any
        {
            get
            {
                return Font != null || FontSize.HasValue || Color.HasValue || TextOpacity.HasValue ||
                       BackgroundColor.HasValue || BackgroundOpacity.HasValue || Bold.HasValue ||
                       Italic.HasValue || Underline.HasValue || Outline.HasValue ||
                       OutlineSize.HasValue || OutlineColor.HasValue || OutlineOpacity.HasValue;
            }
        }
    }

    internal sealed class EngineSettings
    {
        // [chat]
        public bool ChatEnabled = false;
        public string Server = "";
        public int Port = 6667;
        public bool Tls = false;
        public string Nick = "";
        public string Channel = "";
        public string Password = "";
        public string PasswordEnv = "VELNOR_CHAT_PASSWORD";
        public string Capabilities = "";
        public bool Answer = true;
        public int ReconnectMinSeconds = 2;
        public int ReconnectMaxSeconds = 60;

        // [requests]
        public string[] RequestCommands = { "点歌", "!sr" };
        public string SkipCommand = "!skip";
        public string RemoveCommand = "!remove";
        public string ClearCommand = "!clear";
        public int MaxLength = 50;
        public int PerViewer = 2;
        public bool RefuseDuplicates = true;
        public string[] Moderators = new string[0];
        public string RequestFile = "requests.txt";
        public int MaxSongLength = 60;

        // [overlay]
        public string LineFormat = "{position}. {song} - {viewer}";
        public bool PublishStyle = false;
        public int Hotkey = 0;
        public bool RandomColor = false;
        public StyleOverrides Style = new StyleOverrides();

        // [answers]
        public string AnswerTaken = "@{viewer} added \"{song}\" at #{position}";
        public string AnswerDuplicate = "@{viewer} \"{song}\" is already in the list";
        public string AnswerLimit = "@{viewer} you have reached the limit of {limit} requests in the list";
        public string AnswerFull = "@{viewer} the list is full ({limit} songs)";
        public string AnswerSkipped = "skipped \"{song}\"";
        public string AnswerRemoved = "removed #{position} \"{song}\"";
        public string AnswerCleared = "the list is cleared";
        public string AnswerNotModerator = "@{viewer} only moderators can do that";

        // The password: the environment variable named by passwordEnv wins over
        // the file's key. Never logged, never sent anywhere but PASS.
        public string ResolvePassword()
        {
            if (PasswordEnv.Length > 0)
            {
                string fromEnv = Environment.GetEnvironmentVariable(PasswordEnv);
                if (!string.IsNullOrEmpty(fromEnv)) return fromEnv;
            }
            return Password;
        }

        // Chat settings that need a new connection when they change.
        public string ConnectionKey()
        {
            return string.Join("\n", new[] {
                ChatEnabled ? "1" : "0", Server, Port.ToString(CultureInfo.InvariantCulture), Tls ? "1" : "0",
                Nick, Channel, ResolvePassword(), Capabilities,
                ReconnectMinSeconds.ToString(CultureInfo.InvariantCulture),
                ReconnectMaxSeconds.ToString(CultureInfo.InvariantCulture) });
        }

        public bool ChatConfigured
        {
            get { return ChatEnabled && Server.Length > 0 && Nick.Length > 0 && Channel.Length > 0; }
        }

        // Where the file is: $VELNOR_ENGINE_SETTINGS, else cantorel.ini beside
        // the assembly, else plugins/VelnorMusic/cantorel.ini of the host folder.
        public static string DefaultPath()
        {
            string env = Environment.GetEnvironmentVariable("VELNOR_ENGINE_SETTINGS");
            if (!string.IsNullOrEmpty(env)) return HostPaths.Resolve(env);
            try
            {
                string location = typeof(EngineSettings).Assembly.Location;
                if (!string.IsNullOrEmpty(location))
                    return Path.Combine(Path.GetDirectoryName(location), "cantorel.ini");
            }
            catch (Exception)
            {
            }
            return HostPaths.Resolve("plugins/VelnorMusic/cantorel.ini");
        }

        // Reads the file. On any problem returns null and the problems (one
        // line each, with the file's line numbers).
        public static EngineSettings Load(string path, List<string> errors)
        {
            IniFile ini;
            try
            {
                if (!File.Exists(path)) return new EngineSettings();
                ini = IniFile.Load(path);
            }
            catch (Exception e)
            {
                errors.Add("cannot read the file: " + e.GetType().Name);
                return null;
            }
            errors.AddRange(ini.Errors);
            var s = new EngineSettings();
            var reader = new Reader(ini, errors);
            foreach (string section in ini.Sections)
            {
                foreach (string key in ini.Keys(section))
                {
                    if (!reader.Apply(s, section.ToLowerInvariant(), key))
                        errors.Add(string.Format("line {0}: unknown key \"{1}\" in [{2}]", ini.LineOf(section, key), key, section));
                }
            }
            if (s.ReconnectMaxSeconds < s.ReconnectMinSeconds)
                errors.Add("[chat] reconnectMaxSeconds is smaller than reconnectMinSeconds");
            return errors.Count == 0 ? s : null;
        }

        private sealed class Reader
        {
            private readonly IniFile ini_;
            private readonly List<string> errors_;
            private string section_, key_, value_;

            public Reader(IniFile ini, List<string> errors) { ini_ = ini; errors_ = errors; }

            private void Fail(string what)
            {
                errors_.Add(string.Format("line {0}: [{1}] {2}: {3}", ini_.LineOf(section_, key_), section_, key_, what));
            }

            private bool Bool()
            {
                string v = value_.ToLowerInvariant();
                if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
                if (v == "0" || v == "false" || v == "no" || v == "off") return false;
                Fail("expected 0 or 1");
                return false;
            }

            private int Int(int min, int max)
            {
                long n;
                if (!long.TryParse(value_, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out n) || n < min || n > max)
                {
                    Fail(string.Format("expected a whole number from {0} to {1}", min, max));
                    return min;
                }
                return (int)n;
            }

            // A colour: signed decimal as the sources store it, or 0xAARRGGBB /
            // #AARRGGBB / #RRGGBB (opaque).
            private int Colour()
            {
                string v = value_;
                string hex = null;
                if (v.StartsWith("0x", StringComparison.OrdinalIgnoreCase)) hex = v.Substring(2);
                else if (v.StartsWith("#")) hex = v.Substring(1);
                if (hex != null)
                {
                    uint u;
                    if ((hex.Length == 6 || hex.Length == 8) &&
                        uint.TryParse(hex, NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture, out u))
                        return unchecked((int)(hex.Length == 6 ? (u | 0xFF000000u) : u));
                    Fail("expected a colour such as 0xFFFF9000, #FF9000 or -28672");
                    return 0;
                }
                long n;
                if (long.TryParse(v, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out n) &&
                    n >= int.MinValue && n <= uint.MaxValue)
                    return unchecked((int)(uint)(n & 0xFFFFFFFFL));
                Fail("expected a colour such as 0xFFFF9000, #FF9000 or -28672");
                return 0;
            }

            private string Text(bool allowEmpty)
            {
                if (!allowEmpty && value_.Length == 0) Fail("must not be empty");
                return value_;
            }

            private static string[] List(string v)
            {
                var items = new List<string>();
                foreach (string part in v.Split(','))
                {
                    string t = part.Trim();
                    if (t.Length > 0) items.Add(t);
                }
                return items.ToArray();
            }

            private int? OptInt(int min, int max) { return value_.Length == 0 ? (int?)null : Int(min, max); }
            private int? OptColour() { return value_.Length == 0 ? (int?)null : Colour(); }

            public bool Apply(EngineSettings s, string section, string key)
            {
                section_ = section;
                key_ = key;
                value_ = ini_.Get(section, key);
                switch (section + "." + key.ToLowerInvariant())
                {
                    case "chat.enabled": s.ChatEnabled = Bool(); return true;
                    case "chat.server": s.Server = Text(true); return true;
                    case "chat.port": s.Port = Int(1, 65535); return true;
                    case "chat.tls": s.Tls = Bool(); return true;
                    case "chat.nick":
                        s.Nick = Text(true);
                        if (s.Nick.IndexOfAny(new[] { ' ', ',', '\t' }) >= 0) Fail("a nick has no blanks or commas");
                        return true;
                    case "chat.channel":
                        s.Channel = Text(true);
                        if (s.Channel.Length > 0 && (s.Channel.IndexOfAny(new[] { ' ', ',', '\t', '\a' }) >= 0 || "#&+!".IndexOf(s.Channel[0]) < 0))
                            Fail("a channel starts with # and has no blanks or commas");
                        return true;
                    case "chat.password": s.Password = Text(true); return true;
                    case "chat.passwordenv": s.PasswordEnv = Text(true); return true;
                    case "chat.capabilities": s.Capabilities = Text(true); return true;
                    case "chat.answer": s.Answer = Bool(); return true;
                    case "chat.reconnectminseconds": s.ReconnectMinSeconds = Int(1, 3600); return true;
                    case "chat.reconnectmaxseconds": s.ReconnectMaxSeconds = Int(1, 3600); return true;

                    case "requests.commands":
                        s.RequestCommands = List(value_);
                        if (s.RequestCommands.Length == 0) Fail("name at least one command");
                        return true;
                    case "requests.skipcommand": s.SkipCommand = Text(true); return true;
                    case "requests.removecommand": s.RemoveCommand = Text(true); return true;
                    case "requests.clearcommand": s.ClearCommand = Text(true); return true;
                    case "requests.maxlength": s.MaxLength = Int(1, 1000); return true;
                    case "requests.perviewer": s.PerViewer = Int(0, 1000); return true;
                    case "requests.refuseduplicates": s.RefuseDuplicates = Bool(); return true;
                    case "requests.moderators": s.Moderators = List(value_.Replace(' ', ',')); return true;
                    case "requests.file": s.RequestFile = Text(true); return true;
                    case "requests.maxsonglength": s.MaxSongLength = Int(1, 200); return true;

                    case "overlay.lineformat":
                        s.LineFormat = Text(false);
                        if (s.LineFormat.IndexOf("{song}", StringComparison.Ordinal) < 0) Fail("must contain {song}");
                        return true;
                    case "overlay.publishstyle": s.PublishStyle = Bool(); return true;
                    case "overlay.hotkey": s.Hotkey = Int(0, 65535); return true;
                    case "overlay.randomcolor": s.RandomColor = Bool(); return true;
                    case "overlay.font":
                        s.Style.Font = value_.Length == 0 ? null : value_;
                        if (value_.IndexOfAny(new[] { '|', '\r', '\n' }) >= 0 || value_.Contains("{|}")) Fail("a font name has no \"|\"");
                        return true;
                    case "overlay.fontsize": s.Style.FontSize = OptInt(1, 1000); return true;
                    case "overlay.color": s.Style.Color = OptColour(); return true;
                    case "overlay.textopacity": s.Style.TextOpacity = OptInt(0, 100); return true;
                    case "overlay.backgroundcolor": s.Style.BackgroundColor = OptColour(); return true;
                    case "overlay.backgroundopacity": s.Style.BackgroundOpacity = OptInt(0, 100); return true;
                    case "overlay.bold": s.Style.Bold = OptInt(0, 1); return true;
                    case "overlay.italic": s.Style.Italic = OptInt(0, 1); return true;
                    case "overlay.underline": s.Style.Underline = OptInt(0, 1); return true;
                    case "overlay.outline": s.Style.Outline = OptInt(0, 1); return true;
                    case "overlay.outlinesize": s.Style.OutlineSize = OptInt(0, 100); return true;
                    case "overlay.outlinecolor": s.Style.OutlineColor = OptColour(); return true;
                    case "overlay.outlineopacity": s.Style.OutlineOpacity = OptInt(0, 100); return true;

                    case "answers.taken": s.AnswerTaken = Text(true); return true;
                    case "answers.duplicate": s.AnswerDuplicate = Text(true); return true;
                    case "answers.limit": s.AnswerLimit = Text(true); return true;
                    case "answers.full": s.AnswerFull = Text(true); return true;
                    case "answers.skipped": s.AnswerSkipped = Text(true); return true;
                    case "answers.removed": s.AnswerRemoved = Text(true); return true;
                    case "answers.cleared": s.AnswerCleared = Text(true); return true;
                    case "answers.notmoderator": s.AnswerNotModerator = Text(true); return true;
                }
                return false;
            }
        }
    }

    internal static class HostPaths
    {
        // Relative paths of the package are relative to the host folder:
        // $VELNOR_BASE_DIR when set, else the current directory.
        public static string Resolve(string path)
        {
            path = path.Replace('\\', '/');
            if (Path.IsPathRooted(path)) return path;
            string baseDir = Environment.GetEnvironmentVariable("VELNOR_BASE_DIR");
            if (string.IsNullOrEmpty(baseDir)) baseDir = Directory.GetCurrentDirectory();
            return Path.Combine(baseDir, path);
        }
    }
}
