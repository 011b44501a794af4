#include "support/files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "frame/platform/platform.h"

namespace pel::test {

TempDir::TempDir() {
  // A name no other directory has: create_directory fails on an existing one.
  static std::atomic<unsigned> count{0};
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::string name = "pel32-" + std::to_string(random()) + "-" + std::to_string(count++);
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec) && !ec) path_ = (base / name).string();
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string reportedPath(const std::string& dir, const std::string& name) {
  return dir + plat::pathSeparator() + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string maskTicks(const std::string& log) {
  static const std::regex trace(R"(<([ 0-9-]{3,}):-?[0-9]+>)");
  static const std::regex error(R"(ERROR\(-?[0-9]+\))");
  std::string out = std::regex_replace(log, trace, "<$1:T>");
  return std::regex_replace(out, error, "ERROR(T)");
}

}  // namespace pel::test
