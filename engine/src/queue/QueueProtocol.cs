// What the engine and the companion say to each other about the request
// queue, through windows of the user's own (the window layer checks that a
// peer is the same user). The companion sends an action as WM_COPYDATA to the
// engine's window titled "CantorelQueue": the code says which action, the
// UTF-16 payload holds its fields, and the result says how it went. The
// engine sends the whole queue (a snapshot) to every companion window that
// subscribed, after every change. Both ends compile this one file, and each
// checks everything it receives against it: a message that does not parse is
// refused whole.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Velnor.Queue
{
    internal static class QueueProtocol
    {
        public const string EngineWindowTitle = "CantorelQueue";

        // Codes (dwData) of the companion's actions; the payload's fields.
        public const int Subscribe = 1;  // none; wParam: the window to send snapshots to
        public const int Next = 2;       // none, or the id of the current song (the action then
                                         // applies only while it is still the current one)
        public const int Remove = 3;     // id
        public const int Move = 4;       // id, new position (1-based)
        public const int Clear = 5;      // none
        public const int Undo = 6;       // none
        public const int Add = 7;        // requester (may be empty), song
        public const int Renew = 8;      // none; wParam as Subscribe: subscribes the window again
                                         // when it is not (any more), with a snapshot only then
        public const int Block = 9;      // "song" or "word", its text
        public const int Unblock = 10;   // as Block
        // Code of a snapshot, engine to companion.
        public const int Snapshot = 100;

        // Results of an action (0: not delivered, see the last error).
        public const int Done = 1;
        public const int Malformed = -1;
        public const int Gone = -2;  // no such request (any more)
        public const int NothingToUndo = -3;
        public const int Duplicate = -4;
        public const int Full = -5;
        public const int Empty = -6;  // an empty song, or nothing in the list
        public const int ViewerLimit = -7;
        public const int NotBlocked = -8;  // an unblock of what the list does not block
        public const int InSettings = -9;  // blocked in cantorel.ini: lifted only there

        public const int MaxActionBytes = 4096;
        public const int MaxSnapshotBytes = 1024 * 1024;
        public const int MaxEntries = 5000;
        public const int MaxFieldLength = 400;
        // The blocks a snapshot carries: at most so many lines, and so many
        // characters of their texts, so that a long blocklist cannot crowd
        // the requests out of a snapshot; the total says how many there are.
        public const int MaxBlocks = 1000;
        public const int MaxBlockChars = 64 * 1024;
        public const string BlockSong = "song";
        public const string BlockWord = "word";
        public const char FieldSeparator = '\t';
        public const char LineSeparator = '\n';

        // A payload's text: UTF-16 of whole characters, with one NUL at its
        // end or none, and no NUL inside. Null when it is not such a text.
        public static string DecodeText(byte[] payload)
        {
            if (payload == null || payload.Length % 2 != 0) return null;
            string text;
            try
            {
                text = new UnicodeEncoding(false, false, true).GetString(payload);
            }
            catch (ArgumentException)
            {
                return null;  // half a surrogate pair
            }
            if (text.Length > 0 && text[text.Length - 1] == '\0')
                text = text.Substring(0, text.Length - 1);
            return text.IndexOf('\0') >= 0 ? null : text;
        }

        public static byte[] EncodeText(string text)
        {
            return Encoding.Unicode.GetBytes(text + "\0");
        }

        // A field as it may travel: separators and other control characters
        // become blanks, and it is cut to the field length.
        public static string CleanField(string text)
        {
            if (string.IsNullOrEmpty(text)) return "";
            var b = new StringBuilder(Math.Min(text.Length, MaxFieldLength));
            foreach (char c in text)
            {
                if (b.Length == MaxFieldLength) break;
                b.Append(char.IsControl(c) ? ' ' : c);
            }
            if (b.Length > 0 && char.IsHighSurrogate(b[b.Length - 1])) b.Length--;
            return b.ToString();
        }

        // A number of plain decimal digits within [min, max].
        public static bool TryNumber(string text, long min, long max, out long value)
        {
            value = 0;
            if (string.IsNullOrEmpty(text) || text.Length > 18) return false;
            foreach (char c in text)
                if (c < '0' || c > '9') return false;
            value = long.Parse(text, NumberStyles.None, CultureInfo.InvariantCulture);
            return value >= min && value <= max;
        }

        public static string Number(long value)
        {
            return value.ToString(CultureInfo.InvariantCulture);
        }
    }

    // One action of the companion, as it travels and as the engine reads it.
    internal sealed class QueueAction
    {
        public const long MaxId = 1L << 53;
        public const int MaxPosition = 100000;

        public int Code;
        public long Id;             // Next (0: whatever is current), Remove, Move
        public int Position;        // Move
        public string Viewer = "";  // Add
        public string Song = "";    // Add; Block and Unblock: the song's or the word's text
        public bool Word;           // Block and Unblock: a word, not a song

        public string Payload()
        {
            switch (Code)
            {
            case QueueProtocol.Next:
                return Id == 0 ? "" : QueueProtocol.Number(Id);
            case QueueProtocol.Remove:
                return QueueProtocol.Number(Id);
            case QueueProtocol.Move:
                return QueueProtocol.Number(Id) + QueueProtocol.FieldSeparator +
                       QueueProtocol.Number(Position);
            case QueueProtocol.Add:
                return QueueProtocol.CleanField(Viewer) + QueueProtocol.FieldSeparator +
                       QueueProtocol.CleanField(Song);
            case QueueProtocol.Block:
            case QueueProtocol.Unblock:
                return (Word ? QueueProtocol.BlockWord : QueueProtocol.BlockSong) +
                       QueueProtocol.FieldSeparator + QueueProtocol.CleanField(Song);
            default:
                return "";
            }
        }

        // The action of a code and a payload's text; null when they do not
        // make one.
        public static QueueAction Parse(long code, string text)
        {
            if (text == null || code < QueueProtocol.Subscribe || code > QueueProtocol.Unblock)
                return null;
            var a = new QueueAction { Code = (int)code };
            string[] f =
                text.Length == 0 ? new string[0] : text.Split(QueueProtocol.FieldSeparator);
            long n;
            switch (a.Code)
            {
            case QueueProtocol.Subscribe:
            case QueueProtocol.Renew:
            case QueueProtocol.Clear:
            case QueueProtocol.Undo:
                return f.Length == 0 ? a : null;
            case QueueProtocol.Next:
                if (f.Length == 0) return a;
                if (f.Length != 1 || !QueueProtocol.TryNumber(f[0], 1, MaxId, out n)) return null;
                a.Id = n;
                return a;
            case QueueProtocol.Remove:
                if (f.Length != 1 || !QueueProtocol.TryNumber(f[0], 1, MaxId, out n)) return null;
                a.Id = n;
                return a;
            case QueueProtocol.Move:
                if (f.Length != 2 || !QueueProtocol.TryNumber(f[0], 1, MaxId, out n)) return null;
                a.Id = n;
                if (!QueueProtocol.TryNumber(f[1], 1, MaxPosition, out n)) return null;
                a.Position = (int)n;
                return a;
            case QueueProtocol.Add:
                if (f.Length != 2 || f[0].Length > QueueProtocol.MaxFieldLength ||
                    f[1].Length > QueueProtocol.MaxFieldLength)
                    return null;
                a.Viewer = f[0];
                a.Song = f[1];
                return a;
            case QueueProtocol.Block:
            case QueueProtocol.Unblock:
                // Whether the text folds to nothing is the engine's to say
                // (QueueEditor): it folds as the chat's blocks do.
                if (f.Length != 2 ||
                    (f[0] != QueueProtocol.BlockSong && f[0] != QueueProtocol.BlockWord) ||
                    f[1].Length == 0 || f[1].Length > QueueProtocol.MaxFieldLength)
                    return null;
                a.Word = f[0] == QueueProtocol.BlockWord;
                a.Song = f[1];
                return a;
            }
            return null;
        }
    }

    internal sealed class QueueEntry
    {
        public long Id;
        public long TimeMs;  // when it was requested, milliseconds since 1970 (UTC)
        public string Viewer = "";
        public string Song = "";
    }

    // A song or a word the engine does not take, and where it is kept: in
    // cantorel.ini (lifted only there) or with the list (the chat's !block,
    // the companion's Block).
    internal sealed class QueueBlock
    {
        public const string FromSettings = "ini";
        public const string FromList = "list";

        public bool Word;
        public bool InSettings;
        public string Text = "";
    }

    // The whole queue as the companion shows it. The first entry is the
    // current song.
    internal sealed class QueueSnapshot
    {
        public const string Header = "VelnorQueue";
        public const int Version = 1;
        public const string ChatConnected = "connected";
        public const string ChatConnecting = "connecting";
        public const string ChatOff = "off";

        public long EnginePid;
        public int TakenToday;
        public string ChatState = ChatOff;
        public string ChatText = "";
        public bool RequestsOpen = true;  // the chat's requests are taken
        public int Hotkey;                // the hotkey's key code, 0: none
        public string UndoText = "";      // what undo would do; empty: nothing to undo
        // A Bilibili live room beside the chat: ChatConnected, ChatConnecting,
        // or "" when there is none (then no "room" line is sent).
        public string RoomState = "";
        public string RoomText = "";
        public readonly List<QueueEntry> Entries = new List<QueueEntry>();
        // The blocks, as many as a snapshot carries (QueueProtocol.MaxBlocks,
        // MaxBlockChars), and how many there are in all.
        public readonly List<QueueBlock> Blocks = new List<QueueBlock>();
        public int BlocksTotal;
        // Block lines the parse left out (malformed, or over the bound), and
        // why the first was; the snapshot is shown without them.
        public int DroppedBlocks;
        public string DroppedWhy;

        public string Encode()
        {
            const char t = QueueProtocol.FieldSeparator;
            var b = new StringBuilder();
            Line(b, Header + t + QueueProtocol.Number(Version));
            Line(b, "engine" + t + QueueProtocol.Number(EnginePid));
            Line(b, "counts" + t + QueueProtocol.Number(Entries.Count) + t +
                        QueueProtocol.Number(TakenToday) + t + (RequestsOpen ? "open" : "closed"));
            Line(b, "chat" + t + ChatState + t + QueueProtocol.CleanField(ChatText));
            Line(b, "hotkey" + t + QueueProtocol.Number(Hotkey));
            Line(b, "undo" + t + QueueProtocol.CleanField(UndoText));
            if (RoomState.Length > 0)
                Line(b, "room" + t + RoomState + t + QueueProtocol.CleanField(RoomText));
            Line(b, "blocks" + t + QueueProtocol.Number(Math.Max(BlocksTotal, Blocks.Count)));
            int lines = 0, chars = 0;
            foreach (QueueBlock k in Blocks)
            {
                string text = QueueProtocol.CleanField(k.Text);
                if (text.Length == 0) continue;
                if (lines == QueueProtocol.MaxBlocks ||
                    chars + text.Length > QueueProtocol.MaxBlockChars)
                    break;
                lines++;
                chars += text.Length;
                Line(b, "block" + t + (k.Word ? QueueProtocol.BlockWord : QueueProtocol.BlockSong) +
                            t + (k.InSettings ? QueueBlock.FromSettings : QueueBlock.FromList) + t +
                            text);
            }
            foreach (QueueEntry e in Entries)
                Line(b, "request" + t + QueueProtocol.Number(e.Id) + t +
                            QueueProtocol.Number(e.TimeMs) + t +
                            QueueProtocol.CleanField(e.Viewer) + t +
                            QueueProtocol.CleanField(e.Song));
            return b.ToString();
        }

        private static void Line(StringBuilder b, string line)
        {
            b.Append(line).Append(QueueProtocol.LineSeparator);
        }

        // The snapshot of a payload's text; null, with the reason, when it is
        // not one.
        public static QueueSnapshot Parse(string text, out string error)
        {
            error = null;
            if (text == null)
            {
                error = "not UTF-16 text";
                return null;
            }
            string[] lines = text.Split(QueueProtocol.LineSeparator);
            // Every line ends with the separator, so the last piece is empty.
            if (lines.Length < 7 || lines[lines.Length - 1].Length != 0)
            {
                error = "incomplete";
                return null;
            }
            var s = new QueueSnapshot();
            long n;
            string[] f = Fields(lines[0]);
            if (f.Length != 2 || f[0] != Header || f[1] != QueueProtocol.Number(Version))
            {
                error = "not a queue snapshot of version " + Version;
                return null;
            }
            f = Fields(lines[1]);
            if (f.Length != 2 || f[0] != "engine" ||
                !QueueProtocol.TryNumber(f[1], 0, int.MaxValue, out n))
                return Bad(out error, 2);
            s.EnginePid = n;
            f = Fields(lines[2]);
            long waiting;
            // An engine before the open state sends three fields: open.
            if ((f.Length != 3 && (f.Length != 4 || (f[3] != "open" && f[3] != "closed"))) ||
                f[0] != "counts" ||
                !QueueProtocol.TryNumber(f[1], 0, QueueProtocol.MaxEntries, out waiting) ||
                !QueueProtocol.TryNumber(f[2], 0, int.MaxValue, out n))
                return Bad(out error, 3);
            s.TakenToday = (int)n;
            s.RequestsOpen = f.Length == 3 || f[3] == "open";
            f = Fields(lines[3]);
            if (f.Length != 3 || f[0] != "chat" ||
                (f[1] != ChatConnected && f[1] != ChatConnecting && f[1] != ChatOff) ||
                f[2].Length > QueueProtocol.MaxFieldLength)
                return Bad(out error, 4);
            s.ChatState = f[1];
            s.ChatText = f[2];
            f = Fields(lines[4]);
            if (f.Length != 2 || f[0] != "hotkey" ||
                !QueueProtocol.TryNumber(f[1], 0, 65535, out n))
                return Bad(out error, 5);
            s.Hotkey = (int)n;
            f = Fields(lines[5]);
            if (f.Length != 2 || f[0] != "undo" || f[1].Length > QueueProtocol.MaxFieldLength)
                return Bad(out error, 6);
            s.UndoText = f[1];
            var ids = new HashSet<long>();
            int first = 6;
            f = Fields(lines[6]);
            if (f.Length > 0 && f[0] == "room")
            {
                if (f.Length != 3 || (f[1] != ChatConnected && f[1] != ChatConnecting) ||
                    f[2].Length > QueueProtocol.MaxFieldLength)
                    return Bad(out error, 7);
                s.RoomState = f[1];
                s.RoomText = f[2];
                first = 7;
            }
            int blockChars = 0;
            for (int i = first; i < lines.Length - 1; i++)
            {
                f = Fields(lines[i]);
                // The blocks are shown beside the queue, not needed for it: a
                // block line that does not read is left out, not the snapshot.
                if (f[0] == "blocks" || f[0] == "block")
                {
                    string why = f[0] == "blocks" ? s.ReadTotal(f) : s.ReadBlock(f, ref blockChars);
                    if (why != null && s.DroppedBlocks++ == 0)
                        s.DroppedWhy =
                            "line " + (i + 1).ToString(CultureInfo.InvariantCulture) + ": " + why;
                    continue;
                }
                var e = new QueueEntry();
                if (f.Length != 5 || f[0] != "request" ||
                    !QueueProtocol.TryNumber(f[1], 1, QueueAction.MaxId, out e.Id) ||
                    !ids.Add(e.Id) ||
                    !QueueProtocol.TryNumber(f[2], 0, 253402300799999, out e.TimeMs) ||
                    f[3].Length > QueueProtocol.MaxFieldLength || f[4].Length == 0 ||
                    f[4].Length > QueueProtocol.MaxFieldLength)
                    return Bad(out error, i + 1);
                e.Viewer = f[3];
                e.Song = f[4];
                s.Entries.Add(e);
            }
            if (s.Entries.Count != waiting)
            {
                error = "the count of requests does not match";
                return null;
            }
            return s;
        }

        // A "blocks" line: how many blocks there are in all. Null when it
        // reads, else what is wrong with it.
        private string ReadTotal(string[] f)
        {
            long n;
            if (f.Length != 2 || !QueueProtocol.TryNumber(f[1], 0, 1000000, out n))
                return "a count of blocks that does not read";
            BlocksTotal = Math.Max((int)n, Blocks.Count);
            return null;
        }

        // A "block" line: kind, where it is kept, text.
        private string ReadBlock(string[] f, ref int chars)
        {
            if (f.Length != 4 ||
                (f[1] != QueueProtocol.BlockSong && f[1] != QueueProtocol.BlockWord) ||
                (f[2] != QueueBlock.FromSettings && f[2] != QueueBlock.FromList) ||
                f[3].Length == 0 || f[3].Length > QueueProtocol.MaxFieldLength)
                return "a block that does not read";
            if (Blocks.Count == QueueProtocol.MaxBlocks ||
                chars + f[3].Length > QueueProtocol.MaxBlockChars)
                return "more blocks than a snapshot carries";
            chars += f[3].Length;
            Blocks.Add(new QueueBlock { Word = f[1] == QueueProtocol.BlockWord,
                                        InSettings = f[2] == QueueBlock.FromSettings,
                                        Text = f[3] });
            BlocksTotal = Math.Max(BlocksTotal, Blocks.Count);
            return null;
        }

        private static string[] Fields(string line)
        {
            return line.Split(QueueProtocol.FieldSeparator);
        }

        private static QueueSnapshot Bad(out string error, int line)
        {
            error = "line " + line.ToString(CultureInfo.InvariantCulture) + " is not well formed";
            return null;
        }
    }

    // Refused messages for a log: the first at once, then at most one line
    // every few seconds with a count of the rest, so that a flood cannot fill
    // the log.
    internal sealed class RefusalLog
    {
        private const int IntervalMs = 5000;
        private readonly object lock_ = new object();
        private readonly Action<string> log_;
        private readonly string prefix_;
        private int refusals_;
        private int last_;
        private bool logged_;

        public RefusalLog(string prefix, Action<string> log)
        {
            prefix_ = prefix;
            log_ = log;
        }

        public void Refuse(string what) { Tell("refused " + what); }

        // A line of the caller's own words (an action the engine refused),
        // rate-limited as the refusals are.
        public void Tell(string what)
        {
            string line = null;
            lock (lock_)
            {
                refusals_++;
                int now = Environment.TickCount;
                if (!logged_ || unchecked(now - last_) >= IntervalMs)
                {
                    line = prefix_ + (refusals_ == 1 ? what
                                                     : string.Format("{0} (and {1} more before it)",
                                                                     what, refusals_ - 1));
                    refusals_ = 0;
                    last_ = now;
                    logged_ = true;
                }
            }
            if (line != null) log_(line);
        }
    }
}
