#pragma once
// One Qt application object for a window test binary, made on first use on
// the main thread (gtest runs every test there). Never destroyed: at process
// exit Qt's own globals may already be gone.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QApplication>

#include "tests/support/window_service.h"
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>

namespace q72test {

inline QApplication& test_app() {
  static int argc = 1;
  static char name[] = "q72-window-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    // As the program has it. Otherwise the last visible window to close posts
    // a quit, which, handled outside QCoreApplication::exec, leaves the thread
    // quitting for good: every later modal box would return at once, unseen.
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// A real service for window tests, in the sandbox's fresh HOME, on the
// window tests' clock. A test, or a test file, keeps its own: the files of a
// binary must not share one, since a quit in one runs the real clean-up.
inline std::unique_ptr<q72::Q72AdBlockService> make_window_service() {
  test_app();
  return make_service_on_test_clock();
}

// One service for the window tests of a binary, made on first use and, like
// test_app(), never destroyed.
inline q72::Q72AdBlockService& window_service() {
  static q72::Q72AdBlockService* s = make_window_service().release();
  return *s;
}

// Closes every message box that opens while it lives, recording what it
// said and of which kind it was: the window's boxes are modal and would stop
// a test forever.
class MessageBoxCatcher {
 public:
  // The box's icon: information, warning, question or critical.
  enum class Kind { none, information, warning, question, critical };
  struct Box {
    std::string title;
    std::string text;
    Kind kind = Kind::none;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
  };

  MessageBoxCatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), kind_of(box->icon()),
                         box->icon()});
        box->done(box->standardButtons().testFlag(answer) ? answer : QMessageBox::Ok);
      }
    });
    timer_.start();
  }

  std::vector<Box> boxes;
  // The button a box that offers it is closed with (a question's Yes or No).
  QMessageBox::StandardButton answer = QMessageBox::Ok;

  static Kind kind_of(QMessageBox::Icon icon) {
    switch (icon) {
      case QMessageBox::Information:
        return Kind::information;
      case QMessageBox::Warning:
        return Kind::warning;
      case QMessageBox::Question:
        return Kind::question;
      case QMessageBox::Critical:
        return Kind::critical;
      default:
        return Kind::none;
    }
  }

 private:
  QTimer timer_;
};

// So that a failed comparison names the kind.
inline std::ostream& operator<<(std::ostream& os, MessageBoxCatcher::Kind kind) {
  static const char* const names[] = {"none", "information", "warning", "question", "critical"};
  return os << names[static_cast<int>(kind)];
}

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool process_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  QDeadlineTimer deadline(limit.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace q72test
