// Staged as the companion executable in tests: writes its arguments, joined
// by blanks, to "launched-args.txt" in its working directory.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
  if (FILE* f = std::fopen("launched-args.tmp", "w")) {
    std::fputs(args.c_str(), f);
    std::fclose(f);
    std::rename("launched-args.tmp", "launched-args.txt");
  }
  return 0;
}
