// What a message packet (operation 5, JSON) of a live room says, as far as
// the engine cares: a danmaku (DANMU_MSG: the text in info[1], the viewer's
// uid, name and room-admin flag in info[2], the fan medal in info[3], the
// guard level in info[7]), a super chat (SUPER_CHAT_MESSAGE, paid), the
// notice that names are masked for a reader without a login
// (LOG_IN_NOTICE), or something else. The JSON is taken as the service
// sends it: unknown fields are ignored, a field of the wrong kind counts as
// missing, and a danmaku without its text or viewer is refused with why.
using System;
using System.Json;

namespace Cantorel
{
    internal enum DanmakuKind
    {
        Danmaku,
        SuperChat,
        LoginNotice,
        Other,
    }

    internal sealed class Danmaku
    {
        public const int Governor = 1, Admiral = 2, Captain = 3;  // 总督, 提督, 舰长

        public DanmakuKind Kind;
        public string Command = "";
        public long Uid;
        public string Name = "";
        public bool Admin;
        public int Guard;  // 0 none, else Governor, Admiral or Captain
        public int MedalLevel;
        public string MedalName = "";
        public long MedalRoom;  // the real id of the room whose fan medal it is
        public string Text = "";
        public int Price;  // a super chat's, in yuan

        // A reader without a login sees viewers as uid 0 and the first
        // character of the name with "***": nobody the engine can tell apart.
        public bool Masked
        {
            get {
                return Uid <= 0 || Name.Length == 0 || Name.Contains("***");
            }
        }

        public static string GuardName(int level)
        {
            switch (level)
            {
            case Governor:
                return "总督";
            case Admiral:
                return "提督";
            case Captain:
                return "舰长";
            }
            return "";
        }

        // Null, with the reason, when the body is not such a message.
        public static Danmaku Parse(byte[] body, out string error)
        {
            error = null;
            JsonObject o;
            try
            {
                o = JsonValue.Parse(System.Text.Encoding.UTF8.GetString(body)) as JsonObject;
            }
            catch (Exception)
            {
                error = "not JSON";
                return null;
            }
            if (o == null)
            {
                error = "not a JSON object";
                return null;
            }
            string cmd = Str(Get(o, "cmd"));
            if (cmd == null)
            {
                error = "no cmd";
                return null;
            }
            var d = new Danmaku { Command = cmd.Length > 64 ? cmd.Substring(0, 64) : cmd };
            // Older rooms send "DANMU_MSG:4:0:2:2:2:0": the same message.
            if (cmd == "DANMU_MSG" || cmd.StartsWith("DANMU_MSG:", StringComparison.Ordinal))
                return DanmuMsg(o, d, out error);
            if (cmd == "SUPER_CHAT_MESSAGE") return SuperChat(o, d, out error);
            d.Kind = cmd == "LOG_IN_NOTICE" ? DanmakuKind.LoginNotice : DanmakuKind.Other;
            return d;
        }

        private static Danmaku DanmuMsg(JsonObject o, Danmaku d, out string error)
        {
            error = null;
            d.Kind = DanmakuKind.Danmaku;
            var info = Get(o, "info") as JsonArray;
            string text = Str(At(info, 1));
            var user = At(info, 2) as JsonArray;
            long uid;
            if (text == null || user == null || !Long(At(user, 0), out uid) ||
                Str(At(user, 1)) == null)
            {
                error = "a DANMU_MSG without its text or viewer";
                return null;
            }
            d.Text = text;
            d.Uid = uid;
            d.Name = Str(At(user, 1));
            long flag;
            d.Admin = Long(At(user, 2), out flag) && flag == 1;
            var medal = At(info, 3) as JsonArray;
            long level;
            if (medal != null && Long(At(medal, 0), out level) && level > 0 && level < 1000)
            {
                d.MedalLevel = (int)level;
                d.MedalName = Str(At(medal, 1)) ?? "";
                long room;
                if (Long(At(medal, 3), out room)) d.MedalRoom = room;
            }
            long guard;
            if (Long(At(info, 7), out guard) && guard >= Governor && guard <= Captain)
                d.Guard = (int)guard;
            return d;
        }

        private static Danmaku SuperChat(JsonObject o, Danmaku d, out string error)
        {
            error = null;
            d.Kind = DanmakuKind.SuperChat;
            var data = Get(o, "data") as JsonObject;
            var user = Get(data, "user_info") as JsonObject;
            long uid;
            string text = Str(Get(data, "message")), name = Str(Get(user, "uname"));
            if (text == null || name == null || !Long(Get(data, "uid"), out uid))
            {
                error = "a SUPER_CHAT_MESSAGE without its text or viewer";
                return null;
            }
            d.Text = text;
            d.Uid = uid;
            d.Name = name;
            long n;
            if (Long(Get(data, "price"), out n) && n > 0 && n < 1000000) d.Price = (int)n;
            if (Long(Get(user, "guard_level"), out n) && n >= Governor && n <= Captain)
                d.Guard = (int)n;
            var medal = Get(data, "medal_info") as JsonObject;
            if (medal != null && Long(Get(medal, "medal_level"), out n) && n > 0 && n < 1000)
            {
                d.MedalLevel = (int)n;
                d.MedalName = Str(Get(medal, "medal_name")) ?? "";
                if (Long(Get(medal, "anchor_roomid"), out n)) d.MedalRoom = n;
            }
            return d;
        }

        private static JsonValue Get(JsonObject o, string key)
        {
            JsonValue v;
            return o != null && o.TryGetValue(key, out v) ? v : null;
        }

        private static JsonValue At(JsonArray a, int i)
        {
            return a != null && i < a.Count ? a[i] : null;
        }

        private static string Str(JsonValue v)
        {
            return v != null && v.JsonType == JsonType.String ? (string)v : null;
        }

        // A whole number, also one the service sends as text.
        private static bool Long(JsonValue v, out long n)
        {
            n = 0;
            if (v == null) return false;
            try
            {
                if (v.JsonType == JsonType.Number)
                {
                    double x = (double)v;
                    if (x != Math.Floor(x) || Math.Abs(x) > 9e15) return false;
                    n = (long)x;
                    return true;
                }
                if (v.JsonType == JsonType.Boolean)
                {
                    n = (bool)v ? 1 : 0;
                    return true;
                }
                return v.JsonType == JsonType.String &&
                       long.TryParse((string)v, System.Globalization.NumberStyles.AllowLeadingSign,
                                     System.Globalization.CultureInfo.InvariantCulture, out n);
            }
            catch (Exception)
            {
                return false;
            }
        }
    }
}
