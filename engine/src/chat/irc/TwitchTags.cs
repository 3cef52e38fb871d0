// What Twitch's tags say: who a viewer is (login, user id, display name), the
// rights their badges give, and what a NOTICE's msg-id means in plain words.
// Pure: the tags of one line in, plain values out.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal static class TwitchTags
    {
        public const string Platform = "twitch";

        // A viewer's PRIVMSG as the rules read it: the login (the IRC nick)
        // is who it is, the display name (小明 for the login
        // xiaoming) is what is shown, the badges give the rights.
        public static ChatMessage Message(IrcMessage m, bool channelOperator)
        {
            var message = new ChatMessage {
                Platform = Platform,
                // Twitch itself sets the tags: the user id is the account.
                AccountsVouched = true,
                Login = m.Nick,
                DisplayName = DisplayName(m.Tags, m.Nick),
                Rights = Rights(m.Tags) | (channelOperator ? ChatRights.Operator : ChatRights.None),
                Text = m.Param(1),
            };
            // The login is the account on Twitch (nobody else can use it) and
            // what a streamer names in [requests] moderators; the user id,
            // which survives a rename, goes along.
            message.AccountId = m.Nick.ToLowerInvariant();
            string id = UserId(m.Tags);
            if (id.Length > 0) message.Details["user-id"] = id;
            string badges;
            if (m.Tags.TryGetValue("badges", out badges) && badges.Length > 0)
                message.Details["badges"] = badges;
            return message;
        }

        // "badges=broadcaster/1,subscriber/12": the names before the slashes;
        // founder is a subscriber too, and mod=1 a moderator.
        public static ChatRights Rights(IDictionary<string, string> tags)
        {
            ChatRights r = ChatRights.None;
            string badges, mod;
            if (tags.TryGetValue("badges", out badges))
                foreach (string badge in badges.Split(','))
                {
                    int slash = badge.IndexOf('/');
                    switch (slash < 0 ? badge : badge.Substring(0, slash))
                    {
                    case "broadcaster":
                        r |= ChatRights.Broadcaster;
                        break;
                    case "moderator":
                        r |= ChatRights.Moderator;
                        break;
                    case "vip":
                        r |= ChatRights.Vip;
                        break;
                    case "subscriber":
                    case "founder":
                        r |= ChatRights.Subscriber;
                        break;
                    }
                }
            if (tags.TryGetValue("mod", out mod) && mod == "1") r |= ChatRights.Moderator;
            return r;
        }

        // The account moderates the channel (USERSTATE of the engine itself),
        // which raises Twitch's limit from 20 to 100 lines in 30 s.
        public static bool Moderates(IDictionary<string, string> tags)
        {
            return (Rights(tags) & (ChatRights.Moderator | ChatRights.Broadcaster)) != 0;
        }

        // The name to show: the display-name tag (小明 for the login
        // xiaoming) when it has one, else the login.
        public static string DisplayName(IDictionary<string, string> tags, string login)
        {
            string name;
            if (tags.TryGetValue("display-name", out name))
            {
                // One line of at most 40 characters, whatever the tag held.
                name = name.Trim();
                if (name.Length > 0) return Text.CleanName(name);
            }
            return login;
        }

        public static string UserId(IDictionary<string, string> tags)
        {
            string id;
            return tags.TryGetValue("user-id", out id) ? id : "";
        }

        // After these the engine sends more slowly for a while.
        public static bool IsRateLimit(string id)
        {
            return id == "msg_ratelimit" || id == "msg_slowmode";
        }

        // The NOTICEs that mean an answer did not reach the channel, in
        // plain words; null for the others.
        public static string NoticeText(string id)
        {
            switch (id)
            {
            case "msg_ratelimit":
                return "Twitch refused an answer: sent too fast; the engine slows down";
            case "msg_slowmode":
                return "Twitch refused an answer: the channel is in slow mode; the engine slows down";
            case "msg_duplicate":
                return "Twitch refused an answer: identical to one sent within 30 s";
            case "msg_channel_suspended":
                return "Twitch refused an answer: the channel is suspended";
            case "msg_banned":
                return "Twitch refused an answer: the engine's account is banned from the channel";
            case "msg_timedout":
                return "Twitch refused an answer: the engine's account is timed out in the channel";
            case "msg_suspended":
                return "Twitch refused an answer: the engine's account is suspended";
            case "msg_followersonly":
            case "msg_followersonly_zero":
            case "msg_followersonly_followed":
                return "Twitch refused an answer: the channel is in followers-only mode (follow it " +
                       "with the engine's account, or make the account a moderator)";
            case "msg_subsonly":
                return "Twitch refused an answer: the channel is in subscribers-only mode (make " +
                       "the engine's account a moderator or VIP)";
            case "msg_emoteonly":
                return "Twitch refused an answer: the channel is in emote-only mode";
            case "msg_r9k":
                return "Twitch refused an answer: the channel is in unique-chat mode";
            case "msg_verified_email":
            case "msg_requires_verified_phone_number":
                return "Twitch refused an answer: the channel wants a verified account (e-mail or phone)";
            case "msg_channel_blocked":
                return "Twitch refused an answer: the channel blocks the engine's account";
            case "msg_rejected":
            case "msg_rejected_mandatory":
                return "Twitch refused an answer: held back by the channel's moderation";
            }
            return null;
        }
    }
}
