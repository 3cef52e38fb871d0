// The danmaku connection's WebSocket reads and writes, each with a deadline,
// and its failures in words.
using System;
using System.Net.WebSockets;
using System.Threading;
using System.Threading.Tasks;

namespace Cantorel
{
    internal sealed partial class LiveRoomClient
    {
        private enum Received
        {
            Message,
            Nothing,
            Closed,
        }

        // A read at a message's start that has not finished yet: the next
        // call goes on waiting for it rather than starting another.
        private Task<WebSocketReceiveResult> pending_;

        // One whole WebSocket message into `buffer`, waiting at most `ms` for
        // its start. A message over the buffer's size is read to its end and
        // refused (error set, no length).
        private Received Receive(ClientWebSocket socket, byte[] buffer, int ms, out int length,
                                 out string error)
        {
            length = 0;
            error = null;
            bool tooLong = false;
            byte[] scratch = null;
            int wait = ms;
            while (true)
            {
                Task<WebSocketReceiveResult> t = pending_;
                pending_ = null;
                bool fits = !tooLong && length < buffer.Length;
                try
                {
                    if (t == null)
                    {
                        if (!fits && scratch == null) scratch = new byte[65536];
                        t = socket.ReceiveAsync(
                            fits ? new ArraySegment<byte>(buffer, length, buffer.Length - length)
                                 : new ArraySegment<byte>(scratch),
                            CancellationToken.None);
                    }
                    if (!t.Wait(wait))
                    {
                        if (length == 0 && !tooLong)
                        {
                            pending_ = t;
                            return Received.Nothing;
                        }
                        error = "the room stopped in the middle of a message";
                        return Received.Closed;
                    }
                }
                catch (Exception e)
                {
                    error = stopping_ ? "stopped" : Describe(e);
                    return Received.Closed;
                }
                WebSocketReceiveResult r = t.Result;
                if (r.MessageType == WebSocketMessageType.Close)
                {
                    error = "the room closed the connection";
                    return Received.Closed;
                }
                if (fits) length += r.Count;
                if (!fits || length == buffer.Length) tooLong = !r.EndOfMessage || !fits;
                if (r.EndOfMessage) break;
                wait = timeoutMs_;  // the rest of a message follows at once
            }
            if (tooLong)
            {
                length = 0;
                error = "a message of more than 1 MiB";
            }
            return Received.Message;
        }

        private bool Send(ClientWebSocket socket, byte[] packet)
        {
            try
            {
                return Wait(socket.SendAsync(new ArraySegment<byte>(packet),
                                             WebSocketMessageType.Binary, true,
                                             CancellationToken.None),
                            timeoutMs_);
            }
            catch (Exception)
            {
                return false;
            }
        }

        private static bool Wait(Task t, int ms)
        {
            try
            {
                return t.Wait(ms);
            }
            catch (AggregateException e)
            {
                throw e.InnerException ?? e;
            }
        }

        // Exception texts may carry the address's query; only kinds are told.
        private string Describe(Exception e)
        {
            for (Exception x = e; x != null; x = x.InnerException)
            {
                var se = x as System.Net.Sockets.SocketException;
                if (se != null) switch (se.SocketErrorCode)
                    {
                    case System.Net.Sockets.SocketError.ConnectionRefused:
                        return "connection refused: nobody listens on this port";
                    case System.Net.Sockets.SocketError.HostNotFound:
                        return "the host name cannot be resolved";
                    case System.Net.Sockets.SocketError.TimedOut:
                        return "no connection within the deadline";
                    default:
                        return "network error " + se.SocketErrorCode;
                    }
                if (x is System.Security.Authentication.AuthenticationException)
                    return "the TLS handshake failed";
                if (x is WebSocketException && x.InnerException == null)
                    return "the WebSocket ended: " + ((WebSocketException)x).WebSocketErrorCode;
            }
            return e.GetType().Name;
        }
    }
}
