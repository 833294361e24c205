#pragma once
// A window on a service of the test's own (fresh settings folder, recording
// stand-ins on PATH, a clock moved by hand), and its settings page.
#include <memory>
#include <string>

#include "app/settings/settings_page.h"
#include "app/shell/main_window.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/service_fixture.h"

namespace q72test {

class SettingsFixture : public ServiceFixture {
 protected:
  SettingsFixture() { test_app(); }

  // The page as a test finds it: by its object name, unique in the window.
  static q72::SettingsPage& page_of(q72::MainWindow& w) {
    auto* page = w.findChild<q72::SettingsPage*>("SettingsScroll");
    if (!page) throw std::runtime_error("no settings page");
    return *page;
  }

  std::filesystem::path config_file() const { return config_dir() / "config.json"; }
  std::filesystem::path profile_file() const { return config_dir() / "q72wg0.conf"; }

  // Waits for every action the window started; a failure when one never reported.
  static ::testing::AssertionResult wait_for_actions(q72::MainWindow& w) {
    return process_until([&] { return w.running_actions().empty(); }, std::chrono::seconds(30), "every action's result");
  }
};

// A profile the tunnel can use.
inline std::string usable_profile(const std::string& endpoint = "vpn.example.net:51820",
                                  const std::string& address = "10.8.0.2/24") {
  return "[Interface]\nPrivateKey = YNXq1bOsm3xRl3dl4w6pJlyvyWtbrgQsQCN7K9WHrkE=\nAddress = " + address +
         "\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = " + endpoint + "\n";
}

}  // namespace q72test
