// The packets of a Bilibili live room's danmaku connection: a 16-byte
// big-endian header (packet length u32, header length u16 = 16, protocol
// version u16, operation u32, sequence u32) and a body. A WebSocket message
// holds one or more packets in a row; a message packet of version 2 (zlib)
// or 3 (brotli) holds a compressed run of further packets. Everything that
// arrives is checked here before anything reads it: lengths inside the
// message, the header length, sizes bounded before and after decompression.
using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Text;

namespace Cantorel
{
    internal struct DanmakuPacket
    {
        public const int HeaderLength = 16;
        public const int Heartbeat = 2, HeartbeatReply = 3, Message = 5, Authenticate = 7,
                         Authenticated = 8;
        // Far above what the service sends (a few kB), low enough that a
        // hostile peer cannot make the engine hold much.
        public const int MaxMessageBytes = 1 << 20;
        public const int MaxInflatedBytes = 4 << 20;

        public int Version;
        public int Operation;
        public byte[] Body;

        public static byte[] Encode(int operation, byte[] body, int version = 1)
        {
            var packet = new byte[HeaderLength + body.Length];
            PutU32(packet, 0, (uint)packet.Length);
            packet[4] = 0;
            packet[5] = HeaderLength;
            packet[6] = (byte)(version >> 8);
            packet[7] = (byte)version;
            PutU32(packet, 8, (uint)operation);
            PutU32(packet, 12, 1);
            Buffer.BlockCopy(body, 0, packet, HeaderLength, body.Length);
            return packet;
        }

        public static byte[] Encode(int operation, string body)
        {
            return Encode(operation, Encoding.UTF8.GetBytes(body));
        }

        // The packets of one WebSocket message, compressed runs opened (once:
        // a compressed body inside a compressed body is refused). Null with
        // the reason when any part of it is malformed; nothing of a malformed
        // message is taken.
        public static List<DanmakuPacket> Split(byte[] data, int length, out string error)
        {
            var packets = new List<DanmakuPacket>();
            error = Walk(data, length, true, packets);
            return error == null ? packets : null;
        }

        private static string Walk(byte[] data, int length, bool outer, List<DanmakuPacket> into)
        {
            if (length == 0) return "an empty message";
            int at = 0;
            while (at < length)
            {
                if (length - at < HeaderLength)
                    return string.Format("{0} bytes left, less than a header", length - at);
                uint size = U32(data, at);
                int header = (data[at + 4] << 8) | data[at + 5];
                int version = (data[at + 6] << 8) | data[at + 7];
                int operation = (int)Math.Min(U32(data, at + 8), int.MaxValue);
                if (header != HeaderLength)
                    return string.Format("header length {0}, not {1}", header, HeaderLength);
                if (size < HeaderLength || size > (uint)(length - at))
                    return string.Format("packet length {0} with {1} bytes there", size,
                                         length - at);
                var body = new byte[(int)size - HeaderLength];
                Buffer.BlockCopy(data, at + HeaderLength, body, 0, body.Length);
                at += (int)size;
                if (operation == Message && (version == 2 || version == 3))
                {
                    if (!outer) return "a compressed body inside a compressed body";
                    string why;
                    byte[] inner = version == 2 ? Inflate(body, out why)
                                                : Brotli.Decode(body, MaxInflatedBytes, out why);
                    if (inner == null) return (version == 2 ? "zlib" : "brotli") + " body: " + why;
                    string error = Walk(inner, inner.Length, false, into);
                    if (error != null) return "inside a compressed body: " + error;
                    continue;
                }
                into.Add(
                    new DanmakuPacket { Version = version, Operation = operation, Body = body });
            }
            return null;
        }

        // A zlib stream: the two-byte header (deflate, the check bits, no
        // preset dictionary), then raw deflate; the Adler-32 at the end is
        // left to the length checks of what it holds.
        private static byte[] Inflate(byte[] body, out string error)
        {
            error = null;
            if (body.Length < 2 || (body[0] & 0x0F) != 8 || ((body[0] << 8) | body[1]) % 31 != 0 ||
                (body[1] & 0x20) != 0)
            {
                error = "not a zlib stream";
                return null;
            }
            try
            {
                using (var input = new MemoryStream(body, 2, body.Length - 2)) using (
                    var inflate = new DeflateStream(
                        input, CompressionMode.Decompress)) using (var output = new MemoryStream())
                {
                    var chunk = new byte[16384];
                    int n;
                    while ((n = inflate.Read(chunk, 0, chunk.Length)) > 0)
                    {
                        if (output.Length + n > MaxInflatedBytes)
                        {
                            error = "more than " + (MaxInflatedBytes >> 20) + " MiB inflated";
                            return null;
                        }
                        output.Write(chunk, 0, n);
                    }
                    return output.ToArray();
                }
            }
            catch (Exception e)
            {
                error = "damaged (" + e.GetType().Name + ")";
                return null;
            }
        }

        public static uint U32(byte[] b, int at)
        {
            return ((uint)b[at] << 24) | ((uint)b[at + 1] << 16) | ((uint)b[at + 2] << 8) |
                   b[at + 3];
        }

        private static void PutU32(byte[] b, int at, uint v)
        {
            b[at] = (byte)(v >> 24);
            b[at + 1] = (byte)(v >> 16);
            b[at + 2] = (byte)(v >> 8);
            b[at + 3] = (byte)v;
        }
    }
}
