#include "app/shell/app_entry.h"

#include <cstdio>
#include <cstring>
#include <exception>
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

// The engine loop (status endpoint, DNS listeners) and, with protection on,
// the DNS guard start. Called through this template so the entry builds
// while the engine's server start-up is still being written; once the
// service has start_background_servers() it is called here, unchanged.
template <class Service>
void start_engine_servers(Service& service) {
  if constexpr (requires { service.start_background_servers(); }) service.start_background_servers();
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int app_main(int argc, char** argv) {
  if (probe_running_instance(STATUS_HOST, STATUS_PORT)) {
    std::printf("%s\n", ALREADY_RUNNING_LINE);
    std::fflush(stdout);
    return 0;
  }
  // A copy whose status endpoint did not answer is running all the same
  // while it holds the lock; a second one would find every port taken and
  // could only get in its way. Held until this process ends. When no lock
  // can be had at all the start goes on, as the first copy.
  static InstanceLock instance_lock = InstanceLock::acquire(CONFIG_DIR);
  if (instance_lock.outcome() == InstanceLock::Outcome::HeldElsewhere) {
    std::printf("%s\n", ALREADY_RUNNING_UNREACHABLE_LINE);
    std::fflush(stdout);
    return 0;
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
  start_engine_servers(*service);

  auto window = std::make_unique<MainWindow>(*service);
  QApplication::setWindowIcon(window->app_icon);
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
