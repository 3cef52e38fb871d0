// The settings form in the streamer's language (UserLocale): the Chinese of
// each key's help, in plain words, keyed by section and key, and the form's
// own words. A key without a row here shows its English help.
using System.Collections.Generic;
using System.Text.RegularExpressions;
using Velnor.Text;

namespace Cantorel
{
    internal static class SettingsTexts
    {
        public static bool Chinese
        {
            get {
                return UserLocale.Chinese;
            }
        }

        private static readonly Dictionary<string, string> HelpZh = new Dictionary<string, string> {
            { "chat.enabled", "场景播出时连接到直播间的聊天" },
            { "chat.server", "聊天服务器的地址（例如 irc.chat.twitch.tv）" },
            { "chat.port", "服务器端口；加密（TLS）连接通常用 6697" },
            { "chat.tls",
              "用 TLS 加密连接；服务器证书必须属于上面的服务器名称（请填主机名，不要填 IP 地址）" },
            { "chat.nick", "机器人在聊天里的名字（不能有空格）" },
            { "chat.channel", "要加入的频道，以 # 开头" },
            { "chat.passwordEnv",
              "保存密码或令牌（例如 oauth:…）的环境变量名；设置了它就优先于下面的密码" },
            { "chat.password", "没有环境变量时使用的密码；只发送给服务器，不会记录或显示" },
            { "chat.capabilities",
              "要申请的 IRCv3 能力，用空格分开（例如 twitch.tv/tags twitch.tv/commands）" },
            { "chat.platform",
              "irc：普通的 IRC 服务器；twitch：Twitch 的聊天，“服务器”留空时就用 Twitch 的服务器（端口 6697，TLS 加密），并申请它的标签和命令能力，昵称和频道自动改成小写" },
            { "chat.answer", "收到或拒绝点歌时、以及管理员命令时在频道里回复" },
            { "chat.answerBurst",
              "普通 IRC：一次最多连着发出几条回复；之后平均每隔“回复间隔（秒）”再发一条（Twitch 按它自己的限制）" },
            { "chat.answerIntervalSeconds",
              "普通 IRC：连着的回复发完之后，每条回复之间隔几秒（Twitch 按它自己的限制）" },
            { "chat.reconnectMinSeconds", "断线后第一次重连前等待的秒数" },
            { "chat.reconnectMaxSeconds", "重连之间最长等待的秒数，不小于第一次的" },
            { "requests.commands", "观众点歌用的命令，多个用逗号分开（例如 点歌, !sr）" },
            { "requests.file", "点歌文件：每行一条“观众: 歌名”，新加的行会成为新的点歌" },
            { "requests.maxLength", "列表最多容纳的歌曲数" },
            { "requests.perViewer", "每位观众最多同时点几首（0：不限）" },
            { "requests.whoMayRequest",
              "everyone：所有观众；subscribers：订阅者（含 VIP 和管理员）；vips：VIP（含管理员）；moderators：只有管理员" },
            { "requests.perViewerSubscriber",
              "订阅者最多同时点几首（0：不限）；不填：和“每位观众上限”一样" },
            { "requests.perViewerVip",
              "VIP 最多同时点几首（0：不限）；不填：和“每位观众上限”一样" },
            { "requests.perViewerModerator",
              "管理员受上限限制时最多同时点几首（0：不限）；不填：和“每位观众上限”一样" },
            { "requests.moderatorsLimited",
              "管理员也要遵守每人的点歌上限（点歌间隔从不限制管理员）" },
            { "requests.moderators",
              "除了频道自己的管理员之外，还可以管理点歌的昵称，用逗号或空格分开" },
            { "requests.blockedSongs",
              "聊天和点歌文件里都不接受的歌，用逗号分开（比较时不分大小写、全角半角和空格）" },
            { "requests.blockedWords", "歌名里有其中任何一个词就不接受，用逗号分开" },
            { "requests.blockCommand",
              "管理员屏蔽一首歌的命令（!block 歌名）；屏蔽和保存的列表一起保留" },
            { "requests.unblockCommand", "管理员解除用屏蔽命令屏蔽的歌（!unblock 歌名）" },
            { "requests.voteSkipCommand", "观众投票跳过当前歌曲的命令（每首歌每人一票）" },
            { "requests.voteSkipVotes", "多少位不同的观众投票就跳过当前歌曲（0：不能投票切歌）" },
            { "requests.voteSkipShare",
              "代替“切歌所需票数”：最近 10 分钟里发过言的观众中，投票的占多少百分比（0：按票数）" },
            { "requests.refuseDuplicates", "拒绝列表里已有的歌" },
            { "requests.maxSongLength", "歌名最多保留的字数" },
            { "requests.skipCommand", "管理员跳过当前歌曲的命令" },
            { "requests.removeCommand", "管理员删除某一首歌的命令" },
            { "requests.clearCommand", "管理员清空列表的命令" },
            { "requests.wrongSongCommand", "观众撤回自己最后一首点歌的命令" },
            { "requests.queueCommand", "观众查看接下来的歌的命令" },
            { "requests.songCommand", "观众查看当前歌曲的命令" },
            { "requests.positionCommand", "观众查看自己的歌排在哪儿、下一首之前还有几首的命令" },
            { "requests.helpCommand", "观众查看自己能用哪些命令的命令" },
            { "requests.openCommand", "管理员重新开放聊天点歌的命令" },
            { "requests.closeCommand", "管理员暂停聊天点歌的命令（重启后仍然关闭）" },
            { "requests.promoteCommand", "管理员把第 N 首提前、成为下一首的命令（!promote N）" },
            { "requests.moveCommand", "管理员把第 N 首移到第 M 位的命令（!move N M）" },
            { "requests.cooldownSeconds",
              "同一位观众两次点歌之间至少要等几秒（0：不用等）；管理员不用等" },
            { "requests.globalCooldownSeconds",
              "任何两次聊天点歌之间至少要等几秒（0：不用等）；管理员不用等" },
            { "overlay.lineFormat", "列表每一行的样子；必须包含 {song}" },
            { "overlay.currentLineFormat",
              "当前（第一首）歌曲那一行的样子，可以用来标出它（例如 ▶ {song} - {viewer}）" },
            { "overlay.maxLines", "最多显示几行（0：全部，最多 63 行）" },
            { "overlay.moreLine", "歌曲显示不下时的最后一行；{more} 是没显示的数量" },
            { "overlay.publishStyle", "把下面的样式和列表一起发布，所有来源都使用它" },
            { "overlay.hotkey", "点一下这个框再按下按键（F2、Ctrl+Shift+S 等）；退格键：不设热键" },
            { "overlay.randomColor", "每来一条新点歌，列表换一种随机颜色" },
            { "overlay.font",
              "从列表中选一种字体，也可以填 fonts.conf 认识的名字（宋体、Arial 等）" },
            { "overlay.fontSize", "列表一行的高度，单位是像素" },
            { "overlay.color", "文字的颜色" },
            { "overlay.textOpacity", "文字的不透明度，百分比" },
            { "overlay.backgroundColor", "背景的颜色" },
            { "overlay.backgroundOpacity", "背景的不透明度，百分比" },
            { "overlay.bold", "粗体文字" },
            { "overlay.italic", "斜体文字" },
            { "overlay.underline", "文字加下划线" },
            { "overlay.outline", "给文字描边" },
            { "overlay.outlineSize", "描边的宽度，单位是像素" },
            { "overlay.outlineColor", "描边的颜色" },
            { "overlay.outlineOpacity", "描边的不透明度，百分比" },
            { "answers.language",
              "回复用的语言：auto（系统语言 LANG 是中文时用简体中文，否则用英文）、zh-CN 或 en-US；下面保持默认的回复都用这种语言" },
            { "answers.taken", "收到一首点歌时" },
            { "answers.duplicate", "点的歌已经在列表里、被拒绝时" },
            { "answers.limit", "观众在列表里的歌已达到个人上限时" },
            { "answers.full", "列表已满时" },
            { "answers.skipped", "管理员跳过当前歌曲时" },
            { "answers.removed", "管理员删除一首歌时" },
            { "answers.cleared", "管理员清空列表时" },
            { "answers.notModerator", "不是管理员的观众使用管理员命令时" },
            { "answers.next", "主播把当前歌曲标为播完时（助手窗口或热键）：说出新的当前歌曲" },
            { "answers.wrongSong", "观众撤回自己最后一首点歌时" },
            { "answers.noRequest", "列表里没有自己的歌、却要撤回的观众" },
            { "answers.queue",
              "当前歌曲之后的歌，一行聊天放得下多少就列多少（{songs}）；{viewer} 是提问的观众" },
            { "answers.queueEmpty", "当前歌曲之后没有歌在等时" },
            { "answers.song", "观众（{viewer}）问当前歌曲时；{requester} 是点这首歌的观众" },
            { "answers.noSong", "列表是空的、却有人问当前歌曲或管理员要跳过时" },
            { "answers.requestUsage", "点歌命令后面没有歌名时" },
            { "answers.removeUsage", "管理员的删除命令没有指明列表里的哪一首时" },
            { "answers.cooldown", "冷却时间还没过就点歌时；{seconds} 是还要等的秒数" },
            { "answers.notAllowed", "没有点歌权限的观众点歌时；{level} 说明谁可以点" },
            { "answers.blocked", "点了被屏蔽的歌、或歌名里有被屏蔽的词时" },
            { "answers.blockAdded", "管理员屏蔽一首歌时" },
            { "answers.blockRemoved", "管理员解除屏蔽时" },
            { "answers.notBlocked",
              "要解除的歌并没有在聊天里被屏蔽时（“屏蔽歌曲”里填的歌仍然屏蔽）" },
            { "answers.voteSkip", "观众投票跳过当前歌曲时" },
            { "answers.voteSkipped", "投票跳过了当前歌曲时" },
            { "answers.opened", "管理员开启点歌时" },
            { "answers.closed", "管理员关闭点歌时" },
            { "answers.requestsClosed", "点歌关闭时有观众点歌" },
            { "answers.help", "观众能用的命令（{commands}）" },
            { "answers.position",
              "观众的歌在哪儿（{positions}：#2、#5），以及在他的第一首之前还有几首（{before}）" },
            { "answers.moved", "管理员把一首歌提前或移动时" },
            { "answers.moveUsage",
              "管理员的提前或移动命令没有指明列表里的哪一首时（移动：{command} <序号> <位置>）" },
            { "bilibili.enabled", "场景播出时读取B站直播间的弹幕（也可以同时连接聊天）" },
            { "bilibili.room",
              "直播间地址里的数字（live.bilibili.com/数字），短号也可以；也可以直接粘贴直播间的地址" },
            { "bilibili.api",
              "B站直播接口的基础地址（取房间信息、弹幕服务器和发送弹幕用）；一般保持默认" },
            { "bilibili.tls",
              "用加密的 wss:// 连接弹幕服务器；不勾选：不加密的 ws://（只用于测试）" },
            { "bilibili.answerLength",
              "登录账号在这个直播间能发的最长弹幕字数；回复会截到这个长度" },
        };

        // Why a value is refused (SettingKey.Parse, the rules over several
        // keys): each English format with its Chinese, the same {0}, {1}.
        private static readonly KeyValuePair<string, string>[] ReasonsZh = {
            Pair("must be one line", "只能是一行"),
            Pair("longer than the {0} characters this key takes ({1})",
                 "超过了这一栏能放的 {0} 个字符（现在是 {1} 个）"),
            Pair("expected 0 or 1", "应为 0 或 1"),
            Pair("expected a whole number from {0} to {1}", "应为 {0} 到 {1} 之间的整数"),
            Pair("expected a colour such as 0xFFFF9000, #FF9000 or -28672",
                 "应为颜色，例如 #FF9000、0xFFFF9000 或 -28672（也可以点旁边的色块来选）"),
            Pair("expected irc or twitch", "应为 irc 或 twitch"),
            Pair("expected everyone, subscribers, vips or moderators",
                 "应为 everyone、subscribers、vips 或 moderators"),
            Pair("expected auto, zh-CN or en-US", "应为 auto、zh-CN 或 en-US"),
            Pair("a server name has no blanks or commas", "服务器名称不能有空格或逗号"),
            Pair("a nick has no blanks or commas", "昵称不能有空格或逗号"),
            Pair("name at least one command", "至少要填一个命令"),
            Pair("a channel starts with # and has no blanks or commas",
                 "频道以 # 开头，不能有空格或逗号"),
            Pair("an environment variable's name has letters, digits and _ only",
                 "环境变量名只能有字母、数字和 _"),
            Pair("must contain {song}", "必须包含 {song}"),
            Pair("must contain {more}", "必须包含 {more}"),
            Pair("a font name has no \"|\"", "字体名称不能有“|”"),
            Pair("a room number (digits)", "应为直播间号（数字）"),
            Pair("a room number (digits), as in live.bilibili.com/NUMBER",
                 "应为直播间号（数字），就是 live.bilibili.com/数字 里的数字"),
            Pair("an http:// or https:// address without ? or #",
                 "应为 http:// 或 https:// 开头、不带 ? 和 # 的地址"),
            Pair("must not be below reconnectMinSeconds ({0})",
                 "不能小于“首次重连间隔（秒）”（{0}）"),
        };

        private static KeyValuePair<string, string> Pair(string english, string chinese)
        {
            return new KeyValuePair<string, string>(english, chinese);
        }

        // The Chinese of a reason a value is refused; null when it has none.
        public static string ReasonZh(string english)
        {
            foreach (KeyValuePair<string, string> row in ReasonsZh)
            {
                // The format as a pattern: each {n} stands for a value.
                string pattern =
                    "^" + Regex.Replace(Regex.Escape(row.Key), "\\\\\\{([0-9])}", "(?<v$1>.*?)") +
                    "$";
                Match m = Regex.Match(english, pattern);
                if (!m.Success) continue;
                return Regex.Replace(row.Value, "{([0-9])}",
                                     v => m.Groups["v" + v.Groups[1].Value].Value);
            }
            return null;
        }

        // A refused value's reason in the streamer's language.
        public static string Reason(string english)
        {
            return Chinese ? ReasonZh(english) ?? english : english;
        }

        // The Chinese help of the key in a Chinese locale, else null.
        public static string HelpOf(SettingKey key) { return Chinese ? ChineseHelp(key) : null; }

        // The key's Chinese help whatever the locale; null when it has none.
        public static string ChineseHelp(SettingKey key)
        {
            string zh;
            return HelpZh.TryGetValue(key.Section + "." + key.Name, out zh) ? zh : null;
        }

        // One of the form's own words: the Chinese or the English.
        public static string T(string english, string chinese)
        {
            return Chinese ? chinese : english;
        }
    }
}
