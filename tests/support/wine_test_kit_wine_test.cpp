// The Wine kit against real Wine: copies of the template are independent, working
// prefixes, and a TempDir does not leave a prefix's Wine processes running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "support/TestMainHooks.h"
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

  // Files changed in place in the copy (as Wine rewrites a file it opens for writing,
  // and as installers overwrite a DLL) keep the template's bytes as they were.
  for (const char* file : {"system.reg", "drive_c/windows/system32/kernel32.dll"}) {
    const std::string before = kelmar::testing::readFile(WineTestKit::templatePrefix() / file);
    {
      std::fstream out(prefix / file, std::ios::in | std::ios::out | std::ios::binary);
      ASSERT_TRUE(out) << file;
      out.write("changed in the copy", 19);
    }
    // Compared as a whole, not printed: the files are megabytes long.
    EXPECT_FALSE(kelmar::testing::readFile(prefix / file) == before) << file << " is unchanged in the copy";
    EXPECT_TRUE(kelmar::testing::readFile(WineTestKit::templatePrefix() / file) == before)
        << file << " changed in the template";
  }
}

// Copies made one after another, the first removed before the next is made, as tests
// make them: the file system may give the second the first's inode, so only a server
// folder of each copy's own keeps the second from the first's server while it ends.
TEST(WineTestKit, EachCopysServerSitsInAFolderOfItsOwn) {
  TempDir temp;
  std::vector<std::string> folders;
  for (const char* name : {"first", "second"}) {
    const auto prefix = temp / name;
    WineTestKit::copyTemplatePrefix(prefix);
    const auto result = WineTestKit::runWine(prefix, {"cmd", "/c", "exit 0"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    WineTestKit::stopServer(prefix);
    // Debian's Wine records the private folder of the prefix's server in the prefix.
    const fs::path record = prefix / "wineserver";
    if (!fs::exists(record)) GTEST_SKIP() << "this Wine keeps its servers in one folder for every prefix";
    folders.push_back(kelmar::testing::readFile(record));
    WineTestKit::removePrefixCopy(prefix);
  }
  EXPECT_NE(folders[0], folders[1]);
}

// Every entry of a tree with its type, size, mode and modification time (links unfollowed).
std::map<std::string, std::tuple<int, std::uintmax_t, unsigned, long long>> treeState(const fs::path& root) {
  std::map<std::string, std::tuple<int, std::uintmax_t, unsigned, long long>> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    const bool file = status.type() == fs::file_type::regular;
    entries[fs::relative(it->path(), root).string()] = {
        static_cast<int>(status.type()), file ? it->file_size() : 0, static_cast<unsigned>(status.permissions()),
        file ? static_cast<long long>(it->last_write_time().time_since_epoch().count()) : 0};
  }
  return entries;
}

// What a test does to its copy (an installer's DLL in system32, a registry change, a
// removed file, a renamed folder) stays in the copy, which reads it back, and the
// template is as it was. A layered copy and its upper layer go with their TempDir; a
// whole copy, for tests that move the prefix folder itself, behaves the same.
TEST(WineTestKit, ACopysWritesStayInTheCopy) {
  const fs::path layersRoot = fs::path(std::getenv("HOME")).parent_path() / "layers";
  const auto before = treeState(WineTestKit::templatePrefix());
  const std::string userRegistry = kelmar::testing::readFile(WineTestKit::templatePrefix() / "user.reg");
  for (const auto kind : {WineTestKit::PrefixCopy::layered, WineTestKit::PrefixCopy::whole}) {
    const bool layered = kind == WineTestKit::PrefixCopy::layered;
    SCOPED_TRACE(layered ? "layered" : "whole");
    fs::path folder;
    {
      TempDir temp;
      folder = temp.path();
      const auto prefix = temp / "bottle/prefix";
      fs::create_directories(prefix.parent_path());
      WineTestKit::copyTemplatePrefix(prefix, kind);
      EXPECT_EQ(WineTestKit::isLayeredCopy(prefix), layered && kelmar::testing::detail::ownMountNamespace());
      // Nothing of the copy's own beside it in the folder the test gave.
      EXPECT_EQ(std::distance(fs::directory_iterator(prefix.parent_path()), fs::directory_iterator()), 1);

      const fs::path system32 = prefix / "drive_c/windows/system32";
      kelmar::testing::writeFile(system32 / "kelmar-installed.dll", "MZ installed");
      const std::string kernel = kelmar::testing::readFile(system32 / "d3d9.dll");
      kelmar::testing::writeFile(system32 / "d3d9.dll", "MZ replaced");
      fs::remove(prefix / "drive_c/windows/notepad.exe");
      fs::rename(prefix / "drive_c/windows/help", prefix / "drive_c/windows/help-moved");
      const auto added = WineTestKit::runWine(
          prefix, {"reg", "add", "HKCU\\Software\\KelmarCopy", "/v", "Where", "/d", "copy", "/f"});
      EXPECT_EQ(added.exitStatus, 0) << added.standardError;
      WineTestKit::stopServer(prefix);

      EXPECT_EQ(kelmar::testing::readFile(system32 / "kelmar-installed.dll"), "MZ installed");
      EXPECT_EQ(kelmar::testing::readFile(system32 / "d3d9.dll"), "MZ replaced");
      EXPECT_FALSE(fs::exists(prefix / "drive_c/windows/notepad.exe"));
      EXPECT_TRUE(fs::is_directory(prefix / "drive_c/windows/help-moved"));
      EXPECT_FALSE(fs::exists(prefix / "drive_c/windows/help"));
      EXPECT_NE(kelmar::testing::readFile(prefix / "user.reg").find("KelmarCopy"), std::string::npos);
      // Wine reads the copy's own registry back.
      const auto query = WineTestKit::runWine(prefix, {"reg", "query", "HKCU\\Software\\KelmarCopy", "/v", "Where"});
      EXPECT_EQ(query.exitStatus, 0) << query.standardError;
      EXPECT_NE(query.standardOutput.find("copy"), std::string::npos) << query.standardOutput;
      WineTestKit::stopServer(prefix);
      EXPECT_FALSE(kernel.empty());
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(kelmar::testing::detail::mountsUnder(folder).empty());
    EXPECT_TRUE(!fs::exists(layersRoot) || fs::is_empty(layersRoot)) << "a copy's layers outlived it";
    // Compared as a whole, not printed: the files are megabytes long.
    EXPECT_TRUE(treeState(WineTestKit::templatePrefix()) == before) << "the template changed";
    EXPECT_TRUE(kelmar::testing::readFile(WineTestKit::templatePrefix() / "user.reg") == userRegistry);
  }
}

// The COFF machine of a PE file, 0 when it is none.
unsigned peMachine(const fs::path& file) {
  const std::string bytes = kelmar::testing::readFile(file);
  if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) return 0;
  const size_t pe = static_cast<unsigned char>(bytes[0x3C]) | static_cast<unsigned char>(bytes[0x3D]) << 8;
  if (bytes.size() < pe + 6 || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  return static_cast<unsigned char>(bytes[pe + 4]) | static_cast<unsigned char>(bytes[pe + 5]) << 8;
}

// The kit's answer is the kernel's: the 32-bit loader either starts here or is refused.
TEST(WineTestKit, Probe32BitSupportAgreesWithTheKernel) {
  const auto& host = WineTestKit::host32BitSupport();
  kelmar::ChildProcess::Options options;
  options.executable = "/usr/lib/wine/wine";
  options.arguments = {"--version"};
  bool started = false;
  try {
    started = kelmar::ChildProcess::start(options).wait() == kelmar::ChildProcess::Exit{false, 0};
  } catch (const kelmar::PosixError&) {
  }
  EXPECT_EQ(host.runs32BitCode, started) << host.reason;
  EXPECT_EQ(host.reason.empty(), host.runs32BitCode) << host.reason;
}

// Whether or not wineboot could fill it, the template's syswow64 holds Wine's i386
// builds where system32 holds its x86-64 ones, so file checks of a complete prefix hold.
TEST(WineTestKit, TemplateHasBothSystemFolders) {
  if (!fs::is_directory(WineTestKit::standInRuntimeRoot() / "0.1/wine/lib/wine/i386-windows")) {
    GTEST_SKIP() << "32-bit Wine is not installed";
  }
  const fs::path windows = WineTestKit::templatePrefix() / "drive_c/windows";
  for (const char* name : {"kernel32.dll", "ntdll.dll", "d3d9.dll", "wined3d.dll", "xinput1_3.dll", "cmd.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(peMachine(windows / "system32" / name), 0x8664u);
    EXPECT_EQ(peMachine(windows / "syswow64" / name), 0x14Cu);
  }
  // Where wineboot could not run its 32-bit half, the kit placed the i386 builds at
  // system32's relative paths, drivers included; a real 32-bit wineboot installs no
  // 32-bit drivers, as Windows has none in SysWOW64.
  if (!WineTestKit::host32BitSupport().runs32BitCode) {
    EXPECT_EQ(peMachine(windows / "syswow64/drivers/mountmgr.sys"), 0x14Cu);
  }
}

// A client whose server ends just as it connects fails before anything ran, with the
// one line Wine prints then; the kit's own runs take that for no answer and run again.
TEST(WineTestKit, ACommandWhoseServerEndedAsItConnectedRunsOnceMore) {
  TempDir temp;
  const auto prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);
  {
    WineTestKit::ServerEndsAtNextConnect ends(prefix);
    kelmar::ChildProcess::Options options;
    options.executable = WineTestKit::wineBinary();
    options.arguments = {"cmd", "/c", "exit 3"};
    auto environment = kelmar::ChildProcess::currentEnvironment();
    environment["WINEPREFIX"] = prefix.string();
    environment["WINEDEBUG"] = kelmar::testing::WineTestKit::kWineDebug;
    options.environment = environment;
    options.standardOutput = kelmar::ChildProcess::Stream::capture();
    options.standardError = kelmar::ChildProcess::Stream::capture();
    kelmar::ChildProcess client = kelmar::ChildProcess::start(options);
    const auto exit = client.waitFor(std::chrono::seconds(120));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(ends.waitForDroppedClient(std::chrono::milliseconds(0)));
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(client.standardOutput(), "");
    EXPECT_EQ(client.standardError(), "wine client error:0: recvmsg: Connection reset by peer\n");
  }
  const struct {
    const char* name;
    std::function<WineTestKit::WineResult()> run;
  } runs[] = {
      {"runWine", [&] { return WineTestKit::runWine(prefix, {"cmd", "/c", "exit 3"}); }},
      {"runWineWithEnvironment",
       [&] {
         auto environment = kelmar::ChildProcess::currentEnvironment();
         environment["WINEPREFIX"] = prefix.string();
         environment["WINEDEBUG"] = kelmar::testing::WineTestKit::kWineDebug;
         return WineTestKit::runWineWithEnvironment({"cmd", "/c", "exit 3"}, environment);
       }},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    WineTestKit::stopServer(prefix);
    WineTestKit::ServerEndsAtNextConnect ends(prefix);
    const auto result = run.run();
    EXPECT_TRUE(ends.waitForDroppedClient(std::chrono::milliseconds(0)));
    EXPECT_EQ(result.exitStatus, 3) << result.standardError;
    EXPECT_EQ(result.standardError, "");
  }
  WineTestKit::stopServer(prefix);
}

TEST(WineTestKit, TempDirStopsTheWineProcessesOfAPrefixInside) {
  fs::path prefix;
  {
    TempDir temp;
    prefix = temp / "nested/prefix";
    fs::create_directories(prefix.parent_path());
    WineTestKit::copyTemplatePrefix(prefix);
    // The server stays up a few seconds after its last program.
    const auto run = WineTestKit::runWine(prefix, {"cmd", "/c", "exit 0"});
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    ASSERT_FALSE(processesOfPrefix(prefix).empty());
  }
  EXPECT_TRUE(processesOfPrefix(prefix).empty());
  EXPECT_FALSE(fs::exists(prefix));
}

}  // namespace
