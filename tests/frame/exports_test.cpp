// The shared library exports the 34 pel functions with C linkage and nothing
// else; on Windows under their plain names, undecorated on every target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

#ifdef _WIN32

// Little-endian fields of the image, read only inside its bytes.
class Image {
 public:
  explicit Image(std::string bytes) : bytes_(std::move(bytes)) {}
  bool has(uint64_t offset, uint64_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  uint32_t field(uint64_t offset, int size) const {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[offset + i]);
    }
    return value;
  }
  uint32_t u16(uint64_t offset) const { return field(offset, 2); }
  uint32_t u32(uint64_t offset) const { return field(offset, 4); }
  // The text that starts at `offset`, or "" with `ok` false when it has no
  // terminator inside the image.
  std::string text(uint64_t offset, bool* ok) const {
    const size_t end = offset < bytes_.size() ? bytes_.find('\0', offset) : std::string::npos;
    *ok = end != std::string::npos;
    return *ok ? bytes_.substr(offset, end - offset) : "";
  }

 private:
  std::string bytes_;
};

// The names in the export directory of a DLL, read from the file itself:
// the export directory's table of name addresses, each mapped through the
// section that holds it. Throws on an image that is not a sound DLL.
std::vector<std::string> exportedNames(const std::string& path) {
  const Image image(pel::test::readFile(path));
  auto require = [](bool sound, const char* what) {
    if (!sound) throw std::runtime_error(std::string("not a sound image: ") + what);
  };
  require(image.has(0, 64) && image.u16(0) == 0x5A4D, "no DOS header");
  const uint64_t pe = image.u32(0x3C);
  require(image.has(pe, 24) && image.u32(pe) == 0x00004550, "no PE signature");
  const uint32_t sections = image.u16(pe + 6);
  const uint64_t optional = pe + 24;
  const uint32_t optionalSize = image.u16(pe + 20);
  require(image.has(optional, optionalSize), "optional header cut");
  const uint32_t magic = image.u16(optional);
  require(magic == 0x10B || magic == 0x20B, "unknown optional header");
  const uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
  require(directories + 8 <= optional + optionalSize, "no export directory entry");
  const uint32_t exportRva = image.u32(directories);
  const uint64_t sectionTable = optional + optionalSize;
  require(image.has(sectionTable, 40ull * sections), "section table cut");
  auto offsetOf = [&](uint32_t rva) -> uint64_t {
    for (uint32_t i = 0; i < sections; ++i) {
      const uint64_t s = sectionTable + 40ull * i;
      const uint32_t start = image.u32(s + 12), size = image.u32(s + 16);
      if (rva >= start && rva - start < size) return image.u32(s + 20) + uint64_t{rva - start};
    }
    throw std::runtime_error("an address outside every section");
  };
  const uint64_t directory = offsetOf(exportRva);
  require(image.has(directory, 40), "export directory cut");
  const uint32_t count = image.u32(directory + 24);
  const uint64_t nameTable = offsetOf(image.u32(directory + 32));
  require(image.has(nameTable, 4ull * count), "name table cut");
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    bool ok = false;
    names.push_back(image.text(offsetOf(image.u32(nameTable + 4ull * i)), &ok));
    require(ok, "unterminated name");
  }
  return names;
}

#else

std::set<std::string> definedSymbols(const std::string& library) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only " + library + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  pclose(pipe);
  return names;
}

#endif

const std::set<std::string> kPelFunctions = {
    "pelAttach",        "pelRelease",      "pelDriver",       "pelClose",        "pelAbort",
    "pelIntegerParam",  "pelStringParam",  "pelErrorText",    "pelStatistics",   "pelDebug",
    "pelSmtpConnect",   "pelSendEmail",    "pelVerifyUser",   "pelVerifyFormat", "pelPop3Connect",
    "pelGetEmailCount", "pelGetEmailSize", "pelGetEmailUID",  "pelDeleteEmail",  "pelCommand",
    "pelGetEmailLines", "pelGetEmailFile", "pelEncodeBuffer", "pelDecodeBuffer", "pelExtractText",
    "pelExtractLine",   "pelImapFolders",  "pelImapSelect",   "pelImapSearch",   "pelImapFlags",
    "pelImapCopy",      "pelImapAppend",   "pelImapIdle",     "pelImapCreate",
};

}  // namespace

#ifdef _WIN32

// Exactly the 34 names, each once and none decorated with its argument size.
TEST(Exports, OnlyThePelFunctions) {
  const std::vector<std::string> names = exportedNames(PEL32_LIBRARY_PATH);
  EXPECT_EQ(names.size(), kPelFunctions.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kPelFunctions);
  for (const std::string& name : names) EXPECT_EQ(name.find('@'), std::string::npos) << name;
}

#else

TEST(Exports, OnlyThePelFunctions) {
  std::set<std::string> found = definedSymbols(PEL32_LIBRARY_PATH);
  // The sanitizer runtimes add their own entry points to an instrumented
  // library; only the library's own names count.
  std::set<std::string> own;
  for (const std::string& name : found) {
    if (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
        name.rfind("__sanitizer", 0) == 0 || name.rfind("__lsan", 0) == 0) {
      continue;
    }
    own.insert(name);
  }
  EXPECT_EQ(own, kPelFunctions);
}

#endif
