// A reconnect the server asks for (Twitch's RECONNECT): a second connection
// logs in and joins while the old one is still read, and only then is the
// old one left, so that no request sent meanwhile is lost; a message that
// comes on both is taken once.
using System;
using System.Collections.Generic;
using System.Threading;

namespace Cantorel
{
    internal sealed partial class IrcClient
    {
        private IrcLineReader handoff_;  // a successor's reader, once it has joined
        private readonly HashSet<string> seenIds_ = new HashSet<string>(StringComparer.Ordinal);
        private readonly Queue<string> seenOrder_ = new Queue<string>();

        // While two connections are open a message can come on both: Twitch
        // gives each its "id" tag, and the second copy is skipped.
        private bool FirstTime(IrcMessage m)
        {
            string id;
            if (!m.Tags.TryGetValue("id", out id) || id.Length == 0) return true;
            lock (stateLock_)
            {
                if (!seenIds_.Add(id)) return false;
                seenOrder_.Enqueue(id);
                if (seenOrder_.Count > 500) seenIds_.Remove(seenOrder_.Dequeue());
            }
            return true;
        }

        private int successorRunning_;  // 1 while a successor connects

        private void StartSuccessor()
        {
            if (Interlocked.Exchange(ref successorRunning_, 1) == 1) return;
            new Thread(Successor) { IsBackground = true, Name = "Cantorel chat successor" }.Start();
        }

        // Connects, logs in and joins on a connection of its own, then hands
        // it over: the old one closes only once the new one is in the
        // channel. Should anything fail, the old connection goes on until the
        // server ends it, and the engine then connects again as usual.
        private void Successor()
        {
            var c = new IrcConnection(timeoutMs_);
            bool handedOver = false;
            // The whole of it within a deadline of two.
            using (var guard = new Timer(
                       _ => c.Abort(), null, 2L * timeoutMs_, Timeout.Infinite))
            {
                try
                {
                    if (!c.Connect(settings_.Server, settings_.Port, stop_)) return;
                    if (settings_.Tls && !c.StartTls(settings_.Server, stop_)) return;
                    var reader = new IrcLineReader(c.Stream);
                    string nick = settings_.Nick;
                    if (settings_.Capabilities.Trim().Length > 0)
                        c.Send(IrcLine.Compose("CAP REQ :" + settings_.Capabilities.Trim()));
                    string password = settings_.ResolvePassword();
                    if (password.Length > 0) c.Send(IrcLine.Compose("PASS " + password));
                    c.Send(IrcLine.Compose("NICK " + nick));
                    c.Send(IrcLine.Compose("USER " + nick + " 0 * :" + nick));
                    c.Send(IrcLine.Compose("CAP END"));
                    string line, prefix = null;
                    while (!stopping_ && (line = reader.ReadLine()) != null)
                    {
                        IrcMessage m = IrcMessage.Parse(line);
                        if (m == null) continue;
                        if (m.Command == "PING")
                            c.Send(IrcLine.Compose("PONG :" + m.Param(0)));
                        else if (m.Command == "001")
                        {
                            if (m.Param(0).Length > 0) nick = m.Param(0);
                            c.Send(IrcLine.Compose("JOIN " + settings_.Channel));
                        }
                        else if (m.Command == "433")
                        {
                            nick = nick.Length < 15 ? nick + "_" : nick.Substring(0, 14) + "_";
                            c.Send(IrcLine.Compose("NICK " + nick));
                        }
                        else if (m.Command == "JOIN" && Same(m.Nick, nick) &&
                                 Same(m.Param(0), settings_.Channel))
                        {
                            prefix = m.Prefix;
                            break;
                        }
                    }
                    if (prefix == null || stopping_) return;
                    guard.Change(Timeout.Infinite, Timeout.Infinite);
                    IrcConnection old;
                    lock (connectionLock_)
                    {
                        old = connection_;
                        connection_ = c;
                    }
                    nick_ = nick;
                    lock (stateLock_) ownPrefix_ =
                        prefix.IndexOf('!') > 0 && prefix.IndexOf('@') > 0 ? prefix : null;
                    Interlocked.Exchange(ref lastReceived_, Environment.TickCount);
                    Volatile.Write(ref handoff_, reader);
                    handedOver = true;
                    plannedReconnect_ = false;
                    sink_.ChatLog("chat: connected again as the server asked; joined " +
                                  settings_.Channel + " before leaving the old connection");
                    if (old != null) old.Close(IrcLine.Compose("QUIT :reconnecting"), QuitFlushMs);
                }
                catch (Exception)
                {
                }
                finally
                {
                    if (!handedOver) c.Abort();
                    Interlocked.Exchange(ref successorRunning_, 0);
                }
            }
        }
    }
}
