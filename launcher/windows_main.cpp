// The executable's entry on Windows: one interface per logon, the search
// paths Qt needs, then the interface with the whole command line, and a box
// plus a log file when the start fails. Everything portable it relies on lives
// in the launcher's other files and is tested on Linux.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/bypass_flags.h"
#include "launcher/start_interface.h"
#include "launcher/startup_log.h"
#include "launcher/startup_text.h"
#include "launcher/windows_layout.h"

namespace {

using namespace q72::launcher;

constexpr wchar_t MUTEX_NAME[] = L"Local\\Q72_SINGLE_INSTANCE_q72-vpn-adblocker";
constexpr DWORD EXE_PATH_UNITS = 260;

std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
std::u16string u16(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

std::wstring wide_utf8(std::string_view s) {
  const auto converted = utf8_to_utf16(s);
  return converted ? wide(*converted) : std::wstring();
}

// Raises the first top-level window whose title holds our title text.
BOOL CALLBACK activate_existing_window_proc(HWND window, LPARAM wanted_title) {
  wchar_t title[TITLE_COMPARE_UNITS + 1] = {};
  const int n = GetWindowTextW(window, title, static_cast<int>(TITLE_COMPARE_UNITS + 1));
  const auto& wanted = *reinterpret_cast<const std::u16string*>(wanted_title);
  if (n <= 0 || !title_matches(u16(std::wstring_view(title, static_cast<std::size_t>(n))), wanted)) return TRUE;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
  BringWindowToTop(window);
  return FALSE;
}

// True when another copy owns the mutex (it has been raised); this process then
// ends. The handle of the first copy stays open, and owned, until it exits.
bool another_instance_runs() {
  const wchar_t* line = GetCommandLineW();
  if (line && !find_bypass_flag(std::wstring_view(line)).empty()) return false;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, MUTEX_NAME);
  if (!mutex) return false;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const std::u16string wanted = utf8_to_utf16(RUNNING_WINDOW_TITLE).value_or(u"");
  EnumWindows(activate_existing_window_proc, reinterpret_cast<LPARAM>(&wanted));
  CloseHandle(mutex);
  return true;
}

std::optional<std::wstring> env(const wchar_t* name) {
  const DWORD need = GetEnvironmentVariableW(name, nullptr, 0);
  if (need == 0) return std::nullopt;
  std::wstring value(need, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), need);
  value.resize(got);
  return value;
}

// _wputenv_s changes the C runtime's copy, which Qt reads, and the process's.
void set_env(const wchar_t* name, const std::wstring& value) { _wputenv_s(name, value.c_str()); }

// Whatever the interface writes to a missing console stream goes nowhere.
void give_streams_a_sink() {
  if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) < 0) std::freopen("NUL", "w", stdout);
  if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) < 0) std::freopen("NUL", "w", stderr);
}

std::vector<std::string> split_command_line() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list) {
    for (int i = 0; i < count; ++i) args.push_back(utf16_to_utf8(u16(list[i])));
    LocalFree(list);
  }
  if (args.empty()) args.emplace_back();
  return args;
}

void show_error_box(const std::string& text) {
  const std::wstring caption = wide_utf8(LAUNCHER_CAPTION);
  MessageBoxW(nullptr, wide_utf8(text).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (another_instance_runs()) return 0;

  wchar_t exe_path[EXE_PATH_UNITS] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe_path, EXE_PATH_UNITS);
  const std::wstring exe_dir(folder_of_exe(std::wstring_view(exe_path, n)));
  SetCurrentDirectoryW(exe_dir.c_str());
  SetDllDirectoryW(exe_dir.c_str());

  std::vector<std::string> args = split_command_line();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  give_streams_a_sink();

  const std::filesystem::path base(exe_dir);
  std::error_code ec;
  const std::filesystem::path qt_bin = base / PACKAGED_QT_BIN_DIR;
  const bool have_qt_bin = std::filesystem::is_directory(qt_bin, ec);
  const std::optional<std::wstring> old_path = env(L"PATH");
  const std::wstring qt_bin_text = qt_bin.wstring();
  set_env(L"PATH", compose_path_env<wchar_t>(
                       exe_dir, have_qt_bin ? std::optional<std::wstring_view>(qt_bin_text) : std::nullopt,
                       old_path ? std::optional<std::wstring_view>(*old_path) : std::nullopt));

  // Held until the process ends, never removed.
  static std::vector<DLL_DIRECTORY_COOKIE> dll_dirs;
  if (DLL_DIRECTORY_COOKIE c = AddDllDirectory(exe_dir.c_str())) dll_dirs.push_back(c);
  if (have_qt_bin) {
    if (DLL_DIRECTORY_COOKIE c = AddDllDirectory(qt_bin_text.c_str())) dll_dirs.push_back(c);
  }
  if (const auto plugins = choose_qt_plugin_dir(base)) set_env(L"QT_QPA_PLATFORM_PLUGIN_PATH", plugins->wstring());

  const LaunchOutcome out = start_interface(static_cast<int>(args.size()), argv.data());
  if (out.startup_error) {
    const std::optional<std::wstring> local = env(L"LOCALAPPDATA");
    write_startup_log(startup_log_path(local ? std::optional<std::filesystem::path>(*local) : std::nullopt, base),
                      out.full_report);
    show_error_box(*out.startup_error);
  }
  // Returning runs the clean-ups the interface registered for process exit.
  return out.exit_code;
}
#endif
