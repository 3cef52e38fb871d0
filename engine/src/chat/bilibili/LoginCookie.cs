// The Bilibili login cookie of VELNOR_BILIBILI_COOKIE, as the browser sends
// it ("SESSDATA=…; bili_jct=…; DedeUserID=…; buvid3=…"). It opens the
// account: it goes only into the Cookie header of the live API's requests,
// and wherever the engine speaks of it, only the names of its fields show.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    internal sealed class LoginCookie
    {
        private readonly Dictionary<string, string> fields_ =
            new Dictionary<string, string>(StringComparer.Ordinal);
        private readonly List<string> names_ = new List<string>();

        public readonly string Header;   // for the Cookie header; "" without a cookie
        public readonly string Problem;  // why the variable's text is no cookie, else null

        public LoginCookie(string text)
        {
            Header = "";
            if (string.IsNullOrEmpty(text)) return;
            foreach (char c in text)
                if (c < 0x20 || c == 0x7F || c > 0x7E)
                {
                    // A line break would start a header of its own.
                    Problem = "it holds a line break, a control character or a non-ASCII character";
                    return;
                }
            foreach (string part in text.Split(';'))
            {
                int eq = part.IndexOf('=');
                if (eq <= 0) continue;
                string name = part.Substring(0, eq).Trim(), value = part.Substring(eq + 1).Trim();
                if (name.Length == 0 || fields_.ContainsKey(name)) continue;
                fields_[name] = value;
                names_.Add(name);
            }
            if (!fields_.ContainsKey("SESSDATA"))
            {
                Problem = "it has no SESSDATA field";
                fields_.Clear();
                names_.Clear();
                return;
            }
            Header = text.Trim();
        }

        public bool Present
        {
            get {
                return Header.Length > 0;
            }
        }

        // The account's uid from DedeUserID; 0 when the cookie does not say.
        public long Uid
        {
            get {
                long uid;
                string v;
                return fields_.TryGetValue("DedeUserID", out v) &&
                               long.TryParse(v, NumberStyles.None, CultureInfo.InvariantCulture,
                                             out uid)
                           ? uid
                           : 0;
            }
        }

        public string Buvid
        {
            get {
                return Field("buvid3");
            }
        }

        // The token the send endpoint wants as csrf.
        public string Csrf
        {
            get {
                return Field("bili_jct");
            }
        }

        private string Field(string name)
        {
            string v;
            return fields_.TryGetValue(name, out v) ? v : "";
        }

        // The cookie as it may be quoted: the names of its fields, no value
        // but the uid, which the service shows anyway.
        public string Masked()
        {
            var b = new StringBuilder();
            foreach (string name in names_)
            {
                if (b.Length > 0) b.Append("; ");
                b.Append(name).Append('=').Append(name == "DedeUserID" ? Field(name) : "…");
            }
            return b.ToString();
        }
    }
}
