// The run-time loader's pin: a module pinned by an address in it stays
// mapped after its last dlclose; nothing that is not loaded gets loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Modules.h"

namespace {

TEST(Modules, APinnedModuleOutlivesItsLastClose) {
  // Unpinned, the module goes with its last close: the check below means something.
  void* first = dlopen(VELNOR_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(first, nullptr) << dlerror();
  dlclose(first);
  EXPECT_EQ(dlopen(VELNOR_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);

  void* handle = dlopen(VELNOR_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* mark = dlsym(handle, "VelnorTestModuleMark");
  ASSERT_NE(mark, nullptr);
  EXPECT_NE(platform::ModuleFileOf(mark).find("PinnedModule"), std::string::npos);
  EXPECT_EQ(platform::PinModuleOf(mark), handle);
  dlclose(handle);
  void* again = dlopen(VELNOR_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(again, handle);
  if (again) dlclose(again);
  EXPECT_EQ(reinterpret_cast<int (*)()>(mark)(), 42);  // still mapped

  std::string error;
  EXPECT_EQ(platform::PinLoadedModule("/nonexistent/module.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(platform::ModuleFileOf(nullptr), "");
}

}  // namespace
