// One viewer's line in a chat, as every chat platform delivers it: who said
// it (with an identity where the server vouches for one), with which rights,
// what, and when it reached the engine. A platform's adapter fills what its
// protocol carries; the rules read only this.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    [Flags]
    internal enum ChatRights
    {
        None = 0,
        Broadcaster = 1,  // the channel's or room's owner
        Moderator = 2,    // a moderator the platform names (a tag, a room admin)
        Operator = 4,     // an IRC channel operator (NAMES and MODE)
        Vip = 8,
        Subscriber = 16,  // a paying member of the channel or room
    }

    internal sealed class ChatMessage
    {
        public const string Irc = "irc";

        // "irc", or the platform's own name.
        public string Platform { get; set; } = Irc;
        // The account the server vouches for (an IRCv3 account tag, a
        // platform's user id); null where it vouches for none, and then the
        // login is all that tells viewers apart.
        public string AccountId { get; set; }
        // The server tells whether a nick is logged in to an account (IRCv3
        // account caps granted, Twitch): a null AccountId then means none.
        public bool AccountsVouched { get; set; }
        // The nick or login name.
        public string Login { get; set; } = "";
        // The name the platform shows for the viewer; null: the login.
        public string DisplayName { get; set; }
        public ChatRights Rights { get; set; }
        public string Text { get; set; } = "";
        // When the line reached the engine, on the engine's clock: cooldowns
        // count from it.
        public DateTime Time { get; set; }
        // What else the platform says of the viewer or the line (badges, a
        // level, a medal, a paid message), by the platform's own names.
        // Details: on IRC, the user@host the line came from.
        public const string UserHost = "userhost";
        public readonly Dictionary<string, string> Details =
            new Dictionary<string, string>(StringComparer.Ordinal);

        // Moderator rights that come from the platform itself.
        public bool ModeratesByRights
        {
            get {
                return (Rights &
                        (ChatRights.Broadcaster | ChatRights.Moderator | ChatRights.Operator)) != 0;
            }
        }
    }
}
