/*
 * Runs a real libobs inside a test process, drawing to a private X display, and collects the
 * frames and log lines it produces. TestTree first points the process environment at a scratch
 * directory and installs the plugin there; an ObsSession then starts libobs, loads a module and
 * tears everything down in Stop(). libobs delivers frames and log messages through the OnFrame and
 * OnLog callbacks, which write state guarded by one mutex, while the tests read copies through
 * accessors that take the same mutex. The PNG and pixel helpers work on the same tightly packed
 * BGRA Frame layout.
 */
#include "ObsHarness.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// The rename lasts for this one include, so a GS_BGRA declared by it cannot collide with another
// declaration of that name.
#define GS_BGRA LIBOBS_GS_BGRA
#include <obs-nix-platform.h>
#undef GS_BGRA

namespace obstest {

namespace fs = std::filesystem;

//------------------------------------------------------------------------------
TestTree::TestTree() {
  mkdir(Path("run").c_str(), 0700);
  mkdir(Path("home").c_str(), 0700);
  setenv("VELNOR_RUNTIME_DIR", Path("run").c_str(), 1);
  setenv("HOME", Path("home").c_str(), 1);
  // XDG_CONFIG_HOME takes precedence over $HOME/.config where it is set, so leaving it would lead
  // configuration lookups out of the test tree.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("VELNOR_BASE_DIR");
  setenv("VELNOR_OBS_TEST_ENGINE_LOG", EngineLog().c_str(), 1);
}

TestTree::~TestTree() = default;

bool TestTree::Install(std::string* error, bool recordingEngine) {
  const int rc =
      RunProgram({"/bin/bash", OBS_TEST_SOURCE_DIR "/obs/install.sh", OBS_TEST_BUILD_DIR},
                 {.endWithParent = true});
  if (rc != 0) {
    *error = "obs/install.sh failed with status " + std::to_string(rc);
    return false;
  }
  const std::string package = PackageDir() + "/plugins/VelnorMusic";
  std::error_code ec;
  // Without the recording engine, ec stays clear and the check below passes.
  if (recordingEngine) {
    fs::copy_file(OBS_TEST_ENGINE_DLL, package + "/Cantorel.dll",
                  fs::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    *error = "cannot put the test engine in place: " + ec.message();
    return false;
  }
  // Nothing may start the real companion: the tests run a stand-in window owner.
  fs::remove(package + "/Tolvane.exe", ec);
  return true;
}

//------------------------------------------------------------------------------
int OrangePixels(const Frame& frame) {
  int count = 0;
  for (uint32_t y = 0; y < frame.height; ++y) {
    for (uint32_t x = 0; x < frame.width; ++x) {
      const uint32_t c = frame.Rgb(x, y);
      // Red must exceed 0xE0, green lie strictly between 0x70 and 0xB0, and blue stay below 0x40.
      // 0xFF8C00 counts (FF, 8C, 00); 0xFFC000 does not, because its green is too high. The bool
      // result adds 0 or 1.
      count +=
          (c >> 16) > 0xE0 && (c >> 8 & 0xFF) > 0x70 && (c >> 8 & 0xFF) < 0xB0 && (c & 0xFF) < 0x40;
    }
  }
  return count;
}

// Uses libpng's simplified API in two steps: the first reads the header and fills in the size, the
// second decodes. If decoding fails, the frame has already been resized, so use its contents only
// after a true result.
bool ReadPng(const std::string& path, Frame* frame, std::vector<uint8_t>* alpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set before PNG_IMAGE_SIZE, which derives the buffer size from the format: four bytes per pixel
  // here.
  image.format = PNG_FORMAT_BGRA;
  frame->width = image.width;
  frame->height = image.height;
  frame->bgra.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, frame->bgra.data(), 0, nullptr)) return false;
  if (alpha) {
    alpha->resize(size_t(frame->width) * frame->height);
    for (size_t i = 0; i < alpha->size(); ++i) (*alpha)[i] = frame->bgra[i * 4 + 3];
  }
  return true;
}

// The row stride of 0 tells libpng that rows are packed, so frame.bgra must hold width * height *
// 4 bytes.
bool WritePng(const std::string& path, const Frame& frame) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_BGRA;
  return png_image_write_to_file(&image, path.c_str(), 0, frame.bgra.data(), 0, nullptr) != 0;
}

//------------------------------------------------------------------------------
namespace {

void RenderBackground(void* /*data*/, gs_effect_t* /*effect*/) {
  gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
  vec4 colour;
  vec4_set(&colour, float((kBackgroundRgb >> 16) & 0xFF) / 255.0f,
           float((kBackgroundRgb >> 8) & 0xFF) / 255.0f, float(kBackgroundRgb & 0xFF) / 255.0f,
           1.0f);
  gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
  const bool previous = gs_framebuffer_srgb_enabled();
  // With sRGB encoding off, the colour bytes land in the target unchanged: 0x80 becomes 128/255
  // and is stored as 0x80 again. The earlier setting is restored for whatever draws next.
  gs_enable_framebuffer_srgb(false);
  while (gs_effect_loop(solid, "Solid")) gs_draw_sprite(nullptr, 0, kCanvasWidth, kCanvasHeight);
  gs_enable_framebuffer_srgb(previous);
}

}  // namespace

// The kind travels as type_data, and create hands that same pointer back as the instance data, so
// the size callbacks and kind.render all receive it. Nothing is allocated per source, hence the
// empty destroy. The kind must outlive the registration and every source made from it.
obs_source_info DrawingSourceInfo(const DrawingSourceKind& kind) {
  obs_source_info info{};
  info.id = kind.id;
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.type_data = const_cast<DrawingSourceKind*>(&kind);
  info.get_name = [](void* type) { return static_cast<const DrawingSourceKind*>(type)->name; };
  info.create = [](obs_data_t*, obs_source_t* source) { return obs_source_get_type_data(source); };
  info.destroy = [](void*) {};
  info.get_width = [](void* data) { return static_cast<const DrawingSourceKind*>(data)->width; };
  info.get_height = [](void* data) { return static_cast<const DrawingSourceKind*>(data)->height; };
  info.video_render = kind.render;
  return info;
}

ObsSession::~ObsSession() { Stop(); }

void ObsSession::OnLog(int level, const char* format, va_list args, void* param) {
  auto* self = static_cast<ObsSession*>(param);
  char line[4096];
  vsnprintf(line, sizeof line, format, args);
  // libobs levels grow less severe as they rise, so this test catches errors as well as warnings.
  if (level <= LOG_WARNING) std::fprintf(stderr, "obs: %s\n", line);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->log_ += line;
  self->log_ += '\n';
  if (level <= LOG_WARNING) {
    self->warnings_ += line;
    self->warnings_ += '\n';
  }
}

void ObsSession::OnFrame(void* param, struct video_data* frame) {
  auto* self = static_cast<ObsSession*>(param);
  std::lock_guard<std::mutex> lock(self->mutex_);
  Frame& f = self->latest_;
  f.width = self->video_.width;
  f.height = self->video_.height;
  f.bgra.resize(size_t(f.width) * f.height * 4);
  // Copied row by row because linesize may be larger than width * 4; the padding is dropped.
  for (uint32_t y = 0; y < f.height; ++y) {
    std::memcpy(&f.bgra[size_t(y) * f.width * 4], frame->data[0] + size_t(y) * frame->linesize[0],
                size_t(f.width) * 4);
  }
  // Counted under the same lock as the copy, so a test that sees the new count also finds that
  // frame or a later one.
  ++self->frames_;
}

bool ObsSession::Start(const TestTree& tree, const Video& video, std::string* error) {
  video_ = video;
  if (!StartLibobs(error)) return false;
  // Runs with libobs up but the plugin not yet loaded.
  if (video.beforeModule) video.beforeModule();
  return OpenModule(tree.PluginDir() + "/bin/64bit/velnor-music.so", tree.PluginDir() + "/data",
                    error) &&
         (!video.rawFrames || Capture());
}

bool ObsSession::StartGraphics(std::string* error) {
  video_ = Video{};
  video_.rawFrames = false;
  return StartLibobs(error);
}

bool ObsSession::StartFromSearchPath(const std::string& name, std::string* binary,
                                     std::string* error) {
  if (!StartLibobs(error)) return false;
  struct Found {
    const std::string& name;
    std::string bin, data;
  } found{name, {}, {}};
  obs_find_modules2(
      [](void* param, const obs_module_info2* info) {
        auto* f = static_cast<Found*>(param);
        // The first match with a binary path wins; a non-empty bin makes later ones be ignored.
        if (info->name && f->name == info->name && f->bin.empty()) {
          f->bin = info->bin_path ? info->bin_path : "";
          f->data = info->data_path ? info->data_path : "";
        }
      },
      &found);
  if (found.bin.empty()) {
    *error = "libobs finds no module " + name + " on its search path";
    return false;
  }
  *binary = found.bin;
  return OpenModule(found.bin, found.data, error) && Capture();
}

bool ObsSession::StartLibobs(std::string* error) {
  // Installed first so that messages from startup itself are captured.
  base_set_log_handler(&ObsSession::OnLog, this);
  xvfb_ = std::make_unique<velnor_test::PrivateDisplay>();
  if (!xvfb_->Ok()) {
    *error = xvfb_->Error();
    return false;
  }
  const std::string& name = xvfb_->Name();
  // libobs's X11 hotkeys open their own connection to $DISPLAY.
  setenv("DISPLAY", name.c_str(), 1);
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    *error = "cannot open display " + name;
    return false;
  }
  display_ = display;
  // The platform and display must be set before obs_startup, which reads them.
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  if (!obs_startup("en-US", nullptr, nullptr)) {
    *error = "obs_startup failed";
    return false;
  }
  // Set right away, so Stop() shuts libobs down even if a later step here fails.
  started_ = true;
  obs_audio_info audio{};
  audio.samples_per_sec = 48000;
  audio.speakers = SPEAKERS_STEREO;
  obs_reset_audio(&audio);
  obs_video_info video{};
  // Named as OBS Studio names it: the file without a version comes only with
  // libobs-dev, which a streamer's machine does not have.
  video.graphics_module = "libobs-opengl.so.1";
  video.fps_num = video_.fps;
  video.fps_den = 1;
  // Equal base and output sizes avoid scaling, and BGRA output matches the layout OnFrame copies.
  video.base_width = video.output_width = video_.width;
  video.base_height = video.output_height = video_.height;
  video.output_format = VIDEO_FORMAT_BGRA;
  video.adapter = 0;
  video.gpu_conversion = true;
  video.colorspace = VIDEO_CS_SRGB;
  video.range = VIDEO_RANGE_FULL;
  video.scale_type = OBS_SCALE_BICUBIC;
  if (obs_reset_video(&video) != OBS_VIDEO_SUCCESS) {
    *error = "obs_reset_video failed";
    return false;
  }
  // Static because libobs keeps the type_data pointer to it.
  static const DrawingSourceKind backgroundKind{"velnor_test_background", "test background",
                                                kCanvasWidth, kCanvasHeight, RenderBackground};
  static obs_source_info background = DrawingSourceInfo(backgroundKind);
  obs_register_source(&background);
  return true;
}

bool ObsSession::Capture() {
  obs_add_raw_video_callback(nullptr, &ObsSession::OnFrame, this);
  callback_ = true;
  return true;
}

bool ObsSession::OpenModule(const std::string& bin, const std::string& data, std::string* error) {
  obs_module_t* module = nullptr;
  const int rc = obs_open_module(&module, bin.c_str(), data.c_str());
  if (rc != MODULE_SUCCESS) {
    *error = "obs_open_module(" + bin + ") failed with " + std::to_string(rc);
    return false;
  }
  if (!obs_init_module(module)) {
    *error = bin + " did not initialise";
    return false;
  }
  return true;
}

// Undoes startup in reverse and copes with a partial start or a second call. The callback goes
// before shutdown, the X connection closes only once libobs has finished with it, and the server
// goes after its client. The log handler is dropped last, so shutdown messages are still recorded.
void ObsSession::Stop() {
  if (started_) {
    obs_set_output_source(0, nullptr);
    if (callback_) obs_remove_raw_video_callback(&ObsSession::OnFrame, this);
    callback_ = false;
    obs_shutdown();
    started_ = false;
  }
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
  display_ = nullptr;
  xvfb_.reset();
  base_set_log_handler(nullptr, nullptr);
}

uint64_t ObsSession::FrameCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

bool ObsSession::WaitFrames(uint64_t count) {
  const uint64_t target = FrameCount() + count;
  // The limit grows with the count: 5 frames allow (5 * 100 + 500) * 10 = 10000 ms. The predicate
  // locks mutex_ through FrameCount(), so callers must not hold it.
  return WaitUntil([&] { return FrameCount() >= target; },
                   std::chrono::milliseconds((int64_t(count) * 100 + 500) * 10));
}

Frame ObsSession::LatestFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::string ObsSession::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::string ObsSession::Warnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return warnings_;
}

// Returns the first input type whose display name matches exactly, or an empty string; the type's
// module must already be loaded.
std::string ObsSession::TypeIdOf(const std::string& displayName) {
  const char* id = nullptr;
  for (size_t i = 0; obs_enum_input_types(i, &id); ++i) {
    const char* name = obs_source_get_display_name(id);
    if (name && displayName == name) return id;
  }
  return {};
}

bool ObsSession::OpenSystemModule(const std::string& name, std::string* error) {
  return OpenModule("/usr/lib/x86_64-linux-gnu/obs-plugins/" + name + ".so",
                    "/usr/share/obs/obs-plugins/" + name, error);
}

// The caller owns the returned reference and should release it before Stop().
obs_source_t* ObsSession::CreateBackground() {
  return obs_source_create("velnor_test_background", "background", nullptr, nullptr);
}

}  // namespace obstest
