// Adding registry values only where they are missing: what counts as present, the read
// back that proves a write, and the once-per-run attempts, over a stand-in registry
// whose export and import are counted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/CancellationError.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Values = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Wine\\Direct3D";

// The live registry of one key: what `reg export` would print, and an import that
// takes the values of the text it is given (unless told to fail or to drop them).
struct StandInRegistry {
  std::map<std::string, std::string> live;  // lower-cased name -> raw data
  int exports = 0;
  std::vector<std::string> imports;
  std::int32_t status = 0;
  bool dropWrites = false;
  bool cancelImport = false;

  RegistryDefaults::Export exporter() {
    return [this](const std::string& key) -> std::optional<std::string> {
      ++exports;
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n";
      for (const auto& [name, data] : live) text += "\"" + name + "\"=" + data + "\r\n";
      return text;
    };
  }
  RegistryDefaults::Importer importer() {
    return [this](const std::string& content) {
      imports.push_back(content);
      if (cancelImport) throw CancellationError();
      if (status == 0 && !dropWrites) {
        for (const auto& [name, data] : RegistryDefaults::data(content, kKey)) live[name] = data;
      }
      return status;
    };
  }
};

class RegistryDefaultsEnsure : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path bottle = temp / "bottle";
  StandInRegistry registry;

  void SetUp() override {
    writeFile(bottle / "user.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
              "[Software\\\\Wine\\\\Direct3D] 1702300000\n\"csmt\"=dword:00000000\n\"Renderer\"=\"gl\"\n");
  }
  bool ensure(const Values& values, bool oncePerRun = false) {
    return RegistryDefaults::ensure(kKey, values, bottle, registry.exporter(), registry.importer(), oncePerRun);
  }
};

TEST_F(RegistryDefaultsEnsure, ValuesPresentInTheHiveWithAnyDataAreNeverTouched) {
  EXPECT_FALSE(ensure({{"CSMT", "enabled"}, {"renderer", "vulkan"}}, true));
  EXPECT_EQ(registry.exports, 0);
  EXPECT_TRUE(registry.imports.empty());
}

TEST_F(RegistryDefaultsEnsure, WritesOnlyWhatTheExportLacksAndProvesItByReadingBack) {
  registry.live["videomemorysize"] = "\"1024\"";  // in the live registry, not yet in user.reg
  const std::string data = "C:\\Path \"quoted\"";
  EXPECT_TRUE(ensure({{"VideoMemorySize", "2048"}, {"renderer", "x"}, {"ShaderPath", data}}));
  ASSERT_EQ(registry.imports.size(), 1u);
  EXPECT_EQ(registry.imports[0], "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Direct3D]\n"
                                 "\"ShaderPath\"=\"C:\\\\Path \\\"quoted\\\"\"\n\n");
  EXPECT_EQ(registry.exports, 2) << "once to find what is missing, once to prove it";
  EXPECT_EQ(registry.live["videomemorysize"], "\"1024\"") << "never overwritten";
}

TEST_F(RegistryDefaultsEnsure, MissingFromTheHiveButLiveWritesNothingAndIsNotAskedAgain) {
  registry.live["shaderpath"] = "\"x\"";
  EXPECT_FALSE(ensure({{"ShaderPath", "y"}}, true));
  EXPECT_TRUE(registry.imports.empty());
  EXPECT_EQ(registry.exports, 1);
  EXPECT_FALSE(ensure({{"ShaderPath", "y"}}, true));
  EXPECT_EQ(registry.exports, 1) << "the attempt stays recorded";
  // Another set of missing names is another attempt.
  registry.live["other"] = "\"z\"";
  EXPECT_FALSE(ensure({{"ShaderPath", "y"}, {"Other", "z"}}, true));
  EXPECT_EQ(registry.exports, 2);
  // Without oncePerRun every call looks again.
  EXPECT_FALSE(ensure({{"ShaderPath", "y"}}));
  EXPECT_EQ(registry.exports, 3);
}

TEST_F(RegistryDefaultsEnsure, FailuresAndTheAttemptsAfterThem) {
  registry.status = 1;
  try {
    ensure({{"A", "1"}}, true);
    ADD_FAILURE() << "no error";
  } catch (const RegistryDefaults::Failure& failure) {
    EXPECT_EQ(failure.kase(), RegistryDefaults::Failure::Case::importFailed);
    EXPECT_EQ(failure.status(), 1);
  }
  EXPECT_EQ(registry.exports, 1) << "nothing is read back after a failed import";
  registry.status = 0;
  EXPECT_FALSE(ensure({{"A", "1"}}, true)) << "a failed attempt is not repeated in this process";
  EXPECT_EQ(registry.imports.size(), 1u);

  registry.dropWrites = true;
  EXPECT_THROW(ensure({{"B", "1"}}), RegistryDefaults::Failure);
  try {
    ensure({{"B", "1"}});
  } catch (const RegistryDefaults::Failure& failure) {
    EXPECT_EQ(failure.kase(), RegistryDefaults::Failure::Case::readBackMismatch);
  }
  // Read back with other data: a mismatch too (data compared exactly).
  registry.live["c"] = "\"other\"";
  auto exporter = registry.exporter();
  int calls = 0;
  const auto changing = [&](const std::string& key) -> std::optional<std::string> {
    auto text = exporter(key);
    if (++calls == 1) return "[" + key + "]\n";
    return text;
  };
  EXPECT_THROW(RegistryDefaults::ensure(kKey, {{"C", "mine"}}, bottle, changing, registry.importer(), false),
               RegistryDefaults::Failure);

  // A cancelled attempt may be made again.
  registry.dropWrites = false;
  registry.live.clear();
  registry.cancelImport = true;
  EXPECT_THROW(ensure({{"D", "1"}}, true), CancellationError);
  registry.cancelImport = false;
  EXPECT_TRUE(ensure({{"D", "1"}}, true));
}

TEST_F(RegistryDefaultsEnsure, AMissingHiveCountsEveryValueAsMissing) {
  fs::remove(bottle / "user.reg");
  EXPECT_TRUE(ensure({{"csmt", "0"}}));
  EXPECT_EQ(registry.live["csmt"], "\"0\"");
}

TEST(RegistryDefaultsInstance, InodeAtBirthSecondsSince2001) {
  TempDir temp;
  const fs::path folder = temp / "bottle";
  fs::create_directories(folder);
  const std::string text = RegistryDefaults::instance(folder);
  struct stat status {};
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  const std::string inode = std::to_string(status.st_ino);
  ASSERT_TRUE(text.starts_with(inode + "@")) << text;
  const std::string seconds = text.substr(inode.size() + 1);
  EXPECT_TRUE(std::regex_match(seconds, std::regex("[0-9]+\\.[0-9]+"))) << seconds;
  struct statx info {};
  ASSERT_EQ(::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info), 0);
  if (info.stx_mask & STATX_BTIME) {
    EXPECT_NEAR(std::stod(seconds), static_cast<double>(info.stx_btime.tv_sec - 978307200), 1.0);
    EXPECT_EQ(std::stod(seconds), static_cast<double>(info.stx_btime.tv_sec - 978307200) +
                                      static_cast<double>(info.stx_btime.tv_nsec) / 1e9)
        << "the shortest text still reads back exactly";
  } else {
    EXPECT_EQ(seconds, "0.0");
  }
  // A link is its own item.
  fs::create_symlink(folder, temp / "link");
  EXPECT_NE(RegistryDefaults::instance(temp / "link"), text);
}

// An item whose file system keeps no birth time (the process file system never does,
// whatever the machine's disks do) is "<inode>@0.0", with the fraction written; a
// missing one is "-@0.0".
TEST(RegistryDefaultsInstance, WithoutABirthTimeTheSecondsAreZeroPointZero) {
  for (const fs::path& path : {fs::path("/proc/version"), fs::path("/proc")}) {
    SCOPED_TRACE(path.string());
    struct statx info {};
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info), 0);
    ASSERT_FALSE(info.stx_mask & STATX_BTIME) << "this file system keeps birth times";
    EXPECT_EQ(RegistryDefaults::instance(path), std::to_string(info.stx_ino) + "@0.0");
  }
  TempDir temp;
  EXPECT_EQ(RegistryDefaults::instance(temp / "missing"), "-@0.0");
}

}  // namespace
}  // namespace kelmar::graphics::prefix
