// The subcommands of velnor-host.
#pragma once

#include <cstdint>
#include <string>

namespace headless {

struct HostOptions {
  std::string scenePath = "scene.json";
  int frames = 1;
  std::string outPath = "render.png";
  bool canvasGiven = false;
  unsigned canvasWidth = 1280;
  unsigned canvasHeight = 720;
  uint32_t backgroundRgba = 0x000000FF;  // opaque black
  double fps = 30.0;
  std::string snapshotPath;  // run: written every second when set
  std::string logPath = "velnor-host.log";
  std::string messageLogPath;
  std::string pluginFolder = "plugins";
};

// Exit codes: 0 done, 1 the job failed, 2 bad usage or a damaged scene file.
int ListCommand(const HostOptions& options);
int RenderCommand(const HostOptions& options);
int RunCommand(const HostOptions& options);

}  // namespace headless
