/*
 * Asks Windows which module holds this code and which profile the user has; either question falls
 * back to the working folder when its calls give no answer.
 */
#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "engine/core/platform_dirs.h"

namespace q72 {
namespace fs = std::filesystem;

fs::path engine_library_dir() {
  HMODULE self = nullptr;
  // UNCHANGED_REFCOUNT takes no reference on the module, so there is nothing to release on any
  // return path.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&engine_library_dir), &self)) {
    // Long paths do not fit MAX_PATH; grow until the whole name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
      if (n == 0) break;
      // A cut-off name returns the full buffer size, so only a smaller count means a whole name.
      // The buffer goes 260, 520 and so on up to 33280, where the check below ends the loop.
      if (n < name.size()) {
        name.resize(n);
        std::error_code ec;
        fs::path p = fs::canonical(fs::path(name), ec);
        if (!ec) return p.parent_path();
        return fs::absolute(fs::path(name), ec).parent_path();
      }
      if (name.size() >= 32768) break;
      name.resize(name.size() * 2);
    }
  }
  std::error_code ec;
  return fs::current_path(ec);
}

fs::path user_home_dir() {
  // The profile folder itself (C:\Users\<name>), not an application-data
  // folder below it.
  PWSTR profile = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile)) && profile) {
    fs::path p(profile);
    CoTaskMemFree(profile);
    return p;
  }
  CoTaskMemFree(profile);
  if (const wchar_t* env = _wgetenv(L"USERPROFILE"); env && *env) return fs::path(env);
  std::error_code ec;
  return fs::current_path(ec);
}

}  // namespace q72
#endif
