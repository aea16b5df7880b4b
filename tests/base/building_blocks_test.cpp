#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "base/CocoaErrorCodes.h"
#include "base/Error.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar;
using kelmar::testing::TempDir;

TEST(Sha256, KnownVectorsAndStreamingAgree) {
  EXPECT_EQ(Sha256::hexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  kelmar::testing::writeFile(dir / "big.bin", big);
  Sha256 streaming;
  for (size_t off = 0; off < big.size(); off += 4099) streaming.update(std::string_view(big).substr(off, 4099));
  EXPECT_EQ(Sha256::hexOfFile(dir / "big.bin"), streaming.finishHex());
  EXPECT_THROW(Sha256::hexOfFile(dir / "missing"), PosixError);
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  AtomicFile::write(dir / "doc.json", "first");
  AtomicFile::write(dir / "doc.json", "second");
  EXPECT_EQ(AtomicFile::read(dir / "doc.json"), "second");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
  // A folder that refuses writes keeps the old document.
  fs::create_directories(dir / "locked");
  AtomicFile::write(dir / "locked" / "doc", "kept");
  ::chmod((dir / "locked").c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_THROW(AtomicFile::write(dir / "locked" / "doc", "lost"), PosixError);
    EXPECT_EQ(AtomicFile::read(dir / "locked" / "doc"), "kept");
  }
  ::chmod((dir / "locked").c_str(), 0700);
  EXPECT_THROW(AtomicFile::write(dir / "no-such-folder" / "doc", "x"), PosixError);
}

// Reads return every byte whatever the size, including files whose reported size is
// not what they hold (the kernel's own files report none), and name what is missing.
TEST(AtomicFile, ReadsEveryByteOfFilesOfAnySize) {
  TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{1 << 20}}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13 + 1);
    kelmar::testing::writeFile(dir / "file", content);
    EXPECT_EQ(AtomicFile::read(dir / "file"), content) << size;
  }
  const std::string status = AtomicFile::read("/proc/self/status");
  EXPECT_NE(status.find("Name:"), std::string::npos);
  EXPECT_TRUE(status.ends_with('\n'));
  EXPECT_THROW(AtomicFile::read(dir / "missing"), PosixError);
}

namespace {

// Which documents in `folder` have a kept version beside them, and what it holds.
std::map<std::string, std::string> keptVersionsIn(const fs::path& folder) {
  std::map<std::string, std::string> kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (const auto at = name.find(".tmp-"); name.starts_with('.') && at != std::string::npos)
      kept[name.substr(1, at - 1)] = AtomicFile::read(entry.path());
  }
  return kept;
}

// Made and written through in the exit test's child.
AtomicFile::KeptVersions* exitingFirst = nullptr;
fs::path exitingFolder;

}  // namespace

// Each document's next write goes over the version its last one replaced, never over
// another document's, and past the limit the others' go first, never the one just kept.
TEST(AtomicFile, KeptVersionsAreEachDocumentsOwnUpToTheirLimit) {
  struct Case {
    const char* what;
    std::size_t documents;
    std::vector<std::string> writes;  // in order, each document's n-th is "<name> <n>"
    std::map<std::string, std::string> keptAfter;
    std::set<std::string> backInTheirFirstFile;  // written over since, never let go
  };
  const Case cases[] = {
      {"one document", 1, {"a", "a", "a"}, {{"a", "a 2"}}, {"a"}},
      {"two documents kept apart", 2, {"a", "a", "b", "b", "a", "b"}, {{"a", "a 2"}, {"b", "b 2"}}, {"a", "b"}},
      {"the one just kept stays though it sorts first", 1, {"b", "b", "a", "a"}, {{"a", "a 1"}}, {}},
      {"a document let go writes a new file", 1, {"a", "a", "b", "b", "a"}, {{"a", "a 2"}}, {}},
  };
  const auto inodeOf = [](const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_ino;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto& kept = *new AtomicFile::KeptVersions(c.documents);
    std::map<std::string, int> count;
    std::map<std::string, ino_t> first;
    for (const auto& name : c.writes) {
      const int n = ++count[name];
      kept.write(dir / name, name + " " + std::to_string(n));
      if (n == 1) first[name] = inodeOf(dir / name);
    }
    EXPECT_EQ(keptVersionsIn(dir.path()), c.keptAfter);
    for (const auto& [name, n] : count) EXPECT_EQ(AtomicFile::read(dir / name), name + " " + std::to_string(n));
    for (const auto& name : c.backInTheirFirstFile) EXPECT_EQ(inodeOf(dir / name), first[name]) << name;
  }
}

// At exit every KeptVersions lets go of what it keeps, and a write at exit after that
// keeps nothing: a quit leaves only the documents behind.
TEST(AtomicFile, KeptVersionsAreAllReleasedAtExit) {
  TempDir dir;
  exitingFolder = dir.path();
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this test's folder
  EXPECT_EXIT(
      {
        // Registered before the two are made, so it runs after they are released.
        std::atexit([] {
          exitingFirst->write(exitingFolder / "c", "c 1");
          exitingFirst->write(exitingFolder / "c", "c 2");
        });
        exitingFirst = new AtomicFile::KeptVersions(2);
        auto& second = *new AtomicFile::KeptVersions(2);
        for (const char* version : {"a 1", "a 2"}) exitingFirst->write(exitingFolder / "a", version);
        for (const char* version : {"b 1", "b 2"}) second.write(exitingFolder / "b", version);
        std::exit(keptVersionsIn(exitingFolder).size() == 2 ? 0 : 3);  // 3: not both were kept
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(keptVersionsIn(dir.path()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(AtomicFile::read(dir / "c"), "c 2");
}

TEST(Json, PlatformEncoderForms) {
  const Json::json doc = {{"b", {1, 2}}, {"a", "x/y"}, {"c", {{"z", true}, {"e", Json::json::object()}}}, {"d", 2.5}, {"f", 3.0}};
  EXPECT_EQ(Json::write(doc), R"({"a":"x\/y","b":[1,2],"c":{"e":{},"z":true},"d":2.5,"f":3})");
  EXPECT_EQ(Json::write(doc, {Json::Style::pretty, false}),
            "{\n  \"a\" : \"x/y\",\n  \"b\" : [\n    1,\n    2\n  ],\n  \"c\" : {\n    \"e\" : {},\n    \"z\" : true\n  },\n"
            "  \"d\" : 2.5,\n  \"f\" : 3\n}");
}

// Text written at a depth and put back into a document gives the document's own bytes.
TEST(Json, WrittenPartsStandAsTheirText) {
  const Json::json part = {{"k", {1, "a/b"}}, {"e", Json::json::array()}};
  const Json::json whole = {{"list", {part, 7}}, {"z", nullptr}};
  for (const Json::WriteOptions options : {Json::WriteOptions{}, Json::WriteOptions{Json::Style::pretty, true}}) {
    const Json::json reused = {{"list", {Json::written(Json::write(part, options, 2)), 7}}, {"z", nullptr}};
    EXPECT_EQ(Json::write(reused, options), Json::write(whole, options));
  }
  EXPECT_EQ(Json::write(part, {Json::Style::pretty, true}, 1), "{\n    \"e\" : [],\n    \"k\" : [\n      1,\n      \"a\\/b\"\n    ]\n  }");
  // Binary values that are not written text have no JSON form.
  EXPECT_EQ(Json::write(Json::json::array({Json::json::binary({1, 2})})), "[null]");
}

TEST(Json, StringEscapesInBothSlashForms) {
  const Json::json doc = {{"s", std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9")}};
  EXPECT_EQ(Json::write(doc), R"({"s":"q\"b\\s\/\b\f\n\r\t\u0001\u001f)" "\x7f\xc3\xa9\"}");
  EXPECT_EQ(Json::write(doc, {Json::Style::compact, false}),
            R"({"s":"q\"b\\s/\b\f\n\r\t\u0001\u001f)" "\x7f\xc3\xa9\"}");
  EXPECT_EQ(Json::write(Json::json::array({"", std::string(3, '/')})), R"(["","\/\/\/"])");
}

TEST(Json, DatesInTheirThreeForms) {
  const auto t = Json::fromUnixSeconds(1773479702.25);
  EXPECT_EQ(Json::iso8601(t), "2026-03-14T09:15:02Z");
  EXPECT_EQ(Json::iso8601(t, true), "2026-03-14T09:15:02.250Z");
  EXPECT_EQ(Json::parseISO8601("2026-03-14T09:15:02.250Z"), t);
  EXPECT_EQ(Json::parseISO8601("2026-03-14T11:15:02+02:00"), Json::fromUnixSeconds(1773479702));
  for (const char* bad : {"", "2026-03-14", "2026-03-14T09:15:02", "2026-13-14T09:15:02Z", "2026-03-14T09:15:02Zjunk"})
    EXPECT_FALSE(Json::parseISO8601(bad).has_value()) << bad;
  EXPECT_DOUBLE_EQ(Json::referenceSeconds(Json::fromUnixSeconds(978307200 + 10.5)), 10.5);
}

TEST(Json, FieldsAndEnumPayloads) {
  const auto doc = Json::parse(R"({"a":1,"n":null,"s":"x","e":{"ready":{"_0":5}},"f":{"idle":{}}})");
  EXPECT_EQ(Json::required<int>(doc, "a"), 1);
  EXPECT_FALSE(Json::optional<int>(doc, "n").has_value());
  EXPECT_FALSE(Json::optional<int>(doc, "missing").has_value());
  EXPECT_THROW(Json::required<int>(doc, "n"), Json::DecodingError);
  EXPECT_THROW(Json::required<int>(doc, "s"), Json::DecodingError);
  EXPECT_THROW(Json::parse("{"), Json::DecodingError);
  EXPECT_EQ(Json::enumCaseName(doc["e"]), "ready");
  EXPECT_EQ(*Json::enumPayload(doc["e"]), 5);
  EXPECT_FALSE(Json::enumPayload(doc["f"]).has_value());
  EXPECT_EQ(Json::write(Json::enumCase("ready", 5)), R"({"ready":{"_0":5}})");
  EXPECT_THROW(Json::enumCaseName(Json::json::array()), Json::DecodingError);
}

// Every width a decoder reads, at and just past its ends, in each form a number takes in
// a document: the conversion answers absent rather than wrapping or casting out of range.
TEST(Json, WholeNumbersAreRangeCheckedInEveryForm) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    std::optional<std::int32_t> asInt32;
  };
  const Case cases[] = {
      {"0", 0, 0u, 0},
      {"-0.0", 0, 0u, 0},
      {"3.0", 3, 3u, 3},
      {"1.5", {}, {}, {}},
      {"-1", -1, {}, -1},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u, {}},
      {"9223372036854775808", {}, 9223372036854775808u, {}},        // unsigned, one past INT64_MAX
      {"9223372036854775808.0", {}, 9223372036854775808u, {}},      // the same as a float
      {"-9223372036854775808", INT64_MIN, {}, {}},
      {"-9223372036854775809.0", INT64_MIN, {}, {}},                // rounds to -2^63 as a double
      {"18446744073709551615", {}, UINT64_MAX, {}},
      {"18446744073709551616", {}, {}, {}},                         // 2^64: a float past every width
      {"2147483648", 2147483648, 2147483648u, {}},
      {"-2147483648", -2147483648LL, {}, INT32_MIN},
      {"1e300", {}, {}, {}},
      {"-1e300", {}, {}, {}},
      {"11111111111111111111111111111111111111111111111111111", {}, {}, {}},
      {"\"NaN\"", {}, {}, {}},
      {"\"5\"", {}, {}, {}},
      {"true", {}, {}, {}},
      {"null", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto value = Json::parse(c.text);
    EXPECT_EQ(Json::wholeNumber<std::int64_t>(value), c.asInt64) << c.text;
    EXPECT_EQ(Json::wholeNumber<std::uint64_t>(value), c.asUInt64) << c.text;
    EXPECT_EQ(Json::wholeNumber<std::int32_t>(value), c.asInt32) << c.text;
  }
  // NaN and the infinities cannot be written in JSON, but a document built in memory can hold them.
  for (double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_FALSE(Json::wholeNumber<std::int64_t>(Json::json(odd)).has_value());
    EXPECT_FALSE(Json::wholeNumber<std::uint64_t>(Json::json(odd)).has_value());
  }
  // Integer-only readers refuse a number written with a fraction, whole or not.
  EXPECT_FALSE(Json::integerNumber<std::int64_t>(Json::parse("3.0")).has_value());
  EXPECT_EQ(Json::integerNumber<std::int64_t>(Json::parse("3")), 3);
  // Fields read through the codec take the same conversion, lists of integers included.
  const auto doc = Json::parse(R"({"big":1e300,"neg":-1,"half":1.5,"ids":[1,2.0],"badIDs":[1,-1]})");
  EXPECT_THROW(Json::required<std::int64_t>(doc, "big"), Json::DecodingError);
  EXPECT_THROW(Json::required<std::uint64_t>(doc, "neg"), Json::DecodingError);
  EXPECT_THROW(Json::optional<int>(doc, "half"), Json::DecodingError);
  EXPECT_EQ(Json::required<std::vector<std::uint64_t>>(doc, "ids"), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_THROW(Json::required<std::vector<std::uint64_t>>(doc, "badIDs"), Json::DecodingError);
}

TEST(Error, ChainsAcrossExceptionKinds) {
  auto inner = std::make_exception_ptr(std::system_error(ENOENT, std::generic_category()));
  auto outer = std::make_exception_ptr(Error("Outer", 2, "outer text", inner));
  const auto chain = errorChain(outer, 8);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].domain, "Outer");
  EXPECT_EQ(chain[1].domain, kPosixErrorDomain);
  EXPECT_EQ(chain[1].code, ENOENT);
  EXPECT_EQ(errorChain(outer, 1).size(), 1u);
  EXPECT_EQ(localizedDescription(outer), "outer text");
}

// A read-only volume is the platform's file-write-volume-read-only error, whatever
// standard error carried it, with the POSIX error beneath; other codes stay POSIX.
TEST(Error, AReadOnlyVolumeIsTheFileWriteVolumeReadOnlyError) {
  const std::exception_ptr carriers[] = {
      std::make_exception_ptr(std::system_error(EROFS, std::generic_category())),
      std::make_exception_ptr(std::filesystem::filesystem_error(
          "rename", "/a", std::error_code(EROFS, std::generic_category()))),
  };
  for (const auto& carrier : carriers) {
    const auto chain = errorChain(carrier, 8);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].domain, kCocoaErrorDomainName);
    EXPECT_EQ(chain[0].code, kCocoaFileWriteVolumeReadOnly);
    EXPECT_EQ(chain[1].domain, kPosixErrorDomain);
    EXPECT_EQ(chain[1].code, EROFS);
  }
  EXPECT_EQ(describe(std::make_exception_ptr(PosixError(EROFS))).domain, kPosixErrorDomain);
  EXPECT_EQ(describe(std::make_exception_ptr(std::system_error(EACCES, std::generic_category()))).code, EACCES);
}

// The writer never writes what its reader refuses: ill-formed UTF-8 in a string or a key
// is refused with an error, well-formed text of every sequence length is written as is.
TEST(JsonWriter, RefusesIllFormedUTF8ThatItsReaderWouldRefuse) {
  const std::string wellFormed = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae";
  EXPECT_EQ(Json::parse(Json::write(Json::json{{"name", wellFormed}}))["name"], wellFormed);
  for (const std::string bad : {"\xff", "Game\xe9.exe", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    SCOPED_TRACE(kelmar::Text::escapingControlCharacters(bad));
    EXPECT_THROW(Json::parse("{\"name\":\"" + bad + "\"}"), Json::DecodingError);
    EXPECT_THROW(Json::write(Json::json{{"name", bad}}), Json::EncodingError);
    EXPECT_THROW(Json::write(Json::json{{bad, 1}}, {Json::Style::pretty, true}), Json::EncodingError);
    EXPECT_THROW(Json::write(Json::json::array({"ok", bad})), Json::EncodingError);
  }
}

// Version 4 UUIDs in upper-case canonical text, each one new, from every thread.
TEST(Uuid, RandomOnesAreVersionFourAndNeverRepeat) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::vector<std::string> made(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&made, t] {
      for (int i = t; i < 4000; i += 4) made[size_t(i)] = Uuid::random();
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& uuid : made) {
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    EXPECT_TRUE(seen.insert(uuid).second) << "repeated: " << uuid;
  }
  const std::string prefix = Uuid::randomPrefix8();
  EXPECT_TRUE(std::regex_match(prefix, std::regex("[0-9A-F]{8}"))) << prefix;
}
