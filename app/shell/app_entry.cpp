#include "app/shell/app_entry.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QString>

#include "app/shell/dark_theme.h"
#include "app/shell/instance_lock.h"
#include "app/shell/instance_probe.h"
#include "app/shell/main_window.h"
#include "app/shell/platform_hint.h"
#include "app/shell/qt_translation.h"
#include "app/shell/quit_signals.h"
#include "engine/core/constants.h"
#include "engine/service/service.h"

namespace q72 {

namespace {

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int app_main(int argc, char** argv) {
  // The lock alone says whether a copy runs: anyone may listen on the status
  // port, and a start that believed whatever answers there would leave the
  // machine without its filter. Held until this process ends.
  static InstanceLock instance_lock = InstanceLock::acquire(CONFIG_DIR);
  switch (instance_lock.outcome()) {
    case InstanceLock::Outcome::Acquired:
      break;
    case InstanceLock::Outcome::HeldElsewhere: {
      const bool shown = probe_running_instance(STATUS_HOST, STATUS_PORT);
      std::printf("%s\n", shown ? ALREADY_RUNNING_LINE : ALREADY_RUNNING_UNREACHABLE_LINE);
      std::fflush(stdout);
      return 0;
    }
    case InstanceLock::Outcome::Unavailable:
      // Going on without it could make this a second full copy.
      throw std::filesystem::filesystem_error(INSTANCE_LOCK_REFUSED_TEXT, instance_lock.path(),
                                              instance_lock.error_code());
  }

  // Qt keeps pointers into the list and removes the options it knows, so the
  // list lives as long as the application object; "--minimized" is looked
  // for in what Qt left.
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back();
  args[0] = APP_NAME;
  std::vector<char*> qt_argv;
  for (auto& a : args) qt_argv.push_back(a.data());
  qt_argv.push_back(nullptr);
  int qt_argc = static_cast<int>(args.size());

  apply_qt_platform_hint();
  QApplication app(qt_argc, qt_argv.data());
  install_qt_turkish_translation(app);
  apply_dark_palette(app);
  QApplication::setFont(application_font());
  QApplication::setApplicationName(APP_NAME);
  QApplication::setApplicationDisplayName(QString::fromUtf8(APP_DISPLAY_NAME));
  QGuiApplication::setDesktopFileName(APP_NAME);
  // Hiding or closing the last window leaves the program in the tray; only
  // an explicit quit ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);

  // Never destroyed: the engine's threads and its exit-time clean-up use it
  // up to the process end.
  static Q72AdBlockService* service = nullptr;
  service = new Q72AdBlockService();
  // The engine loop (status endpoint, DNS listeners) and, with protection
  // on, the DNS guard start.
  service->start_background_servers();

  auto window = std::make_unique<MainWindow>(*service);
  QApplication::setWindowIcon(window->windowIcon());
  if (!has_flag(qt_argc, qt_argv.data(), MINIMIZED_FLAG)) window->show();

  int exit_code = 0;
  {
    QuitSignalBridge quit_on_signal([] {
      try {
        service->cleanup();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[Q72 Torvel] clean-up failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "[Q72 Torvel] clean-up failed\n");
      }
      QCoreApplication::quit();
    });
    exit_code = QApplication::exec();
  }

  // An action worker may still be inside a window or service call; rather
  // than free what it uses, leave the window to the process's end.
  if (!window->wait_for_workers(WORKER_WAIT_LIMIT)) (void)window.release();
  return exit_code;
}

}  // namespace q72
