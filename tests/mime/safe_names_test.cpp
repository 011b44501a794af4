// The safe-name rule of received attachment names, in both modes: the same
// name must open as the same file on POSIX and on Windows (this program runs
// under Wine too) and show what it is.
#include "mime/safe_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frame/platform/platform.h"
#include "support/files.h"

namespace pel::test {
namespace {

std::string safe(const std::string& name, int32_t maxLength = 255) {
  std::vector<char> area(name.begin(), name.end());
  area.resize(static_cast<size_t>(maxLength) + 2, 0);
  makeSafeName(area.data(), maxLength);
  return std::string(area.data());
}

std::string fitted(const std::string& name, int32_t limit) {
  std::vector<char> area(name.begin(), name.end());
  area.push_back(0);
  fitName(area.data(), limit);
  return std::string(area.data());
}

struct NameCase {
  const char* what;
  std::string given;
  std::string safe;
};

const std::vector<NameCase>& nameCases() {
  static const std::vector<NameCase> cases = {
      // Bidirectional controls: U+202E shows "invoice<RLO>fdp.exe" as
      // "invoiceexe.pdf"; the isolates U+2066-U+2069 likewise.
      {"right-to-left override", "invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"embeddings and isolates", "a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069.pdf",
       "abcdefgh.pdf"},
      {"zero-width characters and marks", "re\u200Bpo\u200Crt\u200D\u200E\u200F.pdf", "report.pdf"},
      {"byte order mark, soft hyphen, word joiner", "\uFEFFna\u00ADme\u2060.txt", "name.txt"},
      {"line and paragraph separators", "a\u2028b\u2029.txt", "ab.txt"},
      {"tag characters", "x\U000E0041\U000E007F.txt", "x.txt"},
      {"C1 controls in UTF-8", "a\u0085b\u009B[31m.txt", "ab[31m.txt"},
      // A name that is not UTF-8 is read as ISO-8859-1: its bytes 0x80-0x9F
      // are the C1 controls, its other bytes stay as they are.
      {"C1 controls in Latin-1 bytes", "R\xE9sum\x9B\xE9\x85.txt", "R\xE9sum\xE9.txt"},
      {"C0 controls and DEL", "a\x1B[31mb\x7F\r\n.txt", "a[31mb.txt"},
      {"characters Windows refuses", "what?<now>|\"x\"*.txt", "what__now___x__.txt"},
      {"trailing dots and blanks", "report.pdf. . ", "report.pdf"},
      {"nothing but dots and blanks", ". . .", "noname"},
      {"nothing left", "\u202E\u200B", "noname"},
      {"separators", "../..\\etc/C:passwd", "passwd"},
      {"device name", "CON", "_CON"},
      {"device name with an extension", "nul.txt", "_nul.txt"},
      {"device name with two extensions, any case", "Com1.tar.gz", "_Com1.tar.gz"},
      {"printer port", "lpt9", "_lpt9"},
      {"port zero", "COM0.log", "_COM0.log"},
      {"superscript port digit", "COM\u00B9.log", "_COM\u00B9.log"},
      {"superscript port digit in Latin-1", "lpt\xB3", "_lpt\xB3"},
      {"device name with blanks before its extension", "AUX  .txt", "_AUX  .txt"},
      {"console devices", "conin$.txt", "_conin$.txt"},
      {"console output device", "CONOUT$", "_CONOUT$"},
      {"device name once its trailing dots are gone", "prn...", "_prn"},
      {"not a device: longer", "CONSOLE.txt", "CONSOLE.txt"},
      {"not a device: two digits", "com10.txt", "com10.txt"},
      {"not a device: no digit", "COM.txt", "COM.txt"},
      {"not a device: inside a word", "xnul.txt", "xnul.txt"},
      {"everyday names stay", "\u00DCberpr\u00FCfung \u2013 2024 (final), v2.pdf",
       "\u00DCberpr\u00FCfung \u2013 2024 (final), v2.pdf"},
      {"joined emoji lose the joiner only", "\U0001F468\u200D\U0001F469.png",
       "\U0001F468\U0001F469.png"},
  };
  return cases;
}

TEST(SafeNames, EachHostileFormIsMadeHarmless) {
  for (const NameCase& c : nameCases()) {
    EXPECT_EQ(safe(c.given), c.safe) << c.what;
    // The rule is settled: a safe name stays as it is.
    EXPECT_EQ(safe(c.safe), c.safe) << c.what;
  }
}

// Each safe name is created as a file of its own and lists under exactly that
// name: no system drops, maps or reads it as a device (under Wine, Windows'
// rules apply).
TEST(SafeNames, EachSafeNameOpensAsThatFile) {
  TempDir dir;
  std::set<std::string> expected;
  for (const NameCase& c : nameCases()) {
    // The Latin-1 names are bytes on POSIX; Windows reads them in its code
    // page, which the test cannot know.
    if (c.safe.find('\xE9') != std::string::npos || c.safe.find('\xB3') != std::string::npos) {
      continue;
    }
    if (!expected.insert(c.safe).second) continue;
    const std::string path = dir.path() + "/" + c.safe;
    const int handle = plat::fileCreateNewUtf8(path.c_str());
    ASSERT_GT(handle, 0) << c.what;
    EXPECT_EQ(plat::fileWrite(handle, "x", 1), 1) << c.what;
    EXPECT_EQ(plat::fileCloseChecked(handle), 0) << c.what;
  }
  std::set<std::string> listed;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::u8path(dir.path()))) {
    listed.insert(entry.path().filename().u8string());
    EXPECT_EQ(entry.file_size(), 1u) << entry.path().filename().u8string();
  }
  EXPECT_EQ(listed, expected);
}

TEST(SafeNames, ADeviceNameOfTheWholeLengthKeepsItsMark) {
  EXPECT_EQ(safe("nul.abcdef", 10), "_nul.abcde");
  EXPECT_EQ(safe("nul.\u00E9\u00E9\u00E9", 10), "_nul.\u00E9\u00E9");
}

TEST(SafeNames, NamesAreCutAsWholeCharactersKeepingTheExtension) {
  const std::string e150 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\u00E9";
    return s;
  }();
  struct Cut {
    const char* what;
    std::string name;
    int32_t limit;
    std::string result;
  };
  const Cut cuts[] = {
      {"short enough", "report.pdf", 255, "report.pdf"},
      {"ASCII", std::string(300, 'a') + ".pdf", 255, std::string(251, 'a') + ".pdf"},
      {"two-byte characters", e150 + ".txt", 255, e150.substr(0, 250) + ".txt"},
      {"no extension: the cut leaves no dot or blank at the end",
       "ab" + std::string(300, ' ') + "c", 255, "ab"},
      {"an extension longer than half the limit is cut with the name", "a." + std::string(200, 'b'),
       100, "a." + std::string(98, 'b')},
      {"a limit too small for any name leaves it", std::string(40, 'x'), 15, std::string(40, 'x')},
  };
  for (const Cut& c : cuts) EXPECT_EQ(fitted(c.name, c.limit), c.result) << c.what;
}

}  // namespace
}  // namespace pel::test
