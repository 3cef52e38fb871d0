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
        Open,          // moderators: requests from the chat are taken again
        Close,         // moderators: requests from the chat are refused
        Help,          // the commands the asker may use
        Position,      // where the asker's songs are
        Promote,       // moderators: entry Position becomes the next song
        Move,          // moderators: entry Position goes to To
        VoteSkip,      // a viewer's vote to skip the current song
        Block,         // moderators: Song is blocked
        Unblock,       // moderators: Song's block is lifted
    }

    internal struct ChatCommand
    {
        public ChatAction Action;
        public string Command;  // the command as the settings spell it (for usage answers)
        public string Song;     // Request
        public int Position;    // Remove, Promote, Move: 1-based; 0 when missing or bad
        public int To;          // Move: 1-based; 0 when missing or bad

        // Every name of a command: the setting holds them comma-separated
        // ("!queue, !songlist").
        public static string[] Names(string setting)
        {
            var names = new System.Collections.Generic.List<string>();
            foreach (string part in (setting ?? "").Split(','))
                if (part.Trim().Length > 0) names.Add(part.Trim());
            return names.ToArray();
        }

        // openClose: whether the open and close commands are looked for.
        public static ChatCommand Parse(string text, EngineSettings s, bool openClose = true)
        {
            var none = new ChatCommand { Action = ChatAction.None };
            if (text == null) return none;
            text = text.Trim();
            string rest;
            // Opening and closing come first: "!sr on" is also a request of "on".
            foreach (var b in new[] {
                         new { Names = openClose ? s.OpenCommand : "", Action = ChatAction.Open },
                         new { Names = openClose ? s.CloseCommand : "", Action = ChatAction.Close }
                     })
                foreach (string command in Names(b.Names))
                    if (Match(text, command, out rest) && rest.Length == 0)
                        return new ChatCommand { Action = b.Action, Command = command };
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
            // Commands with a song after them (empty: how to say it).
            foreach (var b in new[] { new { Names = s.BlockCommand, Action = ChatAction.Block },
                                      new { Names = s.UnblockCommand,
                                            Action = ChatAction.Unblock } })
                foreach (string command in Names(b.Names))
                    if (Match(text, command, out rest))
                        return new ChatCommand { Action = b.Action, Command = command,
                                                 Song = rest };
            // Commands that take nothing after them.
            var bare = new[] {
                new { Names = s.WrongSongCommand, Action = ChatAction.WrongSong },
                new { Names = s.QueueCommand, Action = ChatAction.Queue },
                new { Names = s.SongCommand, Action = ChatAction.Song },
                new { Names = s.SkipCommand, Action = ChatAction.Skip },
                new { Names = s.ClearCommand, Action = ChatAction.Clear },
                new { Names = s.HelpCommand, Action = ChatAction.Help },
                new { Names = s.PositionCommand, Action = ChatAction.Position },
                new { Names = s.VoteSkipCommand, Action = ChatAction.VoteSkip },
            };
            foreach (var b in bare)
                foreach (string command in Names(b.Names))
                    if (Match(text, command, out rest) && rest.Length == 0)
                        return new ChatCommand { Action = b.Action, Command = command };
            // Commands with numbers after them; 0 for a number that is missing or bad.
            foreach (var b in new[] { new { Names = s.RemoveCommand, Action = ChatAction.Remove },
                                      new { Names = s.PromoteCommand, Action = ChatAction.Promote },
                                      new { Names = s.MoveCommand, Action = ChatAction.Move } })
                foreach (string command in Names(b.Names))
                {
                    if (!Match(text, command, out rest)) continue;
                    string[] numbers =
                        rest.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries);
                    int wanted = b.Action == ChatAction.Move ? 2 : 1;
                    var c = new ChatCommand { Action = b.Action, Command = command };
                    if (numbers.Length == wanted)
                    {
                        c.Position = Number(numbers[0]);
                        if (wanted == 2) c.To = Number(numbers[1]);
                    }
                    return c;
                }
            return none;
        }

        private static int Number(string text)
        {
            int n;
            return int.TryParse(text, NumberStyles.None, CultureInfo.InvariantCulture, out n) ? n
                                                                                              : 0;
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
