// IRC lines on the wire: what arrives is cut into lines of UTF-8 text, what
// leaves is one line of at most 510 bytes before its CR LF.
using System;
using System.IO;
using System.Text;

namespace Cantorel
{
    internal static class IrcLine
    {
        public const int MaxBytes = 510;  // the protocol's 512 with CR LF

        // The line as it is sent: CR, LF and NUL become blanks, so that
        // nothing in it can start another command; the longest start that fits
        // MaxBytes is kept, without splitting a character or a surrogate pair;
        // then CR LF. One pass, whatever the length of the text.
        public static byte[] Compose(string line)
        {
            var kept = new StringBuilder(Math.Min(line.Length, MaxBytes));
            int bytes = 0;
            for (int i = 0; i < line.Length; i++)
            {
                char c = line[i];
                bool pair = char.IsHighSurrogate(c) && i + 1 < line.Length &&
                            char.IsLowSurrogate(line[i + 1]);
                // A lone surrogate is sent as U+FFFD, three bytes.
                int size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
                if (bytes + size > MaxBytes) break;
                bytes += size;
                if (c == '\r' || c == '\n' || c == '\0') c = ' ';
                kept.Append(c);
                if (pair) kept.Append(line[++i]);
            }
            byte[] text = Encoding.UTF8.GetBytes(kept.ToString());
            var all = new byte[text.Length + 2];
            Buffer.BlockCopy(text, 0, all, 0, text.Length);
            all[text.Length] = (byte)'\r';
            all[text.Length + 1] = (byte)'\n';
            return all;
        }
    }

    // Lines of UTF-8 text ending in LF (a CR before it is dropped); a line
    // longer than MaxLineBytes is dropped whole and read as an empty line.
    // Null at the end of the stream.
    internal sealed class IrcLineReader
    {
        public const int MaxLineBytes = 8192 + 512;  // tags plus the message

        private readonly Stream stream_;
        private readonly byte[] buffer_ = new byte[4096];
        private int start_, end_;
        private readonly MemoryStream line_ = new MemoryStream();
        private bool overlong_;
        private static readonly UTF8Encoding Utf8 = new UTF8Encoding(false, false);

        public IrcLineReader(Stream stream) { stream_ = stream; }

        public string ReadLine()
        {
            while (true)
            {
                for (int i = start_; i < end_; i++)
                {
                    if (buffer_[i] != (byte)'\n') continue;
                    Take(i);
                    start_ = i + 1;
                    bool drop = overlong_;
                    overlong_ = false;
                    byte[] bytes = line_.ToArray();
                    line_.SetLength(0);
                    if (drop) return "";
                    int len = bytes.Length;
                    if (len > 0 && bytes[len - 1] == (byte)'\r') len--;
                    return Utf8.GetString(bytes, 0, len);
                }
                Take(end_);
                start_ = end_ = 0;
                int n = stream_.Read(buffer_, 0, buffer_.Length);
                if (n <= 0) return null;
                end_ = n;
            }
        }

        private void Take(int upTo)
        {
            int count = upTo - start_;
            if (count <= 0) return;
            if (line_.Length + count > MaxLineBytes)
            {
                overlong_ = true;
                line_.SetLength(0);
                return;
            }
            if (!overlong_) line_.Write(buffer_, start_, count);
        }
    }
}
