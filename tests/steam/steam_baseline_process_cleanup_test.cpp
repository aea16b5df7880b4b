#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/HostRoot.h"
#include "platform/ProcessOpenFiles.h"
#include "steam/SteamBaselineProcessCleanup.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
namespace Cleanup = kelmar::steam::SteamBaselineProcessCleanup;
using kelmar::testing::TempDir;

namespace {

Cleanup::OpenFileLister fixed(std::optional<std::string> listing) {
  return [listing](int32_t) { return listing; };
}

// A real process, ended when the object goes away.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    std::vector<std::string> argvStorage{program.string()};
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage = environment;
    for (char** e = environ; *e; ++e) envStorage.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int32_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits (briefly) until the process has loaded what it maps at start-up.
std::optional<std::string> listingOnceLoaded(int32_t pid, const std::string& expected) {
  std::optional<std::string> listing;
  for (int attempt = 0; attempt < 100; ++attempt) {
    listing = Cleanup::processOpenFileNames(pid);
    if (listing && listing->find(expected) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return listing;
}

}  // namespace

TEST(SteamBaselineProcessCleanup, ReadsOnlyTextEntriesOfTheAskedProcess) {
  TempDir temp;
  const fs::path prefix = temp / "prefix";
  fs::create_directories(prefix / "drive_c");
  std::ofstream(prefix / "drive_c" / "steam.exe") << "MZ";
  std::ofstream(temp / "prefix-other.exe") << "MZ";
  fs::create_directory_symlink(prefix, temp / "alias");
  const std::string inside = (prefix / "drive_c" / "steam.exe").string();

  struct Case {
    const char* name;
    std::string listing;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"text entry inside", "p42\nftxt\nn" + inside + "\n", true},
      {"inside through a link", "p42\nftxt\nn" + (temp / "alias/drive_c/steam.exe").string() + "\n", true},
      {"ordinary descriptor", "p42\nf3\nn" + inside + "\n", false},
      {"text entry of another process", "p41\nftxt\nn" + inside + "\np42\nftxt\nn/usr/bin/true\n", false},
      {"process left before the entry", "p42\nfcwd\nn/\np43\nftxt\nn" + inside + "\n", false},
      {"missing file", "p42\nftxt\nn" + (prefix / "gone.exe").string() + "\n", false},
      {"sibling folder sharing the prefix's name", "p42\nftxt\nn" + (temp / "prefix-other.exe").string() + "\n",
       false},
      {"the prefix folder itself", "p42\nftxt\nn" + prefix.string() + "\n", false},
      {"relative name", "p42\nftxt\nnprefix/drive_c/steam.exe\n", false},
      {"descriptor changes back to text", "p42\nf4\nn/x\nftxt\nn" + inside + "\n", true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cleanup::processUsesPrefix(42, prefix, fixed(c.listing)), c.expected);
  }
  EXPECT_FALSE(Cleanup::processUsesPrefix(42, prefix, fixed(std::nullopt)));
  EXPECT_FALSE(Cleanup::processUsesPrefix(0, prefix, fixed("p0\nftxt\nn" + inside + "\n")));
  EXPECT_FALSE(Cleanup::processUsesPrefix(-1, prefix, fixed("p-1\nftxt\nn" + inside + "\n")));
}

TEST(SteamBaselineProcessCleanup, ListerIsNotAskedForImpossibleProcess) {
  bool asked = false;
  EXPECT_FALSE(Cleanup::processUsesPrefix(0, "/", [&](int32_t) {
    asked = true;
    return std::optional<std::string>("p0\nftxt\nn/usr/bin/true\n");
  }));
  EXPECT_FALSE(asked);
}

// The readiness test against a real process on this host: the program itself is a
// "txt" entry in lsof's output on every system.
TEST(SteamBaselineProcessCleanup, RealProcessRunningAProgramFromThePrefix) {
  TempDir temp;
  const fs::path prefix = temp / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file("/bin/sleep", prefix / "bin" / "sleep");
  fs::permissions(prefix / "bin" / "sleep", fs::perms::owner_all);
  Child child(prefix / "bin" / "sleep", {"30"});
  ASSERT_GT(child.pid(), 0);

  auto listing = listingOnceLoaded(child.pid(), (prefix / "bin" / "sleep").string());
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->find("p" + std::to_string(child.pid()) + "\n"), std::string::npos);
  EXPECT_TRUE(Cleanup::processUsesPrefix(child.pid(), prefix, Cleanup::processOpenFileNames));
  EXPECT_FALSE(Cleanup::processUsesPrefix(child.pid(), temp / "elsewhere", Cleanup::processOpenFileNames));
}

// Whatever locale the application inherited, a prefix below a non-ASCII path is found:
// under the C locale lsof would print its bytes as "\xc3\xbc".
TEST(SteamBaselineProcessCleanup, APrefixBelowANonASCIIPathUnderTheCLocale) {
  TempDir temp;
  const fs::path prefix = temp / "Spiele \xC3\xBC\xE6\xB8\xB8\xE6\x88\x8F" / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file("/bin/sleep", prefix / "bin" / "sleep");
  fs::permissions(prefix / "bin" / "sleep", fs::perms::owner_all);
  Child child(prefix / "bin" / "sleep", {"30"});
  ASSERT_GT(child.pid(), 0);
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LANG");

  auto listing = listingOnceLoaded(child.pid(), (prefix / "bin" / "sleep").string());
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->find("n" + (prefix / "bin" / "sleep").string() + "\n"), std::string::npos) << *listing;
  EXPECT_TRUE(Cleanup::processUsesPrefix(child.pid(), prefix, Cleanup::processOpenFileNames));
}

// Linux's lsof labels libraries and other mapped files "mem", where macOS's says
// "txt"; the lister reports them as "txt", so code mapped from the prefix (as Wine
// maps a game's executable) counts on this host too.
TEST(SteamBaselineProcessCleanup, RealProcessMappingALibraryFromThePrefix) {
  TempDir temp;
  const fs::path prefix = temp / "prefix";
  fs::create_directories(prefix / "lib");
  const fs::path libc = fs::canonical("/lib/x86_64-linux-gnu/libc.so.6");
  fs::copy_file(libc, prefix / "lib" / "libc.so.6");
  Child child("/bin/sleep", {"30"}, {"LD_LIBRARY_PATH=" + (prefix / "lib").string()});
  ASSERT_GT(child.pid(), 0);

  const std::string mapped = (prefix / "lib" / "libc.so.6").string();
  auto listing = listingOnceLoaded(child.pid(), mapped);
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->find("ftxt\nn" + mapped + "\n"), std::string::npos) << *listing;
  EXPECT_EQ(listing->find("fmem\n"), std::string::npos);
  EXPECT_TRUE(Cleanup::processUsesPrefix(child.pid(), prefix, Cleanup::processOpenFileNames));
}

TEST(SteamBaselineProcessCleanup, NoListingForAProcessThatDoesNotExist) {
  // Process identifiers are below pid_max; this one cannot be in use.
  EXPECT_FALSE(Cleanup::processOpenFileNames(0x7FFFFFF0));
}

// The listing runs under the process-wide rebuild lock, so an lsof that hangs must not
// hold it: past the time limit the tool is ended and the answer is "no listing".
TEST(SteamBaselineProcessCleanup, HangingListerIsEndedAtTheTimeLimit) {
  TempDir temp;
  const fs::path pidFile = temp / "lsof.pid";
  const fs::path tool = temp / "root/usr/bin/lsof";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec sleep 60\n";
  fs::permissions(tool, fs::perms::owner_all);
  kelmar::platform::HostRoot::setRoot(temp / "root");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Cleanup::processOpenFileNamesWithin(::getpid(), std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  kelmar::platform::HostRoot::setRoot({});

  std::ifstream in(pidFile);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the stuck lsof still runs";
  EXPECT_GT(Cleanup::kOpenFileListingTimeLimit, std::chrono::seconds(0));
}

// lsof runs like every other host tool: a listing over its byte limit is no listing, and
// at the time limit the tool's whole process group ends, a child that ignores SIGTERM
// included.
TEST(SteamBaselineProcessCleanup, ListerIsBoundedInBytesAndEndedWithItsGroup) {
  TempDir temp;
  const fs::path tool = temp / "root/usr/bin/lsof";
  fs::create_directories(tool.parent_path());
  const auto writeTool = [&](const std::string& body) {
    std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tool, fs::perms::owner_all);
  };
  kelmar::platform::HostRoot::setRoot(temp / "root");
  writeTool("head -c " + std::to_string(kelmar::platform::ProcessOpenFiles::kOpenFileListingByteLimit + 1) +
            " /dev/zero | tr '\\0' v");
  EXPECT_FALSE(Cleanup::processOpenFileNames(::getpid()).has_value());

  const fs::path pidFile = temp / "child.pid";
  writeTool("(trap '' TERM; exec sleep 300) &\necho $! > '" + pidFile.string() + "'\nwait");
  EXPECT_EQ(Cleanup::processOpenFileNamesWithin(::getpid(), std::chrono::milliseconds(300)), std::nullopt);
  kelmar::platform::HostRoot::setRoot({});
  std::ifstream in(pidFile);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  // The group got SIGKILL after its second of grace; the orphan is reaped by init, so
  // its end is awaited through a descriptor of the process.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (handle < 0) {
    EXPECT_EQ(errno, ESRCH);
    return;
  }
  pollfd ended{handle, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 10'000) == 1;
  ::close(handle);
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the lister's child that ignores SIGTERM outlived it";
}
