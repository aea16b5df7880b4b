// Executable architectures, unrouted renderer and baseline availability, with the
// mingw-built programs of both architectures (a Direct3D 11 game, a console helper, a
// console program that delay-loads d3d11, a WiX Burn bundle) copied into a game folder,
// and a stand-in runtime whose DLLs are Debian's own Wine builds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/AddressSanitizer.h"
#include "graphics/prefix/GraphicsDLLArchitecture.h"
#include "library/SyntheticPE.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Arch = GraphicsDLLArchitecture;
using kelmar::testing::TempDir;

// Machine values as the PE file header holds them: the fixtures write them and the answers are
// compared with them directly.
constexpr std::uint16_t kArchX86 = 0x14C;
constexpr std::uint16_t kArchX64 = 0x8664;

// The plan's shape as these questions read it.
enum class ArchTestAPIKind { d3d10Or11, d3d9, d3d12, vulkan, openGL, unknown };
enum class TestBackend { automatic, d3DMetal, dxmt, dxvk, wineBuiltin, mesaGL, wineMetalGL, unknown };
// These plan types are local to the test, yet the questions accept them, so the questions go by
// member names; renaming a member here breaks that match.
struct ArchTestAnalysis {
  ArchTestAPIKind api = ArchTestAPIKind::d3d10Or11;
  std::vector<std::string> executableNames;
  std::vector<std::string> executableRelativePaths;
  std::optional<bool> isD3D10Only;
};
// An unset optional means that nothing is known, which is not the same as false. plan() fills in
// the root, the API and the paths and leaves the rest at these defaults.
struct ArchTestPlan {
  std::optional<std::string> installRootPath;
  ArchTestAnalysis analysis;
  bool observedAPIIsD3D11 = false;
  std::optional<bool> observedAPIIsD3D12;
  std::optional<bool> substitutesGameExecutable;
  std::optional<TestBackend> unroutedRenderer;
  std::optional<std::string> d3d10BridgeWineRootPath;
  std::optional<bool> d3d10BridgeAvailable;
};

fs::path debianWine(const std::string& arch) {
  // Every value but "x86_64" leads to the 32-bit folder, so both Debian's "i386" and mingw's
  // "i686" work.
  return arch == "x86_64" ? "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows" : "/usr/lib/i386-linux-gnu/wine/i386-windows";
}

// A 32-bit IL-only managed program (any CPU): it runs as x86-64 on an x86-64 host.
std::vector<std::uint8_t> anyCPULauncher() {
  library::fixture::SyntheticPE pe;
  pe.pe32Plus = false;
  // The header alone says 32-bit x86. What makes the program run as x86-64 is the CLR header added
  // below, so a reader that stops at the machine field gets the wrong architecture.
  pe.machine = kArchX86;
  pe.subsystem = 2;
  pe.putZeros(16);
  const std::uint32_t clr = pe.putZeros(72);
  // The CLR header begins with its own size, 72 bytes, followed by the runtime version 2.5 as two
  // 16-bit fields at offsets 4 and 6.
  pe.set32(clr, 72);
  pe.set16(clr + 4, 2);
  pe.set16(clr + 6, 5);
  // The flags stand at offset 16. The value 1 sets IL-only and leaves the 32-bit-required bit
  // clear; with that bit set the program would have to stay 32-bit.
  pe.set32(clr + 16, 1);  // IL only
  // Slot 14 of the data directories is where PE images point to their CLR header. Without this
  // entry the image would be a plain 32-bit GUI program.
  pe.directories[14] = {clr, 72};
  return pe.build();
}

class GraphicsDLLArchitectureTest : public ::testing::Test {
 protected:
  // BaselineAvailability calls this again before each of its cases to put removed runtime DLLs
  // back, so it must work on a tree that already exists.
  void SetUp() override {
    // One program stands for the whole set: if it was not built, none of the mingw programs is
    // expected.
    if (!fs::exists(testing::WineTestKit::windowsFixtureDir("x86_64") / "pe-gui.exe")) {
      GTEST_SKIP() << "the Windows build is off";
    }
    for (const char* arch : {"x86_64", "i386"}) {
      for (const char* name : {"d3d8.dll", "d3d9.dll", "wined3d.dll", "d3d11.dll", "dxgi.dll", "d3d12.dll"}) {
        // The runtime names its 32-bit folder i386-windows, while debianWine() is asked for
        // "i686"; both mean the same Debian folder. The std::string makes the comparison one of
        // text and not of pointers.
        placeRuntimeDLL(std::string("lib/wine/") + arch + "-windows/" + name,
                        debianWine(arch == std::string("x86_64") ? "x86_64" : "i686") / name);
      }
    }
    // The tests hand over this path to tell where the runtime lies: lib/wine and
    // lib/kelmar-backends are found beside its bin folder. The script's content plays no part.
    testing::writeFile(wineBinary, "#!/bin/sh\n");
  }

  // The mingw program `name` of `arch` as <game>/<relative>.
  void place(const std::string& arch, const std::string& name, const std::string& relative) {
    // The path may climb out of the game folder, as "../Elsewhere/Game.exe" does, so the parent is
    // created from the joined path.
    fs::create_directories((game / relative).parent_path());
    fs::copy_file(testing::WineTestKit::windowsFixtureDir(arch) / name, game / relative,
                  fs::copy_options::overwrite_existing);
  }
  void placeBytes(const std::vector<std::uint8_t>& bytes, const std::string& relative) {
    testing::writeFile(game / relative, std::string(bytes.begin(), bytes.end()));
  }
  void placeRuntimeDLL(const std::string& relative, const fs::path& source) {
    fs::create_directories((wineRoot / relative).parent_path());
    // Overwriting lets the same DLL be placed again; without it the second SetUp() in a test would
    // throw on the first file.
    fs::copy_file(source, wineRoot / relative, fs::copy_options::overwrite_existing);
  }
  // D3DMetal's tree, with Debian's x86-64 builds standing in for its PE libraries.
  void placeD3DMetal(std::initializer_list<const char*> names = {"d3d11.dll", "dxgi.dll", "d3d12.dll"}) {
    // The tree gets a 64-bit folder and no 32-bit one, which several expectations rely on. A
    // shorter list leaves a library out, as UnroutedRenderer does with d3d12.dll.
    for (const char* name : names) {
      placeRuntimeDLL(std::string("lib/kelmar-backends/d3dmetal/x86_64-windows/") + name, debianWine("x86_64") / name);
    }
  }
  ArchTestPlan plan(std::vector<std::string> paths, ArchTestAPIKind api = ArchTestAPIKind::d3d10Or11) const {
    ArchTestPlan p;
    p.installRootPath = game.string();
    p.analysis.api = api;
    // The paths go in unresolved, with links, dot steps and repeats as written, because resolving
    // them is part of what is tested.
    p.analysis.executableRelativePaths = std::move(paths);
    return p;
  }

  // Members are initialised in the order of declaration, and each path below is built from one
  // above it, so temp has to stay first and wineRoot before wineBinary.
  TempDir temp;
  fs::path game = temp / "steamapps/common/Game";
  fs::path wineRoot = temp / "runtime/wine";
  fs::path wineBinary = wineRoot / "bin/wine";
};

TEST_F(GraphicsDLLArchitectureTest, ArchitectureMapAndFoldersOfRealPrograms) {
  place("x86_64", "pe-gui.exe", "bin/Game.exe");
  place("i686", "pe-gui.exe", "legacy/Game32.exe");
  place("i686", "pe-burn.exe", "redist/Setup.exe");
  // "bin/./Game.exe" is another spelling of the first entry and must not become a second key.
  auto p = plan({"bin/Game.exe", "legacy/Game32.exe", "redist/Setup.exe", "bin/./Game.exe"});

  const auto map = Arch::executableMachines(Arch::facts(p));
  ASSERT_TRUE(map);
  // The Burn bundle is left out; the repeated executable counts once.
  EXPECT_EQ(*map, (Arch::ArchitectureMap{{fs::canonical(game / "bin/Game.exe"), kArchX64},
                                         {fs::canonical(game / "legacy/Game32.exe"), kArchX86}}));
  // The folder answer has one machine per folder. redist holds nothing but the bundle and
  // therefore does not appear.
  EXPECT_EQ(Arch::directories(p), (Arch::DirectoryMap{{fs::canonical(game / "bin"), kArchX64},
                                                      {fs::canonical(game / "legacy"), kArchX86}}));

  // Without relative paths the executable names are read.
  ArchTestPlan byName = plan({});
  byName.analysis.executableNames = {"bin/Game.exe"};
  EXPECT_EQ(Arch::directories(byName), (Arch::DirectoryMap{{fs::canonical(game / "bin"), kArchX64}}));
}

// What was read of an executable outlives a pass only while its file keeps its status:
// one rewritten in place with its old modification time put back is read again, both
// while the change is recent and once it has settled.
TEST_F(GraphicsDLLArchitectureTest, AnExecutableChangedBetweenPassesIsReadAgain) {
  // Builds two images that differ in bitness alone, so that one can replace the other byte for
  // byte.
  const auto image = [](bool x64) {
    library::fixture::SyntheticPE pe;
    pe.pe32Plus = x64;
    pe.machine = x64 ? kArchX64 : kArchX86;
    pe.subsystem = 2;
    pe.putZeros(64);
    return pe.build();
  };
  // Equal sizes are a precondition: with different ones the change would already show in the
  // file's length.
  ASSERT_EQ(image(true).size(), image(false).size());
  placeBytes(image(false), "Game.exe");
  const auto p = plan({"Game.exe"});
  const fs::path exe = fs::canonical(game / "Game.exe");
  // Facts are built anew on every call and no cache is passed in, so anything remembered between
  // calls is kept by the code under test. 0 stands for no map or no entry and equals neither
  // machine value.
  const auto machine = [&]() -> std::uint16_t {
    const auto map = Arch::executableMachines(Arch::facts(p));
    return map && map->contains(exe) ? map->at(exe) : 0;
  };
  // The wait has to outlast the span in which a change counts as recent; if it were shorter, the
  // remembered answer would never be put to the test.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(4200)); };

  settle();
  EXPECT_EQ(machine(), kArchX86);  // read, and remembered: the file has settled
  EXPECT_EQ(machine(), kArchX86);

  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);
  const auto x64 = image(true);
  // Opening without O_TRUNC and writing over the old bytes keeps the inode and the size, unlike
  // replacing the file by a rename.
  const int fd = ::open(exe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, x64.data(), x64.size(), 0), static_cast<ssize_t>(x64.size()));
  ::close(fd);
  // utimensat takes the access time first and the modification time second. It cannot put back the
  // change time, which is then the one sign left that the file was rewritten.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);

  // The first question comes while the change is fresh and the second after the wait. Both must
  // see x86-64, so neither the old answer nor a stale memory of it may come back.
  EXPECT_EQ(machine(), kArchX64);
  settle();
  EXPECT_EQ(machine(), kArchX64);
}

TEST_F(GraphicsDLLArchitectureTest, NoAnswerAtAllWhenTheMapCannotBeMade) {
  place("x86_64", "pe-gui.exe", "bin/Game.exe");
  place("i686", "pe-gui.exe", "bin/Game32.exe");
  place("i686", "pe-burn.exe", "Setup.exe");
  // This lands in steamapps/common/Elsewhere, beside the game folder. It is a sound 64-bit
  // program, so its place is the sole ground for refusing it.
  place("x86_64", "pe-gui.exe", "../Elsewhere/Game.exe");
  // The file has the two letters a PE image starts with and no headers after them.
  testing::writeFile(game / "notes.exe", "MZ not really");
  fs::create_symlink(game.parent_path() / "Elsewhere/Game.exe", game / "linked.exe");

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool noRoot = false;
  };
  const Case cases[] = {
      {"no install root", {"bin/Game.exe"}, true},
      {"no executables", {}},
      {"only a WiX Burn bundle", {"Setup.exe"}},
      {"parent-folder steps out of the install root", {"bin/Game.exe", "bin/../../Elsewhere/Game.exe"}},
      {"a link that resolves outside the install root", {"linked.exe"}},
      {"a missing executable", {"bin/Game.exe", "bin/Missing.exe"}},
      {"no PE image", {"notes.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchTestPlan p = plan(c.paths, ArchTestAPIKind::d3d10Or11);
    p.observedAPIIsD3D11 = true;
    if (c.noRoot) p.installRootPath.reset();
    // For an optional, EXPECT_FALSE checks that there is no value at all. A baseline answer of
    // false would count as an answer and fail here.
    EXPECT_FALSE(Arch::directories(p));
    EXPECT_FALSE(Arch::unroutedRenderer(p, wineBinary));
    EXPECT_FALSE(Arch::baselineAvailable(p, wineBinary));
  }

  // One folder with a 32-bit and a 64-bit executable: no folder answer, no baseline.
  ArchTestPlan mixed = plan({"bin/Game.exe", "bin/Game32.exe"});
  // The map by executable can still be made, since each file has its own key; by folder, bin would
  // need two machines under one key.
  EXPECT_TRUE(Arch::executableMachines(Arch::facts(mixed)));
  EXPECT_FALSE(Arch::directories(mixed));
  EXPECT_FALSE(Arch::baselineAvailable(mixed, wineBinary));
}

// Paths are resolved as the file system has them, whether or not a pass's questions
// share one cache, and one plan's answers never stand in for another's.
TEST_F(GraphicsDLLArchitectureTest, LinkedFoldersResolveAndSharedCachesKeepPlansApart) {
  place("x86_64", "pe-gui.exe", "bin/Game.exe");
  const fs::path other = temp / "steamapps/common/Other";
  fs::create_directories(other / "bin");
  // A 32-bit program under the same relative path, so an answer carried over from the 64-bit game
  // would be plainly wrong.
  fs::copy_file(testing::WineTestKit::windowsFixtureDir("i686") / "pe-gui.exe", other / "bin/Game.exe");
  fs::create_symlink(game, temp / "linked-root");
  fs::create_symlink(game / "bin", game / "linked-bin");
  // The link's target is relative and is resolved from the folder the link lies in, which is the
  // game folder.
  fs::create_symlink("bin/Game.exe", game / "linked.exe");

  const fs::path real = fs::canonical(game / "bin/Game.exe");
  struct Case {
    const char* name;
    fs::path root;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"plain", game, {"bin/Game.exe"}},
      {"a linked install root", temp / "linked-root", {"bin/Game.exe"}},
      {"a linked folder inside the root", game, {"linked-bin/Game.exe"}},
      {"a linked executable inside the root", game, {"linked.exe"}},
      {"a dot step", game, {"./bin/Game.exe"}},
      {"a plain path, then a linked one to the same file", game, {"bin/Game.exe", "linked-bin/Game.exe"}},
      {"a linked path, then a plain one to the same file", game, {"linked.exe", "bin/Game.exe"}},
      {"a linked install root, then a linked folder", temp / "linked-root", {"bin/Game.exe", "linked-bin/Game.exe"}},
  };
  // One cache serves all cases and the two plans after them, so every entry left by one plan is
  // there to mislead the next.
  Arch::FileCache shared;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchTestPlan p = plan(c.paths);
    p.installRootPath = c.root.string();
    // This question runs without the shared cache and the next two with it, so both ways are
    // checked on each case.
    EXPECT_EQ(Arch::executableMachines(Arch::facts(p)), (Arch::ArchitectureMap{{real, kArchX64}}));
    EXPECT_EQ(Arch::baselineAvailable(p, wineBinary, shared), true);
    // Nothing was observed for this 64-bit game, so there is no unrouted renderer; this is an
    // expected lack of an answer, not a failed look-up.
    EXPECT_EQ(Arch::unroutedRenderer(p, wineBinary, shared), std::nullopt);
  }

  // The same relative path under another root, asked through the same cache.
  ArchTestPlan old = plan({"bin/Game.exe"});
  old.installRootPath = other.string();
  // A 32-bit game gives wineBuiltin. Had the cache gone by relative path, the earlier 64-bit entry
  // would have given no answer.
  EXPECT_EQ(Arch::unroutedRenderer(old, wineBinary, shared), TestBackend::wineBuiltin);
  ArchTestPlan missing = plan({"bin/Game.exe"});
  missing.installRootPath = (temp / "steamapps/common/Gone").string();
  // The cache knows bin/Game.exe under two other roots, and still a root that does not exist gets
  // no answer.
  EXPECT_EQ(Arch::baselineAvailable(missing, wineBinary, shared), std::nullopt);
}

TEST_F(GraphicsDLLArchitectureTest, NonRenderingHelpersAreConsoleProgramsWithoutGraphicsImports) {
  for (const char* arch : {"x86_64", "i686"}) {
    SCOPED_TRACE(arch);
    place(arch, "pe-console.exe", std::string(arch) + "/tool.exe");
    place(arch, "pe-delay.exe", std::string(arch) + "/delay.exe");
    place(arch, "pe-gui.exe", std::string(arch) + "/game.exe");
    EXPECT_TRUE(Arch::isNonRenderingHelper(game / arch / "tool.exe"));
    // It is a console program like tool.exe, so the subsystem alone does not settle the question;
    // the delay-load table has to be read as well.
    EXPECT_FALSE(Arch::isNonRenderingHelper(game / arch / "delay.exe"));  // delay-loads d3d11
    EXPECT_FALSE(Arch::isNonRenderingHelper(game / arch / "game.exe"));   // a GUI program
  }
  // A file that cannot be read is not taken for a helper, so it is not set aside as one that draws
  // nothing.
  EXPECT_FALSE(Arch::isNonRenderingHelper(game / "missing.exe"));
}

// Game folders hold executables of many gigabytes (data packed behind the image). Only
// the blocks the headers and tables lie in are read: a child process whose address space
// is far smaller than the file still gets every answer.
TEST_F(GraphicsDLLArchitectureTest, AnExecutableFarLargerThanTheAddressSpaceLeftIsStillRead) {
#if KELMAR_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#else
  place("x86_64", "pe-console.exe", "bin/tool.exe");
  place("x86_64", "pe-gui.exe", "bin/Game.exe");
  // That is 64 GiB, made by extending the file, so the headers stay in place at the front and the
  // rest is a hole.
  constexpr std::uintmax_t kHuge = std::uintmax_t{64} << 30;  // sparse: no blocks on disk
  fs::resize_file(game / "bin/tool.exe", kHuge);
  fs::resize_file(game / "bin/Game.exe", kHuge);
  const auto p = Arch::facts(plan({"bin/Game.exe"}));

  // The limit holds for a whole process, and an unprivileged one cannot raise its hard limit
  // again, so a child takes it and ends with it.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int code = 3;
    try {
      std::ifstream statm("/proc/self/statm");
      std::uintmax_t pages = 0;
      // The first field of statm is the size of the address space in pages.
      statm >> pages;
      const auto used = pages * static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
      // The child may grow by 1 GiB beyond what it already uses: enough for ordinary work, but a
      // sixty-fourth of one file, so mapping or loading a whole executable fails.
      const rlimit limit{used + (std::uintmax_t{1} << 30), used + (std::uintmax_t{1} << 30)};
      // _exit leaves without running the exit handlers and buffers inherited from the test
      // program, which the parent still has to run itself.
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
      const bool helper = Arch::isNonRenderingHelper(game / "bin/tool.exe");
      const auto machines = Arch::executableMachines(p);
      code = helper && machines && machines->size() == 1 && machines->begin()->second == kArchX64 ? 0 : 1;
    } catch (...) {
      // An allocation refused under the limit would surface as an exception and end here, which
      // keeps it apart from a wrong answer.
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself, so this is asserted before
  // the status is read.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a wrong answer, 2: the read threw, 4: no limit could be set";
#endif
}

TEST_F(GraphicsDLLArchitectureTest, UnroutedRenderer) {
  place("i686", "pe-gui.exe", "x86/Game.exe");
  place("i686", "pe-console.exe", "x86/tool.exe");
  place("x86_64", "pe-gui.exe", "x64/Game.exe");
  place("x86_64", "pe-console.exe", "x64/tool.exe");
  placeBytes(anyCPULauncher(), "Launcher.exe");

  // Every executable 32-bit: Wine's own renderer, whatever the runtime holds.
  ArchTestPlan old = plan({"x86/Game.exe", "x86/tool.exe"});
  // The answer comes even without a Wine binary, so it cannot depend on the runtime's files.
  EXPECT_EQ(Arch::unroutedRenderer(old, std::nullopt), TestBackend::wineBuiltin);

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool observed11;
    bool observed12;
    bool d3dmetal;
    bool hasWine;
    std::optional<TestBackend> expected;
  };
  const Case cases[] = {
      {"observed Direct3D 11, D3DMetal present", {"x64/Game.exe", "x64/tool.exe"}, true, false, true, true,
       TestBackend::d3DMetal},
      {"observed Direct3D 12, D3DMetal present", {"x64/Game.exe"}, false, true, true, true, TestBackend::d3DMetal},
      {"any-CPU launcher beside a 64-bit game", {"Launcher.exe", "x64/Game.exe"}, true, false, true, true,
       TestBackend::d3DMetal},
      {"nothing observed", {"x64/Game.exe"}, false, false, true, true, std::nullopt},
      {"no D3DMetal tree", {"x64/Game.exe"}, true, false, false, true, std::nullopt},
      {"no Wine binary", {"x64/Game.exe"}, true, false, true, false, std::nullopt},
      {"a 32-bit rendering executable", {"x64/Game.exe", "x86/Game.exe"}, true, false, true, true, std::nullopt},
      {"only helpers and launchers left", {"Launcher.exe", "x64/tool.exe"}, true, false, true, true, std::nullopt},
  };
  // The launcher's header says x86, yet beside a 64-bit game it does not block D3DMetal the way
  // the 32-bit game does. With a helper as its sole company it does not count as a game either,
  // and there is no answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // A D3DMetal tree from an earlier case must go first, or the case without one would still find
    // it.
    fs::remove_all(wineRoot / "lib/kelmar-backends", ec);
    if (c.d3dmetal) placeD3DMetal();
    ArchTestPlan p = plan(c.paths);
    p.observedAPIIsD3D11 = c.observed11;
    // When Direct3D 12 was not observed, the optional stays unset and is not made false.
    if (c.observed12) p.observedAPIIsD3D12 = true;
    EXPECT_EQ(Arch::unroutedRenderer(p, c.hasWine ? std::optional<fs::path>(wineBinary) : std::nullopt), c.expected);
  }

  // D3DMetal's Direct3D 12 library is what an observed Direct3D 12 game needs.
  fs::remove_all(wineRoot / "lib/kelmar-backends");
  // With d3d12.dll left out, the same tree is too little for a game seen using Direct3D 12 and
  // enough for one seen using Direct3D 11, as the two expectations show.
  placeD3DMetal({"d3d11.dll", "dxgi.dll"});
  ArchTestPlan d3d12 = plan({"x64/Game.exe"});
  d3d12.observedAPIIsD3D12 = true;
  EXPECT_FALSE(Arch::unroutedRenderer(d3d12, wineBinary));
  d3d12.observedAPIIsD3D11 = true;
  d3d12.observedAPIIsD3D12 = std::nullopt;
  EXPECT_EQ(Arch::unroutedRenderer(d3d12, wineBinary), TestBackend::d3DMetal);

  // The managed NW.js runtime stands in for the game: no answer.
  d3d12.substitutesGameExecutable = true;
  EXPECT_FALSE(Arch::unroutedRenderer(d3d12, wineBinary));
}

TEST_F(GraphicsDLLArchitectureTest, BaselineAvailability) {
  place("x86_64", "pe-gui.exe", "x64/Game.exe");
  place("i686", "pe-gui.exe", "x86/Game.exe");
  place("i686", "pe-console.exe", "tools/tool.exe");
  place("x86_64", "pe-console.exe", "tools64/tool.exe");
  placeBytes(anyCPULauncher(), "Launcher.exe");

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    ArchTestAPIKind api;
    bool observed11;
    std::vector<std::string> removed;  // runtime files taken away first
    bool d3dmetal;
    // Three outcomes are told apart: true, false when a needed DLL is missing, and no value when
    // the question does not apply.
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"64-bit Direct3D 11 on Wine's own DLLs", {"x64/Game.exe"}, ArchTestAPIKind::d3d10Or11, false, {}, false, true},
      {"64-bit Direct3D 11 without dxgi", {"x64/Game.exe"}, ArchTestAPIKind::d3d10Or11, false,
       {"lib/wine/x86_64-windows/dxgi.dll"}, false, false},
      {"both architectures need both folders", {"x64/Game.exe", "x86/Game.exe"}, ArchTestAPIKind::d3d10Or11, false,
       {"lib/wine/i386-windows/d3d11.dll"}, false, false},
      {"a 32-bit helper's architecture does not count", {"x64/Game.exe", "tools/tool.exe"}, ArchTestAPIKind::d3d10Or11,
       false, {"lib/wine/i386-windows/d3d11.dll"}, false, true},
      {"every executable a helper: all count", {"tools/tool.exe", "tools64/tool.exe"}, ArchTestAPIKind::d3d10Or11, false,
       {"lib/wine/i386-windows/d3d11.dll"}, false, false},
      {"helpers count for Direct3D 12", {"x64/Game.exe", "tools/tool.exe"}, ArchTestAPIKind::d3d12, false,
       {"lib/wine/i386-windows/d3d12.dll"}, false, false},
      {"an any-CPU launcher needs x86-64 DLLs", {"Launcher.exe"}, ArchTestAPIKind::d3d10Or11, false,
       {"lib/wine/i386-windows/d3d11.dll"}, false, true},
      {"Direct3D 9 on Wine's own DLLs even with D3DMetal present", {"x86/Game.exe"}, ArchTestAPIKind::d3d9, false, {},
       true, true},
      {"Direct3D 9 without wined3d", {"x86/Game.exe"}, ArchTestAPIKind::d3d9, false,
       {"lib/wine/i386-windows/wined3d.dll"}, true, false},
      {"D3DMetal's tree replaces Wine's for Direct3D 11", {"x64/Game.exe"}, ArchTestAPIKind::d3d10Or11, false,
       {"lib/wine/x86_64-windows/d3d11.dll"}, true, true},
      {"D3DMetal's tree has no 32-bit folder", {"x86/Game.exe"}, ArchTestAPIKind::d3d10Or11, false, {}, true, false},
      {"observed Direct3D 11 in a Direct3D 9 game", {"x64/Game.exe"}, ArchTestAPIKind::d3d9, true,
       {"lib/wine/x86_64-windows/d3d9.dll"}, false, true},
      {"an OpenGL game: the question does not apply", {"x64/Game.exe"}, ArchTestAPIKind::openGL, false, {}, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the runtime DLLs the case before removed, so the cases do not depend on their
    // order.
    SetUp();
    std::error_code ec;
    fs::remove_all(wineRoot / "lib/kelmar-backends", ec);
    if (c.d3dmetal) placeD3DMetal();
    // Removal comes after both trees are placed. A path under lib/wine therefore leaves D3DMetal's
    // copy of the same DLL alone, which the replacement case needs.
    for (const auto& removed : c.removed) fs::remove(wineRoot / removed);
    ArchTestPlan p = plan(c.paths, c.api);
    // An observation outranks the analysis: in the Direct3D 9 case with Direct3D 11 observed, the
    // missing d3d9.dll does no harm and the answer is true.
    p.observedAPIIsD3D11 = c.observed11;
    // EXPECT_EQ on the optional tells false from no value, while the EXPECT_FALSE checks after the
    // loop ask for no value.
    EXPECT_EQ(Arch::baselineAvailable(p, wineBinary), c.expected);
  }

  ArchTestPlan p = plan({"x64/Game.exe"});
  EXPECT_FALSE(Arch::baselineAvailable(p, std::nullopt));
  p.substitutesGameExecutable = true;
  EXPECT_FALSE(Arch::baselineAvailable(p, wineBinary));
}

}  // namespace
}  // namespace kelmar::graphics::prefix
