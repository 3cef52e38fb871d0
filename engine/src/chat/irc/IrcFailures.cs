// Why a connection to the chat server failed, in words a streamer can act
// on: the server's own when it said any, a TLS port spoken to in plain text
// (or the other way round), a socket error by its meaning. Never the
// password: exception texts are not quoted.
using System;
using System.IO;
using System.Net.Sockets;

namespace Cantorel
{
    internal sealed partial class IrcClient
    {
        // Why the server ended a session that closed without an error on
        // this side: its own words when it said any.
        private string ServerEnded()
        {
            string said, notice;
            lock (stateLock_)
            {
                said = serverSaid_;
                notice = loginNotice_;
            }
            if (said == null && notice != null && !registered_)
            {
                Refused(notice);
                lock (stateLock_) said = serverSaid_;
            }
            if (said != null) return said;
            return "the server closed the connection";
        }

        // Connected, and not a byte came back: a plain IRC server greets or
        // answers NICK, a TLS server waits for a handshake and then gives up.
        private bool SaidNothing()
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            return c != null && c.Stream != null && c.FirstBytes.Length == 0 && c.Failure == null;
        }

        private byte[] FirstBytes()
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            return c == null ? new byte[0] : c.FirstBytes;
        }

        // A TLS record starts with its type (alert 21, handshake 22) and the
        // protocol's major version 3.
        private static bool LooksLikeTls(byte[] first)
        {
            return first.Length >= 2 && (first[0] == 21 || first[0] == 22) && first[1] == 3;
        }

        private string ConnectionFailure()
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            return c == null ? null : c.Failure;
        }

        // Exception texts can carry addresses but never the password; only the
        // kind and the socket error are told, in words.
        private string Describe(Exception e)
        {
            if (e is IOException && e.InnerException == null && e.Message.StartsWith("the server"))
                return e.Message;
            if (tlsStarted_ && !tlsDone_) return TlsFailure(e);
            if (e is TimeoutException) return e.Message;
            var se = e as SocketException ?? e.InnerException as SocketException;
            if (se != null) return SocketText(se.SocketErrorCode);
            if (e is System.Security.Authentication.AuthenticationException)
                return "TLS handshake failed";
            return e.GetType().Name;
        }

        // A port that speaks plain IRC either answers the handshake in plain
        // text, or closes, or (waiting for a line that never ends) says
        // nothing until the deadline.
        private string TlsFailure(Exception e)
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            string certificate = c == null ? null : c.CertificateProblem;
            if (certificate != null) return "TLS handshake failed: " + certificate;
            byte[] first = FirstBytes();
            if (e is TimeoutException)
                return first.Length > 0
                           ? e.Message
                           : e.Message +
                                 ": the server sent nothing back; this port does not seem to " +
                                 "speak TLS (TLS servers usually use 6697)";
            if (first.Length > 0 && !LooksLikeTls(first))
                return "TLS handshake failed: the server answered in plain text, this port does not speak TLS " +
                       "(set tls = 0, or the server's TLS port, often 6697)";
            if (first.Length == 0)
                return "TLS handshake failed: the server closed the connection without answering; this port does " +
                       "not seem to speak TLS (TLS servers usually use 6697)";
            return "TLS handshake failed";
        }

        private static string SocketText(SocketError error)
        {
            switch (error)
            {
            case SocketError.ConnectionRefused:
                return "connection refused: no server listens on this port";
            case SocketError.HostNotFound:
            case SocketError.NoData:
            case SocketError.TryAgain:
                return "the server's name cannot be resolved";
            case SocketError.TimedOut:
                return "connecting timed out";
            case SocketError.NetworkUnreachable:
            case SocketError.HostUnreachable:
                return "the server cannot be reached";
            case SocketError.ConnectionReset:
                return "the server reset the connection";
            }
            return error.ToString();
        }
    }
}
