// Who is who in the channel, as far as the server vouches for it: the account
// each nick is logged in to (IRCv3 account-tag, account-notify and
// extended-join), and the user@host each nick last spoke from. A nick alone
// proves nothing: anyone may take it while its owner is away.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal sealed class IrcAccounts
    {
        // Requested each on its own, so that a server without one of them
        // still grants the others.
        public static readonly string[] Capabilities = { "account-notify", "account-tag",
                                                         "extended-join" };
        private const int MostNicks = 10000;

        private readonly Dictionary<string, string> accounts_ =
            new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
        private readonly Dictionary<string, string> hosts_ =
            new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
        private volatile bool vouches_;
        private volatile bool loginsAreAccounts_;  // Twitch: a login is its account

        // The server tells which account a nick is logged in to (it granted
        // account-tag or account-notify).
        public bool Vouches
        {
            get {
                return vouches_;
            }
        }

        // A new connection: nothing known yet.
        public void Reset()
        {
            lock (accounts_)
            {
                accounts_.Clear();
                hosts_.Clear();
                vouches_ = false;
                loginsAreAccounts_ = false;
            }
        }

        // "CAP * ACK :…": what the server granted.
        public void Granted(string capabilities)
        {
            foreach (string c in capabilities.Split(' '))
            {
                if (c == "account-tag" || c == "account-notify") vouches_ = true;
                if (c == "twitch.tv/tags") loginsAreAccounts_ = vouches_ = true;
            }
        }

        // Every line from the server, before it is acted on.
        public void Seen(IrcMessage m)
        {
            string nick = m.Nick;
            int bang = m.Prefix.IndexOf('!');
            if (bang <= 0) return;  // a server's line
            lock (accounts_)
            {
                if (accounts_.Count >= MostNicks || hosts_.Count >= MostNicks)
                {
                    accounts_.Clear();  // a flood of nicks: start afresh
                    hosts_.Clear();
                }
                hosts_[nick] = m.Prefix.Substring(bang + 1).ToLowerInvariant();
                string account;
                if (m.Tags.TryGetValue("account", out account)) Set(nick, account);
                switch (m.Command)
                {
                case "ACCOUNT":
                    Set(nick, m.Param(0));
                    break;
                case "JOIN":
                    // extended-join: "JOIN #channel account :real name"
                    if (m.Params.Count >= 3) Set(nick, m.Param(1));
                    break;
                case "NICK":
                    if (accounts_.TryGetValue(nick, out account))
                    {
                        accounts_.Remove(nick);
                        accounts_[m.Param(0)] = account;
                    }
                    string host = hosts_[nick];
                    hosts_.Remove(nick);
                    hosts_[m.Param(0)] = host;
                    break;
                case "QUIT":
                    accounts_.Remove(nick);
                    hosts_.Remove(nick);
                    break;
                }
                // Without account-tag, a line carries no account: one known
                // from account-notify or extended-join stays.
            }
        }

        private void Set(string nick, string account)
        {
            if (account.Length == 0 || account == "*")
                accounts_.Remove(nick);  // logged out
            else
                accounts_[nick] = account;
        }

        // The account the nick is logged in to; null when none (or unknown).
        public string AccountOf(string nick)
        {
            if (loginsAreAccounts_) return nick.ToLowerInvariant();
            string account;
            lock (accounts_) return accounts_.TryGetValue(nick, out account) ? account : null;
        }

        // "user@host" of the nick's last line; null when unknown.
        public string HostOf(string nick)
        {
            string host;
            lock (accounts_) return hosts_.TryGetValue(nick, out host) ? host : null;
        }
    }
}
