// Which installed games the managed NW.js runtime can take over, over small game trees
// in temporary folders: the app root, each reason a game is refused, the version
// signature in nw.dll, and the evidence gathered about an eligible game.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Sha256.h"
#include "nwjs/detector/NWJSGameTrees.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Detector = kelmar::nwjs::NWJSRuntimeDetector;
using Detector::NativeModuleEvidence;
using Detector::NotApplicable;
using Detector::Result;
using Detector::Version;
using kelmar::testing::nwjsgames::dllImage;
using kelmar::testing::nwjsgames::GameTree;
using kelmar::testing::nwjsgames::signature;
using kelmar::nwjs::NWJSRuntimeProfile::PolicyID;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Both digests have 64 characters, the length of a SHA-256 in hex, and differ so that the two
// fields can be told apart in a raw value.
const std::string kTree(64, 'a');
const std::string kExe(64, 'b');

// Joins four fields with tildes, as in nwjs-v1~0.120.0-beta.2~aaa...~bbb.... The ID is built
// directly and not through PolicyID::fromRawValue, so nothing here checks the version; a test that
// needs a well-formed ID has to assert that itself.
PolicyID releasePolicy(const std::string& version) { return PolicyID{"nwjs-v1~" + version + "~" + kTree + "~" + kExe}; }

// The target is stored as given, so a relative one such as real.json is looked up beside the link,
// not in the working folder. A failed assertion returns from this helper only, and the calling
// test goes on with a failure recorded.
void makeLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// A chain of folders whose full path is longer than the system accepts, made and removed
// relative to open folders. Even the superuser cannot list it by name.
class OverlongFolders {
 public:
  // Each new folder is made and opened relative to the one before, so no call ever gets the long
  // path. Twenty names of 250 bytes plus a separator come to 5020 bytes, more than the 4096 that
  // Linux accepts in one path.
  explicit OverlongFolders(const fs::path& base) {
    const std::string name(250, 'd');
    int parent = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 20 && parent >= 0; ++level) {
      // The parent is stored before its child is made, so the destructor can close it even if the
      // next step fails.
      fds_.push_back(parent);
      if (::mkdirat(parent, name.c_str(), 0755) != 0) break;
      parent = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // After a full run the deepest folder is open but not yet stored, so it is added here. After a
    // failed mkdirat the parent is already the last entry, and the comparison keeps it from being
    // stored, and later closed, twice.
    if (parent >= 0 && (fds_.empty() || fds_.back() != parent)) fds_.push_back(parent);
  }
  ~OverlongFolders() {
    const std::string name(250, 'd');
    // Goes from the deepest folder up, because AT_REMOVEDIR removes only empty folders. With 21
    // descriptors i runs from 20 down to 1, and each folder is removed through its parent's
    // descriptor, which is still open at that point.
    for (std::size_t i = fds_.size(); i-- > 1;) {
      ::close(fds_[i]);
      ::unlinkat(fds_[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    // The base folder belongs to the caller, so it is closed but not removed.
    if (!fds_.empty()) ::close(fds_[0]);
  }
  // The base is not counted: 21 open descriptors mean 20 nested folders.
  std::size_t depth() const { return fds_.size() - 1; }

 private:
  // Entry 0 is the base folder, and entry i is the folder i levels below it. The destructor relies
  // on this order.
  std::vector<int> fds_;
};

}  // namespace

// A version is exactly three parts of one to four ASCII digits with nothing around them. Leading
// zeros are accepted and dropped, so 0012 reads as 12, while 10000 is refused for its fifth digit.
// The last bad text ends in a digit of another script, which does not count as a digit here.
TEST(NWJSRuntimeDetector, VersionTextAndOrder) {
  EXPECT_EQ(Version::fromText("0.112.0"), (Version{0, 112, 0}));
  EXPECT_EQ(Version::fromText("9999.0.0012"), (Version{9999, 0, 12}));
  for (const char* bad : {"", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "1.2.10000", "1.2.-3", "1.2.+3", "1.2.3 ",
                          " 1.2.3", "1.2.3-beta", "a.b.c", "1.2.\xd9\xa3"})
    EXPECT_EQ(Version::fromText(bad), std::nullopt) << bad;
  EXPECT_EQ((Version{0, 112, 0}).text(), "0.112.0");
  // Parts are compared as numbers from left to right. As text, 99 would sort after 112 and the
  // first expectation would fail.
  EXPECT_LT((Version{0, 99, 9}), (Version{0, 112, 0}));
  EXPECT_LT((Version{0, 112, 0}), (Version{0, 112, 1}));
  EXPECT_LT((Version{0, 112, 9}), (Version{1, 0, 0}));
  EXPECT_EQ(Detector::rawValue(NotApplicable::notWindows64), "not_windows_64");
  EXPECT_EQ(Detector::notApplicableFromRaw("already_healthy"), NotApplicable::alreadyHealthy);
  // Raw names are matched whole, so the tail of a known name gives no reason.
  EXPECT_EQ(Detector::notApplicableFromRaw("healthy"), std::nullopt);
}

// A version is reported only if exactly one sound signature is found. Two sound ones give none
// even when they agree, while a broken occurrence is skipped and neither hides nor spoils a sound
// one.
TEST(NWJSRuntimeDetector, VersionSignatureInDLLBytes) {
  const std::string pad = "MZ\x90 some code";
  // A one-byte string is needed because appending the literal "\0" as a C string would add
  // nothing.
  const std::string zero(1, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Version> expected;
  };
  // The length cases sit around the longest valid text, three parts of four digits and two dots,
  // which is 14 bytes. 0001.0002.00003 has 15, and 0.1.2 followed by twelve sevens has 17, so its
  // first sixteen bytes hold no closing zero. Strings with zeros inside are built with explicit
  // lengths, since a plain literal would stop at the first zero.
  const std::vector<Case> cases = {
      {"one signature", pad + signature("0.90.0") + pad, Version{0, 90, 0}},
      {"signature at the very end", pad + signature("0.1.2"), Version{0, 1, 2}},
      {"none", pad, std::nullopt},
      {"two equal", signature("0.90.0") + pad + signature("0.90.0"), std::nullopt},
      {"two different", signature("0.90.0") + signature("0.91.0"), std::nullopt},
      {"a part of five digits", signature("0.10000.0"), std::nullopt},
      {"text of fifteen bytes", signature("0001.0002.00003"), std::nullopt},
      {"no zero within sixteen bytes", std::string("\0%ver\0", 6) + "0.1.2" + std::string(12, '7'), std::nullopt},
      {"trailer cut by the end of the file", std::string("\0%ver\0", 6) + "0.1.2" + zero + "%nwve", std::nullopt},
      {"wrong trailer", std::string("\0%ver\0", 6) + "0.1.2" + zero + "%nwvex" + zero, std::nullopt},
      {"a broken occurrence before a sound one", std::string("\0%ver\0", 6) + "x" + zero + pad + signature("0.3.4"),
       Version{0, 3, 4}},
      {"a broken second occurrence", signature("0.3.4") + signature("0.3"), Version{0, 3, 4}},
      {"marker cut by the end", pad + std::string("\0%ver", 5), std::nullopt},
      {"marker with nothing after it", pad + std::string("\0%ver\0", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    // The size is passed along with the pointer because the bytes hold zeros, and a length taken
    // from the text would end at the first one.
    EXPECT_EQ(Detector::bundledVersion(std::span(data, c.bytes.size())), c.expected) << c.name;
  }
  TempDir temp;
  // A file that cannot be opened gives the same empty answer as one without a signature, not an
  // exception.
  EXPECT_EQ(Detector::bundledVersion(temp / "missing.dll"), std::nullopt);
  writeFile(temp / "nw.dll", dllImage(signature("0.77.1")));
  EXPECT_EQ(Detector::bundledVersion(temp / "nw.dll"), (Version{0, 77, 1}));
}

// nw.dll is read in pieces of 1 MiB: a signature is found wherever it lies, across the
// seam of two pieces too, and a second one anywhere still makes the version unknown.
TEST(NWJSRuntimeDetector, VersionSignatureAnywhereInALargeLibrary) {
  // The signature of 0.88.2 is 20 bytes long: 6 for the marker, 6 for the text and 8 for the
  // trailer. Starting at 1 MiB - 3 it leaves half of its marker in the first piece. Starting at 1
  // MiB - 18 it leaves only the trailer's last two bytes for the second.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string sig = signature("0.88.2");
  struct Case {
    const char* name;
    std::vector<std::size_t> at;  // offsets of signatures in a 3 MiB file
    std::optional<Version> expected;
  };
  // In the last case the second signature itself lies across a seam, ten bytes on each side, so
  // both the count of signatures and the joining of pieces have to be right for the version to
  // stay unknown.
  const std::vector<Case> cases = {
      {"in the third piece", {2 * kMiB + 4096}, Version{0, 88, 2}},
      {"marker across the first seam", {kMiB - 3}, Version{0, 88, 2}},
      {"trailer across the first seam", {kMiB - sig.size() + 2}, Version{0, 88, 2}},
      {"starting right at the seam", {kMiB}, Version{0, 88, 2}},
      {"ending at the end of the file", {3 * kMiB - sig.size()}, Version{0, 88, 2}},
      {"one in each of two pieces", {100, 2 * kMiB - 10}, std::nullopt},
  };
  TempDir temp;
  for (const auto& c : cases) {
    std::string bytes(3 * kMiB, 'x');
    // As many bytes are replaced as are put in, so the file stays exactly 3 MiB and the later
    // offsets still hold. The filler has no zeros, which leaves the signatures as the only
    // possible matches.
    for (const auto offset : c.at) bytes.replace(offset, sig.size(), sig);
    writeFile(temp / "nw.dll", bytes);
    EXPECT_EQ(Detector::bundledVersion(temp / "nw.dll"), c.expected) << c.name;
  }
  // Only regular files are read: a pipe named nw.dll gives no version at once.
  const auto pipe = temp / "pipe.dll";
  // Opening a pipe for reading normally waits for a writer, and there is none here. A detector
  // that opened it like a file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(Detector::bundledVersion(pipe), std::nullopt);
  EXPECT_EQ(Detector::classify(pipe), NativeModuleEvidence::unknown);
}

// The digest is compared with one computed from the file itself, so the fixture's image can change
// without this test changing. The last step adds a module to the same tree and asks again, which
// would give the old answer if detection kept results by path.
TEST(NWJSRuntimeDetector, EligibleGameCarriesItsFacts) {
  GameTree game;
  const auto detection = game.eligible();
  EXPECT_EQ(detection.policyID, PolicyID::nwjsSDK0112());
  EXPECT_EQ(detection.bundledVersion, (Version{0, 90, 0}));
  EXPECT_EQ(detection.bundledDLLSHA256, kelmar::Sha256::hexOfFile(game.root / "nw.dll"));
  EXPECT_EQ(detection.nativeModules, NativeModuleEvidence::none);
  EXPECT_FALSE(detection.hasFileSaves);
  EXPECT_FALSE(detection.bytecodeBound);
  // Nothing is cached: a changed tree gives a changed answer.
  writeFile(game.root / "node_modules/a/build/a.node", "napi_module_register");
  EXPECT_EQ(game.eligible().nativeModules, NativeModuleEvidence::possibleNodeAPI);
}

// Each case starts from a tree that is eligible and spoils one thing, so the reason can come only
// from that change. The whole Result is compared, which makes a refusal for another reason a
// failure too.
TEST(NWJSRuntimeDetector, EachReasonANonEligibleGameGives) {
  struct Case {
    const char* name;
    std::function<void(GameTree&)> change;
    NotApplicable expected;
  };
  const std::string x64 = "\x64\x86";
  // The architecture cases show that the machine and the header kind must both be right: 0x8664
  // with a PE32 header is refused just like 0x14C or 0xAA64. The image that is not PE still
  // carries a sound signature, so its refusal cannot come from the version. At the version limit,
  // equality counts as healthy: 0.112.0 against a managed 0.112.0 is refused.
  const std::vector<Case> cases = {
      {"no game root", [](GameTree& g) { fs::remove_all(g.root); }, NotApplicable::unreadable},
      {"game root is a file",
       [](GameTree& g) {
         // The folder has to go first, since a file cannot be written where a folder of that name
         // stands.
         fs::remove_all(g.root);
         writeFile(g.root, "{}");
       },
       NotApplicable::unreadable},
      {"no package.json", [](GameTree& g) { fs::remove(g.root / "package.json"); }, NotApplicable::noPackageJSON},
      {"package.json is a folder",
       [](GameTree& g) {
         fs::remove(g.root / "package.json");
         fs::create_directory(g.root / "package.json");
       },
       NotApplicable::noPackageJSON},
      {"package.json is a link",
       [](GameTree& g) {
         // The real file keeps its valid content and stays in the same folder, so the link alone
         // is what causes the refusal.
         fs::rename(g.root / "package.json", g.root / "real.json");
         makeLink("real.json", g.root / "package.json");
       },
       NotApplicable::noPackageJSON},
      {"package.json is not JSON", [](GameTree& g) { g.writePackage("{\"main\": \"index.html\""); },
       NotApplicable::noPackageJSON},
      {"package.json is an array", [](GameTree& g) { g.writePackage(R"(["index.html"])"); },
       NotApplicable::noPackageJSON},
      {"package.json holds invalid UTF-8",
       [](GameTree& g) { g.writePackage("{\"main\": \"index.html\", \"n\": \"\xff\"}"); },
       NotApplicable::noPackageJSON},
      {"package.json larger than any real one",
       [](GameTree& g) {
         // The text is valid JSON with a good main, and the padding alone is as long as the limit.
         // The bytes around it push the file over, so only its size can be the cause.
         g.writePackage(R"({"main": "index.html", "pad": ")" + std::string(Detector::kPackageJSONSizeLimit, ' ') +
                        "\"}");
       },
       NotApplicable::noPackageJSON},
      {"no main", [](GameTree& g) { g.writePackage(R"({"name": "game"})"); }, NotApplicable::unsupportedLayout},
      {"main not a string", [](GameTree& g) { g.writePackage(R"({"main": 1})"); }, NotApplicable::unsupportedLayout},
      {"main names nothing", [](GameTree& g) { g.writePackage(R"({"main": "start.html"})"); },
       NotApplicable::unsupportedLayout},
      {"main names a folder",
       [](GameTree& g) {
         fs::create_directory(g.root / "www");
         g.writePackage(R"({"main": "www"})");
       },
       NotApplicable::unsupportedLayout},
      {"main reaches outside through a link",
       [](GameTree& g) {
         // The page is a regular file and main has no dots or leading slash. The path leaves the
         // game only through the linked folder www, so a check of the text alone would accept it.
         writeFile(g.temp / "elsewhere/index.html", "<html>");
         makeLink(g.temp / "elsewhere", g.root / "www");
         g.writePackage(R"({"main": "www/index.html"})");
       },
       NotApplicable::unsupportedLayout},
      {"main is a link to a file inside",
       [](GameTree& g) {
         // The target exists inside the game and would be accepted under its own name, so it is
         // refused because the entry page is itself a link.
         makeLink("index.html", g.root / "start.html");
         g.writePackage(R"({"main": "start.html"})");
       },
       NotApplicable::unsupportedLayout},
      {"no nw.dll", [](GameTree& g) { fs::remove(g.root / "nw.dll"); }, NotApplicable::noBundledRuntime},
      {"nw.dll is a link",
       [](GameTree& g) {
         // A sound library remains behind the link, so reading through it would have made the game
         // eligible.
         fs::rename(g.root / "nw.dll", g.root / "real.dll");
         makeLink("real.dll", g.root / "nw.dll");
       },
       NotApplicable::noBundledRuntime},
      {"nw.dll is 32-bit",
       [](GameTree& g) { writeFile(g.root / "nw.dll", dllImage(signature("0.90.0"), false, 0x14C)); },
       NotApplicable::notWindows64},
      {"nw.dll is for ARM64",
       [](GameTree& g) { writeFile(g.root / "nw.dll", dllImage(signature("0.90.0"), true, 0xAA64)); },
       NotApplicable::notWindows64},
      {"nw.dll is x86-64 with a PE32 header",
       [](GameTree& g) { writeFile(g.root / "nw.dll", dllImage(signature("0.90.0"), false, 0x8664)); },
       NotApplicable::notWindows64},
      {"nw.dll is not a PE image", [](GameTree& g) { writeFile(g.root / "nw.dll", "MZ" + signature("0.90.0")); },
       NotApplicable::notWindows64},
      {"nw.dll without a signature", [](GameTree& g) { writeFile(g.root / "nw.dll", dllImage("no version here")); },
       NotApplicable::versionUnreadable},
      {"nw.dll with two signatures",
       [](GameTree& g) { writeFile(g.root / "nw.dll", dllImage(signature("0.90.0") + signature("0.90.0"))); },
       NotApplicable::versionUnreadable},
      {"nw.dll with a five-digit part", [](GameTree& g) { g.writeDLL("0.90.10000"); },
       NotApplicable::versionUnreadable},
      {"game runtime as new as the managed one", [](GameTree& g) { g.writeDLL("0.112.0"); },
       NotApplicable::alreadyHealthy},
      {"game runtime newer than the managed one", [](GameTree& g) { g.writeDLL("0.112.1"); },
       NotApplicable::alreadyHealthy},
  };
  // The tree is built anew for each case, because the changes delete and replace its files.
  for (const auto& c : cases) {
    GameTree game;
    c.change(game);
    EXPECT_EQ(game.detect(), Result::notApplicable(c.expected)) << c.name;
  }
}

TEST(NWJSRuntimeDetector, EntryPageMainValues) {
  GameTree game;
  writeFile(game.root / "www/index.html", "<html>");
  EXPECT_EQ(Detector::entryPointURL("www/index.html", game.root), game.root / "www/index.html");
  // The result is the root joined with the text as given. Path comparison works on the parts, so
  // this holds only if the leading dot is kept and not normalized away.
  EXPECT_EQ(Detector::entryPointURL("./www/index.html", game.root), game.root / "./www/index.html");
  // Several of these would reach an existing page: the absolute path, ../game/index.html and
  // www/../index.html. They are refused for their form all the same. The list holds std::string
  // because one value has a zero inside: its 14 bytes would shrink to index.html as a C string and
  // then be accepted.
  for (const std::string& bad : std::vector<std::string>{
           "", "/index.html", (game.root / "index.html").string(), "../game/index.html", "www/../index.html",
           "www\\index.html", "file://index.html", "index.html\\", std::string("index.html\0.js", 14), "www"})
    EXPECT_EQ(Detector::entryPointURL(bad, game.root), std::nullopt) << bad;
  game.writePackage(R"({"main": "www/index.html"})");
  EXPECT_TRUE(game.detect().isEligible());
}

// The game's version is compared with the one the policy names, so the same game can be eligible
// under one policy and healthy under another. With 0.115.0 in nw.dll, the built-in 0.112.0 and the
// release 0.115.0-rc1 are refused, while 0.120.0-beta.2 is compared as 0.120.0 and accepted.
TEST(NWJSRuntimeDetector, ManagedVersionOfThePolicy) {
  std::vector<std::string> log;
  // The sink holds a reference to the local log, so it has to be taken out again before this test
  // ends, or a later message would write to a destroyed vector.
  kelmar::platform::SystemLog::setSinkForTesting(
      [&log](const kelmar::platform::SystemLog::Entry& entry) { log.push_back(entry.message); });
  GameTree game;
  game.writeDLL("0.111.9");
  EXPECT_EQ(game.eligible().bundledVersion, (Version{0, 111, 9}));

  game.writeDLL("0.115.0");
  EXPECT_EQ(game.detect(), Result::notApplicable(NotApplicable::alreadyHealthy));
  // A release is compared by the part of its version before the first hyphen.
  EXPECT_EQ(game.eligible(releasePolicy("0.120.0-beta.2")).policyID, releasePolicy("0.120.0-beta.2"));
  EXPECT_EQ(game.detect(releasePolicy("0.115.0-rc1")), Result::notApplicable(NotApplicable::alreadyHealthy));
  // Ordinary refusals write nothing to the log; the single message expected at the end comes from
  // the unparsable version alone.
  EXPECT_TRUE(log.empty());

  const PolicyID fourParts = releasePolicy("0.120.0.1");
  ASSERT_EQ(PolicyID::fromRawValue(fourParts.rawValue), fourParts);
  EXPECT_EQ(game.detect(fourParts), Result::notApplicable(NotApplicable::versionUnreadable));
  kelmar::platform::SystemLog::setSinkForTesting(nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"NW.js managed version could not be parsed: " + fourParts.rawValue});
}

TEST(NWJSRuntimeDetector, AppRootChoices) {
  // Gives a folder the three things a subfolder needs to be chosen: a package.json with a main,
  // the page it names and an nw.dll.
  const auto qualify = [](const fs::path& folder) {
    writeFile(folder / "package.json", R"({"main": "index.html"})");
    writeFile(folder / "index.html", "<html>");
    writeFile(folder / "nw.dll", dllImage(signature("0.90.0")));
  };
  {  // package.json at the top wins over a qualifying subfolder
    // The top package.json is only an empty object and would not make an eligible game, yet its
    // presence ends the search before subfolders are looked at.
    TempDir install;
    writeFile(install / "package.json", "{}");
    qualify(install / "app");
    EXPECT_EQ(Detector::appRoot(install.path()), install.path());
  }
  {  // one qualifying subfolder (hidden ones count) beside folders that do not qualify
    // Each of the other folders has just one of the needed files, so neither makes the choice
    // ambiguous.
    TempDir install;
    qualify(install / ".app");
    writeFile(install / "tools/package.json", "{}");
    writeFile(install / "redist/nw.dll", "MZ");
    writeFile(install / "notes.txt", "x");
    EXPECT_EQ(Detector::appRoot(install.path()), install / ".app");
    EXPECT_TRUE(Detector::detect(Detector::appRoot(install.path()), PolicyID::nwjsSDK0112()).isEligible());
  }
  {  // two qualifying subfolders: the install folder, which has no package.json
    // Two candidates are not ranked. Falling back to the install folder lets detect refuse it with
    // an ordinary reason.
    TempDir install;
    qualify(install / "a");
    qualify(install / "b");
    EXPECT_EQ(Detector::appRoot(install.path()), install.path());
    EXPECT_EQ(Detector::detect(install.path(), PolicyID::nwjsSDK0112()),
              Result::notApplicable(NotApplicable::noPackageJSON));
  }
  {  // links are never chosen: a linked subfolder, a subfolder whose package.json is a link
    TempDir install, outside;
    qualify(outside / "app");
    makeLink(outside / "app", install / "linked");
    qualify(install / "own");
    fs::rename(install / "own/package.json", install / "own/p.json");
    makeLink("p.json", install / "own/package.json");
    EXPECT_EQ(Detector::appRoot(install.path()), install.path());
  }
  {  // only direct subfolders are searched; a missing install folder is its own app root
    // Folder a has no files of its own and b lies two levels down, so nothing qualifies.
    TempDir install;
    qualify(install / "a/b");
    EXPECT_EQ(Detector::appRoot(install.path()), install.path());
    EXPECT_EQ(Detector::appRoot(install / "missing"), install / "missing");
  }
}

// The findings of all modules are merged into one answer. A single legacy module decides it
// whatever else is there; otherwise one module that cannot be classified makes it unknown, even
// beside Node-API modules; only then does possibleNodeAPI stand.
TEST(NWJSRuntimeDetector, NativeModuleEvidenceOverTheTree) {
  // The literal is split because in "\x7fELF" the E would be read as another hex digit of the
  // escape. The length 31 counts the 0x7f byte, 29 characters and the written zero at the end.
  const std::string legacy = std::string(
      "\x7f"
      "ELF junk node_module_register\0",
      31);
  // This name shares the ending module_register with the legacy one but does not contain
  // node_module_register, so a looser search would misfile it.
  const std::string napi = "MZ napi_module_register_by_symbol";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    NativeModuleEvidence expected;
  };
  const std::vector<Case> cases = {
      {"no module", [](const fs::path&) {}, NativeModuleEvidence::none},
      {"Node-API modules only",
       [&](const fs::path& r) {
         // The second module checks three things at once: hidden folders are entered, depth does
         // not matter, and the extension is matched in either case.
         writeFile(r / "node_modules/a/a.node", napi);
         writeFile(r / ".hidden/deep/er/B.NODE", napi);
       },
       NativeModuleEvidence::possibleNodeAPI},
      {"one legacy among many Node-API modules",
       [&](const fs::path& r) {
         for (int i = 0; i < 8; ++i) writeFile(r / ("m" + std::to_string(i) + "/x.node"), napi);
         writeFile(r / "m3/deeper/legacy.node", legacy);
       },
       NativeModuleEvidence::legacyABI},
      {"an unclassifiable module",
       [&](const fs::path& r) {
         writeFile(r / "a.node", napi);
         writeFile(r / "b.node", "plain bytes");
       },
       NativeModuleEvidence::unknown},
      {"a module that is a pipe, beside Node-API modules",
       [&](const fs::path& r) {
         writeFile(r / "a.node", napi);
         writeFile(r / "b/c.node", napi);
         // A pipe has no bytes to classify and must not be opened and waited on. It still counts
         // as a module by name, which turns the Node-API finding into unknown.
         ASSERT_EQ(::mkfifo((r / "pipe.node").c_str(), 0644), 0);
       },
       NativeModuleEvidence::unknown},
      {"a folder named like a module", [&](const fs::path& r) { fs::create_directories(r / "x.node"); },
       NativeModuleEvidence::unknown},
      {"a legacy module inside a folder named like a module",
       [&](const fs::path& r) { writeFile(r / "x.node/inner.node", legacy); }, NativeModuleEvidence::legacyABI},
      {"a dangling link named like a module", [&](const fs::path& r) { makeLink(r / "gone", r / "a.node"); },
       NativeModuleEvidence::unknown},
      {"a hidden file named .node has no extension", [&](const fs::path& r) { writeFile(r / ".node", "x"); },
       NativeModuleEvidence::none},
      {"a linked folder is not walked",
       [&](const fs::path& r) {
         // The outside folder is a sibling of the game root. Following the link would find the
         // legacy module and change the answer from none to legacyABI.
         writeFile(r.parent_path() / "outside/legacy.node", legacy);
         makeLink(r.parent_path() / "outside", r / "linked");
       },
       NativeModuleEvidence::none},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const fs::path root = temp / "game";
    fs::create_directories(root);
    c.make(root);
    EXPECT_EQ(Detector::nativeModuleEvidence(root), c.expected) << c.name;
  }
  TempDir temp;
  // A tree that cannot be walked is unknown rather than none, since none would claim that it was
  // searched.
  EXPECT_EQ(Detector::nativeModuleEvidence(temp / "missing"), NativeModuleEvidence::unknown);
}

TEST(NWJSRuntimeDetector, WalkErrorsWeakenOnlyAnEmptyFinding) {
  TempDir temp;
  const fs::path root = temp / "game";
  fs::create_directories(root / "deep");
  // Declared after temp so that it is destroyed first: it removes the deep folders before the
  // temporary folder is cleaned up.
  OverlongFolders overlong(root / "deep");
  // Seventeen levels of 251 bytes are 4267, past the limit of 4096 even without the base path;
  // with fewer, the walk might succeed and the test would prove nothing.
  ASSERT_GE(overlong.depth(), 17u);
  // No module was found, but part of the tree could not be read, so none would be too strong.
  // Unlike an unclassifiable module, such an error does not lower a Node-API or legacy finding, as
  // the next steps show.
  EXPECT_EQ(Detector::nativeModuleEvidence(root), NativeModuleEvidence::unknown);
  // Modules that were found keep their evidence.
  writeFile(root / "a.node", "napi_");
  EXPECT_EQ(Detector::nativeModuleEvidence(root), NativeModuleEvidence::possibleNodeAPI);
  writeFile(root / "b.node", "node_module_register");
  EXPECT_EQ(Detector::nativeModuleEvidence(root), NativeModuleEvidence::legacyABI);
}

// Only a regular file directly inside save counts, hidden or empty ones included. A subfolder, a
// link or a plain file named save does not.
TEST(NWJSRuntimeDetector, FileSavesBesideTheEntryPage) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& www)> make;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no save folder", [](const fs::path&) {}, false},
      {"a save file", [](const fs::path& w) { writeFile(w / "save/file1.rpgsave", "x"); }, true},
      {"only a hidden file", [](const fs::path& w) { writeFile(w / "save/.keep", ""); }, true},
      {"only subfolders", [](const fs::path& w) { writeFile(w / "save/slot1/file1.rpgsave", "x"); }, false},
      {"only a link to a file",
       [](const fs::path& w) {
         fs::create_directories(w / "save");
         makeLink(w / "index.html", w / "save/file1.rpgsave");
       },
       false},
      {"save is a file", [](const fs::path& w) { writeFile(w / "save", "x"); }, false},
      {"save beside package.json, not beside the entry page",
       [](const fs::path& w) { writeFile(w.parent_path() / "save/file1.rpgsave", "x"); }, false},
  };
  for (const auto& c : cases) {
    GameTree game;
    // The entry page is moved to www so that its folder differs from the one holding package.json.
    // Otherwise a search in the wrong one of the two would go unnoticed.
    writeFile(game.root / "www/index.html", "<html>");
    game.writePackage(R"({"main": "www/index.html"})");
    c.make(game.root / "www");
    // The answer is checked both from the function and through detect, which has to pass on the
    // resolved page and not the game root.
    EXPECT_EQ(Detector::hasFileSaves(game.root / "www/index.html"), c.expected) << c.name;
    EXPECT_EQ(game.eligible().hasFileSaves, c.expected) << c.name;
  }
}

TEST(NWJSRuntimeDetector, CompiledBytecodeInTheFirstMiB) {
  const std::size_t limit = Detector::kBytecodeSearchLimit;
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  };
  // The marker has 9 bytes. After limit - 9 spaces its last byte is the last one searched, so it
  // is found; after limit - 4 spaces only "eval" lies inside the limit, and the page counts as
  // having none.
  const std::vector<Case> cases = {
      {"marker near the start", "<script>nw.Window.get().evalNWBin(null, 'c.bin');</script>", true},
      {"marker ending at the last byte of the first MiB", std::string(limit - 9, ' ') + "evalNWBin", true},
      {"marker straddling the first MiB", std::string(limit - 4, ' ') + "evalNWBin", false},
      {"marker beyond the first MiB", std::string(limit, ' ') + "evalNWBin", false},
      {"no marker", "<html>evalNW Bin</html>", false},
      {"empty page", "", false},
  };
  for (const auto& c : cases) {
    GameTree game;
    writeFile(game.root / "index.html", c.text);
    EXPECT_EQ(Detector::loadsCompiledBytecode(game.root / "index.html"), c.expected) << c.name;
    EXPECT_EQ(game.eligible().bytecodeBound, c.expected) << c.name;
  }
  TempDir temp;
  // A page that cannot be read, whether missing or a folder, gives false and does not throw.
  EXPECT_FALSE(Detector::loadsCompiledBytecode(temp / "missing.html"));
  EXPECT_FALSE(Detector::loadsCompiledBytecode(temp.path()));
}
