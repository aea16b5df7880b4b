// The common layer of the exchange with the launch wrapper: folder checks, the
// wrapper's installation, launch options, the `requests` body, nonces and the bounded
// reader of the wrapper's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "base/AtomicFile.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/RequestFolder.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelmar::launch::D3D12On7GuardService;
namespace wrapper = kelmar::launch::InputSourceLaunchWrapper;
using kelmar::launch::InputSourceLaunchWrapper::validNonce;
using WrapperFailure = kelmar::launch::InputSourceLaunchWrapper::Failure;
using kelmar::testing::writeFile;

TEST(RequestNonce, AcceptsOnlyThirtyTwoLowerCaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(validNonce(good));
  // Apart from the 31, 33 and 0 character cases, these strings are exactly 32 characters long, the
  // NUL and the path included, so only the check of the characters themselves can refuse them.
  const struct {
    std::string nonce;
    const char* why;
  } refused[] = {
      {good.substr(1), "31 characters"},
      {good + "0", "33 characters"},
      {"0123456789ABCDEF0123456789abcdef", "upper-case hex"},
      {"0123456789abcdef0123456789abcdeg", "not hex"},
      {"", "empty"},
      {std::string("0123456789abcdef0123456789abcde") + '\0', "a NUL byte"},
      {"../456789abcdef0123456789abcdef0", "a path"},
  };
  for (const auto& c : refused) EXPECT_FALSE(validNonce(c.nonce)) << c.why;
}

// One rule for every request folder: a file's creation date is its birth time (or its
// status change time), never its modification time, which any Windows program can set.
TEST(RequestFolderListing, CreationDatesIgnoreTheModificationTime) {
  namespace folder = kelmar::launch::RequestFolder;
  kelmar::testing::TempDir dir;
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  writeFile(dir / (nonce + ".req"), "x");
  // Moves only the modification time back. If creationDate used it, the distance below would be
  // about 300 minutes instead of less than one.
  fs::last_write_time(dir / (nonce + ".req"), fs::file_time_type::clock::now() - std::chrono::hours(5));
  const auto now = std::chrono::system_clock::now();
  const auto created = folder::creationDate(dir / (nonce + ".req"));
  ASSERT_TRUE(created);
  EXPECT_LT(folder::distance(*created, now), std::chrono::minutes(1));
  EXPECT_EQ(folder::creationDate(dir / "missing.req"), std::nullopt);

  const auto listed = folder::list(dir.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().createdAt, created);
  EXPECT_TRUE(listed->front().isExchangeFile());
  // A folder that cannot be listed gives no list at all, which is different from an empty one.
  EXPECT_EQ(folder::list(dir / "missing"), std::nullopt);
}

// The stale sweep: the folder's extensions and valid nonces only, by the distance from
// now in either direction, never a folder.
TEST(RequestFolderListing, TheStaleSweepGoesByTheDistanceFromNow) {
  namespace folder = kelmar::launch::RequestFolder;
  kelmar::testing::TempDir dir;
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // Only the first two can be swept: .done and .seen are not among the extensions passed below,
  // and "notes" is not a nonce.
  const std::vector<std::string> names = {nonce + ".req", nonce + ".tmp", nonce + ".done", "notes.req", nonce + ".seen"};
  for (const auto& name : names) writeFile(dir / name, "x");
  // The name alone would qualify for the sweep, so only its being a folder keeps it.
  fs::create_directory(dir / ("fedcba9876543210fedcba9876543210.req"));
  const auto created = *folder::creationDate(dir / (nonce + ".req"));
  struct Case {
    std::chrono::seconds offset;
    bool swept;
  };
  // The limit is ten seconds: 9 stays and 11 goes. With -11 the file's date lies 11 seconds after
  // "now", and it goes too, so a date in the future cannot keep a file for good.
  for (const Case c : {Case{std::chrono::seconds(9), false}, Case{std::chrono::seconds(11), true},
                       Case{std::chrono::seconds(-11), true}}) {
    // Restores what the previous case swept. It can also change the files' dates, which is why the
    // date is read anew for each case.
    for (const auto& name : names) writeFile(dir / name, "x");
    // "Now" is passed in as the file's own date plus the offset, so the test need not wait for
    // files to age.
    const auto kept = folder::sweepStale(*folder::list(dir.path()), {"req", "tmp"}, std::chrono::seconds(10),
                                         folder::creationDate(dir / (nonce + ".req")).value_or(created) + c.offset);
    EXPECT_EQ(fs::exists(dir / (nonce + ".req")), !c.swept) << c.offset.count();
    EXPECT_EQ(fs::exists(dir / (nonce + ".tmp")), !c.swept) << c.offset.count();
    // Six entries are listed, five files and the folder; sweeping .req and .tmp leaves four.
    EXPECT_EQ(kept.size(), c.swept ? 4u : 6u) << c.offset.count();
    for (const auto& name : {nonce + ".done", std::string("notes.req"), nonce + ".seen"})
      EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / "fedcba9876543210fedcba9876543210.req"));
  }
}

// What a host remembers of a file it could not use: until the file changes or leaves.
TEST(RequestFolderListing, UnusableFilesAreRememberedUntilTheyChange) {
  namespace folder = kelmar::launch::RequestFolder;
  kelmar::testing::TempDir dir;
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  writeFile(dir / (nonce + ".req"), "junk");
  folder::UnusableFiles unusable;
  auto listed = *folder::list(dir.path());
  // A round begins with the current listing; as the later steps show, this also drops remembered
  // files that are no longer in it.
  unusable.beginRound(listed);
  ASSERT_TRUE(unusable.mayRead(listed.front()));
  unusable.remember(listed.front());
  listed = *folder::list(dir.path());
  unusable.beginRound(listed);
  EXPECT_FALSE(unusable.mayRead(listed.front()));
  // Written again in place, same size: its times change.
  writeFile(dir / (nonce + ".req"), "junx");
  listed = *folder::list(dir.path());
  unusable.beginRound(listed);
  EXPECT_TRUE(unusable.mayRead(listed.front()));
  // Remembered once more so that there is an entry to drop when the file is gone.
  unusable.remember(listed.front());
  fs::remove(dir / (nonce + ".req"));
  unusable.beginRound(*folder::list(dir.path()));
  EXPECT_EQ(unusable.size(), 0u);

  // The round's budget.
  unusable.beginRound({});
  // The empty entry was never remembered, so only the round's budget can refuse it. The cap of
  // 1000 makes a budget that never runs out fail the comparison instead of looping forever.
  std::size_t reads = 0;
  while (unusable.mayRead(folder::Entry{}) && reads < 1000) ++reads;
  EXPECT_EQ(reads, folder::UnusableFiles::kReadsPerRound);
}

// The limit is inclusive: 160 bytes are read and 161 are refused whole, not cut off. An empty file
// gives an empty string, while nullopt means that the file could not be used. The byte \xe9
// followed by a line feed is not valid UTF-8.
TEST(RequestFileRead, ReadsRegularUTF8FilesUpToTheLimit) {
  kelmar::testing::TempDir dir;
  writeFile(dir / "exact.req", std::string(160, 'a'));
  writeFile(dir / "over.req", std::string(161, 'a'));
  writeFile(dir / "empty.req", "");
  writeFile(dir / "latin1.req", "caf\xe9\n");
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "exact.req", 160), std::string(160, 'a'));
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "over.req", 160), std::nullopt);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "empty.req", 160), std::string());
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "latin1.req", 160), std::nullopt);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "missing.req", 160), std::nullopt);
}

TEST(RequestFileRead, RefusesLinksFoldersAndPipesWithoutBlocking) {
  kelmar::testing::TempDir dir;
  writeFile(dir / "target.txt", "token\n");
  // The target is a readable, well-formed file, so the refusal can only come from the link.
  fs::create_symlink(dir / "target.txt", dir / "link.req");
  fs::create_directory(dir / "folder.req");
  // Asserted because a missing pipe would also give nullopt, and the check below would pass
  // without testing anything.
  ASSERT_EQ(::mkfifo((dir / "pipe.req").c_str(), 0600), 0);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "link.req", 160), std::nullopt);
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "folder.req", 160), std::nullopt);
  // A pipe with no writer would block a plain open for reading forever.
  EXPECT_EQ(D3D12On7GuardService::safeRead(dir / "pipe.req", 160), std::nullopt);
}

// Turns a thrown wrapper failure into its case and gives nullopt when `f` returns normally. Any
// other exception passes through and fails the test, so an unexpected error is not mistaken for
// success.
template <typename F>
std::optional<WrapperFailure::Case> wrapperFailureOf(F&& f) {
  try {
    f();
  } catch (const WrapperFailure& failure) {
    return failure.kase();
  }
  return std::nullopt;
}

TEST(RequestFolders, OnlyTheRootAndRequestsPassTheContainmentCheck) {
  kelmar::testing::TempDir home;
  const fs::path prefix = home / "bottle";
  // Only computes the path; neither the bottle nor the folder exists yet.
  const fs::path root = wrapper::directory(prefix);
  EXPECT_EQ(root, prefix / "drive_c/kelmar-input-source");
  fs::create_directories(root / "requests");
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::requireContainedPath(root, prefix); }), std::nullopt);
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::requireContainedPath(root / "requests", prefix); }), std::nullopt);
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::requireContainedPath(root / "requests/", prefix); }), std::nullopt);
  // "sub" is never created, so the ".." has to be resolved without that folder being on disk.
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::requireContainedPath(root / "sub/../requests", prefix); }), std::nullopt);
  // One path of each kind: a sibling of `requests`, a folder inside it, a parent within the
  // bottle, and a folder outside the bottle.
  for (const fs::path& refused : {root / "launch-requests", root / "requests/x", prefix / "drive_c", home.path()}) {
    EXPECT_EQ(wrapperFailureOf([&] { wrapper::requireContainedPath(refused, prefix); }),
              WrapperFailure::Case::unsafePath)
        << refused;
  }
  // A prefix reached through a link is resolved before it is compared.
  fs::create_directory_symlink(prefix, home / "alias");
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::requireContainedPath(root / "requests", home / "alias"); }), std::nullopt);
}

TEST(RequestFolders, LinkedFoldersFailEvenWhenTheirTargetHasTheRightName) {
  kelmar::testing::TempDir home;
  // drive_c is a link to a folder elsewhere that holds a well-formed tree.
  fs::create_directories(home / "elsewhere/drive_c/kelmar-input-source/requests");
  fs::create_directories(home / "linked-drive");
  fs::create_directory_symlink(home / "elsewhere/drive_c", home / "linked-drive/drive_c");
  // The resolved path still ends in drive_c/kelmar-input-source, so comparing names alone would
  // accept it. What counts is that it lies outside the bottle.
  EXPECT_EQ(wrapperFailureOf([&] {
              wrapper::requireLocalDirectory(wrapper::directory(home / "linked-drive"), home / "linked-drive");
            }),
            WrapperFailure::Case::unsafePath);
  // The root itself a link.
  fs::create_directories(home / "linked-root/drive_c");
  fs::create_directories(home / "other/kelmar-input-source");
  // Here drive_c is a real folder and only the last step is a link, again to a folder of the
  // expected name.
  fs::create_directory_symlink(home / "other/kelmar-input-source", wrapper::directory(home / "linked-root"));
  EXPECT_EQ(wrapperFailureOf([&] {
              wrapper::requireLocalDirectory(wrapper::directory(home / "linked-root"), home / "linked-root");
            }),
            WrapperFailure::Case::unsafePath);
  // A plain file where the folder should be; a missing folder is the file system's error.
  fs::create_directories(home / "file-root/drive_c");
  writeFile(wrapper::directory(home / "file-root"), "x");
  EXPECT_EQ(wrapperFailureOf([&] {
              wrapper::requireLocalDirectory(wrapper::directory(home / "file-root"), home / "file-root");
            }),
            WrapperFailure::Case::unsafePath);
  EXPECT_THROW(wrapper::requireLocalDirectory(wrapper::directory(home / "missing"), home / "missing"),
               fs::filesystem_error);
}

TEST(RequestWrapperInstall, CopiesTheBundledProgramOnlyWhenTheBottleCopyDiffers) {
  kelmar::testing::TempDir home;
  const fs::path bundle = home / "Kelmar.app";
  fs::create_directories(bundle / "Contents/Resources");
  const std::string program = "MZ wrapper program bytes";
  writeFile(bundle / "Contents/Resources/kelmar-input-source-launch.exe", program);
  // The setting outlives this test's temporary folder, so the last line of the test resets it for
  // the tests that follow.
  kelmar::platform::Bundle::setMainForTesting(bundle);
  const fs::path prefix = home / "bottle";
  const fs::path installed = wrapper::directory(prefix) / "kelmar-input-source-launch.exe";

  // Nothing has created the bottle so far, so install has to make the folders itself.
  wrapper::install(prefix);
  EXPECT_EQ(kelmar::AtomicFile::read(installed), program);
  struct stat first {};
  ASSERT_EQ(::stat(installed.c_str(), &first), 0);

  wrapper::install(prefix);  // same bytes: the very file stays
  struct stat second {};
  ASSERT_EQ(::stat(installed.c_str(), &second), 0);
  // Equal contents would not show whether the file was written again; an unchanged inode shows
  // that no new file took its place.
  EXPECT_EQ(first.st_ino, second.st_ino);

  std::string changed = program;
  // Turns the "w" at index 3 into a "v". The size stays the same, so only a comparison of the
  // bytes can notice the difference.
  changed[3] ^= 1;  // one differing byte replaces the whole file
  writeFile(installed, changed);
  wrapper::install(prefix);
  EXPECT_EQ(kelmar::AtomicFile::read(installed), program);

  // A link where the program should be is refused and left as it is.
  fs::remove(installed);
  writeFile(home / "user-file", "keep me");
  fs::create_symlink(home / "user-file", installed);
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::install(prefix); }), WrapperFailure::Case::unsafePath);
  // Writing through the link would have overwritten this file, which lies outside the bottle.
  EXPECT_EQ(kelmar::AtomicFile::read(home / "user-file"), "keep me");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(installed)));

  fs::remove(bundle / "Contents/Resources/kelmar-input-source-launch.exe");
  // With the bundled program gone there is nothing to copy, and this has a case of its own, apart
  // from an unsafe path.
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::install(home / "fresh"); }), WrapperFailure::Case::unavailable);
  kelmar::platform::Bundle::setMainForTesting(std::nullopt);
}

TEST(RequestLaunchOptions, PutsTheWrapperInFrontOfTheCommand) {
  const std::string front = R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --appid )";
  EXPECT_EQ(front.size(), 64u);  // the fixed beginning other launch lines are built from
  EXPECT_EQ(wrapper::launchOptions(620, std::nullopt), front + "620 -- %command%");
  // Blanks, tabs and line feeds around the arguments are trimmed, so this equals having no
  // arguments.
  EXPECT_EQ(wrapper::launchOptions(620, std::string(" \t\n ")), front + "620 -- %command%");
  EXPECT_EQ(wrapper::launchOptions(620, std::string(" -novid ")), front + "620 -- %command% -novid");
  EXPECT_EQ(wrapper::launchOptions(620, std::string("-dx11 -windowed")), front + "620 -- %command% -dx11 -windowed");
  // The line feed in "-x\n-y" is refused although one at the ends is trimmed, so only breaks
  // inside the arguments count. A second %command%, quotes and the wrapper's own option are
  // refused as well.
  for (const char* refused : {"%command%", "-name \"x\"", "a\rb", "-x\n-y", "--kelmar-input-source=abc"}) {
    EXPECT_EQ(wrapperFailureOf([&] { wrapper::launchOptions(620, std::string(refused)); }),
              WrapperFailure::Case::invalidArguments)
        << refused;
  }
  // Zero is no valid app ID here, just as requestAppID refuses it in a request.
  EXPECT_EQ(wrapperFailureOf([&] { wrapper::launchOptions(0, std::nullopt); }),
            WrapperFailure::Case::invalidArguments);
}

TEST(RequestBody, ReadsTheAppIDOfAWellFormedRequestOnly) {
  const std::string token(64, 'a');
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // The fixed parts take 99 bytes: 64 for the token, 32 for the nonce and three line feeds. With
  // the limit of 160 this leaves 61 for the app ID.
  const auto body = [&](const std::string& appID) { return token + "\n" + appID + "\n" + nonce + "\n"; };
  EXPECT_EQ(wrapper::requestAppID(body("620"), nonce, token), 620u);
  EXPECT_EQ(wrapper::requestAppID(body("+620"), nonce, token), 620u);
  // A plus sign, 57 zeros and "620" make 61 characters, which fills the body to exactly 160 bytes;
  // the refused case with 58 zeros is one byte over.
  EXPECT_EQ(wrapper::requestAppID(body("+" + std::string(57, '0') + "620"), nonce, token), 620u);  // 160 bytes
  // The largest 64-bit unsigned value still passes; one more is the overflow case below and must
  // be refused, not wrapped around to 0.
  EXPECT_EQ(wrapper::requestAppID(body("18446744073709551615"), nonce, token), 18446744073709551615ull);
  // Each entry spoils a single thing in an otherwise valid body, so a refusal points to the one
  // rule named beside it.
  const struct {
    std::string body;
    const char* why;
  } refused[] = {
      {token + "\n620\n" + nonce, "no final line feed"},
      {body("620") + "extra\n", "a fourth line"},
      {body("620") + "\n", "an empty fourth line ended"},
      {body("0"), "app ID 0"},
      {body(" 620"), "a leading blank"},
      {body("620 "), "a trailing blank"},
      {body("18446744073709551616"), "overflow"},
      {body("-620"), "a sign"},
      {body("+" + std::string(58, '0') + "620"), "161 bytes"},
      {std::string(64, 'b') + "\n620\n" + nonce + "\n", "another session's token"},
      {token + "\n620\n" + "ffffffffffffffffffffffffffffffff\n", "a nonce line that is not the file's"},
      {token + "\r\n620\r\n" + nonce + "\r\n", "carriage returns"},
  };
  for (const auto& c : refused) EXPECT_EQ(wrapper::requestAppID(c.body, nonce, token), std::nullopt) << c.why;
  // The nonce passed in differs from the body's third line only in the case of some letters, and
  // that is enough to refuse it.
  EXPECT_EQ(wrapper::requestAppID(body("620"), "0123456789ABCDEF0123456789abcdef", token), std::nullopt);
}

// The wrapper's file may already have gone by the time it is removed, so a missing file counts as
// done and a second call does no harm.
TEST(RequestBody, RemovingAnAnsweredRequestThatIsGoneSucceeds) {
  kelmar::testing::TempDir dir;
  writeFile(dir / "a.req", "x");
  wrapper::removeAnsweredRequest(dir / "a.req");
  EXPECT_FALSE(fs::exists(dir / "a.req"));
  EXPECT_NO_THROW(wrapper::removeAnsweredRequest(dir / "a.req"));
  // A folder with contents cannot be removed as a single entry. The error is passed on, which
  // shows that only absence is forgiven and that nothing is deleted recursively.
  fs::create_directories(dir / "full.req/inner");
  EXPECT_THROW(wrapper::removeAnsweredRequest(dir / "full.req"), fs::filesystem_error);
}

}  // namespace
