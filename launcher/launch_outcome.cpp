/*
 * Runs the interface's start function and turns every way it can end into a LaunchOutcome: a
 * returned code, an exit request or an exception. Failures get exit code 1, a shortened text to
 * show and a full report that lists nested exceptions from the innermost outwards. The describing
 * helpers build on one another, and describe_current_exception works only while an exception is
 * being handled.
 */
#include "launcher/launch_outcome.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "launcher/startup_text.h"

namespace q72::launcher {

namespace {

std::string readable_type_name(const std::type_info& type) {
  std::string name = type.name();
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle allocates with malloc, so std::free releases the result. If it fails, the raw
  // type name stays.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) name = demangled.get();
#endif
  // std::throw_with_nested wraps the thrown type in a library template; the
  // reader wants the type that was thrown.
  constexpr std::string_view WRAPPER = "std::_Nested_exception<";
  // "std::_Nested_exception<std::runtime_error>" becomes "std::runtime_error".
  if (name.starts_with(WRAPPER) && name.ends_with('>')) {
    name = name.substr(WRAPPER.size(), name.size() - WRAPPER.size() - 1);
  }
  return name;
}

std::string describe(const std::exception& e) {
  return readable_type_name(typeid(e)) + ": " + e.what();
}

// The chain of a nested failure, innermost first, the way a trace reads:
// what went wrong first, then what it broke.
void collect_chain(const std::exception& e, std::vector<std::string>& lines) {
  // rethrow_if_nested does nothing when `e` carries no inner exception, which ends the recursion.
  // The inner call adds its lines before `e` adds its own, giving the innermost-first order.
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    collect_chain(inner, lines);
  } catch (...) {
    lines.push_back(describe_current_exception());
  }
  lines.push_back(describe(e));
}

// Only the shown text is cut to STARTUP_ERROR_MAX_CHARS; the report keeps its full length.
LaunchOutcome failed(std::string shown, std::string report) {
  LaunchOutcome out;
  out.exit_code = 1;
  out.startup_error = cut_utf8_chars(shown, STARTUP_ERROR_MAX_CHARS);
  out.full_report = std::move(report);
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    if (!text.empty()) text += '\n';
    text += l;
  }
  return text;
}

}  // namespace

int exit_code_for(const ExitRequest::Code& code) {
  if (std::holds_alternative<std::monostate>(code)) return 0;
  if (const auto* n = std::get_if<long long>(&code)) {
    // A plain cast could turn a large code into success: 4294967296 would become 0 in a 32-bit
    // int.
    if (*n < INT_MIN || *n > INT_MAX) return 1;
    return static_cast<int>(*n);
  }
  return 1;
}

std::string describe_current_exception() {
  try {
    // Rethrows the exception being handled to learn its type. Called outside a handler, this would
    // end the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
#if defined(__GNUG__)
    // An exception outside std::exception has no message to read, so its type name has to do:
    // `throw 5` is reported as "int".
    if (const std::type_info* t = abi::__cxa_current_exception_type()) return readable_type_name(*t);
#endif
    return "unknown exception";
  }
}

// The order of the handlers matters: InterfaceLoadError has to precede std::exception, which would
// otherwise catch it and lose the load-failure wording. An exit request is an ordinary end, so it
// leaves the error texts unset even when its code is not 0.
LaunchOutcome run_interface(const std::function<int()>& start) {
  try {
    LaunchOutcome out;
    out.exit_code = start();
    return out;
  } catch (const ExitRequest& request) {
    LaunchOutcome out;
    out.exit_code = exit_code_for(request.code);
    return out;
  } catch (const InterfaceLoadError& e) {
    std::vector<std::string> chain;
    collect_chain(e, chain);
    // The shown text names only the outermost error; its causes go into the report.
    return failed(load_failure_text(describe(e)), join_lines(chain));
  } catch (const std::exception& e) {
    std::vector<std::string> chain;
    collect_chain(e, chain);
    std::string report = join_lines(chain);
    return failed(report, report);
  } catch (...) {
    std::string report = describe_current_exception();
    return failed(report, report);
  }
}

}  // namespace q72::launcher
