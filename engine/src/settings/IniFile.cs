// A small INI document: "[section]" lines, "key = value" lines, ";" or "#"
// comment lines. Keys and sections compare without regard to case. Problems
// are collected with their line numbers instead of thrown. Every line is
// kept as it was read, so that a changed value rewrites only its own line and
// the file keeps its comments, order, line breaks and byte-order mark.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;

namespace Cantorel
{
    internal sealed class IniFile
    {
        // A longer line is skipped with a problem, unread: no value of any key
        // comes near it (SettingsSchema's longest is 8192), and a 10 MB line
        // once made a 10 MB log line and held the host's thread for seconds.
        public const int LongestLine = 16384;

        internal struct Entry
        {
            public string Section, Key, Value;
            public int Line;  // 1-based
        }

        internal struct Problem
        {
            public int Line;
            public string Reason;
        }

        private enum Kind
        {
            Other,
            Section,
            Key
        }

        private sealed class Row
        {
            public Kind Kind;
            public string Text;     // the line as read (without its line break)
            public string Section;  // the section the row belongs to ("" before the first header)
            public string Key, Value;
        }

        private readonly List<Row> rows_ = new List<Row>();
        private readonly List<Problem> problems_ = new List<Problem>();
        private string newline_ = "\n";
        private bool bom_;
        private bool finalBreak_ = true;

        public static IniFile Parse(string text)
        {
            var ini = new IniFile();
            if (text.Length > 0 && text[0] == '\uFEFF')
            {
                ini.bom_ = true;
                text = text.Substring(1);
            }
            if (text.Contains("\r\n")) ini.newline_ = "\r\n";
            string[] lines = text.Replace("\r\n", "\n").Replace('\r', '\n').Split('\n');
            int count = lines.Length;
            if (lines[count - 1].Length == 0)
                count--;  // the text ended with a line break (or is empty)
            else
                ini.finalBreak_ = text.Length == 0;
            string section = "";
            for (int i = 0; i < count; i++)
            {
                var row = new Row { Kind = Kind.Other, Text = lines[i], Section = section };
                ini.rows_.Add(row);
                if (lines[i].Length > LongestLine)
                {
                    ini.problems_.Add(new Problem {
                        Line = i + 1,
                        Reason = string.Format(
                            CultureInfo.InvariantCulture,
                            "a line of {0} characters, longer than the {1} a line may have; skipped",
                            lines[i].Length, LongestLine)
                    });
                    continue;
                }
                string line = lines[i].Trim();
                if (line.Length == 0 || line[0] == ';' || line[0] == '#') continue;
                if (line[0] == '[')
                {
                    if (line[line.Length - 1] != ']')
                    {
                        ini.problems_.Add(
                            new Problem { Line = i + 1,
                                          Reason = "a section header must end with \"]\"" });
                        continue;
                    }
                    section = line.Substring(1, line.Length - 2).Trim();
                    row.Kind = Kind.Section;
                    row.Section = section;
                    continue;
                }
                int eq = line.IndexOf('=');
                if (eq <= 0)
                {
                    ini.problems_.Add(
                        new Problem { Line = i + 1, Reason = "expected \"key = value\"" });
                    continue;
                }
                row.Kind = Kind.Key;
                row.Key = line.Substring(0, eq).Trim();
                row.Value = line.Substring(eq + 1).Trim();
            }
            return ini;
        }

        public static IniFile Load(string path)
        {
            return Parse(File.ReadAllText(path, new UTF8Encoding(false)));
        }

        public List<Problem> Problems
        {
            get {
                return problems_;
            }
        }

        // Every "key = value" line in the file's order; a key given twice
        // appears twice, and the later one counts.
        public IEnumerable<Entry> Entries
        {
            get {
                for (int i = 0; i < rows_.Count; i++)
                    if (rows_[i].Kind == Kind.Key)
                        yield return new Entry { Section = rows_[i].Section, Key = rows_[i].Key,
                                                 Value = rows_[i].Value, Line = i + 1 };
            }
        }

        // Every section header: its name and line.
        public IEnumerable<Entry> Headers
        {
            get {
                for (int i = 0; i < rows_.Count; i++)
                    if (rows_[i].Kind == Kind.Section)
                        yield return new Entry { Section = rows_[i].Section, Line = i + 1 };
            }
        }

        public string Get(string section, string key)
        {
            int row = Find(section, key);
            return row < 0 ? null : rows_[row].Value;
        }

        public int LineOf(string section, string key) { return Find(section, key) + 1; }

        // Gives the key a value. The line in effect is rewritten with the
        // key's spelling and its indentation kept; a key the file lacks is
        // added at the end of its section, right after a commented-out line of
        // the same key when there is one, and a missing section is added at
        // the end of the file.
        public void Set(string section, string key, string value)
        {
            int existing = Find(section, key);
            if (existing >= 0)
            {
                Row row = rows_[existing];
                if (row.Value == value) return;
                int eq = row.Text.IndexOf('=');
                string left = row.Text.Substring(0, eq).TrimEnd();
                row.Text = value.Length == 0 ? left + " =" : left + " = " + value;
                row.Value = value;
                return;
            }
            var added = new Row { Kind = Kind.Key,
                                  Text = value.Length == 0 ? key + " =" : key + " = " + value,
                                  Section = null, Key = key, Value = value };
            int header = -1, end = -1, commented = -1;
            for (int i = 0; i < rows_.Count; i++)
            {
                Row r = rows_[i];
                if (r.Kind == Kind.Section)
                {
                    if (header >= 0 && end < 0) end = i;
                    if (header < 0 && Same(r.Section, section)) header = i;
                    continue;
                }
                if (header >= 0 && end < 0 && IsCommentedOut(r.Text, key)) commented = i;
            }
            if (header < 0)
            {
                if (rows_.Count > 0 && rows_[rows_.Count - 1].Text.Trim().Length > 0)
                    rows_.Add(new Row { Kind = Kind.Other, Text = "", Section = "" });
                rows_.Add(
                    new Row { Kind = Kind.Section, Text = "[" + section + "]", Section = section });
                added.Section = section;
                rows_.Add(added);
                return;
            }
            added.Section = rows_[header].Section;
            int at;
            if (commented >= 0) { at = commented + 1; }
            else
            {
                // After the section's last non-blank line, so that the blank
                // line before the next header stays where it is.
                at = end < 0 ? rows_.Count : end;
                while (at - 1 > header && rows_[at - 1].Text.Trim().Length == 0) at--;
            }
            rows_.Insert(at, added);
        }

        // Turns a line into a comment, so that its words stay in the file
        // while the reader passes over it.
        public void CommentOut(int line)
        {
            Row row = rows_[line - 1];
            if (row.Kind == Kind.Other && IsComment(row.Text)) return;
            row.Text = "; " + row.Text.TrimStart();
            row.Kind = Kind.Other;
        }

        public string Text()
        {
            var b = new StringBuilder();
            if (bom_) b.Append('\uFEFF');
            for (int i = 0; i < rows_.Count; i++)
            {
                b.Append(rows_[i].Text);
                if (i + 1 < rows_.Count || finalBreak_) b.Append(newline_);
            }
            return b.ToString();
        }

        // The row in effect for the key: the last one, as the reader takes it.
        private int Find(string section, string key)
        {
            for (int i = rows_.Count - 1; i >= 0; i--)
            {
                Row r = rows_[i];
                if (r.Kind == Kind.Key && Same(r.Section, section) && Same(r.Key, key)) return i;
            }
            return -1;
        }

        private static bool IsComment(string text)
        {
            string t = text.Trim();
            return t.Length == 0 || t[0] == ';' || t[0] == '#';
        }

        // "; key = ..." or "# key" (the staged file lists every key this way).
        private static bool IsCommentedOut(string text, string key)
        {
            string t = text.Trim();
            if (t.Length == 0 || (t[0] != ';' && t[0] != '#')) return false;
            t = t.Substring(1).Trim();
            int eq = t.IndexOf('=');
            string name = (eq < 0 ? t : t.Substring(0, eq)).Trim();
            return Same(name, key);
        }

        private static bool Same(string a, string b)
        {
            return string.Equals(a, b, StringComparison.OrdinalIgnoreCase);
        }
    }
}
