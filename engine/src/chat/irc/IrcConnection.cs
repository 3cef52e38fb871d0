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
        private string certificate_;
        private FirstBytesStream first_;

        public IrcConnection(int timeoutMs) { timeoutMs_ = timeoutMs; }

        public Stream Stream
        {
            get {
                return stream_;
            }
        }

        // Why the connection ended from this side (a missed deadline), or null.
        public string Failure
        {
            get {
                lock (lock_) return failure_;
            }
        }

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
            first_ = new FirstBytesStream(tcp_.GetStream());
            stream_ = first_;
            return true;
        }

        // What the server sent first (up to a few bytes), to tell a port that
        // speaks TLS from one that speaks plain text.
        public byte[] FirstBytes
        {
            get {
                return first_ == null ? new byte[0] : first_.Bytes;
            }
        }

        // Why the server's certificate was refused, or null.
        public string CertificateProblem
        {
            get {
                lock (lock_) return certificate_;
            }
        }

        // The TLS handshake within the deadline; false when `stop` was set first.
        public bool StartTls(string server, WaitHandle stop)
        {
            // The usual check, kept as it is; only its verdict is remembered,
            // so that a refusal can say why.
            var ssl = new SslStream(stream_, false,
                                    (sender, certificate, chain, errors) =>
                                    {
                                        if (errors != SslPolicyErrors.None)
                                            lock (lock_) certificate_ =
                                                CertificateText(errors, server);
                                        return errors == SslPolicyErrors.None;
                                    });
            IAsyncResult pending = ssl.BeginAuthenticateAsClient(server, null, null);
            if (!Wait(pending, stop, "TLS handshake timed out")) return false;
            ssl.EndAuthenticateAsClient(pending);
            stream_ = ssl;
            return true;
        }

        private static string CertificateText(SslPolicyErrors errors, string server)
        {
            if ((errors & SslPolicyErrors.RemoteCertificateNotAvailable) != 0)
                return "the server sent no certificate";
            if ((errors & SslPolicyErrors.RemoteCertificateNameMismatch) != 0)
                return "the server's certificate is not for \"" + server +
                       "\" (give the host name the certificate names)";
            return "the server's certificate does not come from an authority Mono trusts (on Debian: ca-certificates-mono)";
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
                        writer_ = new Thread(Write) { IsBackground = true,
                                                      Name = "Cantorel chat writer" };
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

        // Aborts, with the reason that Failure then gives.
        public void Drop(string why)
        {
            lock (lock_)
            {
                if (failure_ == null && !aborted_) failure_ = why;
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
                    if (failure_ == null && !aborted_)
                        failure_ = TimedOut(e) ? "a write timed out" : null;
                }
                Abort();
            }
        }

        private static bool TimedOut(Exception e)
        {
            for (; e != null; e = e.InnerException)
            {
                var se = e as SocketException;
                if (se != null && (se.SocketErrorCode == SocketError.TimedOut ||
                                   se.SocketErrorCode == SocketError.WouldBlock))
                    return true;
            }
            return false;
        }
    }

    // Passes everything through and keeps the first bytes read.
    internal sealed class FirstBytesStream : Stream
    {
        private const int Kept = 16;
        private readonly Stream inner_;
        private readonly byte[] first_ = new byte[Kept];
        private int count_;

        public FirstBytesStream(Stream inner) { inner_ = inner; }

        public byte[] Bytes
        {
            get {
                lock (first_)
                {
                    var copy = new byte[count_];
                    Buffer.BlockCopy(first_, 0, copy, 0, count_);
                    return copy;
                }
            }
        }

        public override int Read(byte[] buffer, int offset, int count)
        {
            int n = inner_.Read(buffer, offset, count);
            Keep(buffer, offset, n);
            return n;
        }

        // Reads and writes pass straight through, also the asynchronous ones
        // (the base class's would let a pending read hold up every write).
        // One read at a time, as on every stream: its buffer is remembered
        // until it ends.
        public override IAsyncResult BeginRead(byte[] buffer, int offset, int count,
                                               AsyncCallback callback, object state)
        {
            lock (first_)
            {
                readBuffer_ = buffer;
                readOffset_ = offset;
            }
            return inner_.BeginRead(buffer, offset, count, callback, state);
        }

        public override int EndRead(IAsyncResult result)
        {
            int n = inner_.EndRead(result);
            byte[] buffer;
            int offset;
            lock (first_)
            {
                buffer = readBuffer_;
                offset = readOffset_;
                readBuffer_ = null;
            }
            if (buffer != null) Keep(buffer, offset, n);
            return n;
        }

        private byte[] readBuffer_;
        private int readOffset_;

        private void Keep(byte[] buffer, int offset, int n)
        {
            if (n <= 0) return;
            lock (first_)
            {
                int take = Math.Min(n, Kept - count_);
                if (take > 0) Buffer.BlockCopy(buffer, offset, first_, count_, take);
                count_ += Math.Max(0, take);
            }
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            inner_.Write(buffer, offset, count);
        }
        public override IAsyncResult BeginWrite(byte[] buffer, int offset, int count,
                                                AsyncCallback callback, object state)
        {
            return inner_.BeginWrite(buffer, offset, count, callback, state);
        }
        public override void EndWrite(IAsyncResult result) { inner_.EndWrite(result); }
        public override void Flush() { inner_.Flush(); }
        public override bool CanRead
        {
            get {
                return true;
            }
        }
        public override bool CanSeek
        {
            get {
                return false;
            }
        }
        public override bool CanWrite
        {
            get {
                return true;
            }
        }
        public override long Length
        {
            get {
                throw new NotSupportedException();
            }
        }
        public override long Position
        {
            get {
                throw new NotSupportedException();
            }
            set {
                throw new NotSupportedException();
            }
        }
        public override long Seek(long offset, SeekOrigin origin)
        {
            throw new NotSupportedException();
        }
        public override void SetLength(long value) { throw new NotSupportedException(); }
        protected override void Dispose(bool disposing)
        {
            if (disposing) inner_.Dispose();
            base.Dispose(disposing);
        }
    }
}
