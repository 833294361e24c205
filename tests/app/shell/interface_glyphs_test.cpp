// Every character outside ASCII that the interface's texts use must reach the
// screen as a real glyph, not as an empty box: the letters from Roboto, the
// symbols from whichever installed font Qt falls back to. The texts are the
// string literals of the sources as they are now, read at test time, so a
// symbol added to any page is checked without touching this test.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "app/shell/dark_theme.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/sandbox_env.h"

namespace {

namespace fs = std::filesystem;

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The contents of the string literals of C++ source text (comments and
// character literals skipped; raw strings included), each with its line.
std::vector<std::pair<std::string, int>> string_literals(const std::string& src) {
  std::vector<std::pair<std::string, int>> out;
  int line = 1;
  const size_t n = src.size();
  auto count_lines = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k) line += src[k] == '\n';
  };
  size_t i = 0;
  while (i < n) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      const size_t end = src.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? n : end + 2;
      count_lines(i, stop);
      i = stop;
    } else if (c == 'R' && i + 1 < n && src[i + 1] == '"' &&
               (i == 0 || !ident_char(src[i - 1]) || src[i - 1] == '8' || src[i - 1] == 'u' ||
                src[i - 1] == 'U' || src[i - 1] == 'L')) {
      const size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const size_t end = src.find(close, open + 1);
      const size_t stop = end == std::string::npos ? n : end;
      out.emplace_back(src.substr(open + 1, stop - open - 1), line);
      count_lines(i, stop);
      i = end == std::string::npos ? n : end + close.size();
    } else if (c == '"') {
      std::string text;
      size_t k = i + 1;
      while (k < n && src[k] != '"' && src[k] != '\n') {
        if (src[k] == '\\' && k + 1 < n) {
          text += src.substr(k, 2);
          k += 2;
        } else {
          text += src[k++];
        }
      }
      out.emplace_back(text, line);
      i = k + 1;
    } else if (c == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(src[i - 1])))) {
      size_t k = i + 1;
      while (k < n && src[k] != '\'' && src[k] != '\n') k += src[k] == '\\' ? 2 : 1;
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

struct Use {
  std::string where;  // the first file and line that uses it
};

// Every distinct character outside ASCII in the string literals of the
// interface's sources and of the engine and helper, whose texts the window
// shows in its boxes, tables and console.
std::map<char32_t, Use> interface_characters() {
  std::map<char32_t, Use> found;
  const fs::path root = q72test::source_dir();
  for (const char* dir : {"app", "engine", "q72_root_helper", "launcher"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      for (const auto& [text, line] : string_literals(buf.str())) {
        const QString decoded = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        for (char32_t cp : decoded.toUcs4()) {
          if (cp < 0x80 || found.count(cp)) continue;
          found[cp] = {fs::relative(e.path(), root).string() + ":" + std::to_string(line)};
        }
      }
    }
  }
  return found;
}

std::string code_point(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// The fonts Qt draws `cp` with in `font`, and whether every glyph is a real
// one (glyph 0 is the empty box).
struct Rendering {
  std::vector<std::string> families;
  bool drawn = false;
};

Rendering render(char32_t cp, const QFont& font) {
  const char32_t one[] = {cp};
  QTextLayout layout(QString::fromUcs4(one, 1), font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  Rendering r;
  r.drawn = true;
  const QList<QGlyphRun> runs = layout.glyphRuns();
  if (runs.isEmpty()) r.drawn = false;
  for (const QGlyphRun& run : runs) {
    r.families.push_back(run.rawFont().familyName().toStdString());
    for (quint32 g : run.glyphIndexes()) r.drawn = r.drawn && g != 0;
    r.drawn = r.drawn && run.rawFont().supportsCharacter(static_cast<uint>(cp));
  }
  return r;
}

TEST(InterfaceGlyphs, ScanFindsTheTextsOfTheSources) {
  const auto lits = string_literals(
      "// \"ş in a comment\"\n/* \"ğ\" */ auto a = \"⏸ Duraklat\"; char c = '\"';\n"
      "auto b = R\"QSS(ü\n)\")QSS\"; auto d = \"kaçış \\\" ç\";");
  ASSERT_EQ(lits.size(), 3u);
  EXPECT_EQ(lits[0], (std::pair<std::string, int>{"⏸ Duraklat", 2}));
  EXPECT_EQ(lits[1], (std::pair<std::string, int>{"ü\n)\"", 3}));
  EXPECT_EQ(lits[2], (std::pair<std::string, int>{"kaçış \\\" ç", 4}));

  const auto found = interface_characters();
  for (char32_t known : {U'⏸', U'●', U'ı', U'—'}) EXPECT_TRUE(found.count(known)) << code_point(known);
}

TEST(InterfaceGlyphs, EveryCharacterOfTheTextsHasAGlyphAndLettersStayRoboto) {
  q72test::test_app();
  const QFont font = q72::application_font();
  ASSERT_EQ(QFontInfo(font).family().toStdString(), "Roboto") << "the application font is not installed";
  for (const auto& [cp, use] : interface_characters()) {
    const char32_t one[] = {cp};
    const std::string shown = QString::fromUcs4(one, 1).toStdString();
    const Rendering r = render(cp, font);
    std::string families;
    for (const auto& f : r.families) families += (families.empty() ? "" : ", ") + f;
    EXPECT_TRUE(r.drawn) << "'" << shown << "' (" << code_point(cp) << ", first used at " << use.where
                         << ") has no glyph in any installed font (drawn with: " << families << ")";
    if (QChar::isLetter(cp)) {
      EXPECT_EQ(families, "Roboto") << "the letter '" << shown << "' (" << code_point(cp) << ") left Roboto";
    }
  }
}

}  // namespace
