// The launch wrapper's NW.js exchange as the application reads and answers it: the
// request and completion bodies as tables, the program of a command line, the launch
// options, the request folder's checks, the command check over a small game tree with
// synthetic PE images, and the automatic-launch marker over fixture runtime roots.
#include <sys/stat.h>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/InputSourceLaunchWrapper.h"
#include "library/SyntheticPE.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace W = kelmar::nwjs::NWJSRuntimeLaunchWrapper;
using kelmar::library::fixture::SyntheticPE;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// The lengths matter as well as the values: 64 characters for the token and 32 for the nonce.
// Cases with a wrong token or nonce keep the length and change the characters, so that the
// comparison refuses them.
const std::string kToken(64, 'a');
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// One valid request, held as a string per line so that a test can put in text that no number type
// could hold, such as "-0" or an overflowing value. Changing one field leaves the other lines
// valid.
struct Lines {
  std::string token = kToken;
  std::string appID = "1234";
  std::string nonce = kNonce;
  std::string account = "5678";
  std::string active = "5678";
  std::string working = R"(C:\Games\Demo)";
  std::string command = R"("C:\Games\Demo\Game.exe" --flag)";
  std::optional<std::string> eighth;

  // Each line ends in a line feed, the last one too. A body has seven lines for an explicit
  // request and an eighth when `eighth` is set.
  std::string body() const {
    std::string text = token + "\n" + appID + "\n" + nonce + "\n" + account + "\n" + active + "\n" + working + "\n" +
                       command + "\n";
    if (eighth) text += *eighth + "\n";
    return text;
  }
};

}  // namespace

TEST(NWJSRequestExchange, RequestBodiesAsTheWrapperWritesThem) {
  const auto explicitRequest = W::request(Lines{}.body(), kNonce, kToken);
  ASSERT_TRUE(explicitRequest);
  EXPECT_EQ(*explicitRequest, (W::Request{1234, 5678, 5678, kNonce, R"(C:\Games\Demo)", R"("C:\Games\Demo\Game.exe" --flag)", false}));

  Lines automatic;
  automatic.eighth = "automatic";
  const auto automaticRequest = W::request(automatic.body(), kNonce, kToken);
  ASSERT_TRUE(automaticRequest);
  EXPECT_TRUE(automaticRequest->automatic);

  struct Case {
    const char* name;
    std::function<void(Lines&)> change;
    bool recognised;
  };
  // The longest path allowed, 32766 units; appending one character makes the smallest one that is
  // refused.
  const std::string longPath(W::kMaximumPathUnits, 'p');
  // The table sits on the borders. Account IDs run from 1 to 4294967295, while the active user may
  // also be 0. A sign is accepted where the value stays in range, so "+1234" and an active "-0"
  // pass, but an app ID of "-0" is zero and fails. Lengths count UTF-16 units: `substr(2)` leaves
  // 32764 units, and the pair brings them to 32766 although the text is 32768 bytes long.
  const std::vector<Case> cases = {
      {"account 0", [](Lines& l) { l.account = "0"; }, false},
      {"account 2^32", [](Lines& l) { l.account = "4294967296"; }, false},
      {"account 2^32-1", [](Lines& l) { l.account = "4294967295"; }, true},
      {"active user 0", [](Lines& l) { l.active = "0"; }, true},
      {"active user -0", [](Lines& l) { l.active = "-0"; }, true},
      {"active user 2^32", [](Lines& l) { l.active = "4294967296"; }, false},
      {"app ID with plus", [](Lines& l) { l.appID = "+1234"; }, true},
      {"app ID -0", [](Lines& l) { l.appID = "-0"; }, false},
      {"app ID -5", [](Lines& l) { l.appID = "-5"; }, false},
      {"app ID empty", [](Lines& l) { l.appID = ""; }, false},
      {"app ID 2^64", [](Lines& l) { l.appID = "18446744073709551616"; }, false},
      {"app ID with a blank", [](Lines& l) { l.appID = " 1234"; }, false},
      {"other token", [](Lines& l) { l.token = std::string(64, 'b'); }, false},
      {"other nonce", [](Lines& l) { l.nonce = std::string(32, 'f'); }, false},
      {"empty working directory", [](Lines& l) { l.working = ""; }, false},
      {"empty command", [](Lines& l) { l.command = ""; }, false},
      {"CR in the command", [](Lines& l) { l.command += "\r"; }, false},
      {"NUL in the working directory", [](Lines& l) { l.working += std::string(1, '\0'); }, false},
      {"eighth line Automatic", [](Lines& l) { l.eighth = "Automatic"; }, false},
      {"eighth line other", [](Lines& l) { l.eighth = "manual"; }, false},
      {"command of 32766 units", [&](Lines& l) { l.command = longPath; }, true},
      {"command of 32767 units", [&](Lines& l) { l.command = longPath + "x"; }, false},
      // U+1F600 is two UTF-16 units in four bytes.
      {"working directory of 32766 units with a pair",
       [&](Lines& l) { l.working = longPath.substr(2) + "\xF0\x9F\x98\x80"; }, true},
      {"working directory of 32767 units with a pair",
       [&](Lines& l) { l.working = longPath.substr(1) + "\xF0\x9F\x98\x80"; }, false},
      {"not UTF-8", [](Lines& l) { l.command += "\xFF"; }, false},
  };
  for (const auto& c : cases) {
    // Fresh lines for each case, so a change does not carry over into the next one.
    Lines lines;
    c.change(lines);
    EXPECT_EQ(W::request(lines.body(), kNonce, kToken).has_value(), c.recognised) << c.name;
  }

  const std::string body = Lines{}.body();
  EXPECT_FALSE(W::request(body.substr(0, body.size() - 1), kNonce, kToken)) << "no final line feed";
  std::string crlf;
  // Each line feed becomes CR LF, which leaves a carriage return at the end of every line.
  for (const char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_FALSE(W::request(crlf, kNonce, kToken)) << "CR LF line ends";
  // The extra line feed opens an eighth line that is empty, and an empty eighth line is not the
  // same as a missing one.
  EXPECT_FALSE(W::request(body + "\n", kNonce, kToken)) << "nine parts whose eighth is empty";
  EXPECT_FALSE(W::request(body, "0123456789ABCDEF0123456789ABCDEF", kToken)) << "upper-case nonce";
  Lines huge;
  // The working directory by itself is as long as the whole body may be, so the other lines push
  // the body over the limit.
  huge.working = std::string(W::kMaximumBodyBytes, 'w');
  EXPECT_FALSE(W::request(huge.body(), kNonce, kToken)) << "over 128 KiB";
}

// This lighter check exists beside the full parse so that a malformed automatic request can still
// be recognised as coming from the wrapper. The same body is therefore given to both functions,
// with opposite results.
TEST(NWJSRequestExchange, AuthenticatedAutomaticRequestLooksAtTokenNonceAndLayoutOnly) {
  Lines lines;
  lines.eighth = "automatic";
  lines.appID = "not a number";  // the full parse refuses it; the pass answer does not care
  EXPECT_TRUE(W::authenticatedAutomaticRequest(lines.body(), kNonce, kToken));
  EXPECT_FALSE(W::request(lines.body(), kNonce, kToken));
  EXPECT_FALSE(W::authenticatedAutomaticRequest(lines.body(), kNonce, std::string(64, 'b')));
  EXPECT_FALSE(W::authenticatedAutomaticRequest(lines.body(), std::string(32, 'e'), kToken));
  // Without its eighth line the body is an explicit request, which this check refuses even though
  // token and nonce match.
  lines.eighth.reset();
  EXPECT_FALSE(W::authenticatedAutomaticRequest(lines.body(), kNonce, kToken)) << "explicit";
  lines.eighth = "AUTOMATIC";
  EXPECT_FALSE(W::authenticatedAutomaticRequest(lines.body(), kNonce, kToken));
}

TEST(NWJSRequestExchange, CompletionBodies) {
  // The completion has four lines, and the nonce follows the token directly, unlike in a request,
  // where the app ID stands between them.
  const auto body = [](const std::string& outcome, const std::string& code, const std::string& token = kToken) {
    return token + "\n" + kNonce + "\n" + outcome + "\n" + code + "\n";
  };
  EXPECT_EQ(W::completion(body("child_exit", "0"), kToken, kNonce), (W::Completion{true, 0}));
  EXPECT_EQ(W::completion(body("launch_failed", "125"), kToken, kNonce), (W::Completion{false, 125}));
  // The exit code is an unsigned 32-bit value: 4294967295 is kept whole and not turned into -1,
  // and one more is refused.
  EXPECT_EQ(W::completion(body("child_exit", "4294967295"), kToken, kNonce), (W::Completion{true, 4294967295u}));
  EXPECT_FALSE(W::completion(body("child_exit", "4294967296"), kToken, kNonce));
  EXPECT_FALSE(W::completion(body("exited", "0"), kToken, kNonce));
  EXPECT_FALSE(W::completion(body("child_exit", ""), kToken, kNonce));
  EXPECT_FALSE(W::completion(body("child_exit", "0", std::string(64, 'b')), kToken, kNonce));
  EXPECT_FALSE(W::completion(body("child_exit", "0") + "\n", kToken, kNonce)) << "five lines";
  // Pads the code with zeros to reach exactly 160 bytes. The body with an empty code has 110
  // bytes, so 49 zeros and the "7" fill the rest.
  const std::string padded = body("child_exit", std::string(160 - body("child_exit", "").size() - 1, '0') + "7");
  ASSERT_EQ(padded.size(), 160u);
  EXPECT_FALSE(W::completion(padded, kToken, kNonce)) << "160 bytes";
  // Cutting out the byte at index 126 removes one of the padding zeros, as the code begins at
  // index 109. The body is then 159 bytes long and still reads as 7, so the length was the sole
  // reason for the refusal above.
  EXPECT_EQ(W::completion(padded.substr(0, 126) + padded.substr(127), kToken, kNonce), (W::Completion{true, 7}))
      << "159 bytes";
}

// A quoted program ends at its closing quote, which must be followed by a blank or the end of the
// line; an unquoted one ends at the first blank. An empty pair of quotes yields an empty string,
// whereas blank, empty or unclosed input yields no value.
TEST(NWJSRequestExchange, ExecutableOfACommandLine) {
  struct Case {
    std::string command;
    std::optional<std::string> program;
  };
  const std::vector<Case> cases = {
      {R"(  "C:\Program Files\Game\Game.exe" --x)", R"(C:\Program Files\Game\Game.exe)"},
      {"\t\"C:\\Game.exe\"", R"(C:\Game.exe)"},
      {R"("C:\Game.exe"x --y)", std::nullopt},
      {R"("C:\Game.exe)", std::nullopt},
      {R"(")", std::nullopt},
      {R"("")", std::string()},
      {R"(C:\Game\Game.exe  --arg)", R"(C:\Game\Game.exe)"},
      {"   \t ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(W::executable(c.command), c.program) << c.command;
}

TEST(NWJSRequestExchange, LaunchOptionsForOneAccount) {
  EXPECT_EQ(W::launchOptions(1234, 5678, std::nullopt),
            R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid 1234 --account 5678 -- %command%)");
  // The user's arguments go behind `%command%`, so they reach the game's program and not the
  // wrapper, whose own options end at `--`.
  EXPECT_EQ(W::launchOptions(1234, 4294967295ULL, std::string("--typed")),
            R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid 1234 --account 4294967295 -- %command% --typed)");
  using Failure = kelmar::launch::InputSourceLaunchWrapper::Failure;
  // The reserved names are found in any letter case, at any place in the arguments, and with the
  // value after `=` or a blank.
  for (const char* refused : {"--Log-File=x", "-a --type", "--nwapp", "--kelmar-anything=1", "--user-data-dir x"}) {
    EXPECT_THROW(W::launchOptions(1234, 5678, std::string(refused)), Failure) << refused;
  }
  EXPECT_THROW(W::launchOptions(1234, 0, std::nullopt), Failure);
  EXPECT_THROW(W::launchOptions(1234, 4294967296ULL, std::nullopt), Failure);
  // The whole switch name has to match, so a longer name such as `--enable-featuresX` passes.
  // Quotes around a reserved switch do not hide it.
  EXPECT_TRUE(W::acceptsArguments("--enable-featuresX"));
  EXPECT_FALSE(W::acceptsArguments(R"("--enable-features")"));
  // The runtime reads a switch behind any of its three prefixes as the same switch.
  for (const char* refused : {"-user-data-dir=C:\\x", "/user-data-dir=C:\\x", "-a /NWAPP", "-log-file", "/kelmar-x=1"}) {
    EXPECT_FALSE(W::acceptsArguments(refused)) << refused;
  }
  // Each of these comes close to a refused form: "x/type" has its slash inside the word, and
  // "--typed" merely begins like "--type".
  for (const char* accepted : {"-novid", "/high", "-w 1920", "x/type", "--typed"}) {
    EXPECT_TRUE(W::acceptsArguments(accepted)) << accepted;
  }
  EXPECT_THROW(W::launchOptions(1234, 5678, std::string("-user-data-dir=x")), kelmar::launch::InputSourceLaunchWrapper::Failure);
}

// The path has to be the expected one and has to be a real folder. Each later part breaks one of
// these conditions.
TEST(NWJSRequestExchange, RequestFolderMustBeTheBottlesOwn) {
  TempDir bottle;
  const fs::path folder = W::directory(bottle.path());
  EXPECT_EQ(folder, bottle.path() / "drive_c/kelmar-input-source/nwjs-requests");
  fs::create_directories(folder);
  EXPECT_NO_THROW(W::requireDirectory(folder, bottle.path()));

  using Failure = kelmar::launch::InputSourceLaunchWrapper::Failure;
  const fs::path other = bottle.path() / "drive_c/kelmar-input-source/requests";
  // The sibling folder is created first, so it is refused for its path and not for being missing.
  fs::create_directories(other);
  EXPECT_THROW(W::requireDirectory(other, bottle.path()), Failure);

  // The request folder as a link to a folder elsewhere.
  TempDir elsewhere;
  // The folder must go before the link can take its name. Further down, `fs::remove` deletes the
  // link itself and leaves the target folder alone.
  fs::remove(folder);
  fs::create_directory_symlink(elsewhere.path(), folder);
  EXPECT_THROW(W::requireDirectory(folder, bottle.path()), Failure);
  fs::remove(folder);
  writeFile(folder, "not a folder");
  EXPECT_THROW(W::requireDirectory(folder, bottle.path()), Failure);
}

namespace {

// Builds a PE image whose imports are the given libraries, with one function named "Start" from
// each. The imports have to be added before `build()` lays out the bytes.
std::string peImage(bool pe32Plus, std::uint16_t machine, const std::vector<std::string>& dlls) {
  SyntheticPE pe;
  pe.pe32Plus = pe32Plus;
  pe.machine = machine;
  std::vector<std::pair<std::string, std::vector<std::string>>> imports;
  for (const auto& dll : dlls) imports.push_back({dll, {"Start"}});
  kelmar::library::fixture::addImports(pe, imports);
  const auto image = pe.build();
  // The string is built from iterators because the image contains zero bytes, at which a C string
  // would end.
  return std::string(image.begin(), image.end());
}

// A bottle with a game in drive_c/Games/Demo holding Game.exe (64-bit, imports nw_elf.dll).
struct GameFixture {
  // `bottle` must stay declared before `root`: members are initialised in declaration order, and
  // the initialiser of `root` reads the bottle's path.
  TempDir bottle;
  fs::path root = bottle.path() / "drive_c/Games/Demo";
  GameFixture() {
    // The import is spelled in capitals here and in small letters in later images, so accepting
    // both shows that the library name is compared without regard to case.
    writeFile(root / "Game.exe", peImage(true, 0x8664, {"KERNEL32.dll", "NW_ELF.DLL"}));
    writeFile(root / "package.json", "{}");
  }
  W::Request request(const std::string& command, const std::string& working = R"(C:\Games\Demo)") const {
    return W::Request{1234, 5678, 5678, kNonce, working, command, false};
  }
};

}  // namespace

TEST(NWJSRequestExchange, ValidateCommandAcceptsOnlyTheGamesOwn64BitNWJSProgram) {
  GameFixture game;
  EXPECT_TRUE(W::validateCommand(game.request(R"("C:\Games\Demo\Game.exe" --x)"), game.root, std::nullopt, game.bottle.path()));

  // Each program differs from the accepted one in one respect, so its refusal has one cause:
  // Old.exe is 32-bit (machine 0x14C) but has the import, Plain.exe is 64-bit (0x8664) without it,
  // and the others are valid images in the wrong place or under the wrong extension.
  writeFile(game.root / "Old.exe", peImage(false, 0x14C, {"nw_elf.dll"}));
  writeFile(game.root / "Plain.exe", peImage(true, 0x8664, {"KERNEL32.dll"}));
  writeFile(game.root / "sub/Game.exe", peImage(true, 0x8664, {"nw_elf.dll"}));
  writeFile(game.root / "Game.bin", peImage(true, 0x8664, {"nw_elf.dll"}));
  // The link points to the program that was just accepted, so it is refused for being a link and
  // not for its contents.
  fs::create_symlink(game.root / "Game.exe", game.root / "Linked.exe");
  fs::create_directories(game.root / "www");
  struct Case {
    const char* name;
    W::Request request;
  };
  const std::vector<Case> refused = {
      {"32-bit", game.request(R"(C:\Games\Demo\Old.exe)")},
      {"no nw_elf.dll import", game.request(R"(C:\Games\Demo\Plain.exe)")},
      {"program in a subfolder", game.request(R"(C:\Games\Demo\sub\Game.exe)")},
      {"not .exe", game.request(R"(C:\Games\Demo\Game.bin)")},
      {"link named like the program", game.request(R"(C:\Games\Demo\Linked.exe)")},
      {"working directory in a subfolder", game.request(R"(C:\Games\Demo\Game.exe)", R"(C:\Games\Demo\www)")},
      {"missing program", game.request(R"(C:\Games\Demo\Missing.exe)")},
      {"reserved flag", game.request(R"(C:\Games\Demo\Game.exe --user-data-dir=C:\x)")},
      {"outside the bottle", game.request(R"(D:\Games\Demo\Game.exe)")},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(W::validateCommand(c.request, game.root, std::nullopt, game.bottle.path())) << c.name;
  }

  // An install root above the app root may be the working directory; the program must
  // still lie directly in the app root.
  const fs::path appRoot = game.root / "app";
  writeFile(appRoot / "Game.exe", peImage(true, 0x8664, {"nw_elf.dll"}));
  EXPECT_TRUE(W::validateCommand(game.request(R"(C:\Games\Demo\app\Game.exe)", R"(C:\Games\Demo)"), appRoot, game.root,
                                 game.bottle.path()));
  // The same request without an install root: the working directory is then no longer one of the
  // permitted folders, although the program itself is unchanged.
  EXPECT_FALSE(W::validateCommand(game.request(R"(C:\Games\Demo\app\Game.exe)", R"(C:\Games\Demo)"), appRoot,
                                  std::nullopt, game.bottle.path()));
}

namespace {

// Adds a zero byte after each character, which is correct UTF-16 for ASCII text and for nothing
// beyond it.
std::string utf16le(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The folder is found from the runtime root, the one that also holds `bin/wine`, and there is one
// library for each architecture.
void writeLibrary(const fs::path& root, const char* arch, const std::string& bytes) {
  writeFile(root / "lib/wine" / arch / "kernelbase.dll", bytes);
}

}  // namespace

TEST(NWJSRequestExchange, AutomaticLaunchNeedsTheMarkerInBothLibraries) {
  TempDir runtime;
  const fs::path wine = runtime.path() / "bin/wine";
  writeFile(wine, "#!/bin/sh\n");
  // The prefix is seven bytes long, so the marker starts at an odd offset. A search that looked at
  // even offsets alone would miss it.
  const std::string marked = "MZ....." + utf16le(std::string(W::kAutomaticLaunchMarker)) + "....";
  writeLibrary(runtime.path(), "x86_64-windows", marked);
  EXPECT_FALSE(W::supportsAutomaticLaunch(wine)) << "the 32-bit library is missing";
  writeLibrary(runtime.path(), "i386-windows", "MZ" + std::string(W::kAutomaticLaunchMarker));
  EXPECT_FALSE(W::supportsAutomaticLaunch(wine)) << "one byte per character is no marker";

  // The calls above have already searched, so the count is remembered and later values are
  // compared with it instead of with a fixed number.
  const std::size_t before = W::capabilitySearchCount();
  EXPECT_FALSE(W::supportsAutomaticLaunch(wine));
  EXPECT_EQ(W::capabilitySearchCount(), before) << "unchanged libraries are not searched again";

  // A marked copy of another size replaces the 32-bit library: the next call sees it.
  writeLibrary(runtime.path(), "i386-windows", "MZ.." + marked + "..");
  EXPECT_TRUE(W::supportsAutomaticLaunch(wine));
  // One search more and not two: the 64-bit library has not changed, so its earlier answer is used
  // again.
  EXPECT_EQ(W::capabilitySearchCount(), before + 1);
  EXPECT_TRUE(W::supportsAutomaticLaunch(wine));
  EXPECT_EQ(W::capabilitySearchCount(), before + 1);

  // Same size, other time and contents.
  const fs::path lib64 = runtime.path() / "lib/wine/x86_64-windows/kernelbase.dll";
  std::string unmarked = marked;
  // The marker begins at index 7, so index 10 is the zero byte of its second character. Replacing
  // it destroys the marker but keeps the file's size.
  unmarked[10] = 'X';
  writeFile(lib64, unmarked);
  // With the size unchanged, the time is what reveals the new contents. It is moved by a full hour
  // because a rewrite this soon could otherwise end up with the same timestamp on a coarse file
  // system clock.
  fs::last_write_time(lib64, fs::last_write_time(lib64) + std::chrono::hours(1));
  EXPECT_FALSE(W::supportsAutomaticLaunch(wine));
}
