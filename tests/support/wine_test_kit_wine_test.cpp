// The Wine kit against real Wine: copies of the template are independent, working
// prefixes, and a TempDir does not leave a prefix's Wine processes running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::testing::TempDir;

namespace {

// Processes whose environment names `prefix` as their WINEPREFIX.
std::vector<int> processesOfPrefix(const fs::path& prefix) {
  const std::string wanted = "WINEPREFIX=" + prefix.string();
  std::vector<int> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "environ", std::ios::binary);
    std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t start = 0; start < environ.size();) {
      size_t stop = environ.find('\0', start);
      if (stop == std::string::npos) stop = environ.size();
      if (environ.compare(start, stop - start, wanted) == 0) pids.push_back(std::stoi(name));
      start = stop + 1;
    }
  }
  return pids;
}

TEST(WineTestKit, CopiesAreIndependentWorkingPrefixes) {
  TempDir temp;
  const auto prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);

  EXPECT_TRUE(fs::is_symlink(prefix / "dosdevices/c:"));
  EXPECT_EQ(fs::read_symlink(prefix / "dosdevices/c:"), "../drive_c");
  // User folders are the copy's own, not links into a folder shared by every copy.
  for (const auto& user : fs::directory_iterator(prefix / "drive_c/users")) {
    for (const char* folder : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"}) {
      EXPECT_FALSE(fs::is_symlink(user.path() / folder)) << user.path() / folder;
    }
  }
  EXPECT_THROW(WineTestKit::copyTemplatePrefix(prefix), std::runtime_error);

  const auto result = WineTestKit::runWine(prefix, {"cmd", "/c", "echo hello>C:\\hello.txt& exit 3"});
  EXPECT_EQ(result.exitStatus, 3) << result.standardError;
  EXPECT_EQ(result.standardError.find("has been updated"), std::string::npos) << result.standardError;
  WineTestKit::stopServer(prefix);
  EXPECT_TRUE(processesOfPrefix(prefix).empty());

  EXPECT_EQ(kelmar::testing::readFile(prefix / "drive_c/hello.txt"), "hello\r\n");
  EXPECT_FALSE(fs::exists(WineTestKit::templatePrefix() / "drive_c/hello.txt"));
}

TEST(WineTestKit, TempDirStopsTheWineProcessesOfAPrefixInside) {
  fs::path prefix;
  {
    TempDir temp;
    prefix = temp / "nested/prefix";
    fs::create_directories(prefix.parent_path());
    WineTestKit::copyTemplatePrefix(prefix);
    // The server stays up a few seconds after its last program.
    ASSERT_EQ(WineTestKit::runWine(prefix, {"cmd", "/c", "exit 0"}).exitStatus, 0);
    ASSERT_FALSE(processesOfPrefix(prefix).empty());
  }
  EXPECT_TRUE(processesOfPrefix(prefix).empty());
  EXPECT_FALSE(fs::exists(prefix));
}

}  // namespace
