// The web client's request signing, for the live API's requests that the
// service checks (getDanmuInfo).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Security.Cryptography;
using System.Text;

namespace Cantorel
{
    // The web client's request signing (w_rid, wts): the parameters sorted,
    // "!'()*" taken out of their values, percent-encoded as
    // encodeURIComponent does, and the MD5 of that with the day's mixed key.
    internal static class WbiSigning
    {
        private static readonly int[] Mixin = { 46, 47, 18, 2,  53, 8,  23, 32, 15, 50, 10, 31, 58,
                                                3,  45, 35, 27, 43, 5,  49, 33, 9,  42, 19, 29, 28,
                                                14, 39, 12, 38, 41, 13, 37, 48, 7,  16, 24, 55, 40,
                                                61, 26, 17, 0,  1,  60, 51, 30, 4,  22, 25, 54, 21,
                                                56, 59, 6,  63, 57, 62, 11, 36, 20, 34, 44, 52 };

        public static string MixinKey(string imgAndSub)
        {
            var b = new StringBuilder();
            foreach (int i in Mixin)
                if (i < imgAndSub.Length) b.Append(imgAndSub[i]);
            string s = b.ToString();
            return s.Length > 32 ? s.Substring(0, 32) : s;
        }

        public static string Sign(SortedDictionary<string, string> query, string mixinKey, long wts)
        {
            var all = new SortedDictionary<string, string>(query, StringComparer.Ordinal);
            all["wts"] = wts.ToString(CultureInfo.InvariantCulture);
            var b = new StringBuilder();
            foreach (KeyValuePair<string, string> p in all)
            {
                if (b.Length > 0) b.Append('&');
                var clean = new StringBuilder();
                foreach (char c in p.Value)
                    if ("!'()*".IndexOf(c) < 0) clean.Append(c);
                b.Append(Uri.EscapeDataString(p.Key))
                    .Append('=')
                    .Append(Uri.EscapeDataString(clean.ToString()));
            }
            string text = b.ToString();
            using (MD5 md5 = MD5.Create())
            {
                byte[] hash = md5.ComputeHash(Encoding.UTF8.GetBytes(text + mixinKey));
                var hex = new StringBuilder(text).Append("&w_rid=");
                foreach (byte x in hash) hex.Append(x.ToString("x2", CultureInfo.InvariantCulture));
                return hex.ToString();
            }
        }
    }
}
