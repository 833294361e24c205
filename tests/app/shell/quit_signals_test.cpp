// SIGINT and SIGTERM reach the GUI thread's event loop as one call each,
// outside the signal handler, and the previous handlers come back afterwards.
#include <signal.h>

#include <thread>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "app/shell/quit_signals.h"
#include "tests/app/shell/test_app.h"

TEST(QuitSignals, EachSignalRunsTheCallbackOnTheGuiThread) {
  q72test::test_app();
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    int calls = 0;
    QThread* ran_on = nullptr;
    q72::QuitSignalBridge bridge([&] {
      ++calls;
      ran_on = QThread::currentThread();
    });
    for (int sig : {SIGTERM, SIGINT}) {
      const int expected = calls + 1;
      // Sent from another thread, as a signal may land on any thread.
      std::thread([sig] { ::kill(::getpid(), sig); }).join();
      ASSERT_TRUE(QTest::qWaitFor([&] { return calls == expected; }, 5000)) << sig;
      EXPECT_EQ(ran_on, QCoreApplication::instance()->thread());
    }
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}
