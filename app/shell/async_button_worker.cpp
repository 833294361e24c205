/*
 * Runs a stored callable on a worker thread and turns its return value or its exception into a
 * signal. After a throw, describe_action_failure rethrows the exception to read its type and text.
 */
#include "app/shell/async_button_worker.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace q72 {

namespace {

std::string type_name(const std::type_info& info) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status),
                                                   std::free);
  // A failed demangle falls back to the mangled name.
  return status == 0 && demangled ? demangled.get() : info.name();
}

}  // namespace

AsyncButtonWorker::AsyncButtonWorker(QString title, std::function<ActionResult()> fn, QObject* parent)
    : QThread(parent), action_title(std::move(title)), fn_(std::move(fn)) {}

AsyncButtonWorker::~AsyncButtonWorker() { wait(); }

QString describe_action_failure(std::exception_ptr error) {
  std::string what;
  std::string detail;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
    detail = type_name(typeid(e)) + ": " + what;
  } catch (...) {
    // what stays empty here: a thrown int gives "Hata ():" and, below it, "bilinmeyen hata (int)".
    detail = "bilinmeyen hata (" + type_name(*abi::__cxa_current_exception_type()) + ")";
  }
  return QString::fromUtf8("Hata (") + QString::fromStdString(what) + QString::fromUtf8("):\n") +
         QString::fromStdString(detail);
}

void AsyncButtonWorker::run() {
  // Nothing may leave the thread's top: a failure becomes the one result.
  try {
    ActionResult result = fn_();
    emit finished_signal(action_title, result.ok, QString::fromStdString(result.message));
  } catch (...) {
    QString message;
    try {
      message = describe_action_failure(std::current_exception());
    } catch (...) {
      // Building the description can itself throw, on bad_alloc for instance; a fixed text then
      // takes its place.
      message = QString::fromUtf8("Hata ():\n");
    }
    emit finished_signal(action_title, false, message);
  }
}

}  // namespace q72
