// The engine's side of the shared record, as its own process: writes the
// UTF-8 text of the file named on the command line into "ForCantorelCSWrite"
// as UTF-16, says "ready", and holds the record until its input closes.
#include <OBSApi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/SharedMemory.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const String record = String::FromUtf8(text.str());
  if (record.Length() * 2 >= 2048) return 2;

  win::HANDLE mapping = win::CreateFileMappingW(
      win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 2048, u"ForCantorelCSWrite");
  if (!mapping) return 1;
  void* view = win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 2048);
  if (!view) return 1;
  std::memset(view, 0, 2048);
  std::memcpy(view, record.Array(), record.Length() * 2);
  std::puts("ready");
  std::fflush(stdout);
  for (int c; (c = std::getchar()) != EOF;) {
  }
  win::UnmapViewOfFile(view);
  win::CloseHandle(mapping);
  return 0;
}
