// The engine's settings: read on first use, edited in the settings form or
// read again, and applied at once to the sources, the services and the record.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Cantorel
{
    internal sealed partial class Engine
    {
        private bool formOpen_;  // host thread only

        // The settings form when there is a display for it (and it is not
        // switched off with VELNOR_ENGINE_FORM=0): 0 saved, 1 cancelled,
        // FormFailed when it could not be shown. Without one the settings
        // file is read again and what is right in it applies: 0 when it is
        // all right, else an error value and one log line for each mistake.
        private int ShowForm(uint window)
        {
            string path = EnginePaths.PrepareSettingsFile(Log);
            // Without a settings file to write (no home folder) there is
            // nothing the form could save: the defaults apply as without it.
            if (!FormWanted() || path == null) return Reload(window, path);
            if (formOpen_)
            {
                lock (lock_) sources_.Log(null, "the settings form is open already");
                return FormFailed;
            }
            lock (lock_)
            {
                Instance i = sources_.Find(window);
                ReportProblems(i, path, new List<SettingsProblem>());
            }
            EngineSettings saved;
            int result;
            formOpen_ = true;
            try
            {
                result = ShowSettingsForm(path, out saved);
            }
            catch (Exception e)
            {
                Warn("the settings form cannot be shown: " + FormFailure(e));
                return FormFailed;
            }
            finally
            {
                formOpen_ = false;
            }
            if (result != SettingsDialog.Saved) return result;
            Apply(window, saved, "settings saved to " + path);
            return Ok;
        }

        private static bool FormWanted()
        {
            if (Environment.GetEnvironmentVariable("VELNOR_ENGINE_FORM") == "0") return false;
            return !string.IsNullOrEmpty(Environment.GetEnvironmentVariable("DISPLAY")) ||
                   !string.IsNullOrEmpty(Environment.GetEnvironmentVariable("WAYLAND_DISPLAY"));
        }

        // Kept apart, so that a missing Windows Forms assembly shows up as an
        // exception of this call, not of ShowForm's.
        [System.Runtime.CompilerServices.MethodImpl(
            System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private int ShowSettingsForm(string path, out EngineSettings saved)
        {
            return SettingsDialog.Show(path, Log, out saved);
        }

        private static string FormFailure(Exception e)
        {
            for (Exception x = e; x != null; x = x.InnerException)
            {
                if (x is System.IO.FileNotFoundException &&
                    (x.Message.Contains("System.Windows.Forms") ||
                     x.Message.Contains("System.Drawing")))
                    return "Mono's Windows Forms is not installed (Debian: libmono-system-windows-forms4.0-cil, libgdiplus)";
                if (x is DllNotFoundException)
                    return "a library of Mono's Windows Forms is missing (" + x.Message + ")";
                if (x.Message.Contains("Could not open display") || x.Message.Contains("X-Server"))
                {
                    string display = Environment.GetEnvironmentVariable("DISPLAY");
                    return (string.IsNullOrEmpty(display)
                                ? "it needs an X display and DISPLAY is not set (on Wayland: XWayland)"
                                : "the X display \"" + display + "\" cannot be opened") +
                           "; set VELNOR_ENGINE_FORM=0 to edit the settings file instead";
                }
            }
            Exception inner = e;
            while (inner.InnerException != null) inner = inner.InnerException;
            return inner.GetType().Name + ": " + inner.Message;
        }

        private int Reload(uint window, string path)
        {
            var problems = new List<SettingsProblem>();
            EngineSettings previous;
            lock (lock_) previous = settings_;
            EngineSettings loaded = EngineSettings.Load(path, previous, problems);
            lock (lock_)
            {
                Instance i = sources_.Find(window);
                ReportProblems(i, path, problems);
            }
            string done = path == null ? "settings: the defaults (there is no settings file)"
                                       : "settings loaded from " + path;
            Apply(window, loaded, problems.Count == 0 ? done : null);
            return problems.Count == 0 ? Ok : SettingsInvalid;
        }

        // New settings take effect at once: the source gets the style keys,
        // the services restart where they changed (chat only when a chat key
        // did), and the record shows the result.
        private void Apply(uint window, EngineSettings s, string logLine)
        {
            bool running;
            lock (lock_)
            {
                Instance i = sources_.Find(window);
                settings_ = s;
                if (i != null) sources_.SendStyle(i, s);
                if (logLine != null) sources_.Log(i, logLine);
                running = servicesOn_ && Leading;
            }
            if (running) StartServices();
            lock (lock_) if (record_.IsOpen) Publish();
        }

        private EngineSettings Settings()
        {
            if (settings_ != null) return settings_;
            string path = EnginePaths.PrepareSettingsFile(Log);
            var problems = new List<SettingsProblem>();
            settings_ = EngineSettings.Load(path, null, problems);
            ReportProblems(null, path, problems);
            return settings_;
        }

        // One line for each mistake, in a form the plugin and a streamer can
        // act on: "settings: <full path>:<line>: <reason>".
        private void ReportProblems(Instance i, string path, List<SettingsProblem> problems)
        {
            string missing = EngineSettings.MissingNamedFile(path);
            if (missing != null)
                Warn("the settings file " + missing +
                     " named by VELNOR_ENGINE_SETTINGS does not exist; the defaults apply");
            foreach (string line in SettingsReport.Bounded(
                         problems,
                         p => string.Format(CultureInfo.InvariantCulture, "settings: {0}:{1}: {2}",
                                            path, p.Line, p.Reason),
                         more => "settings: " + path + ": " + more + " mistakes"))
                sources_.SendTo(i ?? sources_.LogInstance(), Codes.Log, line);
        }
    }
}
