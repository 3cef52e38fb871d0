// The engine's settings (cantorel.ini, found by EnginePaths). Every key is
// optional; a missing file means the defaults. A mistake in the file is
// reported with its line and costs only its own key, which keeps its last
// good value, so that a typo is told instead of ignored or taking everything
// down with it.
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
            get {
                return Font != null || FontSize.HasValue || Color.HasValue ||
                       TextOpacity.HasValue || BackgroundColor.HasValue ||
                       BackgroundOpacity.HasValue || Bold.HasValue || Italic.HasValue ||
                       Underline.HasValue || Outline.HasValue || OutlineSize.HasValue ||
                       OutlineColor.HasValue || OutlineOpacity.HasValue;
            }
        }
    }

    // One mistake in the settings file: its line (0 when it has none) and why.
    internal struct SettingsProblem
    {
        public int Line;
        public string Reason;

        public SettingsProblem(int line, string reason)
        {
            Line = line;
            Reason = reason;
        }
    }

    internal sealed class EngineSettings
    {
        // The defaults and the rules of every key are in SettingsSchema.

        // [chat]
        public bool ChatEnabled;
        public string Platform;
        public string Server;
        public int Port;
        public bool Tls;
        public string Nick;
        public string Channel;
        public string Password;
        public string PasswordEnv;
        public string Capabilities;
        public bool Answer;
        public int AnswerBurst;
        public int AnswerIntervalSeconds;
        public int ReconnectMinSeconds;
        public int ReconnectMaxSeconds;

        // [bilibili]; the login cookie only from VELNOR_BILIBILI_COOKIE
        public bool BilibiliEnabled;
        public string BilibiliRoom;  // digits, "" when not set
        public string BilibiliApi;
        public bool BilibiliTls;
        public int BilibiliAnswerLength;

        // [requests]
        public string[] RequestCommands;
        public string SkipCommand;
        public string RemoveCommand;
        public string ClearCommand;
        public int MaxLength;
        public int PerViewer;
        public bool RefuseDuplicates;
        public string[] BlockedSongs, BlockedWords;
        public string BlockCommand, UnblockCommand;
        public string VoteSkipCommand;
        public int VoteSkipVotes, VoteSkipShare;
        public string WhoMayRequest;
        public int? PerViewerSubscriber, PerViewerVip, PerViewerModerator;  // null: PerViewer
        public bool ModeratorsLimited;
        public string[] Moderators;
        public string RequestFile;
        public int MaxSongLength;
        public string WrongSongCommand;
        public string QueueCommand;
        public string SongCommand;
        public string PositionCommand;
        public string HelpCommand;
        public string OpenCommand;
        public string CloseCommand;
        public string PromoteCommand;
        public string MoveCommand;
        public int CooldownSeconds;
        public int GlobalCooldownSeconds;

        // [overlay]
        public string LineFormat;
        public string CurrentLineFormat;  // "" for lineFormat
        public int MaxLines;              // 0: as many as the record holds
        public string MoreLine;
        public bool PublishStyle;
        public int Hotkey;
        public bool RandomColor;
        public StyleOverrides Style = new StyleOverrides();

        // [answers]: the language, and the texts the file gives (null: unset)
        public string Language;
        private readonly Dictionary<string, string> answers_ =
            new Dictionary<string, string>(StringComparer.Ordinal);

        // The answer in effect: the streamer's own text, else the language's.
        public string AnswerText(string name)
        {
            string given;
            answers_.TryGetValue(name, out given);
            return AnswerTexts.Resolve(name, given, AnswerTexts.LanguageOf(Language));
        }

        public string AnswerTaken
        {
            get {
                return AnswerText("taken");
            }
            set {
                answers_["taken"] = value;
            }
        }
        public string AnswerDuplicate
        {
            get {
                return AnswerText("duplicate");
            }
            set {
                answers_["duplicate"] = value;
            }
        }
        public string AnswerLimit
        {
            get {
                return AnswerText("limit");
            }
            set {
                answers_["limit"] = value;
            }
        }
        public string AnswerFull
        {
            get {
                return AnswerText("full");
            }
            set {
                answers_["full"] = value;
            }
        }
        public string AnswerSkipped
        {
            get {
                return AnswerText("skipped");
            }
            set {
                answers_["skipped"] = value;
            }
        }
        public string AnswerRemoved
        {
            get {
                return AnswerText("removed");
            }
            set {
                answers_["removed"] = value;
            }
        }
        public string AnswerCleared
        {
            get {
                return AnswerText("cleared");
            }
            set {
                answers_["cleared"] = value;
            }
        }
        public string AnswerNotModerator
        {
            get {
                return AnswerText("notModerator");
            }
            set {
                answers_["notModerator"] = value;
            }
        }
        public string AnswerNext
        {
            get {
                return AnswerText("next");
            }
            set {
                answers_["next"] = value;
            }
        }
        public string AnswerWrongSong
        {
            get {
                return AnswerText("wrongSong");
            }
            set {
                answers_["wrongSong"] = value;
            }
        }
        public string AnswerNoRequest
        {
            get {
                return AnswerText("noRequest");
            }
            set {
                answers_["noRequest"] = value;
            }
        }
        public string AnswerQueue
        {
            get {
                return AnswerText("queue");
            }
            set {
                answers_["queue"] = value;
            }
        }
        public string AnswerQueueEmpty
        {
            get {
                return AnswerText("queueEmpty");
            }
            set {
                answers_["queueEmpty"] = value;
            }
        }
        public string AnswerSong
        {
            get {
                return AnswerText("song");
            }
            set {
                answers_["song"] = value;
            }
        }
        public string AnswerNoSong
        {
            get {
                return AnswerText("noSong");
            }
            set {
                answers_["noSong"] = value;
            }
        }
        public string AnswerRequestUsage
        {
            get {
                return AnswerText("requestUsage");
            }
            set {
                answers_["requestUsage"] = value;
            }
        }
        public string AnswerRemoveUsage
        {
            get {
                return AnswerText("removeUsage");
            }
            set {
                answers_["removeUsage"] = value;
            }
        }
        public string AnswerCooldown
        {
            get {
                return AnswerText("cooldown");
            }
            set {
                answers_["cooldown"] = value;
            }
        }

        public string AnswerOpened
        {
            get {
                return AnswerText("opened");
            }
            set {
                answers_["opened"] = value;
            }
        }
        public string AnswerClosed
        {
            get {
                return AnswerText("closed");
            }
            set {
                answers_["closed"] = value;
            }
        }
        public string AnswerRequestsClosed
        {
            get {
                return AnswerText("requestsClosed");
            }
            set {
                answers_["requestsClosed"] = value;
            }
        }
        public string AnswerHelp
        {
            get {
                return AnswerText("help");
            }
            set {
                answers_["help"] = value;
            }
        }
        public string AnswerPosition
        {
            get {
                return AnswerText("position");
            }
            set {
                answers_["position"] = value;
            }
        }
        public string AnswerMoved
        {
            get {
                return AnswerText("moved");
            }
            set {
                answers_["moved"] = value;
            }
        }
        public string AnswerMoveUsage
        {
            get {
                return AnswerText("moveUsage");
            }
            set {
                answers_["moveUsage"] = value;
            }
        }

        public string AnswerNotAllowed
        {
            get {
                return AnswerText("notAllowed");
            }
            set {
                answers_["notAllowed"] = value;
            }
        }

        public string AnswerBlocked
        {
            get {
                return AnswerText("blocked");
            }
            set {
                answers_["blocked"] = value;
            }
        }
        public string AnswerBlockAdded
        {
            get {
                return AnswerText("blockAdded");
            }
            set {
                answers_["blockAdded"] = value;
            }
        }
        public string AnswerBlockRemoved
        {
            get {
                return AnswerText("blockRemoved");
            }
            set {
                answers_["blockRemoved"] = value;
            }
        }
        public string AnswerNotBlocked
        {
            get {
                return AnswerText("notBlocked");
            }
            set {
                answers_["notBlocked"] = value;
            }
        }

        public string AnswerVoteSkip
        {
            get {
                return AnswerText("voteSkip");
            }
            set {
                answers_["voteSkip"] = value;
            }
        }
        public string AnswerVoteSkipped
        {
            get {
                return AnswerText("voteSkipped");
            }
            set {
                answers_["voteSkipped"] = value;
            }
        }

        // The text in effect for each key of SettingsSchema.Keys, as the file
        // writes it: what the form shows and what a mistake falls back on.
        private readonly string[] texts_ = new string[SettingsSchema.Keys.Length];

        public EngineSettings()
        {
            foreach (SettingKey key in SettingsSchema.Keys) Take(key, key.Default);
        }

        public string TextOf(SettingKey key) { return texts_[key.Index]; }

        // Gives the key a value that its row accepts; false (and nothing
        // changes) for one it refuses.
        public bool Take(SettingKey key, string text)
        {
            object value;
            if (key.Parse(text, out value) != null) return false;
            key.Assign(this, value);
            texts_[key.Index] = text;
            return true;
        }

        // The password: the environment variable named by passwordEnv wins over
        // the file's key. Never logged, never sent anywhere but PASS.
        public string ResolvePassword()
        {
            if (PasswordEnv.Length > 0)
            {
                KeepFromChildProcesses(PasswordEnv);
                string fromEnv = Environment.GetEnvironmentVariable(PasswordEnv);
                if (!string.IsNullOrEmpty(fromEnv)) return fromEnv;
            }
            return Password;
        }

        // Every secret a server could quote back: the variable's value and the
        // file's password, each also without an "oauth:" prefix (servers that
        // take one often echo the token alone).
        public List<string> Secrets()
        {
            var all = new List<string>();
            string fromEnv =
                PasswordEnv.Length > 0 ? Environment.GetEnvironmentVariable(PasswordEnv) : null;
            foreach (string secret in new[] { fromEnv, Password })
            {
                if (string.IsNullOrEmpty(secret)) continue;
                all.Add(secret);
                if (secret.StartsWith("oauth:", StringComparison.OrdinalIgnoreCase) &&
                    secret.Length > 6)
                    all.Add(secret.Substring(6));
            }
            // The longest first, so that a shorter one never leaves a part
            // of a longer one standing.
            all.Sort((a, b) => b.Length.CompareTo(a.Length));
            return all;
        }

        // Where the password that ResolvePassword gives comes from, in words
        // (never the password itself); null when there is none.
        public string PasswordSource()
        {
            if (PasswordEnv.Length > 0 &&
                !string.IsNullOrEmpty(Environment.GetEnvironmentVariable(PasswordEnv)))
                return "the environment variable " + PasswordEnv;
            return Password.Length > 0 ? "[chat] password in the settings file" : null;
        }

        // The programs the plugin starts (the companion) do not inherit the
        // variable. Outside the plugin there is no one to tell.
        private static void KeepFromChildProcesses(string name)
        {
            try
            {
                Velnor.Platform.NativeMethods.KeepFromChildProcesses(name);
            }
            catch (Exception)
            {
            }
        }

        public const string TwitchServer = "irc.chat.twitch.tv";
        public const string TwitchCapabilities = "twitch.tv/tags twitch.tv/commands";

        public bool IsTwitch
        {
            get {
                return Platform == "twitch";
            }
        }

        // The platform's preset: a streamer on Twitch gives only the channel
        // and the token. A server named in the file wins together with its
        // port and tls keys (a loopback test server, a proxy).
        public void ApplyPlatform()
        {
            if (!IsTwitch) return;
            if (Server.Length == 0)
            {
                Server = TwitchServer;
                Port = 6697;
                Tls = true;
            }
            if (Capabilities.Trim().Length == 0) Capabilities = TwitchCapabilities;
            // Twitch's logins and channels are lower case; it refuses others.
            Nick = Nick.ToLowerInvariant();
            Channel = Channel.ToLowerInvariant();
        }

        // Chat settings that need a new connection when they change.
        public string ConnectionKey()
        {
            return string.Join(
                "\n", new[] { ChatEnabled ? "1" : "0", Platform, Server,
                              Port.ToString(CultureInfo.InvariantCulture), Tls ? "1" : "0", Nick,
                              Channel, ResolvePassword(), Capabilities,
                              ReconnectMinSeconds.ToString(CultureInfo.InvariantCulture),
                              ReconnectMaxSeconds.ToString(CultureInfo.InvariantCulture),
                              AnswerBurst.ToString(CultureInfo.InvariantCulture),
                              AnswerIntervalSeconds.ToString(CultureInfo.InvariantCulture) });
        }

        // The Bilibili login cookie comes from the environment only, never from
        // the file: it opens the account, so it is never logged or shown, and
        // the programs the plugin starts do not get it.
        public const string BilibiliCookieVariable = "VELNOR_BILIBILI_COOKIE";

        public static string BilibiliCookie()
        {
            KeepFromChildProcesses(BilibiliCookieVariable);
            return (Environment.GetEnvironmentVariable(BilibiliCookieVariable) ?? "").Trim();
        }

        // The same settings without what holds per viewer (their own limit
        // and cooldown), for a viewer the platform does not let anyone tell
        // apart from others.
        public EngineSettings ForUnidentifiedViewer()
        {
            var copy = (EngineSettings)MemberwiseClone();
            copy.PerViewer = 0;
            copy.CooldownSeconds = 0;
            return copy;
        }

        public bool BilibiliConfigured
        {
            get {
                return BilibiliEnabled && BilibiliRoom.Length > 0;
            }
        }

        // What the room's connection depends on: a change of any of it
        // connects again.
        public string BilibiliKey()
        {
            return string.Join(
                "\n", new[] { BilibiliRoom, BilibiliApi, BilibiliTls ? "1" : "0",
                              BilibiliAnswerLength.ToString(CultureInfo.InvariantCulture),
                              BilibiliCookie(),
                              ReconnectMinSeconds.ToString(CultureInfo.InvariantCulture),
                              ReconnectMaxSeconds.ToString(CultureInfo.InvariantCulture) });
        }

        public bool ChatConfigured
        {
            get {
                return ChatEnabled && Server.Length > 0 && Nick.Length > 0 && Channel.Length > 0;
            }
        }

        // The file named by $VELNOR_ENGINE_SETTINGS when it does not exist (a
        // typo there would otherwise silently mean the defaults), else null.
        public static string MissingNamedFile(string path)
        {
            if (string.IsNullOrEmpty(Environment.GetEnvironmentVariable("VELNOR_ENGINE_SETTINGS")))
                return null;
            try
            {
                return File.Exists(path) ? null : path;
            }
            catch (Exception)
            {
                return null;
            }
        }

        // Reads the file key by key: what is right applies, each mistake is
        // added to `problems` and its key keeps the value it has in
        // `lastGood` (the defaults when there is none). A file that does not
        // exist means the defaults; one that cannot be read keeps `lastGood`
        // whole.
        public static EngineSettings Load(string path, EngineSettings lastGood,
                                          List<SettingsProblem> problems)
        {
            if (lastGood == null)
                lastGood = new EngineSettings();  // also for a file that cannot be read
            IniFile ini;
            try
            {
                if (!File.Exists(path)) return new EngineSettings();
                ini = IniFile.Load(path);
            }
            catch (Exception e)
            {
                problems.Add(new SettingsProblem(0, "cannot read the file (" + Describe(e) +
                                                        "); nothing was changed"));
                return lastGood;
            }
            return FromIni(ini, lastGood, problems);
        }

        public static EngineSettings FromIni(IniFile ini, EngineSettings lastGood,
                                             List<SettingsProblem> problems)
        {
            if (lastGood == null) lastGood = new EngineSettings();
            var found = new List<SettingsProblem>();
            foreach (IniFile.Problem p in ini.Problems)
                found.Add(new SettingsProblem(p.Line, p.Reason));
            foreach (IniFile.Entry h in ini.Headers)
            {
                if (!SettingsSchema.IsSection(h.Section))
                    found.Add(new SettingsProblem(
                        h.Line, "unknown section [" + Shown(h.Section) + "] (the sections are [" +
                                    string.Join("], [", SettingsSchema.Sections) + "])"));
            }
            var s = new EngineSettings();
            var lines = new int[SettingsSchema.Keys.Length];
            foreach (IniFile.Entry e in ini.Entries)
            {
                if (e.Section.Length == 0)
                {
                    found.Add(new SettingsProblem(
                        e.Line, "\"" + Shown(e.Key) + "\" is not inside a section such as [chat]"));
                    continue;
                }
                if (!SettingsSchema.IsSection(e.Section)) continue;  // told once, at its header
                SettingKey key = SettingsSchema.Find(e.Section, e.Key);
                if (key == null)
                {
                    SettingKey near = SettingsSchema.Nearest(e.Section, e.Key);
                    found.Add(new SettingsProblem(
                        e.Line,
                        string.Format("unknown key \"{0}\" in [{1}]{2}", Shown(e.Key), e.Section,
                                      near == null ? "" : " (did you mean " + near.Name + "?)")));
                    continue;
                }
                lines[key.Index] = e.Line;
                if (!s.Take(key, e.Value))
                {
                    found.Add(
                        new SettingsProblem(e.Line, Mistake(key, e.Value, lastGood.TextOf(key))));
                    s.Take(key, lastGood.TextOf(key));
                }
            }
            foreach (SettingRule rule in SettingsSchema.Rules)
            {
                string reason = rule.Check(s);
                if (reason == null) continue;
                SettingKey key = SettingsSchema.Find(rule.Section, rule.Name);
                found.Add(new SettingsProblem(lines[key.Index], key.FullName + ": " + reason +
                                                                    "; " + Kept(key, lastGood)));
                s.Take(key, lastGood.TextOf(key));
                // The last good values met the rule together.
                if (rule.Check(s) != null)
                    foreach (string other in rule.Others)
                    {
                        SettingKey o = SettingsSchema.Find(rule.Section, other);
                        s.Take(o, lastGood.TextOf(o));
                    }
            }
            found.Sort((a, b) => a.Line.CompareTo(b.Line));
            problems.AddRange(found);
            // From the moment the name is known, chat on or off: the companion
            // may start before the chat ever connects.
            if (s.PasswordEnv.Length > 0) KeepFromChildProcesses(s.PasswordEnv);
            s.ApplyPlatform();
            return s;
        }

        // "[chat] port: expected a whole number from 1 to 65535, not "x"; 6667 stays in effect"
        public static string Mistake(SettingKey key, string value, string kept)
        {
            object ignored;
            string reason = key.Parse(value, out ignored);
            string shown = key.Secret ? "" : ", not \"" + Shown(value) + "\"";
            return key.FullName + ": " + reason + shown + "; " + KeptText(key, kept);
        }

        // Text of the file as a log line quotes it: one line, at most 60
        // characters, and "…" where it was cut.
        private static string Shown(string text)
        {
            string clean = Text.CleanLine(text, 60);
            return text.Length > 60 ? clean + "…" : clean;
        }

        private static string Kept(SettingKey key, EngineSettings lastGood)
        {
            return KeptText(key, lastGood.TextOf(key));
        }

        private static string KeptText(SettingKey key, string kept)
        {
            if (key.Secret) return "the last good value stays in effect";
            if (key.Optional && kept.Length == 0) return "it stays unset";
            return (kept.Length == 0 ? "the empty value" : "\"" + Shown(kept) + "\"") +
                   " stays in effect";
        }

        private static string Describe(Exception e)
        {
            if (e is UnauthorizedAccessException) return "permission denied";
            if (e is DirectoryNotFoundException || e is FileNotFoundException) return "not found";
            return e.GetType().Name;
        }
    }
}
