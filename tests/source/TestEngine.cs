// A stand-in engine for the overlay's tests: records every command, one a
// line, in the file named by VELNOR_TEST_ENGINE_LOG, and answers "ShowForm:"
// with the number in VELNOR_TEST_SHOWFORM ("throw": the call fails).
using System;
using System.IO;

namespace Cantorel
{
    public class Cantorel
    {
        public static int Command(string text)
        {
            string log = Environment.GetEnvironmentVariable("VELNOR_TEST_ENGINE_LOG");
            if (!string.IsNullOrEmpty(log)) File.AppendAllText(log, text + "\n");
            if (text.StartsWith("ShowForm:"))
            {
                string answer = Environment.GetEnvironmentVariable("VELNOR_TEST_SHOWFORM");
                if (answer == "throw")
                    throw new InvalidOperationException("the settings form failed");
                int value;
                if (int.TryParse(answer, out value)) return value;
            }
            return 0;
        }
    }
}
