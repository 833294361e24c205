// The launcher's portable rules: which command lines skip the single-instance
// check, how the interface's end becomes an exit code and a report, how texts
// are cut for the Windows API and where the start-up log goes.
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "launcher/bypass_flags.h"
#include "launcher/launch_outcome.h"
#include "launcher/startup_log.h"
#include "launcher/startup_text.h"
#include "launcher/windows_layout.h"
#include "tests/support/sandbox_env.h"

using namespace q72::launcher;
namespace fs = std::filesystem;

namespace {

// Throws if a test's own literal is not valid UTF-8, so a typing mistake cannot pass as an empty
// text.
std::u16string u16(std::string_view s) { return utf8_to_utf16(s).value(); }

// Binary mode keeps CR LF as it is on every platform, which the log tests depend on.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// The search is for plain text anywhere in the line, without splitting it into arguments. When
// several flags occur, the one that stands first in the table is returned.
TEST(BypassFlags, SearchesTheWholeLineInTableOrder) {
  struct Case {
    const char* line;
    const char* want;  // "" = the single-instance check runs
  };
  // "--install-service" is not taken for "--service" because both dashes belong to the text
  // searched for, and here only one stands before "service". "--uninstall-service" differs from
  // "--install-service" in the same way.
  const Case cases[] = {
      {R"("C:\Program Files\Q72\Q72_Torvel_VPN_AdBlocker.exe")", ""},
      {R"(app.exe --minimized)", ""},
      {R"(app.exe --status)", "--status"},
      {R"(app.exe --statusx)", "--status"},                      // inside a longer argument
      {R"("C:\--headless\app.exe")", "--headless"},              // inside the program path
      {R"(app.exe --screenshot --service)", "--service"},        // table order, not position
      {R"(app.exe --install-service)", "--install-service"},     // not mistaken for --service
      {R"(app.exe --uninstall-service)", "--uninstall-service"},
      {R"(app.exe --q72-root-helper dns-off)", "--q72-root-helper"},
      {R"(app.exe --q72-elevated-task --self-test)", "--q72-elevated-task"},
      {R"(app.exe --STATUS --Headless)", ""},                    // case-sensitive
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_bypass_flag(std::string_view(c.line)), c.want) << c.line;
    const std::u16string wide = u16(c.line);
    // The wide overload has to give the same answer, and also returns the flag as narrow text.
    EXPECT_EQ(find_bypass_flag(std::u16string_view(wide)), c.want) << c.line << " (UTF-16)";
  }
}

// No code means success, a number that fits an int is kept, and everything else, text included,
// becomes 1.
TEST(ExitCodes, RequestCodesMapToThirtyTwoBitIntegersOrFailure) {
  EXPECT_EQ(exit_code_for(std::monostate{}), 0);
  EXPECT_EQ(exit_code_for(3LL), 3);
  EXPECT_EQ(exit_code_for(0LL), 0);
  EXPECT_EQ(exit_code_for(static_cast<long long>(INT_MIN)), INT_MIN);
  EXPECT_EQ(exit_code_for(static_cast<long long>(INT_MAX)), INT_MAX);
  // The sum is made in long long, so going one past the int range does not overflow. The result is
  // 1 and not a wrapped number, which could have looked like success.
  EXPECT_EQ(exit_code_for(static_cast<long long>(INT_MAX) + 1), 1);
  EXPECT_EQ(exit_code_for(static_cast<long long>(INT_MIN) - 1), 1);
  EXPECT_EQ(exit_code_for(std::string("kapat")), 1);
}

TEST(RunInterface, EveryWayTheInterfaceEndsGivesItsCodeAndReport) {
  // A returned code is used as it is: a run that failed after start-up is
  // never turned into success.
  auto out = run_interface([] { return 7; });
  EXPECT_EQ(out.exit_code, 7);
  EXPECT_FALSE(out.startup_error);
  EXPECT_EQ(run_interface([] { return 0; }).exit_code, 0);

  out = run_interface([]() -> int { throw ExitRequest{}; });
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(out.startup_error);
  EXPECT_EQ(run_interface([]() -> int { throw ExitRequest{3LL}; }).exit_code, 3);
  EXPECT_EQ(run_interface([]() -> int { throw ExitRequest{std::string("x")}; }).exit_code, 1);
  // 2 to the power of 40 has only zeros in its low 32 bits, so simple truncation would report
  // success.
  EXPECT_EQ(run_interface([]() -> int { throw ExitRequest{1LL << 40}; }).exit_code, 1);
  // Even an unusable code is a request to leave, and produces no report.
  EXPECT_FALSE(run_interface([]() -> int { throw ExitRequest{1LL << 40}; }).startup_error);

  out = run_interface([]() -> int { throw std::runtime_error("yapılandırma klasörü açılamadı"); });
  EXPECT_EQ(out.exit_code, 1);
  // Stops before the optional is read, since reading an empty one is undefined.
  ASSERT_TRUE(out.startup_error);
  EXPECT_EQ(*out.startup_error, "std::runtime_error: yapılandırma klasörü açılamadı");
  EXPECT_EQ(out.full_report, *out.startup_error);

  out = run_interface([]() -> int { throw InterfaceLoadError("libapp.so: cannot open shared object file"); });
  EXPECT_EQ(out.exit_code, 1);
  ASSERT_TRUE(out.startup_error);
  // The box shows a hint for the user above the technical line, while the report for the log holds
  // only the technical line.
  EXPECT_EQ(*out.startup_error,
            "Kurulum dosyaları eksik veya bozuk.\n\nTeknik ayrıntı:\n"
            "q72::launcher::InterfaceLoadError: libapp.so: cannot open shared object file");
  EXPECT_EQ(out.full_report, "q72::launcher::InterfaceLoadError: libapp.so: cannot open shared object file");

  out = run_interface([]() -> int { throw 42; });
  EXPECT_EQ(out.exit_code, 1);
  ASSERT_TRUE(out.startup_error);
  // A thrown value that is no std::exception has no message, so its type name is all there is to
  // report.
  EXPECT_EQ(*out.startup_error, "int");
}

TEST(RunInterface, NestedFailureReportsTheCauseFirst) {
  // throw_with_nested stores the exception being handled inside the new one, so it has to be
  // called within the catch block. The report starts at the innermost exception, one to a line.
  const auto out = run_interface([]() -> int {
    try {
      throw std::invalid_argument("bozuk profil");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("servis kurulamadı"));
    }
  });
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.full_report, "std::invalid_argument: bozuk profil\n"
                             "std::runtime_error: servis kurulamadı");
}

// The type name and its separator take 20 characters, so the full report has 2020 and the box
// keeps 1800: the prefix and 1780 characters of the message.
TEST(RunInterface, LongReportIsCutForTheBoxAtACharacterBoundaryButKeptWholeForTheLog) {
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "ğ1";  // 2000 characters, 3000 bytes
  const auto out = run_interface([&]() -> int { throw std::runtime_error(long_text); });
  ASSERT_TRUE(out.startup_error);
  const std::string expected_report = "std::runtime_error: " + long_text;
  EXPECT_EQ(out.full_report, expected_report);
  // Every character here is one UTF-16 unit, so the unit count equals the character count. The
  // limit is in characters, and 1800 of them are 2690 bytes.
  EXPECT_EQ(u16(*out.startup_error).size(), STARTUP_ERROR_MAX_CHARS);
  EXPECT_EQ(*out.startup_error, cut_utf8_chars(expected_report, 1800));
  EXPECT_TRUE(utf8_to_utf16(*out.startup_error));  // no character cut in half
}

TEST(TextCutting, Utf8CutsWholeCharacters) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  // The limit counts code points, so the four-byte emoji uses up one. Bytes that form no valid
  // character count singly and are kept, so broken text is still shown and the cut cannot run past
  // its end. The literal with "a" is split because "a" would be read as a hex digit.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"ğüş", 2, "ğü"},
      {"a😀b", 2, "a😀"},
      {"ğ", 0, ""},
      {"\xff\xfe" "a", 2, "\xff\xfe"},  // a stray byte counts as one character
      {"\xc4", 1, "\xc4"},             // a truncated sequence too
  };
  for (const auto& c : cases) EXPECT_EQ(cut_utf8_chars(c.in, c.max), c.want) << c.in << " / " << c.max;
}

TEST(TextCutting, Utf16NeverPartsASurrogatePair) {
  const std::u16string text = u"ab\U0001F600c";  // a, b, high, low, c
  EXPECT_EQ(cut_utf16_units(text, 10), text);
  EXPECT_EQ(cut_utf16_units(text, 4), u"ab\U0001F600");
  // Three units would keep the high half and lose the low one, so the cut falls back to two.
  EXPECT_EQ(cut_utf16_units(text, 3), u"ab");  // would end on the high half
  EXPECT_EQ(cut_utf16_units(text, 2), u"ab");
  EXPECT_EQ(cut_utf16_units(text, 0), u"");
}

TEST(TextConversion, StrictUtf8ToUtf16) {
  EXPECT_EQ(utf8_to_utf16("Başlatma Hatası 😀"), std::u16string(u"Başlatma Hatası \U0001F600"));
  // In order: an overlong form, a lone continuation byte, an encoded surrogate, a sequence that
  // breaks off, a value above U+10FFFF and a stray byte between valid letters. All are refused
  // outright, with no partial result.
  for (const char* bad : {"\xc0\x80", "\x80", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "a\xffz"}) {
    EXPECT_FALSE(utf8_to_utf16(bad)) << "accepted invalid UTF-8";
  }
  EXPECT_EQ(utf16_to_utf8(u"Teknik ayrıntı \U0001F600"), "Teknik ayrıntı 😀");
  // The other direction does not fail: a lone surrogate becomes U+FFFD, whose UTF-8 form is these
  // three bytes.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(WindowSearch, TitleTextMustBeWithinTheComparedPart) {
  const std::u16string wanted = u16(RUNNING_WINDOW_TITLE);
  EXPECT_TRUE(title_matches(u16("Q72 Torvel — WireGuard ve DNS Güvenlik Torvelı"), wanted));
  // The launcher's own error box matches as well: the search goes by title alone.
  EXPECT_TRUE(title_matches(u16(LAUNCHER_CAPTION), wanted));
  EXPECT_FALSE(title_matches(u"", wanted));
  // The comparison respects case.
  EXPECT_FALSE(title_matches(u"q72 torvel", wanted));
  // Only the beginning of a window title is compared. With 505 characters in front the text ends
  // at 515 and is missed; with 500 it ends at 510 and is found.
  EXPECT_FALSE(title_matches(std::u16string(505, u'x') + u"Q72 Torvel", wanted));
  EXPECT_TRUE(title_matches(std::u16string(500, u'x') + u"Q72 Torvel", wanted));
}

TEST(StartupLog, PathFollowsLocalAppDataOrTheExecutableFolder) {
  const fs::path exe_dir = "/opt/q72";
  EXPECT_EQ(startup_log_path(fs::path("/home/u/AppData/Local"), exe_dir),
            fs::path("/home/u/AppData/Local/Velmora/startup_error.log"));
  EXPECT_EQ(startup_log_path(std::nullopt, exe_dir), fs::path("/opt/q72/Velmora/startup_error.log"));
  // An empty path counts like a missing one; joined as it is, it would give a path relative to the
  // current folder.
  EXPECT_EQ(startup_log_path(fs::path(), exe_dir), fs::path("/opt/q72/Velmora/startup_error.log"));
}

TEST(StartupLog, EachFailedStartReplacesTheLogWithCrLfLines) {
  // A CR LF that is already there is not doubled, and a lone CR becomes a full line end.
  EXPECT_EQ(to_crlf("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(to_crlf("tek satır"), "tek satır");

  q72test::TempDir dir;
  // The folder "Local" does not exist yet, so the first write has to create the whole path.
  const fs::path log = startup_log_path(dir.path() / "Local", dir.path());
  write_startup_log(log, "ilk hata\nsatır 2");
  EXPECT_EQ(slurp(log), "ilk hata\r\nsatır 2");
  write_startup_log(log, "ikinci hata");
  EXPECT_EQ(slurp(log), "ikinci hata");  // replaced, no byte-order mark

  // A file where the folder should be: the write fails quietly.
  q72test::write_file(dir.path() / "blocked", "x");
  // The parent is a regular file, so no folder can be made below it. The failure must not throw,
  // or it would take the place of the start-up error being reported.
  EXPECT_NO_THROW(write_startup_log(dir.path() / "blocked" / "Velmora" / "startup_error.log", "y"));
}

TEST(WindowsLayout, FoldersAndSearchPath) {
  // The folder is returned without its trailing backslash; a bare file name has no folder and
  // gives an empty text.
  EXPECT_EQ(folder_of_exe(std::string_view(R"(C:\Apps\Q72\Q72_Torvel_VPN_AdBlocker.exe)")), R"(C:\Apps\Q72)");
  EXPECT_EQ(folder_of_exe(std::string_view("app.exe")), "");

  using sv = std::string_view;
  // The program's folder comes first, then the Qt folder if there is one, then the inherited path,
  // so the program's own libraries are found before others. The separator stays at the end when
  // nothing is inherited, and an empty inherited value gives the same result.
  EXPECT_EQ(compose_path_env<char>(R"(C:\Q72)", std::nullopt, std::nullopt), R"(C:\Q72;)");
  EXPECT_EQ(compose_path_env<char>(R"(C:\Q72)", sv(R"(C:\Q72\qt)"), std::nullopt), R"(C:\Q72;C:\Q72\qt;)");
  EXPECT_EQ(compose_path_env<char>(R"(C:\Q72)", sv(R"(C:\Q72\qt)"), sv(R"(C:\Windows)")),
            R"(C:\Q72;C:\Q72\qt;C:\Windows)");
  EXPECT_EQ(compose_path_env<char>(R"(C:\Q72)", std::nullopt, sv("")), R"(C:\Q72;)");

  q72test::TempDir dir;
  // With neither folder present there is no choice at all, rather than a path that does not exist.
  EXPECT_FALSE(choose_qt_plugin_dir(dir.path()));
  fs::create_directories(dir.path() / PACKAGED_QT_PLUGINS_DIR);
  EXPECT_EQ(choose_qt_plugin_dir(dir.path()), dir.path() / PACKAGED_QT_PLUGINS_DIR);
  // Created second, while the packaged folder is still there, to show that the local one takes
  // precedence when both exist.
  fs::create_directories(dir.path() / LOCAL_PLUGINS_DIR);
  EXPECT_EQ(choose_qt_plugin_dir(dir.path()), dir.path() / LOCAL_PLUGINS_DIR);
}
