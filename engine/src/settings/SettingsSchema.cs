// Every key of the engine's settings file, one row each, in the file's order:
// section, name, type, default, range or rule, label, help. The reader, the
// settings form and the documentation follow this table; a new key is a new
// row here and a field of EngineSettings that the row assigns.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    internal enum SettingKind
    {
        Bool,    // 0/1, true/false, yes/no, on/off
        Int,     // a whole number within Min..Max
        Colour,  // 0xAARRGGBB, #AARRGGBB, #RRGGBB or signed decimal
        Text,    // one line of text
        List,    // comma-separated items (the moderators also blank-separated)
    }

    internal sealed class SettingKey
    {
        public readonly string Section, Name;
        public readonly SettingKind Kind;
        public readonly string
            Default;                   // as written in the file; "" for an optional key left unset
        public readonly int Min, Max;  // Int only
        public readonly bool
            Optional;                 // an empty value means "not set": the sources keep their own
        public readonly bool Secret;  // a masked field, never shown in a log line
        public readonly string Label, LabelZh, Help;
        internal readonly
            Func<string, string> Rule;  // a further rule: null when it holds, else why not
        internal readonly Action<EngineSettings, object> Assign;
        internal int Index;      // position in SettingsSchema.Keys
        internal int MaxLength;  // Text and List: the longest value taken, in UTF-16 units

        internal SettingKey(string section, string name, SettingKind kind, string def, int min,
                            int max, bool optional, bool secret, string label, string labelZh,
                            string help, Func<string, string> rule,
                            Action<EngineSettings, object> assign)
        {
            Section = section;
            Name = name;
            Kind = kind;
            Default = def;
            Min = min;
            Max = max;
            Optional = optional;
            Secret = secret;
            Label = label;
            LabelZh = labelZh;
            Help = help;
            Rule = rule;
            Assign = assign;
        }

        public string FullName
        {
            get {
                return "[" + Section + "] " + Name;
            }
        }

        // What a right value looks like, for messages and the form.
        public string Expected
        {
            get {
                switch (Kind)
                {
                case SettingKind.Bool:
                    return "0 or 1";
                case SettingKind.Int:
                    return string.Format(CultureInfo.InvariantCulture,
                                         "a whole number from {0} to {1}", Min, Max);
                case SettingKind.Colour:
                    return "a colour such as 0xFFFF9000, #FF9000 or -28672";
                default:
                    return "text";
                }
            }
        }

        // Reads a value as written in the file (already trimmed). Null when it
        // is right, with the value to assign; else the reason it is not.
        public string Parse(string text, out object value)
        {
            value = null;
            if (text == null) text = "";
            if (text.IndexOfAny(new[] { '\r', '\n', '\0' }) >= 0) return "must be one line";
            if ((Kind == SettingKind.Text || Kind == SettingKind.List) && text.Length > MaxLength)
                return string.Format(CultureInfo.InvariantCulture,
                                     "longer than the {0} characters this key takes ({1})",
                                     MaxLength, text.Length);
            if (Optional && text.Length == 0) return null;
            string reason = null;
            switch (Kind)
            {
            case SettingKind.Bool: {
                string v = text.ToLowerInvariant();
                if (v == "1" || v == "true" || v == "yes" || v == "on")
                    value = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off")
                    value = false;
                else
                    reason = "expected " + Expected;
                break;
            }
            case SettingKind.Int: {
                long n;
                if (long.TryParse(text, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture,
                                  out n) &&
                    n >= Min && n <= Max)
                    value = (int)n;
                else
                    reason = "expected " + Expected;
                break;
            }
            case SettingKind.Colour: {
                int c;
                if (TryColour(text, out c))
                    value = c;
                else
                    reason = "expected " + Expected;
                break;
            }
            case SettingKind.List:
                value = SplitList(text, Name == "moderators");
                break;
            default:
                value = text;
                break;
            }
            if (reason == null && Rule != null) reason = Rule(text);
            if (reason != null) value = null;
            return reason;
        }

        // A colour: signed decimal as the sources store it (also the unsigned
        // form), or 0xAARRGGBB / #AARRGGBB / #RRGGBB (opaque).
        private static bool TryColour(string v, out int colour)
        {
            colour = 0;
            string hex = null;
            if (v.StartsWith("0x", StringComparison.OrdinalIgnoreCase))
                hex = v.Substring(2);
            else if (v.StartsWith("#"))
                hex = v.Substring(1);
            if (hex != null)
            {
                uint u;
                if ((hex.Length != 6 && hex.Length != 8) ||
                    !uint.TryParse(hex, NumberStyles.AllowHexSpecifier,
                                   CultureInfo.InvariantCulture, out u))
                    return false;
                colour = unchecked((int)(hex.Length == 6 ? (u | 0xFF000000u) : u));
                return true;
            }
            long n;
            if (!long.TryParse(v, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture,
                               out n) ||
                n < int.MinValue || n > uint.MaxValue)
                return false;
            colour = unchecked((int)(uint)(n & 0xFFFFFFFFL));
            return true;
        }

        private static string[] SplitList(string v, bool blanksSeparate)
        {
            var items = new List<string>();
            foreach (string part in v.Split(blanksSeparate ? new[] { ',', ' ', '\t' }
                                                           : new[] { ',' }))
            {
                string t = part.Trim();
                if (t.Length > 0) items.Add(t);
            }
            return items.ToArray();
        }
    }

    // A rule over several keys. When it fails, the key it names is the one
    // reported; the keys keep their last good values.
    internal sealed class SettingRule
    {
        public readonly string Section, Name;  // the key marked as wrong
        public readonly string[] Others;       // the other keys the rule reads, same section
        internal readonly Func<EngineSettings, string> Check;

        internal SettingRule(string section, string name, string[] others,
                             Func<EngineSettings, string> check)
        {
            Section = section;
            Name = name;
            Others = others;
            Check = check;
        }
    }

    internal static class SettingsSchema
    {
        public static readonly string[] Sections = { "chat", "requests", "overlay", "answers",
                                                     "bilibili" };

        public static readonly SettingKey[] Keys = {
            // [chat]
            Flag("chat", "enabled", false, (s, v) => s.ChatEnabled = v, "Connect to the chat",
                 "连接聊天", "connect to the chat while a scene runs"),
            Line(
                "chat", "platform", "irc", (s, v) => s.Platform = v, "Platform", "平台",
                "irc, or twitch: Twitch's chat server (port 6697 with TLS) when server is empty, " +
                    "its tags and commands capabilities, the nick and channel in lower case",
                PlatformRule),
            Line("chat", "server", "", (s, v) => s.Server = v, "Server", "服务器",
                 "IRC server host name or address (empty with platform = twitch: Twitch's)",
                 NoBlanks("a server name")),
            Number("chat", "port", 6667, 1, 65535, (s, v) => s.Port = v, "Port", "端口",
                   "server port; TLS servers usually use 6697"),
            Flag(
                "chat", "tls", false, (s, v) => s.Tls = v, "TLS", "TLS 加密",
                "TLS; the server's certificate must be valid for the name in server (give a host name: Mono does " +
                    "not check certificates for IP addresses) and come from an authority Mono trusts, which on " +
                    "Debian needs the package ca-certificates-mono"),
            Line("chat", "nick", "", (s, v) => s.Nick = v, "Nick", "昵称",
                 "the engine's nick (no blanks)", NoBlanks("a nick")),
            Line("chat", "channel", "", (s, v) => s.Channel = v, "Channel", "频道",
                 "the channel to join, starting with #", ChannelRule),
            Line(
                "chat", "passwordEnv", "VELNOR_CHAT_PASSWORD", (s, v) => s.PasswordEnv = v,
                "Password variable", "密码环境变量",
                "environment variable that holds the server password or token (for example oauth:...); it wins " +
                    "over password",
                EnvironmentName),
            Secret(
                "chat", "password", (s, v) => s.Password = v, "Password", "密码",
                "the password, when the environment variable is not set. It is sent only to the server (PASS), " +
                    "never logged or shown; prefer the environment variable, and keep this file private if you use it"),
            Line(
                "chat", "capabilities", "", (s, v) => s.Capabilities = v, "Capabilities",
                "IRCv3 能力",
                "IRCv3 capabilities to request, blank-separated (for example twitch.tv/tags twitch.tv/commands)"),
            Flag(
                "chat", "answer", true, (s, v) => s.Answer = v, "Answer in the chat",
                "在聊天中回复",
                "answer in the channel when a request is taken or refused, and to moderator commands"),
            Number(
                "chat", "answerBurst", 4, 1, 100, (s, v) => s.AnswerBurst = v, "Answers at once",
                "连续回复条数",
                "plain IRC: most answers sent at once; then one every answerIntervalSeconds on " +
                    "average (at most answerBurst in any answerBurst x answerIntervalSeconds)"),
            Number("chat", "answerIntervalSeconds", 2, 1, 60, (s, v) => s.AnswerIntervalSeconds = v,
                   "Seconds between answers", "回复间隔（秒）",
                   "plain IRC: seconds per answer after a burst (Twitch: its own limits)"),
            Number("chat", "reconnectMinSeconds", 2, 1, 3600, (s, v) => s.ReconnectMinSeconds = v,
                   "First reconnect pause (s)", "首次重连间隔（秒）",
                   "first pause before connecting again"),
            Number("chat", "reconnectMaxSeconds", 60, 1, 3600, (s, v) => s.ReconnectMaxSeconds = v,
                   "Longest reconnect pause (s)", "最长重连间隔（秒）",
                   "longest pause, not below the first"),

            // [requests]
            Items("requests", "commands", "点歌, !sr", (s, v) => s.RequestCommands = v,
                  "Request commands", "点歌命令", "request commands, comma-separated",
                  AtLeastOne("command")),
            Line("requests", "skipCommand", "!skip", (s, v) => s.SkipCommand = v, "Skip command",
                 "切歌命令", "moderators: the current song leaves the list"),
            Line("requests", "removeCommand", "!remove", (s, v) => s.RemoveCommand = v,
                 "Remove command", "删除命令", "moderators: !remove N removes entry N"),
            Line("requests", "clearCommand", "!clear", (s, v) => s.ClearCommand = v,
                 "Clear command", "清空命令", "moderators: empties the list"),
            Number("requests", "maxLength", 50, 1, 1000, (s, v) => s.MaxLength = v, "Longest list",
                   "列表上限", "most songs in the list"),
            Number("requests", "perViewer", 2, 0, 1000, (s, v) => s.PerViewer = v,
                   "Songs per viewer", "每位观众上限",
                   "most songs of one viewer in the list at a time (0: no limit)"),
            Line(
                "requests", "whoMayRequest", "everyone", (s, v) => s.WhoMayRequest = v,
                "Who may request", "谁可以点歌",
                "everyone, subscribers (with VIPs and moderators), vips (with moderators) or moderators",
                UserLevels.Rule),
            Unset("requests", "perViewerSubscriber", SettingKind.Int, 0, 1000,
                  (s, v) => s.PerViewerSubscriber = (int?)v, "Songs per subscriber",
                  "每位订阅者上限", "perViewer for subscribers (0: no limit); unset: perViewer"),
            Unset("requests", "perViewerVip", SettingKind.Int, 0, 1000,
                  (s, v) => s.PerViewerVip = (int?)v, "Songs per VIP", "每位 VIP 上限",
                  "perViewer for VIPs (0: no limit); unset: perViewer"),
            Unset(
                "requests", "perViewerModerator", SettingKind.Int, 0, 1000,
                (s, v) => s.PerViewerModerator = (int?)v, "Songs per moderator", "每位管理员上限",
                "perViewer for moderators when they are held to it (0: no limit); unset: perViewer"),
            Flag("requests", "moderatorsLimited", true, (s, v) => s.ModeratorsLimited = v,
                 "Hold moderators to the limit", "管理员也受上限限制",
                 "moderators are held to their per-viewer limit (the cooldowns never hold them)"),
            Flag("requests", "refuseDuplicates", true, (s, v) => s.RefuseDuplicates = v,
                 "Refuse duplicates", "拒绝重复", "refuse a song that is in the list already"),
            Items("requests", "moderators", "", (s, v) => s.Moderators = v, "Moderators", "管理员",
                  "nicks that may moderate, besides the channel's operators"),
            Items(
                "requests", "blockedSongs", "", (s, v) => s.BlockedSongs = v, "Blocked songs",
                "屏蔽歌曲",
                "songs never taken from the chat or the request file, comma-separated (compared without regard to case, width and blanks)"),
            Items("requests", "blockedWords", "", (s, v) => s.BlockedWords = v, "Blocked words",
                  "屏蔽词", "a song that holds one of these words is not taken, comma-separated"),
            Line("requests", "blockCommand", "!block", (s, v) => s.BlockCommand = v,
                 "Block command", "屏蔽命令",
                 "moderators: !block SONG blocks the song (kept with the saved list)"),
            Line("requests", "unblockCommand", "!unblock", (s, v) => s.UnblockCommand = v,
                 "Unblock command", "解除屏蔽命令",
                 "moderators: !unblock SONG lifts a block made with the block command"),
            Line("requests", "voteSkipCommand", "!voteskip", (s, v) => s.VoteSkipCommand = v,
                 "Vote-skip command", "投票切歌命令",
                 "a viewer votes to skip the current song (each viewer once per song)"),
            Number("requests", "voteSkipVotes", 3, 0, 10000, (s, v) => s.VoteSkipVotes = v,
                   "Votes to skip", "切歌所需票数",
                   "votes of distinct viewers that skip the current song (0: no vote skip)"),
            Number(
                "requests", "voteSkipShare", 0, 0, 100, (s, v) => s.VoteSkipShare = v,
                "Share of votes to skip (%)", "切歌所需比例（%）",
                "instead of voteSkipVotes: this percentage of the viewers who spoke in the last 10 minutes (0: use voteSkipVotes)"),
            Line("requests", "file", "requests.txt", (s, v) => s.RequestFile = v, "Request file",
                 "点歌文件", "the request file, relative to the user's state folder; empty: none"),
            Number("requests", "maxSongLength", 60, 1, 200, (s, v) => s.MaxSongLength = v,
                   "Longest song name", "歌名最大长度", "longest song name kept, in UTF-16 units"),
            Line("requests", "wrongSongCommand", "!wrongsong, !oops",
                 (s, v) => s.WrongSongCommand = v, "Wrong-song command", "撤回命令",
                 "a viewer takes back their own last request"),
            Line("requests", "queueCommand", "!queue, !songlist", (s, v) => s.QueueCommand = v,
                 "Queue command", "列表命令",
                 "a viewer asks for the songs waiting after the current one"),
            Line("requests", "songCommand", "!song, !currentsong", (s, v) => s.SongCommand = v,
                 "Song command", "当前歌曲命令", "a viewer asks for the current song"),
            Line("requests", "positionCommand", "!pos, !myqueue", (s, v) => s.PositionCommand = v,
                 "Position command", "查询位置命令",
                 "a viewer asks where their songs are and how many wait before the next of them"),
            Line("requests", "helpCommand", "!help", (s, v) => s.HelpCommand = v, "Help command",
                 "帮助命令", "a viewer asks for the commands they may use"),
            Line("requests", "openCommand", "!sr on", (s, v) => s.OpenCommand = v, "Open command",
                 "开启点歌命令", "moderators: requests from the chat are taken again"),
            Line("requests", "closeCommand", "!sr off", (s, v) => s.CloseCommand = v,
                 "Close command", "关闭点歌命令",
                 "moderators: requests from the chat are refused (kept across restarts)"),
            Line("requests", "promoteCommand", "!promote", (s, v) => s.PromoteCommand = v,
                 "Promote command", "提前命令",
                 "moderators: !promote N makes entry N the next song"),
            Line("requests", "moveCommand", "!move", (s, v) => s.MoveCommand = v, "Move command",
                 "移动命令", "moderators: !move N M moves entry N to position M"),
            Number(
                "requests", "cooldownSeconds", 0, 0, 86400, (s, v) => s.CooldownSeconds = v,
                "Cooldown per viewer (s)", "个人点歌间隔（秒）",
                "seconds a viewer waits between two requests taken (0: none); moderators do not wait"),
            Number(
                "requests", "globalCooldownSeconds", 0, 0, 86400,
                (s, v) => s.GlobalCooldownSeconds = v, "Cooldown for all (s)", "全体点歌间隔（秒）",
                "seconds between any two requests taken from the chat (0: none); moderators do not wait"),

            // [overlay]
            Line("overlay", "lineFormat", "{position}. {song} - {viewer}",
                 (s, v) => s.LineFormat = v, "Line format", "行格式",
                 "one line of the list; must contain {song}", LineFormatRule),
            Line(
                "overlay", "currentLineFormat", "", (s, v) => s.CurrentLineFormat = v,
                "Current song's line", "当前歌曲行格式",
                "the line of the current (first) song, so that it can be marked (for example ▶ {song} - " +
                    "{viewer}); empty: lineFormat; else must contain {song}",
                v => v.Length == 0 ? null : LineFormatRule(v)),
            Number(
                "overlay", "maxLines", 0, 0, 63, (s, v) => s.MaxLines = v, "Most lines shown",
                "最多显示行数",
                "most lines the overlay shows (0: as many as the record holds, up to 63); when more songs " +
                    "wait, the last line shown is moreLine"),
            Line("overlay", "moreLine", "+{more} more", (s, v) => s.MoreLine = v, "More-songs line",
                 "更多行", "the last line when not every song is shown; {more} is how many are not",
                 v => v.IndexOf("{more}", StringComparison.Ordinal) < 0 ? "must contain {more}"
                                                                        : null),
            Flag(
                "overlay", "publishStyle", false, (s, v) => s.PublishStyle = v, "Publish the style",
                "发布样式",
                "publish the style below with the list, so that every source shows it (it then overrides the " +
                    "sources' own style on every frame)"),
            Number(
                "overlay", "hotkey", 0, 0, 65535, (s, v) => s.Hotkey = v, "Hotkey code", "热键键码",
                "key code of the companion hotkey (0: none): a Windows virtual-key code (112-123 are F1-F12, " +
                    "so 113 is F2), plus 256 for Shift, 512 for Ctrl, 1024 for Alt; a non-zero code is published " +
                    "with the list, and the style with it, as with publishStyle"),
            Flag("overlay", "randomColor", false, (s, v) => s.RandomColor = v, "Random colour",
                 "随机颜色", "sources draw the list in a new random colour for every new request"),
            Unset("overlay", "font", SettingKind.Text, 0, 0, (s, v) => s.Style.Font = (string)v,
                  "Font", "字体", "font face", FontRule),
            Unset("overlay", "fontSize", SettingKind.Int, 1, 1000,
                  (s, v) => s.Style.FontSize = (int?)v, "Font size", "字号", "font size"),
            Unset("overlay", "color", SettingKind.Colour, 0, 0, (s, v) => s.Style.Color = (int?)v,
                  "Text colour", "文字颜色", "text colour"),
            Unset("overlay", "textOpacity", SettingKind.Int, 0, 100,
                  (s, v) => s.Style.TextOpacity = (int?)v, "Text opacity (%)", "文字不透明度（%）",
                  "text opacity, percent"),
            Unset("overlay", "backgroundColor", SettingKind.Colour, 0, 0,
                  (s, v) => s.Style.BackgroundColor = (int?)v, "Background colour", "背景颜色",
                  "background colour"),
            Unset("overlay", "backgroundOpacity", SettingKind.Int, 0, 100,
                  (s, v) => s.Style.BackgroundOpacity = (int?)v, "Background opacity (%)",
                  "背景不透明度（%）", "background opacity, percent"),
            Unset("overlay", "bold", SettingKind.Int, 0, 1, (s, v) => s.Style.Bold = (int?)v,
                  "Bold", "粗体", "bold text"),
            Unset("overlay", "italic", SettingKind.Int, 0, 1, (s, v) => s.Style.Italic = (int?)v,
                  "Italic", "斜体", "italic text"),
            Unset("overlay", "underline", SettingKind.Int, 0, 1,
                  (s, v) => s.Style.Underline = (int?)v, "Underline", "下划线", "underlined text"),
            Unset("overlay", "outline", SettingKind.Int, 0, 1, (s, v) => s.Style.Outline = (int?)v,
                  "Outline", "描边", "an outline around the letters"),
            Unset("overlay", "outlineSize", SettingKind.Int, 0, 100,
                  (s, v) => s.Style.OutlineSize = (int?)v, "Outline width", "描边宽度",
                  "outline width"),
            Unset("overlay", "outlineColor", SettingKind.Colour, 0, 0,
                  (s, v) => s.Style.OutlineColor = (int?)v, "Outline colour", "描边颜色",
                  "outline colour"),
            Unset("overlay", "outlineOpacity", SettingKind.Int, 0, 100,
                  (s, v) => s.Style.OutlineOpacity = (int?)v, "Outline opacity (%)",
                  "描边不透明度（%）", "outline opacity, percent"),

            // [answers]
            Line(
                "answers", "language", AnswerTexts.Auto, (s, v) => s.Language = v,
                "Language of the answers", "回复语言",
                "auto (Simplified Chinese when the locale, LANG, is Chinese, else English), zh-CN or en-US; " +
                    "an answer left at its default below speaks this language",
                AnswerTexts.LanguageRule),
            Answer("taken", "@{viewer} added \"{song}\" at #{position}",
                   (s, v) => s.AnswerTaken = v, "Request taken", "点歌成功", "a request was taken"),
            Answer("duplicate", "@{viewer} \"{song}\" is already in the list",
                   (s, v) => s.AnswerDuplicate = v, "Already in the list", "重复点歌",
                   "a song that is in the list already was refused"),
            Answer("limit", "@{viewer} you have reached the limit of {limit} requests in the list",
                   (s, v) => s.AnswerLimit = v, "Viewer's limit reached", "达到个人上限",
                   "a viewer has perViewer songs in the list already"),
            Answer("full", "@{viewer} the list is full ({limit} songs)", (s, v) => s.AnswerFull = v,
                   "List full", "列表已满", "the list holds maxLength songs"),
            Answer("skipped", "skipped \"{song}\"", (s, v) => s.AnswerSkipped = v, "Song skipped",
                   "已切歌", "a moderator skipped the current song"),
            Answer("removed", "removed #{position} \"{song}\"", (s, v) => s.AnswerRemoved = v,
                   "Song removed", "已删除", "a moderator removed an entry"),
            Answer("cleared", "the list is cleared", (s, v) => s.AnswerCleared = v, "List cleared",
                   "已清空", "a moderator cleared the list"),
            Answer("notModerator", "@{viewer} only moderators can do that",
                   (s, v) => s.AnswerNotModerator = v, "Not a moderator", "非管理员",
                   "a viewer who is no moderator tried a moderator command"),
            Answer(
                "next", "now playing \"{song}\" for {viewer}", (s, v) => s.AnswerNext = v,
                "Next song", "下一首",
                "the streamer marked the current song done (companion window or hotkey): the new current song"),
            Answer("wrongSong", "@{viewer} took back \"{song}\" (#{position})",
                   (s, v) => s.AnswerWrongSong = v, "Request taken back", "已撤回",
                   "a viewer took back their last request"),
            Answer("noRequest", "@{viewer} you have no song in the list",
                   (s, v) => s.AnswerNoRequest = v, "Nothing to take back", "没有可撤回的歌",
                   "a viewer with no song in the list asked to take one back"),
            Answer(
                "queue", "up next: {songs}", (s, v) => s.AnswerQueue = v, "Songs waiting",
                "待播列表",
                "the songs after the current one, as many as one chat line holds ({songs}); {viewer} asked"),
            Answer("queueEmpty", "no songs are waiting", (s, v) => s.AnswerQueueEmpty = v,
                   "Nothing waiting", "没有待播歌曲", "no song waits after the current one"),
            Answer("song", "now playing \"{song}\" for {requester}", (s, v) => s.AnswerSong = v,
                   "Current song", "当前歌曲",
                   "a viewer ({viewer}) asked for the current song; {requester} asked for it"),
            Answer(
                "noSong", "no song is playing", (s, v) => s.AnswerNoSong = v, "No current song",
                "没有歌曲",
                "a viewer asked for the current song, or a moderator skipped it, with the list empty"),
            Answer("requestUsage", "@{viewer} usage: {command} <song>",
                   (s, v) => s.AnswerRequestUsage = v, "Request without a song", "点歌用法",
                   "a request command came without a song"),
            Answer("removeUsage",
                   "@{viewer} usage: {command} <number> (the list has {limit} songs)",
                   (s, v) => s.AnswerRemoveUsage = v, "Remove without an entry", "删除用法",
                   "a moderator's remove command named no entry of the list"),
            Answer("cooldown", "@{viewer} please wait {seconds} s before your next request",
                   (s, v) => s.AnswerCooldown = v, "Cooldown", "点歌冷却",
                   "a request came before the cooldown was over; {seconds} is how long is left"),
            Answer("notAllowed", "@{viewer} only {level} can request songs",
                   (s, v) => s.AnswerNotAllowed = v, "Not allowed to request", "无点歌权限",
                   "a viewer below whoMayRequest asked for a song; {level} names who may"),
            Answer("blocked", "@{viewer} \"{song}\" cannot be requested here",
                   (s, v) => s.AnswerBlocked = v, "Blocked song", "屏蔽歌曲",
                   "a request of a blocked song or of one with a blocked word"),
            Answer("blockAdded", "blocked \"{song}\"", (s, v) => s.AnswerBlockAdded = v,
                   "Song blocked", "已屏蔽", "a moderator blocked a song"),
            Answer("blockRemoved", "unblocked \"{song}\"", (s, v) => s.AnswerBlockRemoved = v,
                   "Song unblocked", "已解除屏蔽", "a moderator lifted a block"),
            Answer("notBlocked", "@{viewer} \"{song}\" is not blocked from the chat",
                   (s, v) => s.AnswerNotBlocked = v, "Not blocked", "未屏蔽",
                   "an unblock of a song the chat did not block (a block in cantorel.ini stays)"),
            Answer("voteSkip", "@{viewer} {votes}/{needed} votes to skip \"{song}\"",
                   (s, v) => s.AnswerVoteSkip = v, "Vote to skip", "投票切歌",
                   "a viewer voted to skip the current song"),
            Answer("voteSkipped", "skipped \"{song}\" by vote", (s, v) => s.AnswerVoteSkipped = v,
                   "Skipped by vote", "投票切歌成功", "the votes skipped the current song"),
            Answer("opened", "requests are open", (s, v) => s.AnswerOpened = v, "Requests open",
                   "点歌已开启", "a moderator opened requests"),
            Answer("closed", "requests are closed", (s, v) => s.AnswerClosed = v, "Requests closed",
                   "点歌已关闭", "a moderator closed requests"),
            Answer("requestsClosed", "@{viewer} requests are closed right now",
                   (s, v) => s.AnswerRequestsClosed = v, "Request while closed", "未开放点歌",
                   "a viewer's request while requests are closed"),
            Answer("help", "@{viewer} commands: {commands}", (s, v) => s.AnswerHelp = v, "Help",
                   "帮助", "the commands the viewer may use ({commands})"),
            Answer(
                "position", "@{viewer} your songs: {positions} ({before} before your next)",
                (s, v) => s.AnswerPosition = v, "Position", "点歌位置",
                "where the viewer's songs are ({positions}: #2, #5) and how many songs play before the first of them ({before})"),
            Answer("moved", "moved \"{song}\" to #{position}", (s, v) => s.AnswerMoved = v,
                   "Song moved", "已移动", "a moderator promoted or moved an entry"),
            Answer(
                "moveUsage", "@{viewer} usage: {command} <number> (the list has {limit} songs)",
                (s, v) => s.AnswerMoveUsage = v, "Move without an entry", "移动用法",
                "a moderator's promote or move command named no entry of the list (move: {command} <number> <to>)"),

            // [bilibili]
            Flag("bilibili", "enabled", false, (s, v) => s.BilibiliEnabled = v,
                 "Read a Bilibili live room", "连接B站直播间",
                 "read the danmaku of a Bilibili live room while a scene runs (IRC may be on too)"),
            Line(
                "bilibili", "room", "", (s, v) => s.BilibiliRoom = BilibiliRoomNumber(v),
                "Room number", "直播间号",
                "the number in the room's address (live.bilibili.com/NUMBER), short numbers too; " +
                    "the address itself is taken as well",
                RoomRule),
            Line("bilibili", "api", "https://api.live.bilibili.com", (s, v) => s.BilibiliApi = v,
                 "Live API", "直播 API",
                 "base address of the live HTTP API (room_init, getDanmuInfo, sending danmaku)",
                 ApiRule),
            Flag("bilibili", "tls", true, (s, v) => s.BilibiliTls = v, "TLS", "TLS 加密",
                 "wss:// on the host list's wss_port; 0: plain ws:// on ws_port (for tests)"),
            Number(
                "bilibili", "answerLength", 20, 1, 100, (s, v) => s.BilibiliAnswerLength = v,
                "Danmaku length", "弹幕长度上限",
                "longest danmaku the room takes from the login cookie's account; answers are cut to it"),
        };

        public static readonly SettingRule[] Rules = {
            new SettingRule(
                "chat", "reconnectMaxSeconds", new[] { "reconnectMinSeconds" },
                s => s.ReconnectMaxSeconds < s.ReconnectMinSeconds
                         ? "must not be below reconnectMinSeconds (" +
                               s.ReconnectMinSeconds.ToString(CultureInfo.InvariantCulture) + ")"
                         : null),
        };

        // The longest value of each text and list key, in UTF-16 units: room
        // for any sensible value, and a bound on what a hostile file costs
        // (a 10 MB moderators list once took 609 MiB). Keys not named here
        // take DefaultMaxLength.
        public const int DefaultMaxLength = 200;
        private static readonly Dictionary<string, int> longest_ =
            new Dictionary<string, int>(StringComparer.OrdinalIgnoreCase) {
                { "chat\nserver", 255 },  // a host name's limit
                { "chat\nnick", 64 },
                { "chat\nchannel", 200 },  // IRC's own limit, and more
                { "chat\npasswordEnv", 128 },
                { "chat\npassword", 1024 },  // tokens of every kind
                { "chat\ncapabilities", 1024 },
                { "requests\ncommands", 400 },
                { "requests\nmoderators", 8192 },  // a few hundred nicks
                { "requests\nfile", 4096 },        // a path's limit
                { "overlay\nfont", 256 },
            };

        // Any answer fits one chat line: IRC's 512 bytes.
        private const int AnswerMaxLength = 400;

        private static readonly Dictionary<string, SettingKey> byName_ = Index();

        private static Dictionary<string, SettingKey> Index()
        {
            var map = new Dictionary<string, SettingKey>(StringComparer.OrdinalIgnoreCase);
            for (int i = 0; i < Keys.Length; i++)
            {
                Keys[i].Index = i;
                int longest;
                Keys[i].MaxLength =
                    longest_.TryGetValue(Keys[i].Section + "\n" + Keys[i].Name, out longest)
                        ? longest
                    : Keys[i].Section == "answers" ? AnswerMaxLength
                                                   : DefaultMaxLength;
                map.Add(Keys[i].Section + "\n" + Keys[i].Name, Keys[i]);
            }
            return map;
        }

        // The key, without regard to case; null when there is none.
        public static SettingKey Find(string section, string name)
        {
            SettingKey key;
            return byName_.TryGetValue(section + "\n" + name, out key) ? key : null;
        }

        public static bool IsSection(string name)
        {
            foreach (string s in Sections)
                if (string.Equals(s, name, StringComparison.OrdinalIgnoreCase)) return true;
            return false;
        }

        // The known key of the section closest to a misspelt one, or null.
        public static SettingKey Nearest(string section, string name)
        {
            SettingKey best = null;
            int bestDistance = 3;
            foreach (SettingKey k in Keys)
            {
                if (!string.Equals(k.Section, section, StringComparison.OrdinalIgnoreCase))
                    continue;
                int d = Distance(k.Name.ToLowerInvariant(), name.ToLowerInvariant());
                if (d < bestDistance)
                {
                    best = k;
                    bestDistance = d;
                }
            }
            return best;
        }

        private static int Distance(string a, string b)
        {
            var row = new int[b.Length + 1];
            for (int j = 0; j <= b.Length; j++) row[j] = j;
            for (int i = 1; i <= a.Length; i++)
            {
                int diagonal = row[0];
                row[0] = i;
                for (int j = 1; j <= b.Length; j++)
                {
                    int above = row[j];
                    row[j] = Math.Min(Math.Min(row[j] + 1, row[j - 1] + 1),
                                      diagonal + (a[i - 1] == b[j - 1] ? 0 : 1));
                    diagonal = above;
                }
            }
            return row[b.Length];
        }

        // ---- the kinds of row ------------------------------------------------------

        private static SettingKey Flag(string section, string name, bool def,
                                       Action<EngineSettings, bool> set, string label,
                                       string labelZh, string help)
        {
            return new SettingKey(section, name, SettingKind.Bool, def ? "1" : "0", 0, 1, false,
                                  false, label, labelZh, help, null, (s, v) => set(s, (bool)v));
        }

        private static SettingKey Number(string section, string name, int def, int min, int max,
                                         Action<EngineSettings, int> set, string label,
                                         string labelZh, string help)
        {
            return new SettingKey(section, name, SettingKind.Int,
                                  def.ToString(CultureInfo.InvariantCulture), min, max, false,
                                  false, label, labelZh, help, null, (s, v) => set(s, (int)v));
        }

        private static SettingKey Line(string section, string name, string def,
                                       Action<EngineSettings, string> set, string label,
                                       string labelZh, string help,
                                       Func<string, string> rule = null)
        {
            return new SettingKey(section, name, SettingKind.Text, def, 0, 0, false, false, label,
                                  labelZh, help, rule, (s, v) => set(s, (string)v));
        }

        private static SettingKey Secret(string section, string name,
                                         Action<EngineSettings, string> set, string label,
                                         string labelZh, string help)
        {
            return new SettingKey(section, name, SettingKind.Text, "", 0, 0, false, true, label,
                                  labelZh, help, null, (s, v) => set(s, (string)v));
        }

        private static SettingKey Items(string section, string name, string def,
                                        Action<EngineSettings, string[]> set, string label,
                                        string labelZh, string help,
                                        Func<string, string> rule = null)
        {
            return new SettingKey(section, name, SettingKind.List, def, 0, 0, false, false, label,
                                  labelZh, help, rule, (s, v) => set(s, (string[])v));
        }

        // A style key that is unset unless the file gives it: null reaches the setter.
        private static SettingKey Unset(string section, string name, SettingKind kind, int min,
                                        int max, Action<EngineSettings, object> set, string label,
                                        string labelZh, string help,
                                        Func<string, string> rule = null)
        {
            return new SettingKey(
                section, name, kind, "", min, max, true, false, label, labelZh, help, rule,
                (s, v) => set(s, kind == SettingKind.Text && "".Equals(v) ? null : v));
        }

        private static SettingKey Answer(string name, string def,
                                         Action<EngineSettings, string> set, string label,
                                         string labelZh, string help)
        {
            return Line("answers", name, def, set, label, labelZh, help);
        }

        // ---- rules -----------------------------------------------------------------

        private static string PlatformRule(string v)
        {
            return v == "irc" || v == "twitch" ? null : "expected irc or twitch";
        }

        private static Func<string, string> NoBlanks(string what)
        {
            return v => v.IndexOfAny(new[] { ' ', ',', '\t' }) >= 0
                            ? what + " has no blanks or commas"
                            : null;
        }

        private static Func<string, string> AtLeastOne(string what)
        {
            return v => v.Replace(",", "").Trim().Length == 0 ? "name at least one " + what : null;
        }

        private static string ChannelRule(string v)
        {
            if (v.Length > 0 &&
                (v.IndexOfAny(new[] { ' ', ',', '\t', '\a' }) >= 0 || "#&+!".IndexOf(v[0]) < 0))
                return "a channel starts with # and has no blanks or commas";
            return null;
        }

        private static string EnvironmentName(string v)
        {
            for (int i = 0; i < v.Length; i++)
            {
                char c = v[i];
                bool ok =
                    c == '_' || (c < 128 && char.IsLetter(c)) || (i > 0 && c >= '0' && c <= '9');
                if (!ok) return "an environment variable's name has letters, digits and _ only";
            }
            return null;
        }

        private static string LineFormatRule(string v)
        {
            return v.IndexOf("{song}", StringComparison.Ordinal) < 0 ? "must contain {song}" : null;
        }

        // A room: its number, or its address with the number at the end.
        internal static string BilibiliRoomNumber(string v)
        {
            string t = v.Trim();
            int cut = t.IndexOfAny(new[] { '?', '#' });
            if (cut >= 0) t = t.Substring(0, cut);
            t = t.TrimEnd('/');
            int slash = t.LastIndexOf('/');
            if (slash >= 0 &&
                t.IndexOf("live.bilibili.com", StringComparison.OrdinalIgnoreCase) >= 0)
                t = t.Substring(slash + 1);
            return t;
        }

        private static string RoomRule(string v)
        {
            string n = BilibiliRoomNumber(v);
            if (n.Length == 0) return v.Trim().Length == 0 ? null : "a room number (digits)";
            long room;
            if (n.Length > 12 ||
                !long.TryParse(n, NumberStyles.None, CultureInfo.InvariantCulture, out room) ||
                room <= 0)
                return "a room number (digits), as in live.bilibili.com/NUMBER";
            return null;
        }

        private static string ApiRule(string v)
        {
            Uri u;
            if (!Uri.TryCreate(v, UriKind.Absolute, out u) ||
                (u.Scheme != Uri.UriSchemeHttp && u.Scheme != Uri.UriSchemeHttps) ||
                u.Query.Length > 0 || u.Fragment.Length > 0)
                return "an http:// or https:// address without ? or #";
            return null;
        }

        private static string FontRule(string v)
        {
            return v.IndexOf('|') >= 0 ? "a font name has no \"|\"" : null;
        }
    }
}
