// The Direct3D 12 on 7 guard's files: Windows paths mapped into a bottle, the manifest
// on disk (its exact form, the strict decoder, links and sizes), the identity of a DLL
// and the runtime marker test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "launch/D3D12On7Guard.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace guard = kelmar::launch::D3D12On7Guard;
using GuardFailure = kelmar::launch::D3D12On7GuardFailure;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// A confirmed entry with a well-formed nonce and digest. Tests change single fields of it, so that
// the changed field is what decides the outcome.
guard::Entry guardFileEntry(const std::string& valueName) {
  return guard::Entry{valueName, true, false, guard::Action::pass, "00112233445566778899aabbccddeeff",
                      std::string(64, '7')};
}

// A manifest text with one entry whose member name, fields or schema version can be spoiled.
std::string guardManifestText(const std::string& key, const std::string& valueName, const std::string& nonce,
                              const std::string& receiptDigest, const std::string& schemaVersion = "1",
                              const std::string& operation = R"("pass")") {
  // Strings go through the JSON writer, which doubles the backslashes of Windows paths. The schema
  // version and the operation are pasted in as they are, so a caller must pass complete JSON,
  // quotes included, and can also pass a wrong kind of value.
  const auto quoted = [](const std::string& text) { return kelmar::Json::write(nlohmann::json(text)); };
  return R"({"schemaVersion":)" + schemaVersion + R"(,"entries":{)" + quoted(key) + R"(:{"valueName":)" +
         quoted(valueName) + R"(,"confirmed":true,"relinquished":false,"operation":)" + operation +
         R"(,"nonce":)" + quoted(nonce) + R"(,"receiptDigest":)" + quoted(receiptDigest) + "}}}";
}

const std::string kGoodValueName = R"(C:\Games\X\12on7\d3d12)";
// The member name has to be the lower-cased value name. A test that spoils one of the two without
// the other is checking that rule.
const std::string kGoodKey = R"(c:\games\x\12on7\d3d12)";
const std::string kGoodNonce = "00112233445566778899aabbccddeeff";
const std::string kGoodDigest(64, '7');

// Drive C: is the bottle's drive_c by definition, while other drives need a symbolic link in
// dosdevices named after the lower-cased letter. Whatever cannot be mapped gives no path instead
// of a guess.
TEST(D3D12On7HostPaths, MapsDrivesIntoTheBottle) {
  kelmar::testing::TempDir dir;
  const fs::path prefix = dir / "bottle";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(dir / "library" / "Games");
  fs::create_directories(prefix / "dosdevices" / "e:");  // a real folder, not a drive link
  fs::create_symlink(dir / "library", prefix / "dosdevices" / "d:");

  EXPECT_EQ(guard::hostURL(R"(C:\Games\X\a.exe)", prefix), prefix / "drive_c" / "Games" / "X" / "a.exe")
      << "C: needs no dosdevices link";
  EXPECT_EQ(guard::hostURL(R"(c:\Games\\X\a.exe)", prefix), prefix / "drive_c" / "Games" / "X" / "a.exe")
      << "empty pieces are skipped";
  EXPECT_EQ(guard::hostURL(R"(c:\)", prefix), prefix / "drive_c");
  // Forward slashes work as separators, and the upper-case D finds the link "d:". The drive link
  // is resolved in the result, so the expected path is made canonical too, as the temporary folder
  // may itself lie behind a link.
  EXPECT_EQ(guard::hostURL("D:/Games/Y/12on7/d3d12.dll", prefix),
            fs::canonical(dir / "library") / "Games" / "Y" / "12on7" / "d3d12.dll");
  EXPECT_EQ(guard::hostURL(R"(E:\Games\a.exe)", prefix), std::nullopt) << "dosdevices/e: is no link";
  EXPECT_EQ(guard::hostURL(R"(F:\Games\a.exe)", prefix), std::nullopt) << "no dosdevices/f:";
  EXPECT_EQ(guard::hostURL(R"(C:\Games\..\..\etc)", prefix), std::nullopt) << "a path the checks refuse";
}

TEST(D3D12On7HostPaths, SamePathResolvesLinksAndDots) {
  kelmar::testing::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(guard::samePath(dir / "link" / "sub", dir / "real" / "sub"));
  EXPECT_TRUE(guard::samePath(dir / "real" / "sub" / ".." / "sub" / ".", dir / "real" / "sub"));
  // The last part need not exist: the folder above it is resolved and the missing name is kept, so
  // both sides end in real/missing.
  EXPECT_TRUE(guard::samePath(dir / "link" / "missing", dir / "real" / "missing"));
  EXPECT_FALSE(guard::samePath(dir / "real" / "Sub", dir / "real" / "sub")) << "byte for byte";
  EXPECT_FALSE(guard::samePath(dir / "real", dir / "real" / "sub"));
}

TEST(D3D12On7ManifestFile, LoadsNothingAsANewManifestAndRoundTrips) {
  kelmar::testing::TempDir dir;
  // A bottle without a manifest is the normal first state, so it gives an empty manifest and not
  // an error.
  EXPECT_EQ(guard::load(dir.path()), guard::Manifest{});
  EXPECT_FALSE(fs::exists(guard::manifestURL(dir.path()))) << "loading writes nothing";
  EXPECT_EQ(guard::manifestURL(dir.path()), dir / ".kelmar-d3d12on7.json");

  fs::create_symlink(dir / "gone.json", guard::manifestURL(dir.path()));
  EXPECT_EQ(guard::load(dir.path()), guard::Manifest{}) << "a link to nothing counts as nothing";
  // This removes the link itself. It has to go before the save below, since save refuses to write
  // where a link stands.
  fs::remove(guard::manifestURL(dir.path()));

  guard::Manifest manifest;
  manifest.entries[kGoodKey] = guardFileEntry(kGoodValueName);
  // The letter outside ASCII checks that lower-casing, JSON and the file agree on it: "Ü" in the
  // value name must become "ü" in the member name, or load would refuse the entry. The other
  // fields differ from the defaults so that a field lost on the way shows.
  auto awaiting = guardFileEntry(R"(D:\Spiele\Über\12on7\d3d12)");
  awaiting.confirmed = false;
  awaiting.operation = guard::Action::remove;
  manifest.entries[R"(d:\spiele\über\12on7\d3d12)"] = awaiting;
  guard::save(manifest, dir.path());
  EXPECT_EQ(guard::load(dir.path()), manifest);

  guard::Manifest single;
  single.entries[kGoodKey] = guardFileEntry(kGoodValueName);
  // The smaller manifest replaces the file written before. The text is then pinned byte for byte:
  // members sorted, no blanks, no line end.
  guard::save(single, dir.path());
  EXPECT_EQ(readFile(guard::manifestURL(dir.path())),
            R"({"entries":{"c:\\games\\x\\12on7\\d3d12":{"confirmed":true,"nonce":"00112233445566778899aabbccddeeff",)"
            R"("operation":"pass","receiptDigest":")" +
                kGoodDigest + R"(","relinquished":false,"valueName":"C:\\Games\\X\\12on7\\d3d12"}},"schemaVersion":1})");
  // The document that writers without durability write themselves is save()'s own.
  EXPECT_EQ(guard::encoded(single), readFile(guard::manifestURL(dir.path())));
  guard::save(manifest, dir.path());
  EXPECT_EQ(guard::encoded(manifest), readFile(guard::manifestURL(dir.path())));
}

TEST(D3D12On7ManifestFile, RefusesManifestsThatCannotBeTrusted) {
  // These texts are well-formed and have the right types, so they pass the decoder and are refused
  // by the guard's own checks. Where a rule is about the path, member name and value name are
  // spoiled together: with ".dll" added to both they still match, which leaves the ending as the
  // reason.
  const struct {
    std::string text;
    const char* why;
  } refused[] = {
      {guardManifestText(kGoodKey, kGoodValueName, kGoodNonce, kGoodDigest, "2"), "schema version 2"},
      {guardManifestText(kGoodValueName, kGoodValueName, kGoodNonce, kGoodDigest), "a member name not lower-cased"},
      {guardManifestText(kGoodKey + ".dll", kGoodValueName + ".dll", kGoodNonce, kGoodDigest),
       "a member name ending in .dll"},
      {guardManifestText(R"(c:\games\x\d3d12)", R"(C:\Games\X\d3d12)", kGoodNonce, kGoodDigest),
       "a value outside a 12on7 folder"},
      {guardManifestText(R"(c:\games\..\12on7\d3d12)", R"(C:\Games\..\12on7\d3d12)", kGoodNonce, kGoodDigest),
       "a value name the path checks refuse"},
      {guardManifestText(kGoodKey, kGoodValueName, "00112233445566778899AABBCCDDEEFF", kGoodDigest),
       "an upper-case nonce"},
      {guardManifestText(kGoodKey, kGoodValueName, kGoodNonce, std::string(63, '7')), "a short receipt digest"},
  };
  // Each text gets a fresh folder, and a text that loads is noted without ending the loop, so the
  // remaining cases still run.
  for (const auto& c : refused) {
    kelmar::testing::TempDir dir;
    writeFile(guard::manifestURL(dir.path()), c.text);
    try {
      guard::load(dir.path());
      ADD_FAILURE() << c.why << ": loaded";
    } catch (const GuardFailure& failure) {
      EXPECT_EQ(failure.kase(), GuardFailure::Case::invalidState) << c.why;
    }
  }

  // 1025 entries: one more than a manifest may hold.
  kelmar::testing::TempDir dir;
  guard::Manifest full;
  // The loop includes 1024, so it makes 1025 entries. The number in each path keeps the names
  // distinct, and the member names are lower-cased as the rules demand, so the count is the only
  // thing wrong.
  for (int i = 0; i <= 1024; ++i) {
    const std::string name = R"(C:\Games\)" + std::to_string(i) + R"(\12on7\d3d12)";
    full.entries[kelmar::Text::lowercased(name)] = guardFileEntry(name);
  }
  // The limit is enforced on reading: save writes the 1025 entries and load refuses them. With one
  // entry erased, the same manifest loads with 1024.
  guard::save(full, dir.path());
  EXPECT_THROW(guard::load(dir.path()), GuardFailure);
  full.entries.erase(full.entries.begin());
  guard::save(full, dir.path());
  EXPECT_EQ(guard::load(dir.path()).entries.size(), 1024u);
}

// Text that is not JSON or has members missing or of the wrong type fails with the decoder's
// error, not with GuardFailure. A caller of load therefore has two kinds of exception to deal
// with.
TEST(D3D12On7ManifestFile, DecodingFailuresAreTheDecodersOwn) {
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"{not json", "malformed JSON"},
      {R"({"schemaVersion":1})", "no entries"},
      {R"({"entries":{}})", "no schema version"},
      {R"({"schemaVersion":"1","entries":{}})", "a schema version that is text"},
      {R"({"schemaVersion":1,"entries":[]})", "entries that are a list"},
      {guardManifestText(kGoodKey, kGoodValueName, kGoodNonce, kGoodDigest, "1", R"("Add")"), "an unknown operation"},
      {R"({"schemaVersion":1,"entries":{"c:\\a\\12on7\\d3d12":{"valueName":"C:\\a\\12on7\\d3d12","confirmed":1,)"
       R"("relinquished":false,"operation":"pass","nonce":"00112233445566778899aabbccddeeff","receiptDigest":")" +
           kGoodDigest + R"("}}})",
       "a number for a Boolean"},
      {R"({"schemaVersion":1,"entries":{"c:\\a\\12on7\\d3d12":{"valueName":"C:\\a\\12on7\\d3d12","confirmed":true,)"
       R"("relinquished":false,"operation":"pass","nonce":"00112233445566778899aabbccddeeff"}}})",
       "no receipt digest"},
  };
  for (const auto& c : cases) {
    kelmar::testing::TempDir dir;
    writeFile(guard::manifestURL(dir.path()), c.text);
    EXPECT_THROW(guard::load(dir.path()), kelmar::Json::DecodingError) << c.why;
  }
}

TEST(D3D12On7ManifestFile, RefusesLinksOtherFilesAndTheSizeLimit) {
  kelmar::testing::TempDir dir;
  const fs::path url = guard::manifestURL(dir.path());
  const std::string good = guardManifestText(kGoodKey, kGoodValueName, kGoodNonce, kGoodDigest);
  // Expects a refusal by the guard itself. A decoding error would not be caught here and would
  // fail the test.
  const auto refusedAsInvalid = [&](const char* why) {
    try {
      guard::load(dir.path());
      ADD_FAILURE() << why << ": loaded";
    } catch (const GuardFailure& failure) {
      EXPECT_EQ(failure.kase(), GuardFailure::Case::invalidState) << why;
    }
  };

  // Padding after the object keeps it valid JSON; the size alone decides.
  writeFile(url, good + std::string(guard::kManifestSizeLimit - 1 - good.size(), ' '));
  EXPECT_EQ(guard::load(dir.path()).entries.size(), 1u) << "one byte below 1 MiB";
  // The limit itself is already too much: 1,048,575 bytes load, 1,048,576 do not. The padding is
  // worked out from the length of the text, so the total is exact whatever the entry holds.
  writeFile(url, good + std::string(guard::kManifestSizeLimit - good.size(), ' '));
  refusedAsInvalid("exactly 1 MiB");

  // The name has to be free each time, because creating a link, a folder or a pipe fails where
  // something already exists.
  fs::remove(url);
  writeFile(dir / "elsewhere.json", good);
  // The target is a manifest that would load, so the link is the reason for the refusal. Compare
  // the link to nothing above, which counts as no manifest.
  fs::create_symlink(dir / "elsewhere.json", url);
  refusedAsInvalid("a link to a sound manifest");

  fs::remove(url);
  fs::create_directory(url);
  refusedAsInvalid("a folder");
  fs::remove(url);
  // Opening a pipe for reading normally waits for a writer, and there is none here. Code that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(url.c_str(), 0600), 0);
  refusedAsInvalid("a pipe, without blocking on it");
}

TEST(D3D12On7ManifestFile, SaveRefusesALinkAndLeavesOwnerOnlyPermissions) {
  kelmar::testing::TempDir dir;
  const fs::path url = guard::manifestURL(dir.path());
  writeFile(dir / "target.json", "keep");
  fs::create_symlink(dir / "target.json", url);
  guard::Manifest manifest;
  manifest.entries[kGoodKey] = guardFileEntry(kGoodValueName);
  // The refusal has a case of its own, unsafePath, where load reports a link as invalidState. The
  // checks after it make sure that neither the link nor its target was touched.
  try {
    guard::save(manifest, dir.path());
    ADD_FAILURE() << "saved through a link";
  } catch (const GuardFailure& failure) {
    EXPECT_EQ(failure.kase(), GuardFailure::Case::unsafePath);
  }
  EXPECT_TRUE(fs::is_symlink(url));
  EXPECT_EQ(readFile(dir / "target.json"), "keep");

  fs::remove(url);
  writeFile(url, "{}");
  // Sets the mode outright, so that the starting point does not depend on the umask. Save must end
  // with 0600 and not carry over the mode of the file that was there. The old content, "{}", is no
  // valid manifest, which must not stop the save.
  ASSERT_EQ(::chmod(url.c_str(), 0644), 0);
  guard::save(manifest, dir.path());
  struct stat status {};
  // lstat describes the name itself, so a link left there would not pass for the file behind it.
  ASSERT_EQ(::lstat(url.c_str(), &status), 0);
  // The mask keeps the set-user, set-group and sticky bits as well as the permissions, so these
  // have to be clear too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(guard::load(dir.path()), manifest);
}

TEST(D3D12On7FileIdentity, KnowsOnlyTheRegularFileWithThePinnedDigest) {
  kelmar::testing::TempDir dir;
  const std::string dll = "MZ fixture d3d12 build";
  const std::string pinned = kelmar::Sha256::hexOf(dll);
  writeFile(dir / "known" / "d3d12.dll", dll);
  writeFile(dir / "other" / "d3d12.dll", dll + " patched");
  fs::create_symlink(dir / "known" / "d3d12.dll", dir / "link.dll");
  // Sparse files: their size is what counts, not what lies on disk.
  const auto sized = [&](const char* name, std::uintmax_t size) {
    writeFile(dir / name, "");
    fs::resize_file(dir / name, size);
    return dir / name;
  };
  // The size limit is inclusive here, unlike the manifest's: 16,777,216 bytes are still hashed,
  // one more byte is not.
  const fs::path exact = sized("exact.dll", guard::kMaximumDLLBytes);
  const fs::path over = sized("over.dll", guard::kMaximumDLLBytes + 1);
  // The unwritten parts of a sparse file read as zeros, so these bytes have the digest of
  // exact.dll. The larger file is likewise pinned with its own true digest below, which leaves its
  // size as the reason for calling it foreign.
  const std::string zeros(guard::kMaximumDLLBytes, '\0');

  // Missing and unreadable are kept apart. A path below a regular file cannot exist, so it is
  // missing. A name of 300 characters is over the usual limit of 255, so the lookup itself fails,
  // which does not show that the file is absent.
  const struct {
    fs::path file;
    std::string pinned;
    guard::FileIdentity identity;
    const char* why;
  } cases[] = {
      {dir / "known" / "d3d12.dll", pinned, guard::FileIdentity::known, "the pinned build"},
      {dir / "known" / "d3d12.dll", "", guard::FileIdentity::foreign, "a build that pins no file"},
      {dir / "other" / "d3d12.dll", pinned, guard::FileIdentity::foreign, "another build"},
      {dir / "link.dll", pinned, guard::FileIdentity::foreign, "a link to the pinned build"},
      {dir / "known", pinned, guard::FileIdentity::foreign, "a folder"},
      {exact, kelmar::Sha256::hexOf(zeros), guard::FileIdentity::known, "exactly 16 MiB is hashed"},
      {over, kelmar::Sha256::hexOf(zeros + std::string(1, '\0')), guard::FileIdentity::foreign, "16 MiB and a byte"},
      {dir / "missing.dll", pinned, guard::FileIdentity::missing, "nothing there"},
      {dir / "known" / "d3d12.dll" / "x", pinned, guard::FileIdentity::missing, "below a file"},
      {dir / std::string(300, 'n'), pinned, guard::FileIdentity::unreadable, "a name too long to look up"},
  };
  // The first file is known with its digest and foreign with an empty one, so an empty pin accepts
  // nothing, whatever the file holds.
  for (const auto& c : cases) EXPECT_EQ(guard::fileIdentity(c.file, c.pinned), c.identity) << c.why;
}

TEST(D3D12On7RuntimeMarker, NeedsTheWideMarkerInBothKernelbaseFiles) {
  // Puts a zero byte after each character, which for ASCII text is UTF-16 in little-endian order:
  // "K" becomes 4B 00.
  const auto wide = [](const std::string& text) {
    std::string bytes;
    for (const char c : text) {
      bytes += c;
      bytes += '\0';
    }
    return bytes;
  };
  // The marker begins at byte 5, after "MZ...", so the search can assume neither a fixed place nor
  // an even offset.
  const std::string marked = "MZ..." + wide("KELMAR_D3D12ON7_GUARD_V1") + "...";
  const struct {
    // Without a value the file is not written at all, which is a different case from a file that
    // lacks the marker.
    std::optional<std::string> i386;
    std::optional<std::string> x86_64;
    std::string marker;
    bool supports;
    const char* why;
  } cases[] = {
      {marked, marked, "KELMAR_D3D12ON7_GUARD_V1", true, "both files carry it"},
      {"MZ", marked, "KELMAR_D3D12ON7_GUARD_V1", false, "only the x86_64 file"},
      {marked, "MZ", "KELMAR_D3D12ON7_GUARD_V1", false, "only the i386 file"},
      {std::nullopt, marked, "KELMAR_D3D12ON7_GUARD_V1", false, "no i386 file"},
      {"KELMAR_D3D12ON7_GUARD_V1", "KELMAR_D3D12ON7_GUARD_V1", "KELMAR_D3D12ON7_GUARD_V1", false, "8-bit text"},
      {marked + wide("KELMAR_LAUNCH_PREPARE_V1"), wide("KELMAR_LAUNCH_PREPARE_V1"), "KELMAR_LAUNCH_PREPARE_V1", true,
       "another marker, the same test"},
      {marked, marked, "KELMAR_LAUNCH_PREPARE_V1", false, "another marker the runtime lacks"},
  };
  // The kernelbase files are found from the path of the wine program: for bin/wine they lie under
  // lib/wine beside bin, in one folder for each architecture.
  for (const auto& c : cases) {
    kelmar::testing::TempDir dir;
    writeFile(dir / "bin" / "wine", "#!/bin/sh\n");
    if (c.i386) writeFile(dir / "lib" / "wine" / "i386-windows" / "kernelbase.dll", *c.i386);
    if (c.x86_64) writeFile(dir / "lib" / "wine" / "x86_64-windows" / "kernelbase.dll", *c.x86_64);
    EXPECT_EQ(guard::supports(dir / "bin" / "wine", c.marker), c.supports) << c.why;
  }
  kelmar::testing::TempDir dir;
  writeFile(dir / "lib" / "wine" / "i386-windows" / "kernelbase.dll", marked);
  writeFile(dir / "lib" / "wine" / "x86_64-windows" / "kernelbase.dll", marked);
  // No bin/wine was written in this folder. The path serves just to find the libraries, so the
  // test of the marker works without the program.
  EXPECT_TRUE(guard::supports(dir / "bin" / "wine")) << "the guard's own marker by default";
}

}  // namespace
