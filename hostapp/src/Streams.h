// Owners for the C library's streams and folder listings: each is closed
// when its owner goes, on every path. A close whose result matters (a file
// written) is done by hand on the way that succeeds: release() and fclose.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <memory>

namespace headless {

struct CloseStream {
  void operator()(FILE* file) const noexcept { std::fclose(file); }
};
struct CloseListing {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

using UniqueFile = std::unique_ptr<FILE, CloseStream>;
using UniqueDir = std::unique_ptr<DIR, CloseListing>;

}  // namespace headless
