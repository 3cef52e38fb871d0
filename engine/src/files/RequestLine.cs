// One line of the request file as a request: "viewer: song", or a song alone.

namespace Cantorel
{
    internal static class RequestLine
    {
        // "viewer: song" (a full-width colon works too); a line without a
        // colon is a song from "local". False for an empty line, a comment
        // ("#" first) or a line without a song.
        public static bool Parse(string raw, out string viewer, out string song)
        {
            viewer = song = null;
            string line = raw.Trim();
            if (line.Length == 0 || line[0] == '#') return false;
            int colon = line.IndexOfAny(new[] { ':', '\uFF1A' });
            viewer = colon > 0 ? line.Substring(0, colon).Trim() : "";
            song = colon >= 0 ? line.Substring(colon + 1).Trim() : line;
            if (viewer.Length == 0) viewer = "local";
            return song.Length > 0;
        }
    }
}
