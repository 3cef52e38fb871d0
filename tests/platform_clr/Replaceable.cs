// Built twice: the second build (VERSION2) stands for an updated engine.
namespace VelnorTest
{
    public static class Replaceable
    {
#if VERSION2
        public static int Version(string unused) { return 2; }
#else
        public static int Version(string unused) { return 1; }
#endif
    }
}
