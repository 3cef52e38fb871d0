// What the chat and Bilibili connections take from the engine settings: the
// password and the secrets to hide, the platform preset, and the keys whose
// change needs a new connection.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Cantorel
{
    internal sealed partial class EngineSettings
    {
        // The password: the environment variable named by passwordEnv wins over
        // the file's key. Never logged, never sent anywhere but PASS.
        public string ResolvePassword()
        {
            if (PasswordEnv.Length > 0)
            {
                KeepFromChildProcesses(PasswordEnv);
                string fromEnv = Environment.GetEnvironmentVariable(PasswordEnv);
                if (!string.IsNullOrEmpty(fromEnv)) return fromEnv;
            }
            return Password;
        }

        // Every secret a server could quote back: the variable's value and the
        // file's password, each also without an "oauth:" prefix (servers that
        // take one often echo the token alone).
        public List<string> Secrets()
        {
            var all = new List<string>();
            string fromEnv =
                PasswordEnv.Length > 0 ? Environment.GetEnvironmentVariable(PasswordEnv) : null;
            foreach (string secret in new[] { fromEnv, Password })
            {
                if (string.IsNullOrEmpty(secret)) continue;
                all.Add(secret);
                if (secret.StartsWith("oauth:", StringComparison.OrdinalIgnoreCase) &&
                    secret.Length > 6)
                    all.Add(secret.Substring(6));
            }
            // The longest first, so that a shorter one never leaves a part
            // of a longer one standing.
            all.Sort((a, b) => b.Length.CompareTo(a.Length));
            return all;
        }

        // Where the password that ResolvePassword gives comes from, in words
        // (never the password itself); null when there is none.
        public string PasswordSource()
        {
            if (PasswordEnv.Length > 0 &&
                !string.IsNullOrEmpty(Environment.GetEnvironmentVariable(PasswordEnv)))
                return "the environment variable " + PasswordEnv;
            return Password.Length > 0 ? "[chat] password in the settings file" : null;
        }

        // The programs the plugin starts (the companion) do not inherit the
        // variable. Outside the plugin there is no one to tell.
        private static void KeepFromChildProcesses(string name)
        {
            try
            {
                Velnor.Platform.NativeMethods.KeepFromChildProcesses(name);
            }
            catch (Exception)
            {
            }
        }

        public const string TwitchServer = "irc.chat.twitch.tv";
        public const string TwitchCapabilities = "twitch.tv/tags twitch.tv/commands";

        public bool IsTwitch
        {
            get {
                return Platform == "twitch";
            }
        }

        // The platform's preset: a streamer on Twitch gives only the channel
        // and the token. A server named in the file wins together with its
        // port and tls keys (a loopback test server, a proxy).
        public void ApplyPlatform()
        {
            if (!IsTwitch) return;
            if (Server.Length == 0)
            {
                Server = TwitchServer;
                Port = 6697;
                Tls = true;
            }
            if (Capabilities.Trim().Length == 0) Capabilities = TwitchCapabilities;
            // Twitch's logins and channels are lower case; it refuses others.
            Nick = Nick.ToLowerInvariant();
            Channel = Channel.ToLowerInvariant();
        }

        // Chat settings that need a new connection when they change.
        public string ConnectionKey()
        {
            return string.Join(
                "\n", new[] { ChatEnabled ? "1" : "0", Platform, Server,
                              Port.ToString(CultureInfo.InvariantCulture), Tls ? "1" : "0", Nick,
                              Channel, ResolvePassword(), Capabilities,
                              ReconnectMinSeconds.ToString(CultureInfo.InvariantCulture),
                              ReconnectMaxSeconds.ToString(CultureInfo.InvariantCulture),
                              AnswerBurst.ToString(CultureInfo.InvariantCulture),
                              AnswerIntervalSeconds.ToString(CultureInfo.InvariantCulture) });
        }

        // The Bilibili login cookie comes from the environment only, never from
        // the file: it opens the account, so it is never logged or shown, and
        // the programs the plugin starts do not get it.
        public const string BilibiliCookieVariable = "VELNOR_BILIBILI_COOKIE";

        public static string BilibiliCookie()
        {
            KeepFromChildProcesses(BilibiliCookieVariable);
            return (Environment.GetEnvironmentVariable(BilibiliCookieVariable) ?? "").Trim();
        }

        public bool BilibiliConfigured
        {
            get {
                return BilibiliEnabled && BilibiliRoom.Length > 0;
            }
        }

        // What the room's connection depends on: a change of any of it
        // connects again.
        public string BilibiliKey()
        {
            return string.Join(
                "\n", new[] { BilibiliRoom, BilibiliApi, BilibiliTls ? "1" : "0",
                              BilibiliAnswerLength.ToString(CultureInfo.InvariantCulture),
                              BilibiliCookie(),
                              ReconnectMinSeconds.ToString(CultureInfo.InvariantCulture),
                              ReconnectMaxSeconds.ToString(CultureInfo.InvariantCulture) });
        }

        public bool ChatConfigured
        {
            get {
                return ChatEnabled && Server.Length > 0 && Nick.Length > 0 && Channel.Length > 0;
            }
        }
    }
}
