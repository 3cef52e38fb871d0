// A stand-in engine for the OBS Studio tests: appends every command it
// receives, one per line, to the file named by $VELNOR_OBS_TEST_ENGINE_LOG,
// and answers 0 (accepted) to every command. With $VELNOR_OBS_TEST_FORM_GATE
// set, "ShowForm:" holds the caller, as the settings form does, until that
// file exists (a minute at most).
using System;
using System.IO;
using System.Text;
using System.Threading;

namespace Cantorel
{
    public class Cantorel
    {
        public static int Command(string text)
        {
            string log = Environment.GetEnvironmentVariable("VELNOR_OBS_TEST_ENGINE_LOG");
            if (!String.IsNullOrEmpty(log))
            {
                File.AppendAllText(log, text + "\n", new UTF8Encoding(false));
            }
            string gate = Environment.GetEnvironmentVariable("VELNOR_OBS_TEST_FORM_GATE");
            if (text.StartsWith("ShowForm:") && !String.IsNullOrEmpty(gate))
            {
                DateTime until = DateTime.UtcNow.AddMinutes(1);
                while (!File.Exists(gate) && DateTime.UtcNow < until) Thread.Sleep(10);
            }
            return 0;
        }
    }
}
