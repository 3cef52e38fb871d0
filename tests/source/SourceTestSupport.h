// Shared pieces of the overlay tests: the recording host installed for the
// whole program, private folders, and a look at a result.
#pragma once

#include <OBSApi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velnor_test/Files.h"
#include "velnor_test/RecordingBackend.h"
#include "velnor_test/TempFolder.h"

using velnor_test::HostCall;
using velnor_test::RecordedTexture;

// The host of every test of the program (hotkey ids from 500, apart from
// any key code).
velnor_test::RecordingBackend& Backend();
String U(const char* utf8);

// Per-test: the back-end installed and reset.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { Backend().Reset(); }
};

// Writes straight-alpha B, G, R, A pixels as a PNG (for looking at a result).
bool WritePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path);

using velnor_test::ReadFile;
using velnor_test::TempDir;

// A host-side source element with its "data" child.
struct SourceElement {
  SourceElement() : root(XElement::NewRoot(u"source")), data(root->CreateElement(u"data")) {}
  ~SourceElement() { XElement::Release(root); }
  SourceElement(const SourceElement&) = delete;
  SourceElement& operator=(const SourceElement&) = delete;
  XElement* root;
  XElement* data;
};
