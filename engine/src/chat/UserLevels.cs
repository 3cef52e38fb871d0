// Who may request, and how many songs each may have in the list: viewers,
// subscribers (founders too), VIPs and moderators (the broadcaster, the
// platform's moderators, channel operators and the nicks the settings name),
// each level including those above it.
using System;

namespace Cantorel
{
    internal enum UserLevel
    {
        Everyone,
        Subscriber,
        Vip,
        Moderator,
    }

    internal static class UserLevels
    {
        public static readonly string[] Settings = { "everyone", "subscribers", "vips",
                                                     "moderators" };

        public static UserLevel Of(ChatMessage m, bool moderator)
        {
            if (moderator) return UserLevel.Moderator;
            if ((m.Rights & ChatRights.Vip) != 0) return UserLevel.Vip;
            if ((m.Rights & ChatRights.Subscriber) != 0) return UserLevel.Subscriber;
            return UserLevel.Everyone;
        }

        public static UserLevel Needed(EngineSettings s)
        {
            int i = Array.IndexOf(Settings, s.WhoMayRequest);
            return i < 0 ? UserLevel.Everyone : (UserLevel)i;
        }

        // The most songs of one requester of the level in the list (0: no
        // limit): the level's own setting where it is set, else perViewer;
        // moderators have none unless the settings hold them to it.
        public static int PerViewer(UserLevel level, EngineSettings s)
        {
            switch (level)
            {
            case UserLevel.Moderator:
                return !s.ModeratorsLimited ? 0 : s.PerViewerModerator ?? s.PerViewer;
            case UserLevel.Vip:
                return s.PerViewerVip ?? s.PerViewer;
            case UserLevel.Subscriber:
                return s.PerViewerSubscriber ?? s.PerViewer;
            }
            return s.PerViewer;
        }

        // The level as an answer names it, in the answers' language.
        public static string Name(UserLevel level, EngineSettings s)
        {
            bool zh = AnswerTexts.LanguageOf(s.Language) == AnswerTexts.Chinese;
            switch (level)
            {
            case UserLevel.Subscriber:
                return zh ? "订阅者、VIP 和管理员" : "subscribers, VIPs and moderators";
            case UserLevel.Vip:
                return zh ? "VIP 和管理员" : "VIPs and moderators";
            case UserLevel.Moderator:
                return zh ? "管理员" : "moderators";
            }
            return zh ? "所有人" : "everyone";
        }

        public static string Rule(string v)
        {
            return Array.IndexOf(Settings, v) >= 0
                       ? null
                       : "expected everyone, subscribers, vips or moderators";
        }
    }
}
