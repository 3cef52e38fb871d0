// The managed side of the engine's fuzz targets (fuzz/engine_target.cpp):
// each entry takes one fuzz input, runs one of the engine's parsers in
// Cantorel.dll on it and checks what that parser promises. The input comes
// as text of one unit per byte, U+0100 + the byte, so that no NUL cuts it
// short. 0 when every promise held; otherwise what broke goes to standard
// error and the result is 1. An exception out of a parser is a broken
// promise too: the engine would lose the line, or the connection, to it.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Text;

namespace Cantorel.Fuzz
{
    public static class Targets
    {
        private static string folder_;

        // "counters address\nprivate folder": the native counters for the
        // instrumented engine, and a folder of this process for files.
        public static int Setup(string text)
        {
            return Run(() =>
                       {
                           string[] parts = text.Split('\n');
                           folder_ = parts[1];
                           Type coverage =
                               typeof(RequestList).Assembly.GetType("Cantorel.FuzzCoverage");
                           if (coverage != null)
                               coverage.GetField("Counters")
                                   .SetValue(null, new IntPtr(long.Parse(parts[0])));
                           // Whatever the engine keeps for its user stays in the private folder.
                           Environment.SetEnvironmentVariable("XDG_STATE_HOME",
                                                              Path.Combine(folder_, "state"));
                           Environment.SetEnvironmentVariable("XDG_CONFIG_HOME",
                                                              Path.Combine(folder_, "config"));
                           Environment.SetEnvironmentVariable("VELNOR_ENGINE_SETTINGS",
                                                              Path.Combine(folder_, "none.ini"));
                       });
        }

        public static int Irc(string input) { return Run(() => IrcTarget.Run(Bytes(input))); }
        public static int Commands(string input)
        {
            return Run(() => CommandsTarget.Run(Bytes(input)));
        }
        public static int Settings(string input)
        {
            return Run(() => SettingsTarget.Run(Bytes(input), folder_));
        }
        public static int RequestFile(string input)
        {
            return Run(() => RequestFileTarget.Run(Bytes(input), folder_));
        }
        public static int SavedList(string input)
        {
            return Run(() => SavedListTarget.Run(Bytes(input)));
        }

        public static int Danmaku(string input)
        {
            return Run(() => DanmakuTarget.Run(Bytes(input)));
        }

        private static byte[] Bytes(string input)
        {
            var bytes = new byte[input.Length];
            for (int i = 0; i < input.Length; i++) bytes[i] = (byte)(input[i] - 0x100);
            return bytes;
        }

        private static int Run(Action body)
        {
            try
            {
                body();
                return 0;
            }
            catch (Exception e)
            {
                Console.Error.WriteLine("engine fuzz target: " +
                                        (e is Broken ? e.Message : e.ToString()));
                return 1;
            }
        }
    }

    internal sealed class Broken : Exception
    {
        public Broken(string what) : base(what) {}
    }

    internal static class Check
    {
        public static void That(bool ok, string what)
        {
            if (!ok) throw new Broken(what);
        }

        public static string Show(string s)
        {
            var b = new StringBuilder();
            foreach (char c in s)
                b.Append(c < 32 || c > 126 ? string.Format("\\u{0:X4}", (int)c) : c.ToString());
            return b.ToString();
        }

        // What a text becomes as UTF-8 and back: a lone surrogate turns into U+FFFD.
        public static string Replaced(string s)
        {
            return Encoding.UTF8.GetString(Encoding.UTF8.GetBytes(s));
        }

        public static bool HasLoneSurrogate(string s)
        {
            for (int i = 0; i < s.Length; i++)
            {
                if (char.IsHighSurrogate(s[i]) && i + 1 < s.Length && char.IsLowSurrogate(s[i + 1]))
                    i++;
                else if (char.IsSurrogate(s[i]))
                    return true;
            }
            return false;
        }

        public static T Field<T>(object o, string name)
        {
            return (T)o.GetType()
                .GetField(name, BindingFlags.Instance | BindingFlags.NonPublic)
                .GetValue(o);
        }

        public static void SetField(object o, string name, object value)
        {
            o.GetType()
                .GetField(name, BindingFlags.Instance | BindingFlags.NonPublic)
                .SetValue(o, value);
        }
    }

    // A stream that hands out its bytes in reads of the sizes a seed picks.
    internal sealed class PieceStream : Stream
    {
        private readonly byte[] data_;
        private int at_;
        private readonly Random sizes_;

        public PieceStream(byte[] data, int seed)
        {
            data_ = data;
            sizes_ = new Random(seed);
        }

        public override int Read(byte[] buffer, int offset, int count)
        {
            int n = Math.Min(Math.Min(count, data_.Length - at_), 1 + sizes_.Next(600));
            Buffer.BlockCopy(data_, at_, buffer, offset, n);
            at_ += n;
            return n;
        }

        public override bool CanRead
        {
            get {
                return true;
            }
        }
        public override bool CanSeek
        {
            get {
                return false;
            }
        }
        public override bool CanWrite
        {
            get {
                return false;
            }
        }
        public override long Length
        {
            get {
                throw new NotSupportedException();
            }
        }
        public override long Position
        {
            get {
                throw new NotSupportedException();
            }
            set {
                throw new NotSupportedException();
            }
        }
        public override void Flush() {}
        public override long Seek(long offset, SeekOrigin origin)
        {
            throw new NotSupportedException();
        }
        public override void SetLength(long value) { throw new NotSupportedException(); }
        public override void Write(byte[] buffer, int offset, int count)
        {
            throw new NotSupportedException();
        }
    }

    // What the chat client tells the engine, kept.
    internal sealed class RecordingSink : IChatSink
    {
        public readonly List<string> Messages = new List<string>();
        public void ChatLog(string line) {}
        public void ChatWarning(string line) {}
        public void Said(IrcClient client, ChatMessage message) { Messages.Add(message.Text); }
    }

    // The chat server's side: the line reader, the message parser, the
    // client's handling of each message, and the lines the engine sends.
    internal static class IrcTarget
    {
        public static void Run(byte[] data)
        {
            int seed = data.Length > 0 ? data[0] : 0;
            List<string> whole = Lines(new MemoryStream(data));
            List<string> pieces = Lines(new PieceStream(data, seed));
            Check.That(whole.Count == pieces.Count,
                       "reading in other pieces gives another number of lines");
            for (int i = 0; i < whole.Count; i++)
                Check.That(whole[i] == pieces[i],
                           "reading in other pieces gives line " + i + " otherwise");

            var settings = new EngineSettings { Channel = "#music", Nick = "bot" };
            var sink = new RecordingSink();
            var client = new IrcClient(settings, sink);
            Check.SetField(client, "nick_", settings.Nick);  // as a session starts
            bool registered = false;
            foreach (string line in whole)
            {
                Check.That(line.IndexOf('\n') < 0, "a line holds a line break");
                Check.That(line.Length <= IrcLineReader.MaxLineBytes,
                           "a line is longer than the reader allows");
                IrcMessage m = IrcMessage.Parse(line);
                if (m != null) Message(m, line);
                if (m != null) Handle(client, m, ref registered);
                Compose(line);
                Compose("PONG :" + line);
            }
            foreach (string text in sink.Messages)
                Check.That(text.Length > 0 && text[0] != '\x01',
                           "an empty or CTCP text reached the engine");
        }

        // The one exception the client throws on purpose: a nick the server
        // refuses even at nine characters ends the session.
        private static void Handle(IrcClient client, IrcMessage m, ref bool registered)
        {
            try
            {
                client.Handle(m, ref registered);
            }
            catch (IOException e)
            {
                if (!e.Message.StartsWith("the server refused the nick", StringComparison.Ordinal))
                    throw;
            }
        }

        private static List<string> Lines(Stream stream)
        {
            var reader = new IrcLineReader(stream);
            var lines = new List<string>();
            string line;
            while ((line = reader.ReadLine()) != null) lines.Add(line);
            return lines;
        }

        private static void Message(IrcMessage m, string line)
        {
            Check.That(m.Command.Length > 0 && m.Command.IndexOf(' ') < 0,
                       "a command is empty or holds a blank: " + Check.Show(line));
            Check.That(m.Command == m.Command.ToUpperInvariant(), "a command is not in capitals");
            Check.That(m.Prefix.IndexOf(' ') < 0, "a prefix holds a blank");
            for (int i = 0; i + 1 < m.Params.Count; i++)
            {
                string p = m.Params[i];
                Check.That(p.Length > 0 && p.IndexOf(' ') < 0 && p[0] != ':',
                           "a middle parameter is empty, holds a blank or starts with a colon: " +
                               Check.Show(line));
            }
            Check.That(m.Nick.IndexOf('!') < 0, "a nick holds \"!\"");
        }

        // A line leaves as its longest start that fits 510 bytes, with CR, LF
        // and NUL made blanks, and then CR LF.
        private static void Compose(string line)
        {
            byte[] sent = IrcLine.Compose(line);
            int n = sent.Length;
            Check.That(n >= 2 && n <= IrcLine.MaxBytes + 2, "a sent line is longer than 512 bytes");
            Check.That(sent[n - 2] == '\r' && sent[n - 1] == '\n',
                       "a sent line does not end in CR LF");
            for (int i = 0; i < n - 2; i++)
                Check.That(sent[i] != '\r' && sent[i] != '\n' && sent[i] != 0,
                           "a sent line holds CR, LF or NUL");
            string back = Encoding.UTF8.GetString(sent, 0, n - 2);
            string meant =
                Check.Replaced(line.Replace('\r', ' ').Replace('\n', ' ').Replace('\0', ' '));
            Check.That(meant.StartsWith(back, StringComparison.Ordinal),
                       "a sent line is not the start of its text: " + Check.Show(line));
            if (back.Length < meant.Length)
            {
                int next = char.IsSurrogatePair(meant, back.Length) ? 2 : 1;
                int more = Encoding.UTF8.GetByteCount(meant.Substring(back.Length, next));
                Check.That(n - 2 + more > IrcLine.MaxBytes,
                           "a sent line was cut shorter than it had to be");
            }
        }
    }

    // Viewers' chat lines into a fresh engine: the commands, the list's rules
    // and the record's text. Each input line is one chat line, its first byte
    // choosing who says it (four viewers and a moderator); the first byte of
    // the input chooses the settings.
    internal static class CommandsTarget
    {
        private static readonly string[] Nicks = { "viewer", "Viewer", "小明", "a", "mod" };

        private static EngineSettings Preset(int n)
        {
            var s = new EngineSettings();
            switch (n % 4)
            {
            case 1:
                s.MaxLength = 3;
                s.PerViewer = 1;
                s.MaxSongLength = 5;
                s.CooldownSeconds = 5;
                s.GlobalCooldownSeconds = 2;
                s.MaxLines = 2;
                break;
            case 2:
                s.RequestCommands = new[] { "点歌", "!sr", "!", "sr" };
                s.SkipCommand = "!s";
                s.RemoveCommand = "!r";
                s.ClearCommand = "!";
                s.RefuseDuplicates = false;
                s.PerViewer = 0;
                break;
            case 3:
                s.PublishStyle = true;
                s.Hotkey = 113;
                s.LineFormat = "{song}|{viewer}|{position}|{limit}";
                s.CurrentLineFormat = "|▶ {song}|";
                s.MoreLine = "|{more}|";
                s.MaxSongLength = 200;
                s.MaxLength = 1000;
                s.PerViewer = 0;
                break;
            }
            return s;
        }

        public static void Run(byte[] data)
        {
            EngineSettings s = Preset(data.Length > 0 ? data[0] : 0);
            var engine = new Engine();
            Check.SetField(engine, "settings_", s);
            // The clock goes on by the line's first byte: cooldowns are the input's too.
            DateTime now = new DateTime(2024, 1, 1, 0, 0, 0, DateTimeKind.Utc);
            engine.Clock = () => now;
            // A chat that is not connected: the lines come from it, answers go nowhere.
            var chat = new IrcClient(s, engine);
            Check.SetField(engine, "chat_", chat);
            int start = Math.Min(1, data.Length);
            for (int i = start; i <= data.Length; i++)
            {
                if (i < data.Length && data[i] != '\n') continue;
                if (i > start)
                {
                    string nick = Nicks[data[start] % Nicks.Length];
                    now = now.AddSeconds(data[start] / Nicks.Length % 8);
                    string text =
                        new UTF8Encoding(false, false).GetString(data, start + 1, i - start - 1);
                    Parse(text, s);
                    engine.HandleChat(chat, new ChatMessage {
                        Login = nick,
                        Rights = nick == "mod" ? ChatRights.Operator : ChatRights.None,
                        Text = text,
                    });
                }
                start = i + 1;
            }
            List(engine, s);
        }

        private static void Parse(string text, EngineSettings s)
        {
            ChatCommand c = ChatCommand.Parse(text, s);
            if (c.Action == ChatAction.Request)
                Check.That(c.Song.Trim().Length > 0, "a request without a song");
            if (c.Action == ChatAction.Remove)
                Check.That(c.Position >= 0, "a negative entry to remove");
        }

        private static void List(Engine engine, EngineSettings s)
        {
            Request[] list = Check.Field<RequestList>(engine, "list_").Snapshot();
            Check.That(list.Length <= s.MaxLength, "the list is longer than maxLength");
            var viewers = new Dictionary<string, int>(StringComparer.OrdinalIgnoreCase);
            var songs = new HashSet<string>();
            foreach (Request r in list)
            {
                Check.That(r.Song.Length > 0 && r.Song.Length <= s.MaxSongLength,
                           "a song is empty or too long");
                Check.That(r.Song == r.Song.Trim() &&
                               r.Song.IndexOf("  ", StringComparison.Ordinal) < 0,
                           "a song has blanks at its ends or two in a row");
                foreach (char c in r.Song + r.Viewer)
                    Check.That(!char.IsControl(c), "a control character in the list");
                Check.That(!char.IsHighSurrogate(r.Song[r.Song.Length - 1]),
                           "a song ends in half a surrogate pair");
                int n;
                viewers.TryGetValue(r.Viewer, out n);
                viewers[r.Viewer] = n + 1;
                Check.That(s.PerViewer == 0 || n + 1 <= s.PerViewer,
                           "a viewer has more songs than perViewer");
                Check.That(!s.RefuseDuplicates || songs.Add(Text.SongKey(r.Song)),
                           "a song is in the list twice");
            }
            Record(RecordFormat.Build(list, s, null), list.Length, s);
            if (list.Length >= 2)
            {
                string queue = ChatAnswers.Queue(s.AnswerQueue, list, 2, s.MoreLine, 300);
                Check.That(Encoding.UTF8.GetByteCount(queue) <= 300,
                           "the queue's answer is longer than its line");
                Check.That(!Check.HasLoneSurrogate(queue),
                           "the queue's answer splits a surrogate pair");
            }
        }

        // The record's text fits and keeps its form: whole lines, at most 63
        // songs; a settings record keeps its fields.
        public static void Record(string text, int songs, EngineSettings s)
        {
            Check.That(text.Length <= RecordFormat.MaxUnits, "the record's text does not fit");
            Check.That(text.IndexOf('\0') < 0, "the record's text holds a NUL");
            string list = text;
            if (RecordFormat.PublishesSettings(s))
            {
                Check.That(text.StartsWith("Set|", StringComparison.Ordinal),
                           "a settings record does not start with Set|");
                string[] fields = text.Split('|');
                Check.That(fields.Length >= 16, "a settings record has too few fields");
                for (int i = 1; i < 15; i++)
                    Check.That(fields[i].Length > 0, "an empty field shifts the settings");
                list = string.Join("|", fields, 15, fields.Length - 15);
            }
            string[] lines = list.Split(new[] { "\r\n" }, StringSplitOptions.None);
            Check.That(lines[0] == "#" + songs + "#", "the header is not the number of songs");
            Check.That(lines.Length - 1 <= RecordFormat.MaxSongLines, "more than 63 song lines");
            Check.That(s.MaxLines == 0 || lines.Length - 1 <= s.MaxLines,
                       "more lines than maxLines");
            Check.That(songs == 0 || lines.Length > 1, "songs, and not a line of them");
            for (int i = 1; i < lines.Length; i++)
                Check.That(lines[i].Length > 0 && lines[i].IndexOfAny(new[] { '\r', '\n' }) < 0,
                           "a song line is empty or breaks");
        }
    }

    // The settings file through the real reader, and the writer the
    // settings form saves with. The first byte picks the key the writer sets,
    // the input's last line is the value it gets.
    internal static class SettingsTarget
    {
        public static void Run(byte[] data, string folder)
        {
            string path = Path.Combine(folder, "cantorel.ini");
            File.WriteAllBytes(path, data);
            var problems = new List<SettingsProblem>();
            EngineSettings s = EngineSettings.Load(path, null, problems);
            Check.That(s != null, "no settings");
            IniFile ini = IniFile.Load(path);
            int lines = 1;
            foreach (byte b in data)
                if (b == '\n' || b == '\r') lines++;
            foreach (SettingsProblem p in problems)
            {
                Check.That(p.Line >= 0 && p.Line <= lines,
                           "a problem names a line the file does not have");
                Check.That(p.Reason.Length > 0 && p.Reason.IndexOfAny(new[] { '\r', '\n' }) < 0,
                           "a problem is empty or breaks its line");
            }
            Secrets(ini, folder);
            // What is in effect is what the table allows, and reading the file
            // again with it as the last good settings changes nothing.
            object ignored;
            foreach (SettingKey key in SettingsSchema.Keys)
                Check.That(key.Parse(s.TextOf(key), out ignored) == null,
                           key.FullName + " holds a value its row refuses");
            foreach (SettingRule rule in SettingsSchema.Rules)
                Check.That(rule.Check(s) == null,
                           "[" + rule.Section + "] " + rule.Name + " breaks its rule");
            EngineSettings again = EngineSettings.FromIni(ini, s, new List<SettingsProblem>());
            foreach (SettingKey key in SettingsSchema.Keys)
                Check.That(again.TextOf(key) == s.TextOf(key),
                           key.FullName + " reads otherwise the second time");
            s.ConnectionKey();
            var list = new[] { new Request("晴天", "小明", DateTime.UtcNow, 1),
                               new Request("Let It Be", "a|b", DateTime.UtcNow, 2) };
            CommandsTarget.Record(RecordFormat.Build(list, s, null), list.Length, s);
            Write(ini, data);
        }

        // A secret never shows in a problem: the file with the secret's value
        // changed (but not its control characters, which make it wrong) gives
        // the same problems, word for word.
        private static void Secrets(IniFile ini, string folder)
        {
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                if (!key.Secret) continue;
                IniFile with = IniFile.Parse(ini.Text());
                string value = with.Get(key.Section, key.Name);
                if (string.IsNullOrEmpty(value)) continue;
                IniFile without = IniFile.Parse(with.Text());
                // Every character but a control character (which makes the value wrong) changed.
                var other = new StringBuilder(value.Length);
                foreach (char c in value)
                    other.Append(char.IsControl(c) ? c : c == 'Q' ? 'R' : 'Q');
                without.Set(key.Section, key.Name, other.ToString());
                List<SettingsProblem> a = Problems(with.Text(), folder),
                                      b = Problems(without.Text(), folder);
                Check.That(a.Count == b.Count, "a secret's value changes the problems told");
                for (int i = 0; i < a.Count; i++)
                    Check.That(a[i].Line == b[i].Line && a[i].Reason == b[i].Reason,
                               "a secret is shown in a problem: " + Check.Show(a[i].Reason));
            }
        }

        private static List<SettingsProblem> Problems(string text, string folder)
        {
            string path = Path.Combine(folder, "secret.ini");
            File.WriteAllText(path, text, new UTF8Encoding(false));
            var problems = new List<SettingsProblem>();
            EngineSettings.Load(path, null, problems);
            return problems;
        }

        // A text written once more reads the same; a key set is read back
        // with its value, and every other key keeps its own.
        private static void Write(IniFile ini, byte[] data)
        {
            string text = ini.Text();
            IniFile reread = IniFile.Parse(text);
            Check.That(reread.Text() == text, "a written file reads back otherwise");
            if (data.Length == 0) return;
            SettingKey key = SettingsSchema.Keys[data[0] % SettingsSchema.Keys.Length];
            string all = new UTF8Encoding(false, false).GetString(data);
            int cut = all.LastIndexOfAny(new[] { '\r', '\n' });
            string value = all.Substring(cut + 1).Trim();
            if (value.IndexOf('\0') >= 0 || value.Length > 200) return;
            var before = new List<IniFile.Entry>(reread.Entries);
            reread.Set(key.Section, key.Name, value);
            IniFile saved = IniFile.Parse(reread.Text());
            Check.That(saved.Get(key.Section, key.Name) == value,
                       key.FullName + " does not read back as set: " + Check.Show(value));
            foreach (IniFile.Entry e in before)
            {
                if (string.Equals(e.Section, key.Section, StringComparison.OrdinalIgnoreCase) &&
                    string.Equals(e.Key, key.Name, StringComparison.OrdinalIgnoreCase))
                    continue;
                Check.That(saved.Get(e.Section, e.Key) == reread.Get(e.Section, e.Key),
                           "setting " + key.FullName + " changed [" + Check.Show(e.Section) + "] " +
                               Check.Show(e.Key));
            }
        }
    }

    // The request file as a writer grows it: the input is cut into pieces at
    // each 0xFF byte (never part of UTF-8), each piece appended and the file
    // read again; then two more reads let a last unfinished line stand still.
    // What was taken must be what one reader of the whole file takes.
    internal static class RequestFileTarget
    {
        // The writer's handle stays open between inputs (the reader opens the
        // file anew for every look, as it does for real).
        private static FileStream writer_;

        public static void Run(byte[] data, string folder)
        {
            string path = Path.Combine(folder, "requests.txt");
            if (writer_ == null)
                writer_ = new FileStream(path, FileMode.Create, FileAccess.Write,
                                         FileShare.ReadWrite | FileShare.Delete);
            writer_.SetLength(0);
            writer_.Position = 0;
            var followed = new List<string>();
            var follower = new RequestFile(path, (v, s) => followed.Add(v + "\n" + s),
                                           line =>
                                           {},
                                           line =>
                                           {});
            int start = 0;
            for (int i = 0; i <= data.Length; i++)
            {
                if (i < data.Length && data[i] != 0xFF) continue;
                if (i > start)
                {
                    writer_.Write(data, start, i - start);
                    writer_.Flush();
                    follower.Poll(false);
                }
                start = i + 1;
            }
            follower.Poll(false);
            follower.Poll(false);

            var whole = new List<string>();
            new RequestFile(path, (v, s) => whole.Add(v + "\n" + s),
                            line =>
                            {},
                            line =>
                            {})
                .Poll(true);
            Check.That(followed.Count == whole.Count,
                       "following the file takes another number of requests than reading it whole");
            for (int i = 0; i < whole.Count; i++)
            {
                Check.That(followed[i] == whole[i], "following the file takes request " + i +
                                                        " otherwise: " + Check.Show(followed[i]) +
                                                        " / " + Check.Show(whole[i]));
                string[] parts = whole[i].Split('\n');
                Check.That(parts.Length == 2 && parts[0].Length > 0 && parts[1].Length > 0,
                           "a request without a viewer or a song");
                Check.That(parts[0] == parts[0].Trim() && parts[1] == parts[1].Trim(),
                           "blanks around a viewer or a song");
            }
        }
    }

    // The saved list's text: what reads as a list is written back the same,
    // and reads back the same again.
    internal static class SavedListTarget
    {
        public static void Run(byte[] data)
        {
            string text;
            try
            {
                text = new UTF8Encoding(false, true).GetString(data);
            }
            catch (ArgumentException)
            {
                return;  // the store refuses what is not UTF-8 before reading it
            }
            string problem;
            SavedQueue q = SavedQueue.Decode(text, out problem);
            if (q == null)
            {
                Check.That(!string.IsNullOrEmpty(problem) &&
                               problem.IndexOfAny(new[] { '\r', '\n' }) < 0,
                           "a refusal without a reason, or one that breaks its line");
                return;
            }
            string written = q.Encode();
            SavedQueue again = SavedQueue.Decode(written, out problem);
            Check.That(again != null, "a written list does not read back: " + problem);
            Check.That(again.Encode() == written, "a written list reads back otherwise");
            Check.That(again.Requests.Count == q.Requests.Count && again.TakenDay == q.TakenDay &&
                           again.TakenCount == q.TakenCount && again.FilePath == q.FilePath,
                       "a written list reads back otherwise");
            for (int i = 0; i < q.Requests.Count; i++)
                Check.That(again.Requests[i].Song == q.Requests[i].Song &&
                               again.Requests[i].Viewer == q.Requests[i].Viewer &&
                               again.Requests[i].Time == q.Requests[i].Time,
                           "request " + i + " reads back otherwise");
        }
    }
}
