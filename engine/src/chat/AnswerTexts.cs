// The chat's answers in the streamer's language: the English texts are the
// defaults of the [answers] keys (SettingsSchema), the Simplified Chinese
// ones are here. A key the streamer left at its English default (or at the
// default of an earlier engine, which a settings file made then holds)
// speaks the language; any other text is the streamer's own and stays.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal static class AnswerTexts
    {
        public const string Auto = "auto", Chinese = "zh-CN", English = "en-US";
        public static readonly string[] Languages = { Auto, Chinese, English };

        private static readonly Dictionary<string, string> Zh = new Dictionary<string, string> {
            { "taken", "@{viewer} 点歌成功：「{song}」排在第 {position} 位" },
            { "duplicate", "@{viewer} 「{song}」已经在列表里了" },
            { "limit", "@{viewer} 你在列表里的歌已达上限（{limit} 首）" },
            { "full", "@{viewer} 列表已满（{limit} 首）" },
            { "skipped", "已切歌：「{song}」" },
            { "removed", "已删除第 {position} 首：「{song}」" },
            { "cleared", "列表已清空" },
            { "notModerator", "@{viewer} 只有管理员可以这样做" },
            { "next", "正在播放：「{song}」（{viewer} 点播）" },
            { "wrongSong", "@{viewer} 已撤回「{song}」（第 {position} 首）" },
            { "noRequest", "@{viewer} 你在列表里没有歌" },
            { "queue", "接下来：{songs}" },
            { "queueEmpty", "没有等待播放的歌" },
            { "song", "正在播放：「{song}」（{requester} 点播）" },
            { "noSong", "现在没有歌在播放" },
            { "requestUsage", "@{viewer} 用法：{command} <歌名>" },
            { "removeUsage", "@{viewer} 用法：{command} <序号>（列表里有 {limit} 首）" },
            { "cooldown", "@{viewer} 请等 {seconds} 秒后再点歌" },
            { "notAllowed", "@{viewer} 只有{level}可以点歌" },
            { "blocked", "@{viewer} 「{song}」不能点播" },
            { "blockAdded", "已屏蔽「{song}」" },
            { "blockRemoved", "已解除屏蔽「{song}」" },
            { "notBlocked", "@{viewer} 「{song}」没有被聊天屏蔽" },
            { "voteSkip", "@{viewer} 切歌投票 {votes}/{needed}：「{song}」" },
            { "voteSkipped", "投票通过，已切歌：「{song}」" },
            { "opened", "点歌已开启" },
            { "closed", "点歌已关闭" },
            { "requestsClosed", "@{viewer} 现在不接受点歌" },
            { "help", "@{viewer} 可用命令：{commands}" },
            { "position", "@{viewer} 你的歌：{positions}（前面还有 {before} 首）" },
            { "moved", "已将「{song}」移到第 {position} 位" },
            { "moveUsage", "@{viewer} 用法：{command} <序号>（列表里有 {limit} 首）" },
        };

        // Defaults of earlier engines that meant something else then: the
        // song answer's {viewer} was the requester.
        private static readonly Dictionary<string, string> Earlier =
            new Dictionary<string, string> {
                { "song", "now playing \"{song}\" for {viewer}" },
            };

        // Where the locale is looked up (tests set it).
        internal static Func<string, string> Environment =
            System.Environment.GetEnvironmentVariable;

        // "zh-CN" or "en-US": the setting, or for "auto" the locale's
        // language as the windows take it (Velnor.Text.UserLocale).
        public static string LanguageOf(string setting)
        {
            if (setting == Chinese || setting == English) return setting;
            return Velnor.Text.UserLocale.ChineseLocale(Environment) ? Chinese : English;
        }

        // The text of the answer `name` as the file gives it (`given`, null
        // when unset), in `language` ("zh-CN" or "en-US").
        public static string Resolve(string name, string given, string language)
        {
            if (!IsDefault(name, given)) return given;
            SettingKey key = SettingsSchema.Find("answers", name);
            string english = key == null ? "" : key.Default;
            string zh;
            return language == Chinese && Zh.TryGetValue(name, out zh) ? zh : english;
        }

        // Whether the file's text (null when unset) leaves the answer at its
        // default, so that it speaks the language in effect.
        public static bool IsDefault(string name, string given)
        {
            if (given == null) return true;
            SettingKey key = SettingsSchema.Find("answers", name);
            string earlier;
            return (key != null && given == key.Default) ||
                   (Earlier.TryGetValue(name, out earlier) && given == earlier);
        }

        // The Chinese default of an answer; null when there is none.
        public static string ChineseOf(string name)
        {
            string zh;
            return Zh.TryGetValue(name, out zh) ? zh : null;
        }

        public static string LanguageRule(string v)
        {
            return Array.IndexOf(Languages, v) >= 0 ? null : "expected auto, zh-CN or en-US";
        }
    }
}
