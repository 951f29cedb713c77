// Module loading by Windows-form paths.
#include <dlfcn.h>

#include "pelkor_os/Os.h"

namespace varen_os {

void* LoadModule(const std::string& windowsPath, std::string& err) {
  err.clear();
  // The target OS folds "." and ".." before it looks the module up; dlopen does not.
  std::string native = ToNative(NormalizeLexically(windowsPath));
  if (native.empty()) {
    err = "empty module path";
    return nullptr;
  }
  void* module = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* text = ::dlerror();
    err = text != nullptr ? text : "dlopen failed";
  }
  return module;
}

void* GetProcAddress(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return ::dlsym(module, name);
}

void FreeModule(void* module) {
  if (module != nullptr) ::dlclose(module);
}

}  // namespace varen_os
