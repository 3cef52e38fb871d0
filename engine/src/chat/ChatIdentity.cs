// Who a chat's viewer is, for what follows a viewer: the per-viewer limit,
// the cooldown, !wrongsong and the moderators named in the settings.
using System;

namespace Cantorel
{
    internal static class ChatIdentity
    {
        // The account where the server vouches for one; else, on plain IRC,
        // the user@host the viewer speaks from (it stays the same across NICK
        // changes and reconnects); else the nick. One platform's viewers
        // never share an identity with another's.
        public static string Of(string platform, string account, string userHost, string login)
        {
            string p = string.IsNullOrEmpty(platform) ? "irc" : platform;
            if (!string.IsNullOrEmpty(account)) return p + ":account:" + account.ToLowerInvariant();
            if (!string.IsNullOrEmpty(userHost)) return p + ":host:" + userHost.ToLowerInvariant();
            return p + ":nick:" + Text.CleanName(login).ToLowerInvariant();
        }

        // A moderator by name in the settings: the name is the viewer's nick,
        // and where the server vouches for accounts, also the account the
        // nick is logged in to (else anyone taking the nick would moderate).
        public static bool NamedModerator(string[] moderators, string login, string account,
                                          bool serverVouches)
        {
            if (moderators == null || string.IsNullOrEmpty(login)) return false;
            foreach (string named in moderators)
            {
                if (!string.Equals(named, login, StringComparison.OrdinalIgnoreCase)) continue;
                if (!serverVouches ||
                    string.Equals(named, account, StringComparison.OrdinalIgnoreCase))
                    return true;
            }
            return false;
        }
    }
}
