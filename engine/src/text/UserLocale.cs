// The streamer's language as the C library takes it from the environment:
// LC_ALL, else LC_MESSAGES, else LANG, with LANGUAGE's first choice before
// them where the locale is not "C". Both windows (the engine's settings form
// and the companion, which compiles this file too) speak Simplified Chinese
// when it is Chinese, English otherwise.
using System;

namespace Velnor.Text
{
    internal static class UserLocale
    {
        public static readonly bool Chinese = ChineseLocale(Environment.GetEnvironmentVariable);

        // With the environment `variable` gives (the chat's answers ask
        // anew each time, and their tests give their own).
        public static bool ChineseLocale(Func<string, string> variable)
        {
            string language = variable("LANGUAGE");
            string first = string.IsNullOrEmpty(language) ? "" : language.Split(':')[0];
            foreach (string name in new[] { "LC_ALL", "LC_MESSAGES", "LANG" })
            {
                string value = variable(name);
                if (string.IsNullOrEmpty(value)) continue;
                if (first.Length > 0 && value != "C" && value != "POSIX") return IsZh(first);
                return IsZh(value);
            }
            return false;
        }

        private static bool IsZh(string locale)
        {
            return locale.StartsWith("zh", StringComparison.OrdinalIgnoreCase);
        }
    }
}
