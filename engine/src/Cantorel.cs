// The engine's entry: the plugin calls Command with one text command at a
// time, on the host's thread. Nothing thrown inside reaches the caller.
using System;

// The fuzz targets' managed entry (fuzz/engine) reaches the parsers inside,
// the unit tests (tests/engine_unit) the pure parts.
[assembly:System.Runtime.CompilerServices.InternalsVisibleTo("CantorelFuzz")]
[assembly:System.Runtime.CompilerServices.InternalsVisibleTo("CantorelTests")]

namespace Cantorel
{
    public static class Cantorel
    {
        private static readonly Engine engine_ = new Engine();

        // 0 for a command that was carried out, -1 for one that is unknown or
        // malformed (nothing changes), 2 from "ShowForm:" for a settings file
        // that is not valid.
        public static int Command(string command)
        {
            try
            {
                return engine_.Command(command);
            }
            catch (Exception)
            {
                return Engine.Malformed;
            }
        }
    }
}
