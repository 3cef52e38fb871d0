// A stand-in engine for the OBS Studio tests: appends every command it
// receives, one per line, to the file named by $VELNOR_OBS_TEST_ENGINE_LOG,
// and answers 0 (accepted) to every command.
using System;
using System.IO;
using System.Text;

namespace Cantorel {
public class Cantorel {
  public static int Command(string text) {
    string log = Environment.GetEnvironmentVariable("VELNOR_OBS_TEST_ENGINE_LOG");
    if (!String.IsNullOrEmpty(log)) {
      File.AppendAllText(log, text + "\n", new UTF8Encoding(false));
    }
    return 0;
  }
}
}
