// Files that anything outside the application may put in place (in a bottle, a game
// folder, a Steam library or a runtime) are read through the outside-file reader only:
// a plain stream blocks on a pipe at the name, and a mapping ends the process with
// SIGBUS when the file is cut while it is read. This check keeps the tree that way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The files that may keep a plain stream or a mapping, each with its reason. None of
// them reads a file of a bottle, a game, a Steam library or a runtime.
const std::map<std::string, std::string>& allowed() {
  static const std::map<std::string, std::string> files = {
      {"src/platform/HostMemory.cpp", "the kernel's /proc/meminfo, whose size reads as 0"},
      {"src/platform/InputSources.cpp", "the host's XKB rules list, installed by the system's packages"},
      {"src/platform/Bundle.cpp", "the application bundle's own information"},
      {"src/platform/UserDefaults.cpp", "the application's own settings file"},
      {"src/localization/KelmarLanguagePreference.cpp", "the string tables in the application bundle"},
      {"src/components/RuntimeComponentSeedDelta.cpp",
       "maps the component cache's own downloads, checked against their digests"},
      {"src/selfupdate/SelfUpdateSignature.cpp", "maps the application's own downloaded update archive"},
      {"src/nwjs/NWJSRuntimeComponentInstallation.cpp",
       "the NW.js installer's own archive and staging folder, which its installer reads"},
      {"src/nwjs/NWJSRuntimeReclaim.cpp", "the NW.js installer's own staging and component folders"},
  };
  return files;
}

// The line without its comment and the contents of its string and character literals,
// so that a log text naming a call is not taken for the call.
std::string codeOf(const std::string& line, bool& inBlockComment) {
  std::string code;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (inBlockComment) {
      if (line.compare(i, 2, "*/") == 0) {
        inBlockComment = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line.compare(i, 2, "/*") == 0) {
      inBlockComment = true;
      ++i;
      continue;
    }
    const char c = line[i];
    if (c == '"' || c == '\'') {
      code.push_back(c);
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == '\\') ++i;
      }
      code.push_back(c);
      continue;
    }
    code.push_back(c);
  }
  return code;
}

// Whether `code` holds a word that every match of the readers' pattern below holds.
bool mayHoldReader(const std::string& code) {
  for (const char* word : {"fstream", "fopen", "freopen", "mmap", "QFile"}) {
    if (code.find(word) != std::string::npos) return true;
  }
  return false;
}

// Every use of a plain stream or a mapping in the sources under `root`, as
// "path:line: text" with the path relative to `base`.
std::vector<std::string> plainReaders(const fs::path& base, const fs::path& root) {
  static const std::regex reader(
      R"((\bstd::(basic_)?i?fstream\b|\bifstream\b|\bf(re)?open(64)?\s*\(|\bmmap(64)?\s*\(|\bQFile\b))");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h" && extension != ".hpp" && extension != ".mm") continue;
    const std::string relative = entry.path().lexically_relative(base).generic_string();
    if (allowed().contains(relative)) continue;
    std::ifstream in(entry.path());
    std::string line;
    bool inBlockComment = false;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string code = codeOf(line, inBlockComment);
      // Every match holds one of these words; std::regex over each of the tree's lines
      // took tens of seconds in the instrumented build, a word search a fraction of one.
      if (!mayHoldReader(code)) continue;
      if (std::regex_search(code, reader)) {
        found.push_back(relative + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(OutsideFileReaders, NoSourceReadsAFileWithAPlainStreamOrAMapping) {
  const fs::path source = kelmar::testing::sourceDir();
  ASSERT_TRUE(fs::is_directory(source / "src")) << source;
  const auto found = plainReaders(source, source / "src");
  std::ostringstream list;
  for (const auto& line : found) list << "\n  " << line;
  EXPECT_TRUE(found.empty()) << "read through kelmar::OutsideFile (base/OutsideFile.h), or add the file to the "
                                "allow-list with its reason:"
                             << list.str();
  for (const auto& [file, reason] : allowed()) {
    EXPECT_FALSE(reason.empty()) << file;
  }
}

TEST(OutsideFileReaders, TheCheckFindsEachKindOfPlainReader) {
  kelmar::testing::TempDir temp;
  const struct {
    const char* code;
    bool found;
  } rows[] = {
      {"std::ifstream in(path, std::ios::binary);", true},
      {"std::fstream both(path);", true},
      {"FILE* f = fopen(path.c_str(), \"rb\");", true},
      {"FILE* f = ::fopen64(name, \"r\");", true},
      {"void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);", true},
      {"QFile file(name);", true},
      {"std::ofstream out(path);", false},
      {"// std::ifstream in a comment", false},
      {"log(\"try_map_free_area mmap() error \");", false},
      {"/* fopen( */ int x = 0;", false},
      {"const auto file = OutsideFile::open(path);", false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const fs::path file = temp / "src" / ("row" + std::to_string(i) + ".cpp");
    kelmar::testing::writeFile(file, std::string(rows[i].code) + "\n");
    EXPECT_EQ(plainReaders(temp.path(), file.parent_path()).size(), rows[i].found ? 1u : 0u) << rows[i].code;
    fs::remove(file);
  }
}

}  // namespace
