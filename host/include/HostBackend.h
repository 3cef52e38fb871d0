// The seam between the host API and a concrete host. A host (velnor-host, the
// OBS Studio bridge) implements HostBackend and installs it before it loads
// any plugin; the globals of OBSApi.h then forward to it.
//
// Contract: every method is called on the host's thread (the thread that
// drives the plugin). Methods never throw.
#pragma once

#include "OBSApi.h"

enum class HostLogLevel { Info, Warning };

struct RegisteredSourceClass {
  String className;
  String displayName;
  OBSCREATEPROC createProc = nullptr;
  OBSCONFIGPROC configProc = nullptr;
};

class HOSTAPI HostBackend {
 public:
  virtual ~HostBackend();

  // Memory for plugin blocks. Default: malloc/free.
  virtual void* Allocate(size_t size);
  virtual void Free(void* block);

  // Graphics: a texture that keeps a copy of the pixels; drawing into the
  // host's current frame.
  virtual Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                              bool buildMipMaps, bool isStatic) = 0;
  virtual void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                          float y2) = 0;

  // A source class the plugin announces. Return false to refuse it.
  virtual bool RegisterSourceClass(const RegisteredSourceClass& cls) = 0;

  // Hotkeys: return a non-zero id, or 0 when none could be made.
  virtual uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) = 0;
  virtual void DeleteHotkey(uint32_t hotkeyId) = 0;

  // A message box (text and caption already formatted). Returns the answer.
  virtual int MessageBox(const String& text, const String& caption, unsigned flags) = 0;

  // One formatted log line or warning.
  virtual void LogLine(HostLogLevel level, const String& line) = 0;

  virtual void InitColorControl(void* /*moduleHandle*/) {}
};

// Installs the back-end (null restores the null back-end). The host keeps
// ownership and keeps it alive until it installs another or exits.
HOSTAPI void SetHostBackend(HostBackend* backend);
HOSTAPI HostBackend* GetHostBackend();
