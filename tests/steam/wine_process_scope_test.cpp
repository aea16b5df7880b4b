/*
 * Checks how a process is tied to a Steam bottle, from parsing its startup record to deciding who
 * owns it. An absolute WINEPREFIX settles ownership alone, a bottle folder that does not exist
 * makes the process foreign, and otherwise the open-file listing decides. The ownership tests pass
 * the listing in as a callback, so they choose its text and can tell whether it was asked for. The
 * server-folder test also changes process-wide state, the host root and TMPDIR, and clears both at
 * its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/HostRoot.h"
#include "steam/SpawnedProcess.h"
#include "steam/WineProcessScope.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Scope = kelmar::steam::WineProcessScope;
using kelmar::platform::ProcessTable::StartupRecord;
using kelmar::testing::SpawnedProcess;
using kelmar::testing::TempDir;
using Scope::Info;
using Scope::Ownership;

namespace {

// Builds an argument or environment block as the kernel hands it over: entries back to back, each
// closed by a NUL. With terminated false the last NUL is dropped, so {"x", "y"} becomes the three
// bytes x, NUL, y, as if the block had been cut short. An empty list gives an empty block either
// way.
std::string block(std::initializer_list<std::string> strings, bool terminated = true) {
  std::string out;
  // The NUL is appended as a char; as a string literal "\0" it would count as empty and the
  // entries would run together.
  for (const auto& s : strings) out += s + '\0';
  if (!terminated && !out.empty()) out.pop_back();
  return out;
}

// The server folder's name comes from the device and inode of the prefix folder, which differ on
// every run, so the tests must compute it from a folder that already exists.
std::string serverOf(const fs::path& prefix) {
  struct stat st {};
  EXPECT_EQ(::stat(prefix.c_str(), &st), 0);
  return Scope::serverFolderName(st.st_dev, st.st_ino);
}

}  // namespace

TEST(WineProcessScope, ParsesStartupRecords) {
  struct Case {
    std::string what;
    StartupRecord record;
    std::optional<Info> info;
  };
  // Damage is treated differently in the two blocks. A bad environment entry only ends the reading
  // there, so the cut "WINEPREFIX=/tw" is dropped and "/one" stands. A missing, cut or non-UTF-8
  // argument, or an executable path that is not absolute, rejects the whole record.
  const std::vector<Case> cases = {
      {"arguments and the last of two prefixes",
       {"/usr/lib/wine/wine64", block({"C:\\steam.exe", "-silent"}), block({"A=1", "WINEPREFIX=/one", "WINEPREFIX=/two"})},
       Info{"/usr/lib/wine/wine64", {"C:\\steam.exe", "-silent"}, "/two"}},
      {"no prefix", {"/bin/x", block({"x"}), block({"HOME=/root"})}, Info{"/bin/x", {"x"}, std::nullopt}},
      {"relative prefix kept verbatim", {"/bin/x", block({"x"}), block({"WINEPREFIX=bottle/"})},
       Info{"/bin/x", {"x"}, "bottle/"}},
      {"environment cut short keeps what came before",
       {"/bin/x", block({"x"}), block({"WINEPREFIX=/one", "WINEPREFIX=/tw"}, false)}, Info{"/bin/x", {"x"}, "/one"}},
      {"empty entry ends the environment", {"/bin/x", block({"x"}), block({"", "WINEPREFIX=/one"})},
       Info{"/bin/x", {"x"}, std::nullopt}},
      {"invalid UTF-8 ends the environment", {"/bin/x", block({"x"}), block({"\xff", "WINEPREFIX=/one"})},
       Info{"/bin/x", {"x"}, std::nullopt}},
      {"empty argument kept", {"/bin/x", block({"x", ""}), ""}, Info{"/bin/x", {"x", ""}, std::nullopt}},
      {"no arguments", {"/bin/x", "", block({"WINEPREFIX=/one"})}, std::nullopt},
      {"relative executable", {"bin/x", block({"x"}), ""}, std::nullopt},
      {"empty executable", {"", block({"x"}), ""}, std::nullopt},
      {"arguments end before their terminator", {"/bin/x", block({"x", "y"}, false), ""}, std::nullopt},
      {"argument not UTF-8", {"/bin/x", block({"x", "\xc3\x28"}), ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Scope::parse(c.record), c.info) << c.what;
}

TEST(WineProcessScope, InfoOfARealProcess) {
  TempDir temp;
  const fs::path game = temp / "game.exe";
  // A private copy of sleep gives the process an executable path of its own, different from its
  // first argument, so the two cannot be mixed up unnoticed.
  fs::copy_file("/bin/sleep", game);
  SpawnedProcess child(game, {"C:\\games\\game.exe", "60"}, {{"WINEPREFIX=" + (temp / "bottle").string()}});
  // The executable is compared in canonical form because the system reports it with links
  // resolved, while the prefix is expected exactly as it was put in the environment.
  EXPECT_EQ(Scope::info(child.pid()),
            (Info{fs::canonical(game).string(), {"C:\\games\\game.exe", "60"}, (temp / "bottle").string()}));
  EXPECT_EQ(Scope::info(-1), std::nullopt);
}

TEST(WineProcessScope, WineExecutableNamesAndContainment) {
  // Only the last path component counts, and its case does not: "/opt/x/bin/WINE64" matches, while
  // "wineserver/x" is named x and does not.
  for (const char* name : {"wine", "/opt/x/bin/WINE64", "wine-preloader", "wine64-preloader", "/usr/bin/wineserver",
                           "/usr/lib/wine/wineserver64"})
    EXPECT_TRUE(Scope::isWineExecutable(name)) << name;
  for (const char* name : {"winecfg", "wine.exe", "wineserver/x", "", "/usr/lib/wine/x"})
    EXPECT_FALSE(Scope::isWineExecutable(name)) << name;

  TempDir temp;
  fs::create_directories(temp / "runtime/bin");
  fs::create_directory_symlink(temp / "runtime", temp / "link");
  const fs::path root = temp / "runtime";
  struct Case {
    std::string path;
    bool inside;
  };
  // Links and dot-dot steps are resolved before comparing, and the comparison goes by whole
  // components: "runtime-other" begins with the text "runtime" yet lies outside it. The file
  // bin/wine is not created here, so a path whose end does not exist must still be placed.
  // Relative and empty paths are never inside.
  const std::vector<Case> cases = {
      {(root / "bin/wine").string(), true},
      {root.string(), true},
      {root.string() + "/", true},
      {(temp / "link/bin/wine").string(), true},
      {(root / "bin/../bin/wine").string(), true},
      {(temp / "runtime-other/bin").string(), false},
      {(root / "../elsewhere").string(), false},
      {"runtime/bin/wine", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Scope::contains(c.path, root), c.inside) << c.path;
  // The root may itself be a link, so both sides have to be resolved.
  EXPECT_TRUE(Scope::contains((root / "bin").string(), temp / "link"));
}

TEST(WineProcessScope, PrefixFromTheEnvironmentDecidesAlone) {
  TempDir temp;
  const fs::path bottle = temp / "bottles/steam";
  fs::create_directories(bottle);
  fs::create_directory_symlink(bottle, temp / "alias");
  int calls = 0;
  // Returning nullopt stands for a listing that could not be read; the counter shows whether it
  // was requested.
  const auto listing = [&](int32_t) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  };
  struct Case {
    std::string prefix;
    Ownership ownership;
  };
  // The spellings of the bottle's path (trailing slash, link, dot step) count as the same folder.
  // "bottles/other" is not on disk and is still foreign.
  const std::vector<Case> cases = {
      {bottle.string(), Ownership::owned},
      {bottle.string() + "/", Ownership::owned},
      {(temp / "alias").string(), Ownership::owned},
      {(temp / "bottles/./steam").string(), Ownership::owned},
      {(temp / "bottles/other").string(), Ownership::foreign},
      {"/", Ownership::foreign},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scope::ownership(42, bottle, Info{"/bin/x", {"x"}, c.prefix}, listing), c.ownership) << c.prefix;
  }
  EXPECT_EQ(calls, 0);
  // A relative prefix is ignored: the open files decide (here: unreadable).
  EXPECT_EQ(Scope::ownership(42, bottle, Info{"/bin/x", {"x"}, "bottles/steam"}, listing), Ownership::unknown);
  EXPECT_EQ(calls, 1);
}

TEST(WineProcessScope, MissingBottleIsForeignWithoutAskingOpenFiles) {
  TempDir temp;
  bool asked = false;
  const auto listing = [&](int32_t) -> std::optional<std::string> {
    asked = true;
    // This listing names the process but no files, so a foreign result could not have come from
    // it.
    return "p42\n";
  };
  EXPECT_EQ(Scope::ownership(42, temp / "gone", std::nullopt, listing), Ownership::foreign);
  EXPECT_EQ(Scope::ownership(42, temp / "gone", Info{"/bin/x", {"x"}, std::nullopt}, listing), Ownership::foreign);
  EXPECT_FALSE(asked);
}

// The open-file listing names the bottle's server folder: under upstream Wine's
// /tmp/.wine-<uid>, or Debian's "wine-XXXXXX" folder in the temporary folder.
TEST(WineProcessScope, ServerFolderInTheOpenFilesDecides) {
  TempDir root;
  // From here on, /tmp in the code under test means tmp inside this temporary folder, so server
  // folders of the real machine play no part.
  kelmar::platform::HostRoot::setRoot(root.path());
  ::unsetenv("TMPDIR");
  const fs::path bottle = root / "bottles/steam";
  const fs::path other = root / "bottles/other";
  fs::create_directories(bottle);
  fs::create_directories(other);
  const fs::path classic = root / ("tmp/.wine-" + std::to_string(::getuid()));
  const fs::path debian = root / "tmp/wine-Ab12Cd";
  // Both folders exist at the same time, so their inodes differ and so do the two server names.
  const std::string own = serverOf(bottle);
  const std::string foreign = serverOf(other);
  fs::create_directories(classic / own);
  fs::create_directories(debian / own);
  fs::create_directories(classic / foreign);

  const std::string c = classic.string(), d = debian.string();
  struct Case {
    std::string what;
    std::string listing;
    Ownership ownership;
  };
  // Each line of a listing starts with a letter for its kind: p for the process, f for the
  // descriptor, n for the file name. A p line governs what follows, so files after "p41" do not
  // count for 42. Only lock, socket and tmpmap files directly inside a server folder are evidence.
  // Two different servers cancel out to unknown, while one server name seen under both bases is
  // still a single server.
  const std::vector<Case> cases = {
      {"lock by descriptor", "p42\nf5\nn" + c + "/" + own + "/lock\n", Ownership::owned},
      {"socket", "p42\nf8\nn" + c + "/" + own + "/socket\n", Ownership::owned},
      {"tmpmap as text", "p42\nftxt\nn" + c + "/" + own + "/tmpmap-1a2b\n", Ownership::owned},
      {"deleted mapping (Linux DEL)", "p42\nfDEL\nn" + d + "/" + own + "/tmpmap-93337731\n", Ownership::owned},
      {"Debian base", "p42\nf6\nn" + d + "/" + own + "/lock\n", Ownership::owned},
      {"another server", "p42\nf6\nn" + c + "/" + foreign + "/lock\n", Ownership::foreign},
      {"two servers", "p42\nf6\nn" + c + "/" + own + "/lock\nf7\nn" + c + "/" + foreign + "/lock\n",
       Ownership::unknown},
      {"same server twice", "p42\nf6\nn" + c + "/" + own + "/lock\nftxt\nn" + d + "/" + own + "/tmpmap-1\n",
       Ownership::owned},
      {"another process's lines", "p41\nf6\nn" + c + "/" + own + "/lock\np42\nf1\nn/dev/null\n", Ownership::unknown},
      {"current directory descriptor", "p42\nfcwd\nn" + c + "/" + own + "/lock\n", Ownership::unknown},
      {"other file in the folder", "p42\nf6\nn" + c + "/" + own + "/notes\n", Ownership::unknown},
      {"the folder itself", "p42\nf5\nn" + c + "/" + own + "\n", Ownership::unknown},
      {"non-hexadecimal name", "p42\nf6\nn" + c + "/server-fe00-zz/lock\n", Ownership::unknown},
      {"four pieces", "p42\nf6\nn" + c + "/server-fe00-1-2/lock\n", Ownership::unknown},
      {"another base", "p42\nf6\nn" + (root / "var").string() + "/" + own + "/lock\n", Ownership::unknown},
      {"nested deeper", "p42\nf6\nn" + c + "/x/" + own + "/lock\n", Ownership::unknown},
      {"empty listing", "", Ownership::unknown},
  };
  for (const auto& k : cases) {
    // Counted afresh for each case: without a prefix the listing must be requested exactly once,
    // and for the process asked about.
    int calls = 0;
    const auto listing = [&](int32_t pid) -> std::optional<std::string> {
      ++calls;
      EXPECT_EQ(pid, 42);
      return k.listing;
    };
    EXPECT_EQ(Scope::ownership(42, bottle, std::nullopt, listing), k.ownership) << k.what;
    EXPECT_EQ(calls, 1) << k.what;
  }
  // The environment outranks the open files: another prefix is foreign even with the
  // bottle's server files open.
  EXPECT_EQ(Scope::ownership(42, bottle, Info{"/bin/x", {"x"}, other.string()},
                             [&](int32_t) -> std::optional<std::string> { return cases[0].listing; }),
            Ownership::foreign);
  // A server folder under $TMPDIR counts as Debian's.
  const fs::path tmpdir = root / "scratch";
  fs::create_directories(tmpdir / "wine-Zz9999" / own);
  ::setenv("TMPDIR", tmpdir.c_str(), 1);
  EXPECT_EQ(Scope::ownership(42, bottle, std::nullopt,
                             [&](int32_t) -> std::optional<std::string> {
                               return "p42\nf6\nn" + (tmpdir / "wine-Zz9999" / own / "lock").string() + "\n";
                             }),
            Ownership::owned);
  ::unsetenv("TMPDIR");
  // The host root is shared by the whole test process, so it is reset before this test's folder
  // goes out of scope.
  kelmar::platform::HostRoot::setRoot({});
}

TEST(WineProcessScope, ServerFolderNameIsHexOfDeviceAndInode) {
  EXPECT_EQ(Scope::serverFolderName(0xfe00, 0xa746c8), "server-fe00-a746c8");
  EXPECT_EQ(Scope::serverFolderName(0, 1), "server-0-1");
  // The widest device number keeps all sixteen digits, so nothing is narrowed or treated as signed
  // on the way to text.
  EXPECT_EQ(Scope::serverFolderName(0xffffffffffffffffull, 0x10), "server-ffffffffffffffff-10");
}
