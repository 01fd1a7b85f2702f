// A library opened by its SONAME at run time, and the entry points looked up in it: how the
// converter takes its optional libraries, so that a build runs where they are missing.
#pragma once

#include <dlfcn.h>

namespace zoraven {

class SharedLibrary {
 public:
  // Opens `soname`. With `keep_loaded` it stays in the process to its end: a library whose
  // threads outlive its last call cannot be unloaded under them.
  SharedLibrary(const char* soname, bool keep_loaded)
      : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL | (keep_loaded ? RTLD_NODELETE : 0))) {}
  ~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Looks up the entry point `name` into `function`; false when the library is not open or
  // has none of that name.
  template <typename Function>
  bool Resolve(const char* name, Function& function) const {
    if (handle_ == nullptr) return false;
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    return function != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace zoraven
