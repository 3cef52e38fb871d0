// A song's text as the engine keeps it, whoever sent it: what a viewer
// cannot see must not be there (a song that looks empty, a twin of a song in
// the list), and what the text holds must not reorder the line it is shown
// in (an override that turns the requester's name round).
using System;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    internal static class SongText
    {
        // Marks kept on one character. Written languages stack at most three
        // or four (Thai, Vietnamese, Hebrew points, Tibetan); more is a smear
        // over the lines above and below.
        public const int MaxMarks = 4;

        // NFC, without halves of surrogate pairs, format characters (zero-width, bidi embeddings,
        // overrides and isolates, the byte order mark, tags) or the invisible
        // fillers, and with at most MaxMarks combining marks on a character.
        // Blanks and control characters are left to the caller's collapsing.
        public static string Normalise(string text)
        {
            if (string.IsNullOrEmpty(text)) return "";
            // Half a surrogate pair is no character (and Normalize may refuse it).
            string nfc = WithoutLoneSurrogates(text).Normalize(NormalizationForm.FormC);
            var b = new StringBuilder(nfc.Length);
            int marks = 0;
            for (int i = 0; i < nfc.Length; i++)
            {
                int units = char.IsSurrogatePair(nfc, i) ? 2 : 1;
                UnicodeCategory c = CharUnicodeInfo.GetUnicodeCategory(nfc, i);
                if (Hidden(nfc[i], c))
                {
                    i += units - 1;
                    continue;
                }
                bool mark = c == UnicodeCategory.NonSpacingMark ||
                            c == UnicodeCategory.SpacingCombiningMark ||
                            c == UnicodeCategory.EnclosingMark;
                marks = mark ? marks + 1 : 0;
                if (!mark || marks <= MaxMarks) b.Append(nfc, i, units);
                i += units - 1;
            }
            return b.ToString();
        }

        // The form two songs are compared in: compatibility forms folded
        // (full-width letters, ligatures), without regard to case or blanks.
        public static string Key(string song)
        {
            string folded = Normalise(song).Normalize(NormalizationForm.FormKC).ToLowerInvariant();
            return Text.CleanLine(folded, folded.Length);
        }

        private static bool Hidden(char first, UnicodeCategory c)
        {
            if (c == UnicodeCategory.Format) return true;
            switch (first)
            {
            case '\u034F':  // combining grapheme joiner
            case '\u115F':  // Hangul fillers: letters that draw nothing
            case '\u1160':
            case '\u3164':
            case '\uFFA0':
            case '\u17B4':  // Khmer inherent vowels, invisible
            case '\u17B5':
                return true;
            }
            // Mono's tables may be older than the format characters named here.
            return (first >= '\u200B' && first <= '\u200F') ||
                   (first >= '\u202A' && first <= '\u202E') ||
                   (first >= '\u2060' && first <= '\u206F') || first == '\uFEFF' ||
                   first == '\u061C' || first == '\u180E';
        }

        private static string WithoutLoneSurrogates(string text)
        {
            var b = new StringBuilder(text.Length);
            for (int i = 0; i < text.Length; i++)
            {
                if (char.IsSurrogatePair(text, i))
                {
                    b.Append(text, i, 2);
                    i++;
                }
                else if (!char.IsSurrogate(text[i])) { b.Append(text[i]); }
            }
            return b.ToString();
        }

        // ---- lines of the overlay ---------------------------------------------

        public const char FirstStrongIsolate = '\u2068', PopIsolate = '\u2069';
        private const char LeftToRightMark = '\u200E', RightToLeftMark = '\u200F';

        // A field of a line (a song, a name) that holds right-to-left letters,
        // between first-strong isolates: its own direction, and no say over
        // the order of the number and the other fields around it. Text
        // without them cannot reorder a left-to-right line and stays as it is.
        public static string Isolated(string field)
        {
            return HasRightToLeft(field) ? FirstStrongIsolate + field + PopIsolate : field;
        }

        // The line's direction follows the streamer's own format, never a
        // field: a renderer that takes a paragraph's direction from its first
        // strong letter (Pango does, without skipping isolates) gets a mark
        // in front that says it. Only lines with an isolated field get one.
        public static string Line(string format, string filled, bool isolated)
        {
            if (!isolated) return filled;
            return (FormatIsRightToLeft(format) ? RightToLeftMark : LeftToRightMark) + filled;
        }

        public static bool HasRightToLeft(string text)
        {
            if (text == null) return false;
            foreach (char c in text)
                if (IsRightToLeft(c)) return true;
            return false;
        }

        // Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation forms;
        // for the scripts beyond the first plane, the high surrogates of their
        // blocks (U+10800 to U+10FFF, U+1E800 to U+1EFFF).
        private static bool IsRightToLeft(char c)
        {
            return (c >= '\u0590' && c <= '\u08FF') || (c >= '\uFB1D' && c <= '\uFDFF') ||
                   (c >= '\uFE70' && c <= '\uFEFE') || c == '\uD802' || c == '\uD803' ||
                   c == '\uD83A' || c == '\uD83B';
        }

        // The first letter of the format outside its {fields}.
        private static bool FormatIsRightToLeft(string format)
        {
            bool inField = false;
            foreach (char c in format)
            {
                if (c == '{')
                    inField = true;
                else if (c == '}')
                    inField = false;
                else if (!inField && char.IsLetter(c))
                    return IsRightToLeft(c);
            }
            return false;
        }
    }
}
