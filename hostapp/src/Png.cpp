// PNG output of the canvas. The file is written beside its final name and
// renamed into place, so a reader never sees half an image.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Canvas.h"
#include "Streams.h"
#include "platform/UniqueFd.h"

namespace headless {

namespace {

// Copies the message into the caller's string before jumping, because libpng requires that an
// error handler never returns; the jump lands at the setjmp in WriteRows.
void PngError(png_structp png, png_const_charp message) {
  auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
  if (reason) reason->assign(message ? message : "libpng error");
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: libpng leaves by longjmp.
bool WriteRows(FILE* file, unsigned width, unsigned height, png_bytep* rows, std::string* reason) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, reason, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // A libpng error in any call below resumes here with a nonzero value. Both png and info are set
  // before this point and not changed after it, so they are still valid to destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const Canvas& canvas, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!canvas.Valid()) return fail("the canvas has no pixels");
  const unsigned w = canvas.Width(), h = canvas.Height();
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
  try {
    // Widening w first keeps the product out of 32-bit arithmetic, where 32768 x 32768 x 4 would
    // wrap to 0.
    rgba.resize(size_t{w} * h * 4);
    rows.resize(h);
  } catch (...) {
    return fail("out of memory");
  }
  const uint8_t* src = canvas.Pixels();
  // Swaps the first and third bytes of each pixel, so 10 20 30 255 becomes 30 20 10 255. Source
  // rows are read as packed, with no padding between them.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = src[i + 2];
    rgba[i + 1] = src[i + 1];
    rgba[i + 2] = src[i];
    rgba[i + 3] = src[i + 3];
  }
  for (unsigned y = 0; y < h; ++y) rows[y] = &rgba[size_t{y} * w * 4];

  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the X's in temp itself, so the later rename and unlink use the real name.
  platform::UniqueFd descriptor(mkstemp(temp.data()));
  if (!descriptor) return fail(path + ": " + std::strerror(errno));
  UniqueFile file(fdopen(descriptor.Get(), "wb"));
  if (!file) {
    // Kept now, since closing and unlinking may overwrite errno.
    const int e = errno;
    descriptor.Reset();
    unlink(temp.c_str());
    return fail(path + ": " + std::strerror(e));
  }
  const int fd = descriptor.Release();  // the stream's from now on
  std::string reason = "cannot write the image";
  bool ok = WriteRows(file.get(), w, h, rows.data(), &reason);
  // The flush comes first in the expression so that it runs even after a failed write.
  ok = (std::fflush(file.get()) == 0) && ok;
  if (ok) {
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this gives 0644.
    fchmod(fd, 0666 & ~mask);
  }
  ok = (std::fclose(file.release()) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    // errno describes only a failed rename; for earlier failures reason already holds the text.
    if (ok) reason = std::strerror(errno);
    unlink(temp.c_str());
    return fail(path + ": " + reason);
  }
  return true;
}

}  // namespace headless
