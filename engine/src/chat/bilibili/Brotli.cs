// Brotli decoding for the danmaku connection's version 3 bodies: Mono's own
// libraries have no brotli, Debian's libbrotli1 has (libbrotlidec.so.1). The
// streaming decoder, fed the whole body, writes at most `limit` bytes: a
// small body that would unpack to much more is refused, not held.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Cantorel
{
    internal static class Brotli
    {
        private const string Library = "libbrotlidec.so.1";
        private const int Error = 0, Success = 1, NeedsMoreInput = 2, NeedsMoreOutput = 3;

        [DllImport(Library)]
        private static extern IntPtr BrotliDecoderCreateInstance(IntPtr alloc, IntPtr free,
                                                                 IntPtr opaque);

        [DllImport(Library)]
        private static extern void BrotliDecoderDestroyInstance(IntPtr state);

        [DllImport(Library)]
        private static extern int BrotliDecoderDecompressStream(
            IntPtr state, ref UIntPtr availableIn, ref IntPtr nextIn, ref UIntPtr availableOut,
            ref IntPtr nextOut, IntPtr totalOut);

        // The decoded bytes, or null with the reason.
        public static byte[] Decode(byte[] body, int limit, out string error)
        {
            error = null;
            IntPtr state;
            try
            {
                state = BrotliDecoderCreateInstance(IntPtr.Zero, IntPtr.Zero, IntPtr.Zero);
            }
            catch (Exception e) when (e is DllNotFoundException || e is EntryPointNotFoundException)
            {
                error = "the brotli library " + Library + " is missing (Debian: libbrotli1)";
                return null;
            }
            if (state == IntPtr.Zero)
            {
                error = "no memory for the brotli decoder";
                return null;
            }
            GCHandle input = GCHandle.Alloc(body, GCHandleType.Pinned);
            var chunk = new byte[65536];
            GCHandle output = GCHandle.Alloc(chunk, GCHandleType.Pinned);
            try
            {
                using (var result = new MemoryStream())
                {
                    var availableIn = new UIntPtr((uint)body.Length);
                    IntPtr nextIn = input.AddrOfPinnedObject();
                    while (true)
                    {
                        var availableOut = new UIntPtr((uint)chunk.Length);
                        IntPtr nextOut = output.AddrOfPinnedObject();
                        int r = BrotliDecoderDecompressStream(state, ref availableIn, ref nextIn,
                                                              ref availableOut, ref nextOut,
                                                              IntPtr.Zero);
                        int written = chunk.Length - (int)availableOut.ToUInt32();
                        if (result.Length + written > limit)
                        {
                            error = "more than " + (limit >> 20) + " MiB decoded";
                            return null;
                        }
                        result.Write(chunk, 0, written);
                        if (r == Success)
                        {
                            if (availableIn.ToUInt32() != 0)
                            {
                                error = "bytes after the end of the stream";
                                return null;
                            }
                            return result.ToArray();
                        }
                        if (r == NeedsMoreInput)
                        {
                            error = "the stream ends too early";
                            return null;
                        }
                        if (r != NeedsMoreOutput)
                        {
                            error = "damaged";
                            return null;
                        }
                    }
                }
            }
            finally
            {
                input.Free();
                output.Free();
                BrotliDecoderDestroyInstance(state);
            }
        }
    }
}
