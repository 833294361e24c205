#pragma once
// A window on a service of its own for every test: a fresh settings folder,
// the recording stand-ins first on PATH and a stand-in DNS guard, so no test
// reaches this machine's settings or a real helper.
#include <clocale>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>
#include <QString>

#include <gtest/gtest.h>

#include "app/shell/main_window.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {

class PagesTest : public ServiceFixture {
 protected:
  PagesTest() { test_app(); }

  // The service (made on first use, with the members set before) and a window on it.
  q72::Q72AdBlockService& svc() {
    if (!service_) service_ = make_service(q72::Platform::Linux, config_json);
    return *service_;
  }
  q72::MainWindow& window() {
    if (!window_) window_ = std::make_unique<q72::MainWindow>(svc());
    return *window_;
  }

  // A log entry at the front of the query log, `age` seconds before now.
  void add_log(const std::string& domain, bool blocked, const std::string& app = "Sistem DNS", double age = 0) {
    q72::TrafficLogEntry e;
    e.timestamp = now() - age;
    e.domain = domain;
    e.is_blocked = blocked;
    e.app_name = app;
    e.reason = blocked ? "Q72 DNS Torvelı" : "Temiz Trafik";
    svc().add_log_entry(std::move(e));
  }

  // The one button of `parent` with this text.
  static QPushButton* button(QWidget* parent, const char* text) {
    QPushButton* found = nullptr;
    for (QPushButton* b : parent->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(text)) {
        EXPECT_EQ(found, nullptr) << "two buttons read " << text;
        found = b;
      }
    }
    EXPECT_NE(found, nullptr) << "no button reads " << text;
    return found;
  }

  // The texts of the stored list `key`, read the way the program reads a list.
  std::vector<std::string> stored(const char* key) {
    return q72::read_setting(owners(svc()).config().snapshot(), q72::ListSetting{key, nullptr});
  }

  std::string config_json;  // set before the first svc(); empty: the defaults

  ~PagesTest() override {
    window_.reset();
    service_.reset();
  }

 private:
  std::unique_ptr<q72::Q72AdBlockService> service_;
  std::unique_ptr<q72::MainWindow> window_;
};

// The window tests are meant to run under a Turkish locale (see the CMake
// registration); a C locale would let case and grouping faults through.
inline void expect_turkish_locale() {
  test_app();  // the application sets the process locale from LANG
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(ctype, nullptr);
  EXPECT_EQ(std::string(ctype).rfind("tr_TR", 0), 0u) << ctype;
  EXPECT_EQ(std::towlower(L'I'), static_cast<std::wint_t>(L'\u0131')) << "the C library's Turkish case rules";
}

}  // namespace q72test
