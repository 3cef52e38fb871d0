// One connection to the chat server: the socket, the TLS layer and what is
// written to it. Lines are written by a thread of the connection's own from a
// bounded queue, so nobody who sends (the reader answering PING, the engine
// answering a viewer, the idle watchdog, "quit") ever waits on a server that
// stopped reading. Connecting, the TLS handshake and every write have a
// deadline; a write that misses it drops the connection. Abort never waits:
// it closes the socket, which ends a read or write under way at once.
using System;
using System.Collections.Generic;
using System.IO;
using System.Net.Security;
using System.Net.Sockets;
using System.Threading;

namespace Cantorel
{
    internal sealed class IrcConnection
    {
        // Far more than a healthy connection ever has waiting; a server that
        // lets this much pile up is not reading.
        private const int MaxQueuedBytes = 1 << 20;
        private const int SendBufferBytes = 32 * 1024;

        private readonly int timeoutMs_;
        private readonly TcpClient tcp_ = new TcpClient();
        private readonly object lock_ = new object();
        private readonly Queue<byte[]> queue_ = new Queue<byte[]>();
        private int queuedBytes_;
        private bool writing_;
        private volatile bool aborted_;
        private Stream stream_;
        private Thread writer_;
        private string failure_;

        public IrcConnection(int timeoutMs) { timeoutMs_ = timeoutMs; }

        public Stream Stream { get { return stream_; } }

        // Why the connection ended from this side (a missed deadline), or null.
        public string Failure { get { lock (lock_) return failure_; } }

        // Connects within the deadline; false when `stop` was set first.
        public bool Connect(string server, int port, WaitHandle stop)
        {
            IAsyncResult pending = tcp_.BeginConnect(server, port, null, null);
            if (!Wait(pending, stop, "connecting timed out")) return false;
            tcp_.EndConnect(pending);
            tcp_.NoDelay = true;
            tcp_.Client.SendTimeout = timeoutMs_;
            // Chat lines are short: a small send buffer keeps what the server
            // does not take here, where the write deadline sees it, instead of
            // megabytes of it in the system's buffers.
            tcp_.Client.SendBufferSize = SendBufferBytes;
            stream_ = tcp_.GetStream();
            return true;
        }

        // The TLS handshake within the deadline; false when `stop` was set first.
        public bool StartTls(string server, WaitHandle stop)
        {
            var ssl = new SslStream(stream_, false);
            IAsyncResult pending = ssl.BeginAuthenticateAsClient(server, null, null);
            if (!Wait(pending, stop, "TLS handshake timed out")) return false;
            ssl.EndAuthenticateAsClient(pending);
            stream_ = ssl;
            return true;
        }

        private bool Wait(IAsyncResult pending, WaitHandle stop, string timedOut)
        {
            int which = WaitHandle.WaitAny(new[] { pending.AsyncWaitHandle, stop }, timeoutMs_);
            if (which == 0) return true;
            Abort();
            if (which == 1) return false;
            throw new TimeoutException(timedOut);
        }

        // Queues the line; never blocks.
        public void Send(byte[] line)
        {
            lock (lock_)
            {
                if (aborted_) return;
                if (queuedBytes_ + line.Length > MaxQueuedBytes)
                {
                    if (failure_ == null) failure_ = "the server does not read what is sent";
                }
                else
                {
                    queue_.Enqueue(line);
                    queuedBytes_ += line.Length;
                    if (writer_ == null)
                    {
                        writer_ = new Thread(Write) { IsBackground = true, Name = "Cantorel chat writer" };
                        writer_.Start();
                    }
                    Monitor.PulseAll(lock_);
                    return;
                }
            }
            Abort();
        }

        // Sends the line last and closes, waiting at most flushMs for what is
        // queued to leave.
        public void Close(byte[] lastLine, int flushMs)
        {
            if (lastLine != null && stream_ != null) Send(lastLine);
            lock (lock_)
            {
                int deadline = Environment.TickCount + flushMs;
                while (!aborted_ && (queue_.Count > 0 || writing_))
                {
                    int left = deadline - Environment.TickCount;
                    if (left <= 0) break;
                    Monitor.Wait(lock_, left);
                }
            }
            Abort();
        }

        public void Abort()
        {
            lock (lock_)
            {
                aborted_ = true;
                queue_.Clear();
                queuedBytes_ = 0;
                Monitor.PulseAll(lock_);
            }
            try
            {
                tcp_.Client.Close();
            }
            catch (Exception)
            {
            }
            try
            {
                tcp_.Close();
            }
            catch (Exception)
            {
            }
        }

        private void Write()
        {
            try
            {
                while (true)
                {
                    byte[] chunk;
                    lock (lock_)
                    {
                        writing_ = false;
                        Monitor.PulseAll(lock_);
                        while (queue_.Count == 0 && !aborted_) Monitor.Wait(lock_);
                        if (aborted_) return;
                        // What is waiting leaves in one write.
                        chunk = new byte[queuedBytes_];
                        int at = 0;
                        while (queue_.Count > 0)
                        {
                            byte[] line = queue_.Dequeue();
                            Buffer.BlockCopy(line, 0, chunk, at, line.Length);
                            at += line.Length;
                        }
                        queuedBytes_ = 0;
                        writing_ = true;
                    }
                    stream_.Write(chunk, 0, chunk.Length);
                    stream_.Flush();
                }
            }
            catch (Exception e)
            {
                lock (lock_)
                {
                    if (failure_ == null && !aborted_) failure_ = TimedOut(e) ? "a write timed out" : null;
                }
                Abort();
            }
        }

        private static bool TimedOut(Exception e)
        {
            for (; e != null; e = e.InnerException)
            {
                var se = e as SocketException;
                if (se != null && (se.SocketErrorCode == SocketError.TimedOut || se.SocketErrorCode == SocketError.WouldBlock))
                    return true;
            }
            return false;
        }
    }
}
