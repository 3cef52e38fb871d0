// What an engine test controls inside the engine's domain, reached by
// reflection so that the engine itself carries nothing for tests: its clock.
using System;
using System.Reflection;

public static class EngineHooks
{
    private static readonly DateTime Epoch = new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);
    private static DateTime now_ = DateTime.UtcNow;

    // The engine's clock stands at the milliseconds since 1970 (UTC) until
    // the next call; 0 when it was set.
    public static int SetClock(string milliseconds)
    {
        now_ = Epoch.AddMilliseconds(long.Parse(milliseconds));
        object engine = null;
        foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
        {
            if (a.GetName().Name != "Cantorel") continue;
            Type entry = a.GetType("Cantorel.Cantorel");
            engine = entry.GetField("engine_", BindingFlags.Static | BindingFlags.NonPublic)
                         .GetValue(null);
        }
        if (engine == null) return 1;
        PropertyInfo clock =
            engine.GetType().GetProperty("Clock", BindingFlags.Instance | BindingFlags.NonPublic);
        clock.SetValue(engine, (Func<DateTime>)(() => now_), null);
        return 0;
    }
}
