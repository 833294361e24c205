#pragma once
// One background action: runs a blocking service call on its own thread and
// hands the outcome back through finished_signal (queued to the receiver's
// thread). Each run emits exactly one result.
#include <functional>
#include <string>

#include <QString>
#include <QThread>

#include "engine/core/action_result.h"

namespace q72 {

class AsyncButtonWorker : public QThread {
  Q_OBJECT

 public:
  AsyncButtonWorker(QString action_title, std::function<ActionResult()> fn, QObject* parent = nullptr);
  // A QThread destroyed while its thread runs aborts the process: wait first.
  ~AsyncButtonWorker() override;

  const QString action_title;

 signals:
  void finished_signal(const QString& action_title, bool ok, const QString& message);

 protected:
  void run() override;

 private:
  std::function<ActionResult()> fn_;
};

// The user-facing text of an action that failed with an exception: "Hata ("
// + its message + "):", a line break and a description of the error.
QString describe_action_failure(std::exception_ptr error);

}  // namespace q72
