#include "plat/DynFn.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "plat/LogSrc.h"
#include "plat/Mutex.h"

namespace plat {

namespace {

// Made on first use: a binding may be asked for before this file's statics
// are constructed (a program's "-setuidhelper" mode run from a constructor).
LogSrc& vlog() {
  static LogSrc src("DynamicFn");
  return src;
}
[[maybe_unused]] LogSrc& kLogAtStart = vlog();

// Serialises every open and look-up: dlopen and dlerror state are shared.
Mutex& bindLock() {
  static Mutex mutex;
  return mutex;
}
// Made at static initialisation, before any thread can race for it.
[[maybe_unused]] Mutex& kBindLockAtStart = bindLock();

std::vector<std::string> splitAt(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The file names to try, in order.
std::vector<std::string> candidates(const std::string& libraries) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t end = libraries.find_first_of(",[", pos);
    std::string entry =
        libraries.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::vector<std::string> versions;
    bool hasVersions = end != std::string::npos && libraries[end] == '[';
    if (hasVersions) {
      size_t close = libraries.find(']', end + 1);
      versions = splitAt(libraries.substr(end + 1, close == std::string::npos ? std::string::npos
                                                                              : close - end - 1),
                         ',');
      // Whatever follows the list up to the next ',' is skipped.
      end = close == std::string::npos ? std::string::npos : libraries.find(',', close + 1);
    }
    if (entry.find('/') != std::string::npos) {
      out.push_back(entry);
    } else if (hasVersions) {
      for (const std::string& v : versions)
        out.push_back("lib" + entry + ".so." + v);
    } else {
      out.push_back("lib" + entry + ".so");
    }
    if (end == std::string::npos) return out;
    pos = end + 1;
  }
}

bool tryCandidate(DynFn& fn, const std::string& path, const std::vector<std::string>& names) {
  MutexLocker lock(bindLock());
  DynFnClose(fn);
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) {
    vlog().debugVerbose(" [DynFnOpen(%s) failed]", path.c_str());
    return false;
  }
  for (const std::string& name : names) {
    if (void* address = dlsym(handle, name.c_str())) {
      fn.library = handle;
      fn.function = address;
      vlog().debugVerbose("found '%s' in '%s'", name.c_str(), path.c_str());
      return true;
    }
    vlog().debugVerbose("  [DynFnFind(%s) failed]", name.c_str());
  }
  dlclose(handle);
  return false;
}

}  // namespace

void DynFnOpen(DynFn& fn, const char* libraries, const char* functions) {
  fn.function = nullptr;
  fn.library = nullptr;
  try {
    std::vector<std::string> names = splitAt(functions ? functions : "", ',');
    for (const std::string& path : candidates(libraries ? libraries : "")) {
      if (tryCandidate(fn, path, names)) return;
    }
  } catch (...) {
    // Out of memory while building names: the function stays unbound.
    DynFnClose(fn);
  }
}

void DynFnClose(DynFn& fn) {
  MutexLocker lock(bindLock());
  if (fn.library) dlclose(fn.library);
  fn.library = nullptr;
  // The address died with the library.
  fn.function = nullptr;
}

void* DynFnFind(void* library, const char* name) {
  return dlsym(library, name);
}

bool DynFnOpenPath(void*& handle, const char* path) {
  MutexLocker lock(bindLock());
  if (handle) dlclose(handle);
  handle = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  return handle != nullptr;
}

}  // namespace plat
