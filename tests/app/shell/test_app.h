#pragma once
// One Qt application object for a window test binary, made on first use on
// the main thread (gtest runs every test there). Never destroyed: at process
// exit Qt's own globals may already be gone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/window_service.h"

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

// True when the GUI thread is quitting for good: QCoreApplication::exit (or
// quit) was called while no exec() ran, and until the next exec() every event
// loop the thread starts, a modal box's included, returns at once. Runs the
// event loop once when it is not.
inline bool quit_pending() {
  QEventLoop probe;
  QTimer::singleShot(0, &probe, [&probe] { probe.exit(1); });
  return probe.exec() != 1;
}

// Takes back a quit that the window asked for while no exec() ran (a test of
// the ways out): exec() clears it on the way in and again on the way out.
inline void take_back_quit() {
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

// Answers every message box that is shown while it lives, recording what it
// said and of which kind it was: the window's boxes are modal and would stop
// a test forever. A box is seen as it is shown and answered from its own
// loop, so none can come and go unseen; one that goes before the answer (its
// loop returned at once) fails the test.
class MessageBoxCatcher : public QObject {
 public:
  // The box's icon: information, warning, question or critical.
  enum class Kind { none, information, warning, question, critical };
  struct Box {
    std::string title;
    std::string text;
    Kind kind = Kind::none;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool answered = false;  // closed by this catcher
  };

  MessageBoxCatcher() {
    test_app().installEventFilter(this);
    live().push_back(this);
  }
  ~MessageBoxCatcher() override { live().erase(std::find(live().begin(), live().end(), this)); }
  MessageBoxCatcher(const MessageBoxCatcher&) = delete;
  MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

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

  // The boxes every live catcher saw, one a line, for a failure message.
  static std::string seen_by_all() {
    std::string out;
    for (const MessageBoxCatcher* c : live()) {
      for (const Box& b : c->boxes) {
        out += "  box \"" + b.title + "\": \"" + b.text + "\"" + (b.answered ? "" : " (not answered)") + "\n";
      }
    }
    return out.empty() ? "  no message box\n" : out;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The newest catcher answers; an outer one would close the box twice.
    if (event->type() != QEvent::Show || live().back() != this) return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box) return false;
    const size_t index = boxes.size();
    boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), kind_of(box->icon()), box->icon()});
    QPointer<MessageBoxCatcher> self(this);
    // Queued, so it runs in the loop the box is about to start.
    QMetaObject::invokeMethod(
        box,
        [self, box, index] {
          if (!self) return;
          self->boxes[index].answered = true;
          box->done(box->standardButtons().testFlag(self->answer) ? self->answer : QMessageBox::Ok);
        },
        Qt::QueuedConnection);
    QObject::connect(box, &QObject::destroyed, this, [this, index] {
      if (boxes[index].answered) return;
      ADD_FAILURE() << "the box \"" << boxes[index].title << "\" went away before it was answered: something "
                    << "else closed it, or its loop returned at once because a quit was pending "
                    << "(QCoreApplication::exit or quit called while no exec() ran)";
    });
    return false;
  }

 private:
  static std::vector<MessageBoxCatcher*>& live() {
    static std::vector<MessageBoxCatcher*> catchers;
    return catchers;
  }
};

// So that a failed comparison names the kind.
inline std::ostream& operator<<(std::ostream& os, MessageBoxCatcher::Kind kind) {
  static const char* const names[] = {"none", "information", "warning", "question", "critical"};
  return os << names[static_cast<int>(kind)];
}

// What the windows show, for a failure message: the boxes seen, the windows
// on screen, and whether a box could still be shown at all.
inline std::string window_state() {
  std::string out = MessageBoxCatcher::seen_by_all();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    out += std::string("  visible ") + w->metaObject()->className() + " \"" + w->windowTitle().toStdString() + "\"\n";
  }
  if (quit_pending()) out += "  a quit is pending: every event loop, a modal box's too, returns at once\n";
  return out;
}

// A button as a failure message names it: its text and whether it is enabled.
inline std::string button_state(const QAbstractButton& button) {
  return "button \"" + button.text().toStdString() + "\" " + (button.isEnabled() ? "enabled" : "disabled");
}

// Runs the event loop until `done` holds or `limit` passes. A wait that gives
// up fails with what it waited for (`awaited`), for how long, what the
// windows showed and what `seen` adds (the test's own view, a button's text
// say).
inline ::testing::AssertionResult process_until(const std::function<bool()>& done,
                                                std::chrono::milliseconds limit = std::chrono::seconds(30),
                                                const std::string& awaited = "",
                                                const std::function<std::string()>& seen = {}) {
  QDeadlineTimer deadline(limit.count());
  while (!done()) {
    if (deadline.hasExpired()) {
      auto failure = ::testing::AssertionFailure();
      failure << "waited " << limit.count() << " ms" << (awaited.empty() ? "" : " for " + awaited) << "; saw:\n"
              << window_state();
      if (seen) failure << "  " << seen() << "\n";
      return failure;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace q72test
