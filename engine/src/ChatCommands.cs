// What a chat line (or a line of the request file) asks for.
using System;
using System.Globalization;

namespace Cantorel
{
    internal enum ChatAction { None, Request, Skip, Remove, Clear }

    internal struct ChatCommand
    {
        public ChatAction Action;
        public string Song;    // Request
        public int Position;   // Remove; 0 when the number is missing or bad

        public static ChatCommand Parse(string text, EngineSettings s)
        {
            var none = new ChatCommand { Action = ChatAction.None };
            if (text == null) return none;
            text = text.Trim();
            string rest;
            foreach (string command in s.RequestCommands)
            {
                if (Match(text, command, out rest))
                {
                    if (rest.Length == 0) return none;
                    return new ChatCommand { Action = ChatAction.Request, Song = rest };
                }
            }
            if (Match(text, s.SkipCommand, out rest) && rest.Length == 0)
                return new ChatCommand { Action = ChatAction.Skip };
            if (Match(text, s.ClearCommand, out rest) && rest.Length == 0)
                return new ChatCommand { Action = ChatAction.Clear };
            if (Match(text, s.RemoveCommand, out rest))
            {
                int n;
                if (!int.TryParse(rest, NumberStyles.None, CultureInfo.InvariantCulture, out n)) n = 0;
                return new ChatCommand { Action = ChatAction.Remove, Position = n };
            }
            return none;
        }

        // The text starts with the command, without regard to case. After a
        // command that ends in a Latin letter or digit a blank must follow
        // ("!sr song", not "!srsong"); after other commands ("点歌晴天") none is needed.
        private static bool Match(string text, string command, out string rest)
        {
            rest = null;
            if (string.IsNullOrEmpty(command) || !text.StartsWith(command, StringComparison.OrdinalIgnoreCase)) return false;
            if (text.Length > command.Length && IsLatinWord(command[command.Length - 1]) &&
                IsLatinWord(text[command.Length]))
                return false;
            rest = text.Substring(command.Length).Trim();
            return true;
        }

        private static bool IsLatinWord(char c) { return c < 128 && char.IsLetterOrDigit(c); }
    }
}
