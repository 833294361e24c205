// The stored tunnel profile through the service: template, description,
// import. The profile folder is the fixture's temporary settings folder.
#include <sys/stat.h>

#include <filesystem>

#include "engine/service/service.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {
namespace fs = std::filesystem;

// There is no PrivateKey and no [Peer] section here, which is why a freshly written template still
// counts as no profile. The comparison is byte for byte, so the final newline and the exact
// spacing of the stored file matter.
const std::string TEMPLATE =
    "# Q72 Torvel WireGuard Yapılandırma Dosyası\n[Interface]\nAddress = 10.72.0.2/24\nMTU = 1420\nDNS = 1.1.1.1, "
    "9.9.9.9\n";
const std::string PRIV = "YNXq1bOsm3xRl3dl4w6pJlyvyWtbrgQsQCN7K9WHrkE=";

// The line end is a parameter so that one text can be both the source and the expected result, for
// example "\r\n" going in and "\n" coming out on Linux. The last line ends with it too, so callers
// can append further lines directly.
std::string custom_profile(const std::string& eol = "\n") {
  return "[Interface]" + eol + "PrivateKey = " + PRIV + eol + "Address = 10.8.0.2/24" + eol + "[Peer]" + eol +
         "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=" + eol + "Endpoint = vpn.example.net:51820" + eol;
}

// The mask drops the file type bits, so a regular file can be compared with 0600u directly. An
// ASSERT cannot be used in a function that returns a value. If stat fails, the zeroed struct gives
// 0, which fails the caller's comparison as well.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Files in the settings folder other than the known ones: left-over
// temporary copies of the profile would show here.
std::vector<std::string> stray_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // The names are matched exactly. A new file that the service keeps in this folder has to be
    // added here, or the tests that expect an empty list will fail.
    if (n != "config.json" && n != "q72wg0.conf" && n != "q72_commands.log" && n != "q72-blocklist.hosts")
      out.push_back(n);
  }
  return out;
}

// Import sources live in src_dir, apart from the settings folder, so stray_files() does not see
// them.
class TunnelProfileTest : public ServiceFixture {
 protected:
  fs::path profile() const { return config_dir() / "q72wg0.conf"; }
  TempDir src_dir;
};

TEST_F(TunnelProfileTest, TemplateIsWrittenOnlyWhenNothingIsThere) {
  {
    auto svc = make_service();
    ASSERT_EQ(svc->wg_conf_file(), profile());
    EXPECT_EQ(read_file(profile()), TEMPLATE);
    // A profile can hold a private key, so the file is for its owner alone even while it is still
    // the template.
    EXPECT_EQ(mode_of(profile()), 0600u);
    const auto info = svc->get_wireguard_profile_info();
    EXPECT_EQ(info.valid, "0");
    EXPECT_EQ(info.kind, "Yok");
    EXPECT_EQ(info.address, "-") << "the template's address is never shown";
    EXPECT_FALSE(svc->has_valid_wireguard_conf());
  }
  for (const std::string& held : {std::string(), std::string("# mine\n")}) {
    write_file(profile(), held);
    auto svc = make_service();
    EXPECT_EQ(read_file(profile()), held) << "an existing file, an empty one too, is left alone";
  }
  // A dangling link is not followed: nothing is created behind it.
  fs::remove(profile());
  // fs::exists() follows links and reports false for a dangling one. A plain existence check
  // followed by an ordinary write would therefore create the target in src_dir.
  fs::create_symlink(src_dir / "elsewhere.conf", profile());
  auto svc = make_service();
  EXPECT_FALSE(fs::exists(src_dir / "elsewhere.conf"));
}

TEST_F(TunnelProfileTest, DescriptionUsesTheCurrentMtuAndSurvivesAnUnreadableFile) {
  // 1380 differs from the template's 1420, so the test can tell the configured value from one read
  // out of the template.
  auto svc = make_service(q72::Platform::Linux, R"({"mtu_value": 1380})");
  fs::remove(profile());
  EXPECT_EQ(svc->get_wireguard_profile_info().mtu, "1380") << "no file: the defaults";
  owners(*svc).host_network().set_current_mtu(1300);
  EXPECT_EQ(svc->get_wireguard_profile_info().mtu, "1300") << "read at each call";

  // The stray byte sits inside the number, so dropping it joins "14" and "00" into 1400. The
  // literal is split after "\xff" because a hex escape takes in all hex digits that follow it. The
  // MTU line comes after the [Peer] lines and is still picked up.
  write_file(profile(), custom_profile("\r\n") + "\xff\xfe" "MTU = 14\xff" "00\n");
  auto info = svc->get_wireguard_profile_info();
  EXPECT_EQ(info.valid, "1");
  EXPECT_EQ(info.mtu, "1400") << "bytes that are not UTF-8 are dropped";

  // A folder at the path cannot be read: no exception reaches the window,
  // it is described as no profile, and the error is there for the switch.
  fs::remove(profile());
  fs::create_directory(profile());
  info = svc->get_wireguard_profile_info();
  EXPECT_EQ(info.valid, "0");
  EXPECT_EQ(info.kind, "Yok");
  std::string err;
  EXPECT_FALSE(owners(*svc).tunnel().read_wireguard_profile_info(&err).has_value());
  EXPECT_FALSE(err.empty());
}

TEST_F(TunnelProfileTest, ImportRefusalsLeaveTheStoredProfileAndLogAlone) {
  auto svc = make_service();
  write_file(profile(), custom_profile());
  // The stored profile is compared with this copy after each refusal, so the trace of the first
  // failing case names the source that did the damage.
  const std::string before = read_file(profile());
  const fs::path no_address = src_dir / "no_address.conf";
  write_file(no_address, "PrivateKey = x\nPublicKey = y\nEndpoint = z\n");
  // Holds every word the loose check looks for, but the tunnel could use
  // neither: the stored profile must survive them.
  const fs::path words_in_comments = src_dir / "comments.conf";
  write_file(words_in_comments, "# privatekey publickey endpoint address\n");
  const fs::path short_keys = src_dir / "short_keys.conf";
  // All four fields are present, so only a look at the values can refuse this file: a WireGuard
  // key is 32 bytes, 44 characters in base64, and "x" is not.
  write_file(short_keys, "PrivateKey = x\nPublicKey = y\nEndpoint = z:1\nAddress = 10.0.0.2/32\n");
  const fs::path folder = src_dir / "folder.conf";
  fs::create_directory(folder);
  const fs::path huge = src_dir / "huge.conf";
  // 2u << 20 is 2097152 bytes of comment after a complete profile. The content alone would be
  // accepted, so the refusal has to come from the size.
  write_file(huge, custom_profile() + std::string(2u << 20, '#'));
  const fs::path fifo = src_dir / "pipe.conf";
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so an
  // import that simply opened its source would hang the test. The ASSERT matters because without
  // the pipe the case would get the "not found" message instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string message;  // "*" at the end: a prefix
  };
  const std::vector<Case> cases = {
      {(src_dir / "missing.conf").string(), "Seçilen WireGuard yapılandırma dosyası bulunamadı."},
      {"", "Seçilen WireGuard yapılandırma dosyası bulunamadı."},
      {no_address.string(),
       "Dosyada geçerli [Interface] (PrivateKey, Address) ve [Peer] (PublicKey, Endpoint) alanları yok."},
      {words_in_comments.string(),
       "Dosyada geçerli [Interface] (PrivateKey, Address) ve [Peer] (PublicKey, Endpoint) alanları yok."},
      {short_keys.string(),
       "Dosyada geçerli [Interface] (PrivateKey, Address) ve [Peer] (PublicKey, Endpoint) alanları yok."},
      {folder.string(), "WireGuard yapılandırma dosyası okunamadı: *"},
      {huge.string(), "WireGuard yapılandırma dosyası okunamadı: *"},
      {fifo.string(), "WireGuard yapılandırma dosyası okunamadı: *"},
  };
  // Taken once before the loop, so the check at the end covers all the refusals together: none of
  // them may notify.
  const int notified_before = notified();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = svc->import_wireguard_conf(c.path);
    EXPECT_FALSE(res.ok);
    if (c.message.back() == '*') {
      // rfind with position 0 can only match at the start, which makes it a prefix test. The
      // substr drops the "*" and keeps the colon and the space before it.
      EXPECT_EQ(res.message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << res.message;
    } else {
      EXPECT_EQ(res.message, c.message);
    }
    EXPECT_EQ(read_file(profile()), before);
  }
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
  EXPECT_EQ(notified(), notified_before);
}

TEST_F(TunnelProfileTest, ImportStoresTheTextWithPlatformLineEndsAndLogsNoKey) {
  struct Case {
    const char* what;
    q72::Platform platform;
    std::string source;
    std::string stored;
    std::string message;
    std::string echo;
  };
  const std::string lf = custom_profile("\n");
  // The first two cases show that "\r\n" and a lone "\r" both become "\n" on Linux and that "\n"
  // becomes "\r\n" on Windows. The unknown "Extra" line survives, so the text is carried over and
  // not rebuilt from parsed fields. In the last case the second Endpoint wins; its escape
  // character stays in the file and the message, but becomes one space in the echo command.
  const std::vector<Case> cases = {
      {"CR LF source on Linux", q72::Platform::Linux, custom_profile("\r\n") + "Extra = kept\r", lf + "Extra = kept\n",
       "WireGuard profili başarıyla içe aktarıldı.\nTür: Özel WireGuard Sunucusu • Uç Nokta: vpn.example.net:51820",
       "echo Özel WireGuard Sunucusu (vpn.example.net:51820) içe aktarıldı."},
      {"LF source on Windows", q72::Platform::Windows, lf, custom_profile("\r\n"),
       "WireGuard profili başarıyla içe aktarıldı.\nTür: Özel WireGuard Sunucusu • Uç Nokta: vpn.example.net:51820",
       "echo Özel WireGuard Sunucusu (vpn.example.net:51820) içe aktarıldı."},
      {"bytes that are not UTF-8 are dropped", q72::Platform::Linux, "\xff" + lf, lf,
       "WireGuard profili başarıyla içe aktarıldı.\nTür: Özel WireGuard Sunucusu • Uç Nokta: vpn.example.net:51820",
       "echo Özel WireGuard Sunucusu (vpn.example.net:51820) içe aktarıldı."},
      {"control characters of the endpoint stay out of the command", q72::Platform::Linux,
       lf + "Endpoint = evil\x1b[2J:1\n", lf + "Endpoint = evil\x1b[2J:1\n",
       "WireGuard profili başarıyla içe aktarıldı.\nTür: Özel WireGuard Sunucusu • Uç Nokta: evil\x1b[2J:1",
       "echo Özel WireGuard Sunucusu (evil [2J:1) içe aktarıldı."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service(c.platform);
    const fs::path src = src_dir / "in.conf";
    write_file(src, c.source);
    const int before = notified();
    const auto res = svc->import_wireguard_conf(src.string());
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(res.message, c.message);
    EXPECT_EQ(read_file(profile()), c.stored);
    EXPECT_EQ(mode_of(profile()), 0600u);
    EXPECT_EQ(notified() - before, 2) << "once by the runner, once by the import";
    const auto logs = svc->command_logs_snapshot();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].action_name, "WireGuard Profili İçe Aktar");
    EXPECT_EQ(logs[0].command, c.echo);
    // Each source contains PRIV, so the three searches cover the places where the import could
    // repeat it: the logged command, the log file on disk and the message for the user.
    EXPECT_EQ(logs[0].command.find(PRIV), std::string::npos);
    EXPECT_EQ(read_file(svc->command_log_file()).find(PRIV), std::string::npos);
    EXPECT_EQ(res.message.find(PRIV), std::string::npos);
    EXPECT_TRUE(stray_files(config_dir()).empty());
    EXPECT_FALSE(owners(*svc).tunnel().wireguard_active()) << "an import switches nothing";
    // The settings folder outlives the service of this round. Removing the log lets the next case
    // count and search only what its own import wrote.
    fs::remove(svc->command_log_file());
  }
}

TEST_F(TunnelProfileTest, ImportThatCannotReplaceTheProfileSaysSoAndLeavesNoTemporaryFile) {
  auto svc = make_service();
  fs::remove(profile());
  fs::create_directory(profile());  // a rename over a folder fails
  const fs::path src = src_dir / "in.conf";
  // The source is a complete profile, so the import gets past its checks and fails only when it
  // puts the file in place. This gives the "could not be saved" message, not the "could not be
  // read" one.
  write_file(src, custom_profile());
  const auto res = svc->import_wireguard_conf(src.string());
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message.rfind("WireGuard profili kaydedilemedi: ", 0), 0u) << res.message;
  EXPECT_TRUE(fs::is_directory(profile()));
  EXPECT_TRUE(stray_files(config_dir()).empty());
  // A successful import leaves one log entry, so the entry must be written after the file is in
  // place and not before.
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
}

}  // namespace
}  // namespace q72test
