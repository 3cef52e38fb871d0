// The managed side of the companion's fuzz target (fuzz/companion_record.cpp
// through fuzz/engine/EngineTarget.cpp): the shared record's text, as the
// companion reads it, through its real parser (Tolvane.RecordText.Parse in a
// copy of Tolvane.exe instrumented for coverage). The input comes as text of
// one unit per byte, U+0100 + the byte; pairs of bytes make the record's
// UTF-16 units, so any text the record can hold is reached. 0 when every
// promise of the parser held; otherwise what broke goes to standard error
// and the result is 1.
using System;
using System.Collections.Generic;
using System.Reflection;

namespace Tolvane.Fuzz
{
    public static class Targets
    {
        private static MethodInfo parse_;
        private static FieldInfo hasSettings_, font_, fontSize_, hotkey_, songs_;

        // "counters address\nprivate folder", as the engine's targets get it.
        public static int Setup(string text)
        {
            return Run(() =>
                       {
                           string[] parts = text.Split('\n');
                           Assembly companion = Assembly.Load("Tolvane");
                           Type coverage = companion.GetType("Cantorel.FuzzCoverage");
                           if (coverage != null)
                               coverage.GetField("Counters")
                                   .SetValue(null, new IntPtr(long.Parse(parts[0])));
                           Type record = companion.GetType("Tolvane.RecordText", true);
                           parse_ =
                               record.GetMethod("Parse", BindingFlags.Public | BindingFlags.Static);
                           hasSettings_ = record.GetField("HasSettings");
                           font_ = record.GetField("Font");
                           fontSize_ = record.GetField("FontSize");
                           hotkey_ = record.GetField("Hotkey");
                           songs_ = record.GetField("Songs");
                       });
        }

        public static int Record(string input)
        {
            return Run(
                () =>
                {
                    // The record holds at most 1024 units and ends at a NUL.
                    var units = new char[Math.Min(input.Length / 2, 1024)];
                    for (int i = 0; i < units.Length; i++)
                        units[i] =
                            (char)((input[2 * i] - 0x100) | ((input[2 * i + 1] - 0x100) << 8));
                    int nul = Array.IndexOf(units, '\0');
                    string text = new string(units, 0, nul < 0 ? units.Length : nul);

                    object view = parse_.Invoke(null, new object[] { text });
                    var songs = (List<string>)songs_.GetValue(view);
                    bool settings = (bool)hasSettings_.GetValue(view);
                    string font = (string)font_.GetValue(view);
                    // A list of at most 63 songs, each a whole line of the text.
                    That(songs.Count <= 63, "more than 63 songs");
                    foreach (string song in songs)
                    {
                        That(song.Length > 0 && song.IndexOf('\r') < 0 && song.IndexOf('\n') < 0,
                             "a song that is no line: " + Show(song));
                        That(text.Contains(song) || Collapsed(text).Contains(song),
                             "a song not in the text: " + Show(song));
                    }
                    // A style only from a settings record, its face a field of it.
                    That(!settings || text.StartsWith("Set|", StringComparison.Ordinal),
                         "a style without \"Set|\"");
                    That(settings || (font.Length == 0 && (int)fontSize_.GetValue(view) == 0 &&
                                      (int)hotkey_.GetValue(view) == 0),
                         "a style from a text that has none");
                    That(!settings || (font.Length > 0 && font.IndexOf('|') < 0 &&
                                       text.Contains("|" + font + "|")),
                         "a face that is no field: " + Show(font));
                });
        }

        // The text with each run of bars made one, as a list in the fields of
        // a settings record is joined again.
        private static string Collapsed(string text)
        {
            var b = new System.Text.StringBuilder();
            for (int i = 0; i < text.Length; i++)
                if (text[i] != '|' || i == 0 || text[i - 1] != '|') b.Append(text[i]);
            return b.ToString();
        }

        private static void That(bool ok, string what)
        {
            if (!ok) throw new Broken(what);
        }

        private static string Show(string s)
        {
            var b = new System.Text.StringBuilder();
            foreach (char c in s)
                b.Append(c < 32 || c > 126 ? string.Format("\\u{0:X4}", (int)c) : c.ToString());
            return b.ToString();
        }

        private static int Run(Action body)
        {
            try
            {
                body();
                return 0;
            }
            catch (TargetInvocationException e)
            {
                Console.Error.WriteLine("companion fuzz target: " + e.InnerException);
                return 1;
            }
            catch (Exception e)
            {
                Console.Error.WriteLine("companion fuzz target: " +
                                        (e is Broken ? e.Message : e.ToString()));
                return 1;
            }
        }
    }

    internal sealed class Broken : Exception
    {
        public Broken(string what) : base(what) {}
    }
}
