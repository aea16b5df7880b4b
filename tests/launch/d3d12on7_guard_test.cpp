// The Direct3D 12 on 7 guard's pure rules: Windows path checks, hex and digests, the
// request body, the decision table and the manifest updates for observed values,
// answers and receipts.
#include <gtest/gtest.h>

#include <string>

#include "base/Sha256.h"
#include "launch/D3D12On7Guard.h"

namespace {

namespace guard = kelmar::launch::D3D12On7Guard;
using guard::Action;
using guard::Entry;
using GuardManifest = guard::Manifest;
using guard::Value;

// Sixty-four lower-case hex digits, the form a receipt's token has to take: the same length in
// upper-case letters is refused further down. Tests that need a foreign token use 64 times 'd',
// which has a valid form, so only the comparison or the digest can reject it.
const std::string kGuardToken(64, 'c');
const std::string kGuardNonce = "00112233445566778899aabbccddeeff";
// Stands in for the pinned build in these tests.
const std::string kGuardFixtureDigest(64, 'e');

// One field for each line of the request body, with defaults that together make an accepted
// request. A test changes a single field, so a refusal can be traced to that field. Numbers and
// flags are kept as text so that malformed spellings such as " 620" or "01" can be written too.
struct GuardBodyLines {
  std::string token = kGuardToken;
  std::string nonce = kGuardNonce;
  std::string appID = "620";
  std::string sha256 = kGuardFixtureDigest;
  std::string value = "absent";
  std::string executable = R"(C:\Games\X\bin\game.exe)";
  std::string workingDirectory = R"(C:\Games\X)";
  // This has to be the executable's folder followed by \12on7\d3d12.dll. The working folder does
  // not count: C:\Games\X\12on7\d3d12.dll lies under it and is still refused. A test that moves
  // the executable must therefore move this path as well.
  std::string dll = R"(C:\Games\X\bin\12on7\d3d12.dll)";
  std::string windows10 = "1";

  std::string body() const {
    // The order of the lines is part of the format. The last line also ends in a line feed, so
    // splitting at line feeds gives ten pieces, of which the tenth is empty.
    return token + "\n" + nonce + "\n" + appID + "\n" + sha256 + "\n" + value + "\n" + executable + "\n" +
           workingDirectory + "\n" + dll + "\n" + windows10 + "\n";
  }
};

// Parses lines that are expected to be valid. The expected nonce is taken from the same lines, so
// changing the nonce still parses, whereas the expected token is fixed, so changing the token
// would fail here.
guard::Request guardRequest(const GuardBodyLines& lines = {}) {
  auto parsed = guard::request(lines.body(), lines.nonce, kGuardToken);
  EXPECT_TRUE(parsed);
  // A refused body has already been recorded as a failure above. The default request lets the test
  // go on without reading an empty optional.
  return parsed.value_or(guard::Request{});
}

// Builds an entry in one of the states the tests use: confirmed with pass is owned, neither flag
// with add or remove is awaiting a receipt, and relinquished with pass is given up. The digest
// comes from the given token and nonce, so a receipt carrying that same pair matches the entry.
Entry guardEntry(bool confirmed, bool relinquished, Action operation, const std::string& nonce = kGuardNonce,
                 const std::string& token = kGuardToken) {
  return Entry{R"(C:\Games\X\bin\12on7\d3d12)", confirmed, relinquished, operation, nonce,
               guard::receiptDigest(token, nonce)};
}

// The manifest's key is the value name in lower case, while the entry itself keeps the name as it
// was spelled. Lookups with other letter case must arrive at this one key.
const std::string kGuardKey = R"(c:\games\x\bin\12on7\d3d12)";

TEST(D3D12On7Paths, NormalizedPathKeepsTheTextAndRefusesBadPieces) {
  // Only the slashes change. Letter case stays, and the doubled backslash below is not collapsed,
  // so the result is not a canonical form for comparing paths.
  EXPECT_EQ(guard::normalizedPath("C:/Games/X/a.exe"), R"(C:\Games\X\a.exe)");
  EXPECT_EQ(guard::normalizedPath(R"(c:\)"), R"(c:\)");
  EXPECT_EQ(guard::normalizedPath(R"(D:\Games\\X)"), R"(D:\Games\\X)");
  EXPECT_EQ(guard::normalizedPath(R"(C:\Spiele\Über.exe)"), R"(C:\Spiele\Über.exe)");
  // The drive and its backslash take three units and the rest is ASCII at one UTF-16 unit per
  // character, so this path has exactly the maximum length. One more letter, in the first refused
  // row, goes over it.
  const std::string longest = "C:\\" + std::string(guard::kMaximumPathUnits - 3, 'a');
  EXPECT_EQ(guard::normalizedPath(longest), longest);
  const struct {
    // A std::string rather than a C string because one row holds a NUL. That row passes its
    // length, 6, explicitly; otherwise the text would end at the NUL and become the acceptable
    // path C:\a.
    std::string path;
    const char* why;
  } refused[] = {
      {longest + "a", "one UTF-16 unit too long"},
      {R"(C:\Games\.\a.exe)", "a piece of one dot"},
      {R"(C:\Games\..\a.exe)", "a piece of two dots"},
      {R"(C:\Games.\a.exe)", "a piece ending with a dot"},
      {R"(C:\Games \a.exe)", "a piece ending with a space"},
      {R"(C:\Games\a:b.exe)", "a colon in a piece"},
      {R"(C:\Games\"a".exe)", "a double quote in a piece"},
      {R"(CD:\a.exe)", "two letters before the colon"},
      {R"(1:\a.exe)", "a digit before the colon"},
      {"C:a.exe", "no backslash after the colon"},
      {"C:", "a bare drive"},
      {"\xc3\x84:\\a.exe", "a letter that is not ASCII"},
      {R"(\\server\share\a.exe)", "a network path"},
      {std::string("C:\\a\0b", 6), "a NUL"},
      {"C:\\a\nb", "a line feed"},
      {"C:\\a\rb", "a carriage return"},
  };
  for (const auto& c : refused) EXPECT_FALSE(guard::normalizedPath(c.path)) << c.why;
}

TEST(D3D12On7Digests, HexAndDigestsAreLowerCaseAndExact) {
  EXPECT_TRUE(guard::validHex(kGuardNonce, 32));
  EXPECT_FALSE(guard::validHex("00112233445566778899AABBCCDDEEFF", 32));
  EXPECT_FALSE(guard::validHex(kGuardNonce + "0", 32));
  EXPECT_FALSE(guard::validHex(kGuardNonce.substr(1), 32));
  // This is the well-known SHA-256 test vector for "abc", so the check does not depend on the
  // project's own hash code agreeing with itself.
  EXPECT_EQ(guard::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The hashed text is the token, one line feed and the nonce, with no line feed at the end.
  // Whoever writes or checks a receipt has to join them in just this way.
  EXPECT_EQ(guard::receiptDigest(kGuardToken, kGuardNonce), kelmar::Sha256::hexOf(kGuardToken + "\n" + kGuardNonce));
  EXPECT_NE(guard::receiptDigest(kGuardToken, kGuardNonce), guard::receiptDigest(std::string(64, 'd'), kGuardNonce));
}

TEST(D3D12On7Digests, PinnedDigestIsTheBuildSettingOrNone) {
  const std::string_view pinned = guard::pinnedDigest();
  // Both kinds of build must pass: an empty setting means no pinned digest, and a setting that is
  // present must be 64 lower-case hex digits, since digests are compared as text.
  EXPECT_TRUE(pinned.empty() || guard::validHex(pinned, 64)) << pinned;
}

TEST(D3D12On7Request, ReadsTheNineLines) {
  GuardBodyLines lines;
  // A leading plus sign is accepted and still gives 620, unlike a leading blank, which is refused
  // in the next test.
  lines.appID = "+620";
  // The folder here differs from the executable's in letter case, and the executable below uses
  // forward slashes. The request is still accepted, so the two folders are compared after
  // normalizing and without regard to case, while both texts are stored unchanged.
  lines.dll = R"(c:\games\X\BIN\12on7\D3D12.dll)";
  lines.executable = "C:/Games/X/bin/game.exe";
  const auto request = guardRequest(lines);
  EXPECT_EQ(request.nonce, kGuardNonce);
  EXPECT_EQ(request.appID, 620u);
  EXPECT_EQ(request.sha256, kGuardFixtureDigest);
  EXPECT_EQ(request.value, Value::absent);
  EXPECT_EQ(request.executable, "C:/Games/X/bin/game.exe") << "kept exactly as received";
  EXPECT_EQ(request.workingDirectory, R"(C:\Games\X)");
  EXPECT_EQ(request.dll, R"(c:\games\X\BIN\12on7\D3D12.dll)");
  // The registry value's name is the DLL path without its .dll ending, in the spelling that was
  // received.
  EXPECT_EQ(request.valueName(), R"(c:\games\X\BIN\12on7\D3D12)");
  EXPECT_TRUE(request.windows10);
  EXPECT_TRUE(request.requiresOverride(kGuardFixtureDigest));
  EXPECT_FALSE(request.requiresOverride(std::string(64, 'f')));
  EXPECT_FALSE(request.requiresOverride("")) << "a build without a pinned digest never asks for an override";

  // Paths at their longest still make a body the limit admits.
  GuardBodyLines longest;
  // The 3 stands for the drive and its backslash, the 16 for \12on7\d3d12.dll, which is appended
  // below. The DLL path is the longest of the three and so lands exactly on the limit.
  const std::string folder = "C:\\" + std::string(guard::kMaximumPathUnits - 3 - 16, 'a');
  longest.executable = folder + "\\game.exe";
  longest.workingDirectory = folder;
  longest.dll = folder + "\\12on7\\d3d12.dll";
  ASSERT_EQ(longest.dll.size(), guard::kMaximumPathUnits);
  EXPECT_EQ(guardRequest(longest).dll, longest.dll);

  // The digest still matches, so this shows that the Windows 10 flag is a condition of its own for
  // the override.
  lines.windows10 = "0";
  EXPECT_FALSE(guardRequest(lines).requiresOverride(kGuardFixtureDigest));
  for (const char* state : {"absent", "disabled", "other", "error"}) {
    lines.value = state;
    EXPECT_EQ(guard::rawValue(guardRequest(lines).value), state);
  }
}

TEST(D3D12On7Request, RefusesEveryMalformedBody) {
  // Applies one change to a fresh set of valid lines, so no row inherits the change of another.
  // The parameter is generic because each lambda in the table has its own type.
  const auto with = [](auto change) {
    GuardBodyLines lines;
    change(lines);
    return lines.body();
  };
  const std::string good = GuardBodyLines{}.body();
  const struct {
    std::string body;
    // The nonce the caller expects, passed beside the body. It differs from the body's nonce line
    // only in the last row, where the body itself is valid.
    std::string nonce;
    const char* why;
  } refused[] = {
      {good.substr(0, good.size() - 1), kGuardNonce, "no final line feed"},
      {good + "x", kGuardNonce, "a tenth piece that is not empty"},
      {good + "\n", kGuardNonce, "an eleventh piece"},
      {with([](auto& l) { l.executable += "\r"; }), kGuardNonce, "a carriage return"},
      {with([](auto& l) { l.workingDirectory += std::string(1, '\0'); }), kGuardNonce, "a NUL"},
      {with([](auto& l) { l.appID = "0"; }), kGuardNonce, "app ID 0"},
      {with([](auto& l) { l.appID = " 620"; }), kGuardNonce, "an app ID with a leading blank"},
      {with([](auto& l) { l.appID = "18446744073709551616"; }), kGuardNonce, "an app ID beyond 64 bits"},
      {with([](auto& l) { l.sha256 = std::string(64, 'E'); }), kGuardNonce, "an upper-case digest"},
      {with([](auto& l) { l.sha256 = std::string(63, 'e'); }), kGuardNonce, "a short digest"},
      {with([](auto& l) { l.value = "Absent"; }), kGuardNonce, "a state in other letter case"},
      {with([](auto& l) { l.windows10 = "2"; }), kGuardNonce, "a flag other than 0 or 1"},
      {with([](auto& l) { l.windows10 = "01"; }), kGuardNonce, "a flag of two digits"},
      {with([](auto& l) { l.dll = R"(C:\Games\Y\bin\12on7\d3d12.dll)"; }), kGuardNonce, "a DLL in another folder"},
      {with([](auto& l) { l.dll = R"(C:\Games\X\12on7\d3d12.dll)"; }), kGuardNonce, "a DLL above the folder"},
      {with([](auto& l) { l.dll = R"(C:\Games\X\bin\12on7\d3d11.dll)"; }), kGuardNonce, "another DLL name"},
      {with([](auto& l) { l.executable = R"(C:\Games\..\bin\game.exe)"; }), kGuardNonce, "an executable with dots"},
      {with([](auto& l) { l.workingDirectory = "Games"; }), kGuardNonce, "a working folder without a drive"},
      {with([](auto& l) { l.token = std::string(64, 'd'); }), kGuardNonce, "another session's token"},
      {good, "00112233445566778899aabbccddeefe", "a nonce line other than the file's"},
  };
  for (const auto& c : refused) EXPECT_FALSE(guard::request(c.body, c.nonce, kGuardToken)) << c.why;
}

TEST(D3D12On7Decision, ActionFollowsTheTable) {
  const Entry owned = guardEntry(true, false, Action::pass);
  const Entry awaitingAdd = guardEntry(false, false, Action::add);
  const Entry awaitingRemove = guardEntry(false, false, Action::remove);
  const Entry relinquished = guardEntry(false, true, Action::pass);
  const struct {
    // The outcome of requiresOverride, not of the digest alone: when the flag for Windows 10 is 0
    // this is false even for the known file.
    bool hashMatches;
    Value value;
    std::optional<Entry> entry;
    Action action;
    const char* why;
  } cases[] = {
      {true, Value::absent, std::nullopt, Action::add, "the known file without an override"},
      {true, Value::absent, relinquished, Action::pass, "a relinquished value is never touched"},
      {true, Value::disabled, owned, Action::pass, "the override is already in place"},
      {false, Value::disabled, owned, Action::remove, "the file changed under an owned override"},
      {false, Value::disabled, awaitingAdd, Action::pass, "an entry still awaiting its add"},
      {false, Value::disabled, awaitingRemove, Action::pass, "an entry already awaiting its removal"},
      {false, Value::disabled, std::nullopt, Action::pass, "an override the system does not own"},
      {false, Value::disabled, relinquished, Action::pass, "a relinquished override"},
      {true, Value::error, std::nullopt, Action::pass, "a value that could not be read"},
      {true, Value::other, std::nullopt, Action::pass, "a value of another kind"},
      {false, Value::other, owned, Action::pass, "an owned value that became another kind"},
      {false, Value::absent, owned, Action::pass, "nothing to remove"},
  };
  // Of these rows one adds and one removes; the others pass. Removal needs a disabled value, a
  // file that no longer matches and a confirmed entry, so an override that the user set is left
  // alone.
  for (const auto& c : cases) EXPECT_EQ(guard::action(c.hashMatches, c.value, c.entry), c.action) << c.why;
}

TEST(D3D12On7Manifest, ObserveEndsOrRelinquishesEntries) {
  const struct {
    std::optional<Entry> entry;
    Value value;
    // What observe returns: whether it altered the manifest. An owned entry that meets another
    // kind of value goes from confirmed to relinquished and gives true; seen again, it is already
    // relinquished and gives false.
    bool changed;
    std::optional<Entry> after;
    const char* why;
  } cases[] = {
      {guardEntry(true, false, Action::pass), Value::absent, true, std::nullopt, "an absent value ends the entry"},
      {guardEntry(false, true, Action::pass), Value::absent, true, std::nullopt, "also a relinquished one"},
      {guardEntry(true, false, Action::pass), Value::disabled, false, guardEntry(true, false, Action::pass),
       "the override in place"},
      {guardEntry(false, false, Action::remove), Value::error, false, guardEntry(false, false, Action::remove),
       "an unreadable value"},
      {guardEntry(true, false, Action::pass), Value::other, true, guardEntry(false, true, Action::pass),
       "another kind relinquishes it"},
      {guardEntry(false, true, Action::pass), Value::other, false, guardEntry(false, true, Action::pass),
       "already relinquished"},
      {std::nullopt, Value::absent, false, std::nullopt, "no entry, absent"},
      {std::nullopt, Value::other, false, std::nullopt, "no entry, other"},
  };
  for (const auto& c : cases) {
    GuardManifest manifest;
    if (c.entry) manifest.entries[kGuardKey] = *c.entry;
    // The name is looked up lower-cased.
    EXPECT_EQ(guard::observe(c.value, R"(C:\GAMES\X\BIN\12on7\d3d12)", manifest), c.changed) << c.why;
    const auto it = manifest.entries.find(kGuardKey);
    // A missing entry is turned into an empty optional, so removal and content are checked by one
    // comparison.
    EXPECT_EQ(it == manifest.entries.end() ? std::nullopt : std::optional<Entry>(it->second), c.after) << c.why;
  }
}

TEST(D3D12On7Manifest, RecordIntentReplacesTheEntryOfTheSameValueInAnyCase) {
  GuardManifest manifest;
  // The old entry carries another nonce and is confirmed, so every field that recordIntent must
  // overwrite differs from the new one, apart from the path, which differs in case.
  manifest.entries[kGuardKey] = guardEntry(true, false, Action::pass, "ffeeddccbbaa99887766554433221100");
  GuardBodyLines lines;
  lines.dll = R"(C:\GAMES\X\bin\12on7\d3d12.dll)";
  guard::recordIntent(Action::remove, guardRequest(lines), kGuardToken, manifest);
  // Two entries here would mean that the key was not lower-cased, leaving two records for one
  // registry value.
  ASSERT_EQ(manifest.entries.size(), 1u);
  // The new entry takes the request's spelling and nonce and is not confirmed, even though the old
  // one was: only a receipt settles the outcome.
  EXPECT_EQ(manifest.entries.at(kGuardKey),
            (Entry{R"(C:\GAMES\X\bin\12on7\d3d12)", false, false, Action::remove, kGuardNonce,
                   guard::receiptDigest(kGuardToken, kGuardNonce)}));
}

TEST(D3D12On7Manifest, ConsumeReceiptAppliesTheResultTable) {
  // Where an entry ends up. For an awaiting entry, pass and timeout roll the intent back: an
  // awaited add loses its entry, and an awaited removal returns to owned. Conflict and failed
  // relinquish the entry whatever its operation.
  enum class After { unchanged, owned, gone, relinquished };
  const struct {
    Action operation;
    const char* result;
    bool consumed;
    After after;
  } cases[] = {
      {Action::add, "added", true, After::owned},          {Action::remove, "added", false, After::unchanged},
      {Action::pass, "added", false, After::unchanged},    {Action::add, "removed", false, After::unchanged},
      {Action::remove, "removed", true, After::gone},      {Action::pass, "removed", false, After::unchanged},
      {Action::add, "conflict", true, After::relinquished}, {Action::remove, "conflict", true, After::relinquished},
      {Action::pass, "conflict", true, After::relinquished}, {Action::add, "failed", true, After::relinquished},
      {Action::remove, "failed", true, After::relinquished}, {Action::pass, "failed", true, After::relinquished},
      {Action::add, "unchanged", true, After::gone},       {Action::remove, "unchanged", false, After::unchanged},
      {Action::pass, "unchanged", false, After::unchanged}, {Action::add, "pass", true, After::gone},
      {Action::remove, "pass", true, After::owned},        {Action::pass, "pass", false, After::unchanged},
      {Action::add, "timeout", true, After::gone},         {Action::remove, "timeout", true, After::owned},
      {Action::pass, "timeout", false, After::unchanged},  {Action::add, "Added", false, After::unchanged},
      {Action::add, "written", false, After::unchanged},
  };
  for (const auto& c : cases) {
    GuardManifest manifest;
    // Rows with the operation pass start as an owned entry, the others as one awaiting its
    // receipt. For example, pass with "conflict" starts confirmed and ends relinquished.
    const Entry before = guardEntry(c.operation == Action::pass, false, c.operation);
    manifest.entries[kGuardKey] = before;
    const std::string body = kGuardToken + "\n" + kGuardNonce + "\n" + c.result + "\n";
    const std::string label = std::string(guard::rawValue(c.operation)) + " / " + c.result;
    EXPECT_EQ(guard::consumeReceipt(body, manifest), c.consumed) << label;
    // Looked up only after the receipt was consumed, because that call may erase the entry.
    const auto it = manifest.entries.find(kGuardKey);
    switch (c.after) {
      case After::unchanged:
        EXPECT_EQ(manifest.entries.at(kGuardKey), before) << label;
        break;
      case After::gone:
        EXPECT_EQ(it, manifest.entries.end()) << label;
        break;
      case After::owned:
      case After::relinquished: {
        ASSERT_NE(it, manifest.entries.end()) << label;
        // Starting from the old entry makes the comparison also require that the path, nonce and
        // digest stay as they were; only the two flags and the operation may change.
        Entry expected = before;
        expected.confirmed = c.after == After::owned;
        expected.relinquished = c.after == After::relinquished;
        expected.operation = Action::pass;
        EXPECT_EQ(it->second, expected) << label;
        break;
      }
    }
  }
}

TEST(D3D12On7Manifest, ConsumeReceiptRefusesReceiptsThatDoNotProveTheirExchange) {
  const Entry awaitingAdd = guardEntry(false, false, Action::add);
  // This body would be consumed for an entry awaiting its add, so each row below fails for the one
  // thing it alters.
  const std::string good = kGuardToken + "\n" + kGuardNonce + "\nadded\n";
  const struct {
    Entry entry;
    std::string body;
    const char* why;
  } refused[] = {
      {awaitingAdd, std::string(64, 'd') + "\n" + kGuardNonce + "\nadded\n", "another token gives another digest"},
      {awaitingAdd, kGuardToken + "\nffeeddccbbaa99887766554433221100\nadded\n", "a nonce no entry carries"},
      {awaitingAdd, std::string(64, 'C') + "\n" + kGuardNonce + "\nadded\n", "an upper-case token"},
      {awaitingAdd, good.substr(0, good.size() - 1), "no final line feed"},
      {awaitingAdd, good + "\n", "a fourth line"},
      {guardEntry(false, true, Action::pass), kGuardToken + "\n" + kGuardNonce + "\nconflict\n",
       "a relinquished entry"},
  };
  for (const auto& c : refused) {
    GuardManifest manifest;
    manifest.entries[kGuardKey] = c.entry;
    const GuardManifest before = manifest;
    EXPECT_FALSE(guard::consumeReceipt(c.body, manifest)) << c.why;
    // Compares the whole manifest, since a refused receipt must leave no partial change behind.
    EXPECT_EQ(manifest, before) << c.why;
  }
}

TEST(D3D12On7Manifest, AnEntryMovesThroughItsLifeByAnswersAndReceipts) {
  GuardManifest manifest;
  const auto request = guardRequest();
  ASSERT_EQ(guard::action(request.requiresOverride(kGuardFixtureDigest), request.value, nullptr), Action::add);
  // The intent has to be recorded before the receipt is read: the receipt names its entry by
  // nonce, and without this step it would find none.
  guard::recordIntent(Action::add, request, kGuardToken, manifest);
  ASSERT_TRUE(guard::consumeReceipt(kGuardToken + "\n" + kGuardNonce + "\nadded\n", manifest));
  EXPECT_EQ(manifest.entries.at(kGuardKey), guardEntry(true, false, Action::pass));

  // The file changed: the next start's request has another digest and sees the override.
  GuardBodyLines changed;
  changed.nonce = "ffeeddccbbaa99887766554433221100";
  // No longer the fixture digest, so requiresOverride gives false; with the value disabled and the
  // entry owned, the decision becomes a removal.
  changed.sha256 = std::string(64, '1');
  changed.value = "disabled";
  const auto second = guardRequest(changed);
  // Refers to the entry inside the manifest and is used only for the decision, before recordIntent
  // rewrites the same key.
  const Entry& owned = manifest.entries.at(kGuardKey);
  ASSERT_EQ(guard::action(second.requiresOverride(kGuardFixtureDigest), second.value, &owned), Action::remove);
  guard::recordIntent(Action::remove, second, kGuardToken, manifest);
  // The refused receipt must also leave the pending removal in place, or the correct receipt below
  // would have nothing to consume.
  EXPECT_FALSE(guard::consumeReceipt(kGuardToken + "\n" + kGuardNonce + "\nremoved\n", manifest))
      << "the first exchange's nonce no longer names the entry";
  EXPECT_TRUE(guard::consumeReceipt(kGuardToken + "\n" + changed.nonce + "\nremoved\n", manifest));
  EXPECT_TRUE(manifest.entries.empty());
}

}  // namespace
