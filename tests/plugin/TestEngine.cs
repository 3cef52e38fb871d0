// A stand-in engine for the plugin's tests: it records every command it
// receives, in order, one per line (UTF-8), in the file named by
// $VELNOR_TEST_ENGINE_LOG, and follows the control file named by
// $VELNOR_TEST_ENGINE_CONTROL, read afresh on every call:
//   ShowForm=<n>     the result of "ShowForm:" commands (default 0)
//   throw=<prefix>   commands starting with the prefix throw after being recorded
using System;
using System.IO;
using System.Text;

namespace Cantorel
{

    public static class Cantorel
    {
        public static int Command(string text)
        {
            string log = Environment.GetEnvironmentVariable("VELNOR_TEST_ENGINE_LOG");
            if (!string.IsNullOrEmpty(log))
            {
                File.AppendAllText(log, text + "\n", new UTF8Encoding(false));
            }
            int showFormResult = 0;
            string control = Environment.GetEnvironmentVariable("VELNOR_TEST_ENGINE_CONTROL");
            if (!string.IsNullOrEmpty(control) && File.Exists(control))
            {
                foreach (string line in File.ReadAllLines(control, Encoding.UTF8))
                {
                    if (line.StartsWith("ShowForm=", StringComparison.Ordinal))
                    {
                        showFormResult = int.Parse(line.Substring("ShowForm=".Length));
                    }
                    else if (line.StartsWith("throw=", StringComparison.Ordinal))
                    {
                        string prefix = line.Substring("throw=".Length);
                        if (text.StartsWith(prefix, StringComparison.Ordinal))
                        {
                            throw new InvalidOperationException(
                                "the test engine was told to fail on " + prefix);
                        }
                    }
                }
            }
            return text.StartsWith("ShowForm:", StringComparison.Ordinal) ? showFormResult : 0;
        }
    }

}
