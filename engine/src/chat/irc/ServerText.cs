// What a server says, as the engine quotes it in the host log and the
// companion: never the password or token, whoever put it there. A server that
// refuses a login may echo what it was sent (a "464", an "ERROR :..."), so
// every quote of a server goes through Masked before it is cut or shown.
using System;

namespace Cantorel
{
    internal static class ServerText
    {
        public const string Mask = "***";

        // The text with every secret of the settings replaced by Mask.
        public static string Masked(string text, EngineSettings settings)
        {
            if (string.IsNullOrEmpty(text) || settings == null) return text ?? "";
            foreach (string secret in settings.Secrets()) text = text.Replace(secret, Mask);
            return text;
        }
    }
}
