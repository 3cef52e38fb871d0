// How many of a settings file's mistakes are told: a hostile or broken file
// can hold hundreds of thousands, and each told one is a line of the host log
// (or of the form's notice). The first ones are told, then how many more.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Cantorel
{
    internal static class SettingsReport
    {
        public const int MostTold = 20;

        // Each of the first MostTold problems through `told`, then `more` with
        // the number of the others, when there are any.
        public static List<string> Bounded(IList<SettingsProblem> problems,
                                           Func<SettingsProblem, string> told,
                                           Func<string, string> more)
        {
            var lines = new List<string>();
            for (int i = 0; i < problems.Count && i < MostTold; i++) lines.Add(told(problems[i]));
            if (problems.Count > MostTold)
                lines.Add(more(string.Format(CultureInfo.InvariantCulture, "and {0} more",
                                             problems.Count - MostTold)));
            return lines;
        }
    }
}
