// The Wine Mono support package: the installed version read from system.reg, the
// version order, where the package is found, and the one-attempt-per-bottle rule.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "async/Cancellation.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "launch/preparation/WineMonoSupportPackage.h"
#include "graphics/installers/DirectXRedistInstaller.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace fs = std::filesystem;
using kelmar::testing::LogLines;
namespace support = kelmar::launch::WineMonoSupportPackage;
namespace mono = kelmar::baseline::WineMonoComponentLocator;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Both builders below use this one name: upgradeSection lists it as a value and productSection
// uses it as a key. The lookup only succeeds when the two agree.
const std::string kProduct = "1B2C3D4E5F60718293A4B5C6D7E8F901";

std::string upgradeSection(const std::string& valueLines) {
  return "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\UpgradeCodes\\\\"
         "906426ED5B6CA6842947FEB058F4B65C] 1700000000\n#time=1da0000000000000\n" +
         valueLines;
}
// `displayVersionLine` is the whole line, name included, so that a case can give the value another
// type, such as a dword, and not just another version.
std::string productSection(const std::string& product, const std::string& displayVersionLine) {
  return "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\UserData\\\\S-1-5-18\\\\Products\\\\" +
         product + "\\\\InstallProperties] 1700000000\n#time=1da0000000000000\n\"DisplayName\"=\"Wine Mono Windows Support\"\n" +
         displayVersionLine + "\n";
}
const std::string kHead = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";

// Chains the two steps of the lookup: the upgrade code's only value is named after the product,
// and that product's InstallProperties key holds `version`.
std::string installedRegistry(const std::string& version) {
  return kHead + upgradeSection("\"" + kProduct + "\"=\"\"\n") + "\n" +
         productSection(kProduct, "\"DisplayVersion\"=\"" + version + "\"");
}

// Follows each byte with a zero byte, which is UTF-16LE for ASCII input only.
std::string packageUtf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}
// The explicit length 4 keeps the zero byte after \x90, where a plain C string would end. The two
// zero bytes after the name end the UTF-16 string, so "tail" does not run into the version.
std::string packageMscoreeNaming(const std::string& version) {
  return std::string("MZ\x90\0", 4) + "padding" + packageUtf16("\\wine-mono-" + version) + std::string(2, '\0') + "tail";
}

// A runtime with a Wine Mono release whose mscoree.dll asks for `version`, its runtime
// link in place and the support package inside, plus a bottle beside it.
class SupportPackageTest : public ::testing::Test {
 protected:
  // The folder name is a parameter because the runtime's own path decides how Windows can reach
  // the package; see the dotted fixture below.
  explicit SupportPackageTest(const std::string& runtimeFolder = "runtime")
      : root_(dir_.path() / runtimeFolder / "steam-baseline"),
        runtime_(root_, root_ / "wine/bin/wine", root_ / "wine/lib/external/D3DMetal.framework/D3DMetal",
                 root_ / "wine/lib/GStreamer.framework") {
    writeFile(root_ / "wine/bin/wine", "#!/bin/sh\n");
    fs::create_directories(bottle());
  }
  fs::path bottle() const { return dir_.path() / "bottles/steam"; }
  fs::path monoFolder() const { return root_ / "components/winemono/10.4.1/wine-mono-10.4.1"; }
  // Always fills the 10.4.1 folder; `mscoreeVersion` changes only what mscoree.dll asks for, so
  // "9.3.0" gives a release that does not match. It only adds or overwrites files, so a test can
  // call it again to supply what an earlier call left out.
  void installRelease(bool withPackage = true, const std::string& mscoreeVersion = "10.4.1") {
    for (const auto& file : mono::kRequiredFiles) writeFile(monoFolder() / file, "dll");
    if (withPackage) writeFile(monoFolder() / "support/winemono-support.msi", "msi");
    writeFile(root_ / "wine/lib/wine/x86_64-windows/mscoree.dll", packageMscoreeNaming(mscoreeVersion));
    mono::linkIntoRuntime(runtime_);
  }
  // The expected path goes through the link in share/wine/mono, not through the components folder.
  // The Z: drive stands for the file system's root, so /tmp/x becomes Z:\tmp\x.
  std::string runtimePackagePath() const {
    std::string path = "Z:" + (root_ / "wine/share/wine/mono/wine-mono-10.4.1/support/winemono-support.msi").string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }

  // The order of these members matters: root_ is built from dir_ and runtime_ from root_, and
  // members are initialized in the order of their declaration.
  TempDir dir_;
  fs::path root_;
  SteamBaselineRuntime runtime_;
};

// Windows path handling drops a dot at the end of a folder name, so a Z: path through "Kelmar 2."
// would name a different folder.
class DottedSupportPackageTest : public SupportPackageTest {
 protected:
  DottedSupportPackageTest() : SupportPackageTest("Kelmar 2.") {}
};

// Runs given to ensure: what they were asked, what they answer.
struct RecordingRun {
  std::vector<std::vector<std::string>> calls;
  std::vector<double> limits;
  // Zero is msiexec's success status, so a run that is not told otherwise succeeds.
  std::function<int32_t()> answer = [] { return 0; };
  // The returned function holds `this`, so the RecordingRun must outlive it. The call is recorded
  // before `answer` is asked, so a run that throws is counted too.
  support::Run operator()() {
    return [this](const std::vector<std::string>& arguments, double limit) {
      calls.push_back(arguments);
      limits.push_back(limit);
      return answer();
    };
  }
};

}  // namespace

TEST(WineMonoSupportRegistry, InstalledVersionComesFromTheUpgradeCodesFirstValue) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // Also serves to end a section early: in the case that places it after an empty upgrade section,
  // the product's value line belongs to Software\\Wine and must not be read as the upgrade code's.
  const std::string otherSection = "[Software\\\\Wine] 1700000000\n\"Version\"=\"win10\"\n";
  const std::vector<Case> cases = {
      {"installed", installedRegistry("10.4.1"), "10.4.1"},
      {"CRLF line ends", [] {
         std::string text = installedRegistry("9.3.0"), out;
         for (char c : text) {
           if (c == '\n') out += "\r\n";
           else out += c;
         }
         return out;
       }(), "9.3.0"},
      {"lower-case key names", [] {
         std::string text = installedRegistry("10.4.1");
         const std::string upper = "906426ED5B6CA6842947FEB058F4B65C", lower = "906426ed5b6ca6842947feb058f4b65c";
         // The code occurs once in this text, in the upgrade section, so replacing the first match
         // changes that key name alone.
         text.replace(text.find(upper), upper.size(), lower);
         return text;
       }(), "10.4.1"},
      {"no section", kHead + otherSection + productSection(kProduct, "\"DisplayVersion\"=\"10.4.1\""), std::nullopt},
      {"section ends before any value",
       kHead + upgradeSection("") + otherSection + "\"" + kProduct + "\"=\"\"\n" +
           productSection(kProduct, "\"DisplayVersion\"=\"10.4.1\""),
       std::nullopt},
      {"DisplayVersion not a quoted text",
       kHead + upgradeSection("\"" + kProduct + "\"=\"\"\n") + productSection(kProduct, "\"DisplayVersion\"=dword:0a040001"),
       std::nullopt},
      {"product key missing", kHead + upgradeSection("\"" + kProduct + "\"=\"\"\n"), std::nullopt},
      {"first value's product lacks a version; later values are not tried",
       kHead + upgradeSection("\"00000000000000000000000000000000\"=\"\"\n\"" + kProduct + "\"=\"\"\n") +
           productSection(kProduct, "\"DisplayVersion\"=\"10.4.1\""),
       std::nullopt},
      {"longer upgrade code is another key",
       [] {
         std::string text = installedRegistry("10.4.1");
         const std::string code = "906426ED5B6CA6842947FEB058F4B65C";
         // The key name grows from 32 to 33 characters but still begins with the code, so a search
         // that only compares the beginning would wrongly find it.
         text.insert(text.find(code) + code.size(), "0");
         return text;
       }(),
       std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(support::installedVersion(c.text), c.expected) << c.name;
}

// Compared as text, "10.10.0" would sort before "10.4.1" and be replaced by an older package; as
// numbers, 10 is above 4 and nothing is needed. "10.4" counts as older than "10.4.1", and an empty
// version is treated like none at all.
TEST(WineMonoSupportRegistry, VersionsCompareByTheirNumbers) {
  struct Case {
    std::optional<std::string> installed;
    const char* expected;
    bool needed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "10.4.1", true}, {"10.4.1", "10.4.1", false}, {"10.10.0", "10.4.1", false},
      {"9.3.0", "10.4.1", true},      {"10.4.0", "10.4.1", true},   {"10.4", "10.4.1", true},
      {"11.0.0", "10.4.1", false},    {"", "10.4.1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(support::needsInstall(c.installed, c.expected), c.needed) << c.installed.value_or("<none>");
}

TEST(WineMonoSupportRegistry, WindowsPathsOfTheBottleAndElsewhere) {
  namespace Installers = kelmar::graphics::installers::DirectXRedistInstaller;
  // The "." folder disappears from the result, and the slash at the end of the bottle's path makes
  // no difference.
  EXPECT_EQ(Installers::windowsPath("/b/steam/drive_c/windows/./mono/x.msi", "/b/steam/"), "C:\\windows\\mono\\x.msi");
  EXPECT_EQ(Installers::windowsPath("/r/share/x.msi", "/b/steam"), "Z:\\r\\share\\x.msi");
  // "drive_cx" begins with "drive_c" but is another folder, so the match has to end at a folder
  // boundary.
  EXPECT_EQ(Installers::windowsPath("/b/steam/drive_cx/x.msi", "/b/steam"), "Z:\\b\\steam\\drive_cx\\x.msi");
}

// The steps build on each other in one fixture: each supplies what the step before lacked, and
// only the last has everything.
TEST_F(SupportPackageTest, PackageNeedsReleaseMatchingMscoreeAndFile) {
  EXPECT_EQ(support::package(bottle(), nullptr), std::nullopt);
  EXPECT_EQ(support::package(bottle(), &runtime_), std::nullopt);  // no release

  installRelease(false);
  EXPECT_EQ(support::package(bottle(), &runtime_), std::nullopt);  // no package file

  installRelease(true, "9.3.0");
  EXPECT_EQ(support::package(bottle(), &runtime_), std::nullopt);  // mscoree asks for another release

  installRelease(true);
  EXPECT_EQ(support::package(bottle(), &runtime_), (support::Package{runtimePackagePath(), "10.4.1"}));
}

TEST_F(DottedSupportPackageTest, DottedMonoFolderIsReachedThroughTheBottleLink) {
  installRelease();
  // The bottle link is not there yet: the package is not found through it.
  EXPECT_EQ(support::package(bottle(), &runtime_), std::nullopt);
  // With this link in the bottle, the package has a C: path that avoids the dotted folder name.
  ASSERT_EQ(mono::linkIntoPrefix(bottle(), runtime_).kind, mono::LinkResult::Kind::linked);
  EXPECT_EQ(support::package(bottle(), &runtime_),
            (support::Package{"C:\\windows\\mono\\mono-2.0\\support\\winemono-support.msi", "10.4.1"}));
}

TEST_F(SupportPackageTest, InstallRunsMsiexecSilentlyAndCountsRestartAsSuccess) {
  installRelease();
  // 3010 is the Windows Installer's status for success with a restart required.
  for (int32_t status : {0, 3010}) {
    // Each status needs its own bottle, because a second call for the same one would find its
    // attempt already used.
    const fs::path prefix = dir_.path() / ("bottles/status-" + std::to_string(status));
    fs::create_directories(prefix);
    LogLines log;
    RecordingRun run;
    run.answer = [status] { return status; };
    EXPECT_TRUE(support::ensure(prefix, &runtime_, run()));
    ASSERT_EQ(run.calls.size(), 1u);
    std::string expectedPath = runtimePackagePath();
    EXPECT_EQ(run.calls[0], (std::vector<std::string>{"msiexec", "/i", expectedPath, "/qn"}));
    EXPECT_EQ(run.limits[0], 120.0);
    // The run here changes no registry, so this version cannot have been read back from the
    // bottle.
    EXPECT_TRUE(log.has("Install Wine Mono support package: installed 10.4.1"));
  }
}

// The result of ensure tells whether an installation ran and succeeded; a bottle that is already
// up to date gives false, not an error.
TEST_F(SupportPackageTest, InstalledVersionDecidesWhetherAnythingRuns) {
  installRelease();
  struct Case {
    const char* installed;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{"10.4.1", false}, {"10.10.0", false}, {"9.3.0", true}}) {
    const fs::path prefix = dir_.path() / (std::string("bottles/v") + c.installed);
    writeFile(prefix / "system.reg", installedRegistry(c.installed));
    RecordingRun run;
    EXPECT_EQ(support::ensure(prefix, &runtime_, run()), c.runs) << c.installed;
    EXPECT_EQ(run.calls.size(), c.runs ? 1u : 0u) << c.installed;
  }
  // Unreadable registry bytes count as nothing installed.
  const fs::path garbled = dir_.path() / "bottles/garbled";
  // The length is explicit because the third byte is zero and would otherwise cut the text short.
  writeFile(garbled / "system.reg", std::string("\xff\xfe\x00[", 4));
  RecordingRun run;
  EXPECT_TRUE(support::ensure(garbled, &runtime_, run()));
}

TEST_F(SupportPackageTest, AFailedAttemptIsNotRepeatedButACancelledOneIs) {
  installRelease();
  RecordingRun failing;
  // 1603 is the Windows Installer's general status for a fatal error during installation.
  failing.answer = [] { return 1603; };
  try {
    support::ensure(bottle(), &runtime_, failing());
    FAIL() << "no failure";
  } catch (const support::Failure& failure) {
    EXPECT_EQ(failure.status(), 1603);
  }
  RecordingRun again;
  // The second call neither runs anything nor throws the earlier failure again; callers see the
  // error once.
  EXPECT_FALSE(support::ensure(bottle(), &runtime_, again()));
  EXPECT_TRUE(again.calls.empty());

  // A bottle of its own, since the first one's attempt is used up.
  const fs::path other = dir_.path() / "bottles/other";
  fs::create_directories(other);
  RecordingRun cancelled;
  // The return type has to be written out: a lambda that only throws is deduced as void and would
  // not convert to the int32_t function.
  cancelled.answer = []() -> int32_t { throw kelmar::CancellationError(); };
  EXPECT_THROW(support::ensure(other, &runtime_, cancelled()), kelmar::CancellationError);
  RecordingRun retry;
  EXPECT_TRUE(support::ensure(other, &runtime_, retry()));
  EXPECT_EQ(retry.calls.size(), 1u);

  // Any other error of the run is passed on, and the attempt stands.
  const fs::path third = dir_.path() / "bottles/third";
  fs::create_directories(third);
  RecordingRun broken;
  broken.answer = []() -> int32_t { throw std::runtime_error("wine went away"); };
  EXPECT_THROW(support::ensure(third, &runtime_, broken()), std::runtime_error);
  RecordingRun afterBroken;
  EXPECT_FALSE(support::ensure(third, &runtime_, afterBroken()));
  EXPECT_TRUE(afterBroken.calls.empty());
}

// The path is the same before and after, so the record of the failed attempt has to follow the
// folder itself and not its name.
TEST_F(SupportPackageTest, ABottleRebuiltAtTheSamePathGetsANewAttempt) {
  installRelease();
  RecordingRun failing;
  failing.answer = [] { return 1603; };
  EXPECT_THROW(support::ensure(bottle(), &runtime_, failing()), support::Failure);
  // The old folder stays alive elsewhere, so the new one cannot reuse its identity.
  const fs::path old = dir_.path() / "bottles/steam-old";
  fs::rename(bottle(), old);
  fs::create_directories(bottle());
  RecordingRun rebuilt;
  EXPECT_TRUE(support::ensure(bottle(), &runtime_, rebuilt()));
  EXPECT_EQ(rebuilt.calls.size(), 1u);
}

TEST_F(SupportPackageTest, ASecondCallDuringAnInstallationAnswersAtOnce) {
  installRelease();
  // `entered` tells the test that the first call is inside its run; `release` keeps it there until
  // the second call has answered.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // std::launch::async is required: a deferred call would not start before first.get(), and the
  // wait for `entered` would never end.
  std::future<bool> first = std::async(std::launch::async, [&] {
    return support::ensure(bottle(), &runtime_, [&](const std::vector<std::string>&, double) {
      entered.set_value();
      released.wait();
      return 0;
    });
  });
  entered.get_future().wait();
  RecordingRun second;
  // If this call waited for the first one, the test would hang, because `release` is set only
  // afterwards. These checks do not return on failure for a like reason: leaving early would
  // destroy `first`, which waits for a run nobody releases.
  EXPECT_FALSE(support::ensure(bottle(), &runtime_, second()));
  EXPECT_TRUE(second.calls.empty());
  release.set_value();
  EXPECT_TRUE(first.get());
}
