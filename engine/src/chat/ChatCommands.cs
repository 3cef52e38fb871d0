// What a chat line asks for.
using System;
using System.Globalization;

namespace Cantorel
{
    internal enum ChatAction
    {
        None,
        Request,       // a request command with a song
        RequestUsage,  // a request command without one
        WrongSong,     // the viewer takes back their last request
        Queue,         // the viewer asks for the songs waiting
        Song,          // the viewer asks for the current song
        Skip,          // moderators
        Remove,        // moderators; Position 0 when the entry is missing or no number
        Clear,         // moderators
    }

    internal struct ChatCommand
    {
        public ChatAction Action;
        public string Command;  // the command as the settings spell it (for usage answers)
        public string Song;     // Request
        public int Position;    // Remove: 1-based; 0 when the number is missing or bad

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
                    // Nothing visible left (two zero-width spaces): how to ask.
                    if (Text.CleanSong(rest, rest.Length).Length == 0)
                        return new ChatCommand { Action = ChatAction.RequestUsage,
                                                 Command = command };
                    return new ChatCommand { Action = ChatAction.Request, Command = command,
                                             Song = rest };
                }
            }
            // Commands that take nothing after them.
            var bare = new[] {
                new { Command = s.WrongSongCommand, Action = ChatAction.WrongSong },
                new { Command = s.QueueCommand, Action = ChatAction.Queue },
                new { Command = s.SongCommand, Action = ChatAction.Song },
                new { Command = s.SkipCommand, Action = ChatAction.Skip },
                new { Command = s.ClearCommand, Action = ChatAction.Clear },
            };
            foreach (var b in bare)
                if (Match(text, b.Command, out rest) && rest.Length == 0)
                    return new ChatCommand { Action = b.Action, Command = b.Command };
            if (Match(text, s.RemoveCommand, out rest))
            {
                int n;
                if (!int.TryParse(rest, NumberStyles.None, CultureInfo.InvariantCulture, out n))
                    n = 0;
                return new ChatCommand { Action = ChatAction.Remove, Command = s.RemoveCommand,
                                         Position = n };
            }
            return none;
        }

        // The text starts with the command, without regard to case. After a
        // command that ends in a Latin letter or digit a blank must follow
        // ("!sr song", not "!srsong"); after other commands ("点歌晴天") none is needed.
        private static bool Match(string text, string command, out string rest)
        {
            rest = null;
            if (string.IsNullOrEmpty(command) ||
                !text.StartsWith(command, StringComparison.OrdinalIgnoreCase))
                return false;
            if (text.Length > command.Length && IsLatinWord(command[command.Length - 1]) &&
                IsLatinWord(text[command.Length]))
                return false;
            rest = text.Substring(command.Length).Trim();
            return true;
        }

        private static bool IsLatinWord(char c) { return c < 128 && char.IsLetterOrDigit(c); }
    }
}
