// What answering one long PING costs in the engine: the server's line read
// as a message, and the PONG line composed from it (cut to the protocol's
// 510 bytes), through the real Cantorel.dll on Mono. Beside it, the cut the
// engine used before (one character off and the whole text encoded again,
// until it fitted), replayed over the engine's own Text.Cut, on the same
// texts.
//
//   mono PingAnswer.exe path/to/Cantorel.dll
//
// Prints the median of 11 timed batches per case, in microseconds per answer.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Reflection;
using System.Text;

internal static class PingAnswer
{
    private static Func<string, object> parse_;
    private static FieldInfo params_;
    private static Func<string, byte[]> compose_;
    private static Func<string, int, string> cut_;

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: mono PingAnswer.exe path/to/Cantorel.dll");
            return 2;
        }
        // The engine keeps these internal; reflection reaches them without a
        // build of its own for the measurement.
        Assembly engine = Assembly.LoadFrom(args[0]);
        const BindingFlags any = BindingFlags.Public | BindingFlags.NonPublic |
                                 BindingFlags.Static | BindingFlags.Instance;
        Type message = engine.GetType("Cantorel.IrcMessage", true);
        parse_ = (Func<string, object>)Delegate.CreateDelegate(typeof(Func<string, object>),
                                                               message.GetMethod("Parse", any));
        params_ = message.GetField("Params", any);
        compose_ = (Func<string, byte[]>)Delegate.CreateDelegate(
            typeof(Func<string, byte[]>),
            engine.GetType("Cantorel.IrcLine", true).GetMethod("Compose", any));
        cut_ = (Func<string, int, string>)Delegate.CreateDelegate(
            typeof(Func<string, int, string>),
            engine.GetType("Cantorel.Text", true)
                .GetMethod("Cut", any, null, new[] { typeof(string), typeof(int) }, null));
        int readerLimit = (int)engine.GetType("Cantorel.IrcLineReader", true)
                              .GetField("MaxLineBytes", any)
                              .GetValue(null);

        Console.WriteLine("{0,-48} {1,12} {2,14}", "PING parameter", "answer (us)", "before (us)");
        // The longest line the engine's reader takes ("PING :" and the parameter), in
        // letters and in Han characters, then 10 000 characters of each (longer than
        // the reader takes: the cut alone).
        Case("longest line read, letters", new string('p', readerLimit - 6));
        Case("longest line read, Han characters", new string('晴', (readerLimit - 6) / 3));
        Case("10 000 letters", new string('p', 10000));
        Case("10 000 Han characters", new string('晴', 10000));
        return 0;
    }

    private static void Case(string name, string parameter)
    {
        string line = "PING :" + parameter;
        byte[] now = Answer(line);
        byte[] before = AnswerAsBefore(line);
        if (!Same(now, before))
        {
            Console.Error.WriteLine("{0}: the two cuts differ ({1} and {2} bytes)", name,
                                    now.Length, before.Length);
            Environment.Exit(1);
        }
        Console.WriteLine("{0,-48} {1,12:F1} {2,14:F1}",
                          name + " (" + Encoding.UTF8.GetByteCount(parameter) + " bytes)",
                          Median(() => Answer(line)), Median(() => AnswerAsBefore(line)));
    }

    private static byte[] Answer(string line)
    {
        var parameters = (List<string>)params_.GetValue(parse_(line));
        return compose_("PONG :" + parameters[0]);
    }

    // The engine's answer before: line breaks made blanks, then one character
    // off the end and the whole line encoded again until it fitted.
    private static byte[] AnswerAsBefore(string line)
    {
        var parameters = (List<string>)params_.GetValue(parse_(line));
        string pong = "PONG :" + parameters[0];
        var b = new StringBuilder(pong.Length);
        foreach (char c in pong) b.Append(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
        pong = b.ToString();
        byte[] bytes = Encoding.UTF8.GetBytes(pong);
        while (bytes.Length > 510 && pong.Length > 0)
        {
            pong = cut_(pong, pong.Length - 1);
            bytes = Encoding.UTF8.GetBytes(pong);
        }
        var all = new byte[bytes.Length + 2];
        Buffer.BlockCopy(bytes, 0, all, 0, bytes.Length);
        all[bytes.Length] = (byte)'\r';
        all[bytes.Length + 1] = (byte)'\n';
        return all;
    }

    // Microseconds per call: batches of at least 50 ms after a warm-up, the
    // median of 11.
    private static double Median(Func<byte[]> call)
    {
        int batch = 1;
        var watch = Stopwatch.StartNew();
        for (int i = 0; i < 5; i++) call();
        while (true)
        {
            watch.Restart();
            for (int i = 0; i < batch; i++) call();
            if (watch.Elapsed.TotalMilliseconds >= 50) break;
            batch *= 2;
        }
        var times = new double[11];
        for (int r = 0; r < times.Length; r++)
        {
            watch.Restart();
            for (int i = 0; i < batch; i++) call();
            times[r] = watch.Elapsed.TotalMilliseconds * 1000.0 / batch;
        }
        Array.Sort(times);
        return times[times.Length / 2];
    }

    private static bool Same(byte[] a, byte[] b)
    {
        if (a.Length != b.Length) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
}
