// The companion window's words in the streamer's language (UserLocale):
// Simplified Chinese when the locale is Chinese, English otherwise. The code says the English text;
// the table gives the Chinese of each, a row a text ({0} and {1} stand for what is filled in).
using System;
using System.Collections.Generic;

namespace Tolvane
{
    internal static class CompanionTexts
    {
        public static readonly bool Chinese = Velnor.Text.UserLocale.Chinese;

        private static readonly Dictionary<string, string> Zh = new Dictionary<string, string> {
            // the toolbar, its tooltips, the list's columns, the add row
            { "▶ Next", "▶ 下一首" },
            { "The current song is done: the next one becomes current (Ctrl+N)",
              "这首歌唱完了：下一首成为当前歌曲（Ctrl+N）" },
            { "Remove", "删除" },
            { "Remove the selected request (Delete)", "删除选中的点歌（Delete）" },
            { "▲ Up", "▲ 上移" },
            { "Move the selected request up (Alt+Up)", "把选中的点歌上移（Alt+↑）" },
            { "▼ Down", "▼ 下移" },
            { "Move the selected request down (Alt+Down)", "把选中的点歌下移（Alt+↓）" },
            { "Clear…", "清空…" },
            { "Remove every request (asks first)", "删除全部点歌（会先确认）" },
            { "↶ Undo", "↶ 撤销" },
            { "Nothing to undo (Ctrl+Z)", "没有可撤销的操作（Ctrl+Z）" },
            { "Undo: {0} (Ctrl+Z)", "撤销：{0}（Ctrl+Z）" },
            { "Song", "歌曲" },
            { "Requester", "点歌人" },
            { "Requested", "点歌时间" },
            { "Song:", "歌曲：" },
            { "Requester:", "点歌人：" },
            { "Add", "添加" },
            { "The current song", "当前歌曲" },
            // the lines above the list
            { "Looking for the song-request engine…", "正在寻找点歌引擎…" },
            { "Not connected: the song-request engine has stopped", "未连接：点歌引擎已停止" },
            { "Chat: {0}", "聊天：{0}" },
            { "Bilibili: {0}", "B站：{0}" },
            { "Requests closed", "点歌已关闭" },
            { "Waiting: {0}    Taken today: {1}", "等待：{0}    今日点歌：{1}" },
            { "No hotkey set (the settings' Overlay tab)", "未设置热键（点歌设置的“显示”页）" },
            { "Hotkey {0}: next song", "热键 {0}：下一首" },
            { "A scene that starts shows this window again, behind what you work in",
              "场景开始时此窗口会重新显示，但不会挡住你正在使用的窗口" },
            // the chat's state in plain words
            { "chat is off: tick \"Connect to the chat\" on the Chat tab of the settings",
              "聊天未开启：请在点歌设置的“聊天”页勾选“连接聊天”" },
            { "chat is on, but the server, nick or channel is missing in the settings",
              "聊天已开启，但点歌设置中缺少服务器、昵称或频道" },
            { "not connected: no scene with the overlay is live",
              "未连接：没有正在播出的点歌场景" },
            // the status line: the outcome of an action
            { "Undone", "已撤销" },
            { "Next song", "下一首" },
            { "Next song (hotkey)", "下一首（热键）" },
            { "Removed", "已删除" },
            { "Moved to #{0}", "已移到第 {0} 位" },
            { "Cleared", "已清空" },
            { "Added \"{0}\"", "已添加“{0}”" },
            { "The list changed meanwhile: try again", "列表刚刚变了：请再试一次" },
            { "Nothing to undo", "没有可撤销的操作" },
            { "That song is in the list already", "这首歌已经在列表里了" },
            { "The list is full", "列表已满" },
            { "Nothing to do: the song or the list is empty", "无事可做：歌名或列表是空的" },
            { "The requester has reached the limit", "该点歌人已达上限" },
            { "The song-request engine did not answer", "点歌引擎没有回应" },
            { "The engine refused it", "点歌引擎拒绝了此操作" },
            // the blocklist
            { "⊘ Block this song", "⊘ 屏蔽这首歌" },
            { "Block the selected request's song: it is not taken again; the request stays (Ctrl+B)",
              "屏蔽选中点歌的歌曲：以后不再接受这首歌；这条点歌仍留在列表里（Ctrl+B）" },
            { "Blocklist…", "屏蔽列表…" },
            { "The songs and words that are not taken (Ctrl+L)", "不接受的歌曲和关键词（Ctrl+L）" },
            { "Blocklist", "屏蔽列表" },
            { "Blocked", "已屏蔽" },
            { "Kind", "类型" },
            { "Kept in", "保存在" },
            { "song", "歌曲" },
            { "word", "关键词" },
            { "in cantorel.ini", "在 cantorel.ini 中" },
            { "the list", "点歌列表" },
            { "Lifted only in cantorel.ini", "只能在 cantorel.ini 中解除" },
            { "… and {0} more not shown", "… 另有 {0} 项未显示" },
            { "Song or word:", "歌曲或关键词：" },
            { "Add song", "屏蔽歌曲" },
            { "Add word", "屏蔽关键词" },
            { "Close", "关闭" },
            { "Blocks marked \"in cantorel.ini\" are lifted only there ([requests] blockedSongs, blockedWords). A blocked word keeps out every song that holds it.",
              "标为“在 cantorel.ini 中”的屏蔽只能在该文件中解除（[requests] 的 blockedSongs、blockedWords）。屏蔽的关键词会拦下所有包含它的歌曲。" },
            { "Blocked the song \"{0}\"", "已屏蔽歌曲“{0}”" },
            { "Blocked the word \"{0}\"", "已屏蔽关键词“{0}”" },
            { "Unblocked \"{0}\"", "已解除屏蔽“{0}”" },
            { "That is blocked already", "已经屏蔽过了" },
            { "The blocklist is full", "屏蔽列表已满" },
            { "Nothing to block: the text is empty", "无法屏蔽：内容是空的" },
            { "That is not blocked (any more)", "没有屏蔽这一项（或已解除）" },
            { "That is blocked in cantorel.ini: lift it there",
              "这一项在 cantorel.ini 中屏蔽：请在那里解除" },
            // the clear dialog
            { "Clear the list", "清空点歌" },
            { "Remove all {0} requests from the list?\n\nUndo brings them back.",
              "清空全部 {0} 首点歌？\n\n可以用“撤销”恢复。" },
        };

        // The text in the streamer's language, with the values filled in.
        public static string T(string english, params object[] values)
        {
            string text;
            if (!Chinese || !Zh.TryGetValue(english, out text)) text = english;
            return values.Length == 0 ? text : string.Format(text, values);
        }

        // The engine's chat state in plain words where the engine's text is
        // one of its fixed ones; its facts (server, nick, channel, the
        // server's words) as they are.
        public static string ChatLine(string state, string engineText)
        {
            string t = engineText ?? "";
            if (t.StartsWith("chat is off", StringComparison.Ordinal))
                return T(
                    "chat is off: tick \"Connect to the chat\" on the Chat tab of the settings");
            if (t.StartsWith("chat is enabled but", StringComparison.Ordinal))
                return T("chat is on, but the server, nick or channel is missing in the settings");
            if (t.StartsWith("not connected to ", StringComparison.Ordinal) &&
                t.EndsWith(": no scene is running", StringComparison.Ordinal))
                return T("not connected: no scene with the overlay is live");
            return t;
        }
    }
}
