#pragma once
// One Qt application object for a window test binary, made on first use on
// the main thread (gtest runs every test there). Never destroyed: at process
// exit Qt's own globals may already be gone.
#include <QApplication>

namespace q72test {

inline QApplication& test_app() {
  static int argc = 1;
  static char name[] = "q72-window-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace q72test
