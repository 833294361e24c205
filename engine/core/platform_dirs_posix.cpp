/*
 * Locates the library's folder through the dynamic linker, and the home folder through HOME, then
 * the user database, then the root folder.
 */
#ifndef _WIN32
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/core/platform_dirs.h"

namespace q72 {
namespace fs = std::filesystem;

fs::path engine_library_dir() {
  Dl_info info{};
  // The function's own address picks the module this code was linked into, whether a shared
  // library or the program.
  if (::dladdr(reinterpret_cast<void*>(&engine_library_dir), &info) && info.dli_fname) {
    std::error_code ec;
    fs::path p = fs::canonical(fs::path(info.dli_fname), ec);
    if (!ec) return p.parent_path();
    return fs::absolute(fs::path(info.dli_fname), ec).parent_path();
  }
  std::error_code ec;
  return fs::current_path(ec);
}

fs::path user_home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

}  // namespace q72
#endif
