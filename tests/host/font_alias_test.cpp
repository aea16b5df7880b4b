// The "Microsoft YaHei" alias: the naming-table rewrite byte for byte on real fonts,
// the checksums, fontconfig reading the result, refusals without reading out of
// bounds, and when the alias file is (re)written.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/FontFamilyAlias.h"
#include "support/FontTestKit.h"
#include "support/TestSupport.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;
namespace Alias = FontFamilyAlias;
using test::get16;
using test::get32;

// Checks that a font can be given a new family name by rewriting its naming table, and that the
// alias file made from it is refreshed only when needed. Small big-endian readers decode the table
// directory and name records independently of the code under test, and a builder makes minimal
// fonts for cases real ones lack. The rewrite tests compare records before and after, check the
// sums and let fontconfig read the result. The install tests then drive the on-disk alias through
// file times, where failures to rewrite and failures to write are treated differently.
struct NameRecord {
  uint16_t platform, encoding, language, nameID;
  std::string bytes;
};

// One entry of the font's table directory; offset counts from the start of the file, not from the
// directory.
struct Table {
  uint32_t checksum, offset, length;
};

// The table count is at byte 4, and the 16-byte entries start after the 12-byte header, so entry 1
// starts at byte 28. Within an entry come tag, checksum, offset and length, four bytes each.
std::optional<Table> table(std::string_view font, std::string_view tag) {
  for (size_t i = 0; i < get16(font, 4); ++i) {
    const size_t r = 12 + 16 * i;
    if (font.substr(r, 4) == tag) return Table{get32(font, r + 4), get32(font, r + 8), get32(font, r + 12)};
  }
  return std::nullopt;
}

// Requires a name table, since the lookup is dereferenced unchecked. String offsets in the records
// count from the storage area, whose own offset from the table start is at byte 4 of the table.
std::vector<NameRecord> names(std::string_view font) {
  const auto name = *table(font, "name");
  const size_t n = name.offset;
  const size_t storage = n + get16(font, n + 4);
  std::vector<NameRecord> out;
  for (size_t i = 0; i < get16(font, n + 2); ++i) {
    const size_t r = n + 6 + 12 * i;
    out.push_back({get16(font, r), get16(font, r + 2), get16(font, r + 4), get16(font, r + 6),
                   std::string(font.substr(storage + get16(font, r + 10), get16(font, r + 8)))});
  }
  return out;
}

// Puts a zero byte before each input byte, which is big-endian UTF-16 for ASCII text. Other input
// is padded byte by byte in the same way, so it merely yields some string of even length.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

// A small hand-made font: a head table and a name table with the given records.
std::string handMadeFont(const std::string& version, const std::vector<NameRecord>& records, uint16_t format = 0) {
  // A head table is 54 bytes long. Zeros are enough here because the rewrite needs the table to be
  // present and to hold the checksum adjustment.
  std::string head(54, '\0');
  std::string name;
  auto put16 = [](std::string& s, uint16_t v) { s += static_cast<char>(v >> 8), s += static_cast<char>(v & 0xFF); };
  put16(name, format);
  put16(name, static_cast<uint16_t>(records.size()));
  // Storage begins right after the 6-byte header and the 12-byte records, so one record puts it at
  // byte 18 of the table.
  put16(name, static_cast<uint16_t>(6 + 12 * records.size()));
  std::string storage;
  for (const auto& r : records) {
    for (uint16_t v : {r.platform, r.encoding, r.language, r.nameID, static_cast<uint16_t>(r.bytes.size()),
                       static_cast<uint16_t>(storage.size())})
      put16(name, v);
    // The offset was taken from the storage size before this append, so each string starts where
    // the previous one ended.
    storage += r.bytes;
  }
  name += storage;
  std::string font = version;
  put16(font, 2);
  font += std::string(6, '\0');
  auto record = [&](const char* tag, uint32_t offset, uint32_t length) {
    font += tag;
    font += std::string(4, '\0');
    std::string v(8, '\0');
    test::put32(v, 0, offset);
    test::put32(v, 4, length);
    font += v;
  };
  // The header and two directory entries take 12 + 2 * 16 = 44 bytes, so head starts there. It
  // ends at 98, and two bytes of padding bring name to 100, a multiple of four.
  record("head", 44, static_cast<uint32_t>(head.size()));
  record("name", static_cast<uint32_t>(44 + head.size() + 2), static_cast<uint32_t>(name.size()));
  return font + head + std::string(2, '\0') + name;
}

TEST(FontFamilyAliasRewrite, RenamesEveryFamilyRecordAndKeepsTheRest) {
  const std::string source = test::dejaVuBytes("DejaVuSans.ttf");
  const auto result = Alias::renamed(source, "Microsoft YaHei");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->substr(0, source.size()), source.substr(0, 4) + result->substr(4, source.size() - 4));
  EXPECT_EQ(result->size() % 4, 0u);

  const auto before = names(source);
  const auto after = names(*result);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const auto& b = before[i];
    const auto& a = after[i];
    EXPECT_EQ(std::tie(a.platform, a.encoding, a.language, a.nameID),
              std::tie(b.platform, b.encoding, b.language, b.nameID));
    // IDs 1, 4 and 16 are the family, full and typographic family names, which all become the
    // alias. ID 6 is the PostScript name, which may not contain spaces, hence the joined spelling.
    const bool family = a.nameID == 1 || a.nameID == 4 || a.nameID == 16;
    const std::string expected = a.nameID == 6 ? "MicrosoftYaHei" : "Microsoft YaHei";
    if (family || a.nameID == 6)
      EXPECT_EQ(a.bytes, a.platform == 1 ? expected : utf16(expected)) << "name " << a.nameID;
    else
      EXPECT_EQ(a.bytes, b.bytes) << "name " << a.nameID;
  }

  // The new table sits at the old end (padded), its checksum is recorded, and the
  // whole file sums to the magic number.
  const auto name = *table(*result, "name");
  // The start is rounded up to a multiple of four: a source of 101 bytes would put the new table
  // at 104.
  EXPECT_EQ(name.offset, (source.size() + 3) / 4 * 4);
  EXPECT_EQ(name.checksum, Alias::checksum(*result, name.offset, name.length));
  // The adjustment field in head is chosen so that the sum of the finished file comes to this
  // constant, so it must be computed after all other bytes are final.
  EXPECT_EQ(Alias::checksum(*result, 0, result->size()), 0xB1B0AFBAu);
  // Every other table record is untouched.
  for (const char* tag : {"glyf", "cmap", "OS/2", "post"})
    EXPECT_EQ(table(*result, tag)->offset, table(source, tag)->offset) << tag;
}

TEST(FontFamilyAliasRewrite, FontconfigReadsTheNewFamily) {
  testing::TempDir temp;
  const auto result = Alias::renamed(test::dejaVuBytes("DejaVuSans-Bold.ttf"), "Microsoft YaHei");
  ASSERT_TRUE(result);
  // The outlines are TrueType although the name ends in .otf, which works because the font library
  // goes by content and not by extension.
  testing::writeFile(temp / "alias.otf", *result);
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>((temp / "alias.otf").c_str()), 0, nullptr,
                                       &count);
  ASSERT_NE(pattern, nullptr);
  FcChar8* text = nullptr;
  // The returned text belongs to the pattern, so it has to be compared before the pattern is
  // destroyed.
  ASSERT_EQ(FcPatternGetString(pattern, FC_FAMILY, 0, &text), FcResultMatch);
  EXPECT_STREQ(reinterpret_cast<const char*>(text), "Microsoft YaHei");
  ASSERT_EQ(FcPatternGetString(pattern, FC_POSTSCRIPT_NAME, 0, &text), FcResultMatch);
  EXPECT_STREQ(reinterpret_cast<const char*>(text), "MicrosoftYaHei");
  FcPatternDestroy(pattern);
}

// Mixes platforms and languages in one table. Old and new strings differ in length, so the
// unchanged records at 3 to 5 also show that string offsets were recalculated.
TEST(FontFamilyAliasRewrite, HandMadeRecordsOfEveryPlatformAndLanguage) {
  const std::string otto = handMadeFont("OTTO", {
                                                    {1, 0, 0, 6, "Old-PS"},
                                                    {3, 1, 0x0409, 1, utf16("Noto Sans SC")},
                                                    {3, 1, 0x0804, 1, utf16("思源")},
                                                    {3, 1, 0x0409, 2, utf16("Regular")},
                                                    {3, 1, 0x0409, 3, utf16("unique")},
                                                    {3, 1, 0x0409, 5, utf16("Version 2")},
                                                    {0, 3, 0, 16, utf16("Noto")},
                                                });
  const auto result = Alias::renamed(otto, "Microsoft YaHei");
  ASSERT_TRUE(result);
  const auto after = names(*result);
  EXPECT_EQ(after[0].bytes, "MicrosoftYaHei");
  // Fifteen characters at two bytes each; the Macintosh record before it stays at one byte per
  // character.
  EXPECT_EQ(after[1].bytes.size(), 30u);
  EXPECT_EQ(after[1].bytes, utf16("Microsoft YaHei"));
  EXPECT_EQ(after[2].bytes, utf16("Microsoft YaHei")) << "localised family names too";
  EXPECT_EQ(after[3].bytes, utf16("Regular"));
  EXPECT_EQ(after[4].bytes, utf16("unique"));
  EXPECT_EQ(after[5].bytes, utf16("Version 2"));
  EXPECT_EQ(after[6].bytes, utf16("Microsoft YaHei"));
  EXPECT_EQ(Alias::checksum(*result, 0, result->size()), 0xB1B0AFBAu);
}

TEST(FontFamilyAliasRewrite, RefusesWhatItCannotRewriteSafely) {
  // This font must pass first, since most refusal cases are this one with a single change. Its
  // name table holds an 18-byte header and record plus 2 bytes of text.
  const std::string good = handMadeFont(std::string("\x00\x01\x00\x00", 4), {{3, 1, 0x409, 1, utf16("A")}});
  ASSERT_TRUE(Alias::renamed(good, "F"));

  std::string pastEnd = good;
  pastEnd[pastEnd.size() - 3] = '\x7f';  // the record's string offset now points far away
  std::string manyTables = good;
  // The high byte of the table count turns 2 into 0x4002, or 16386 entries, far more than the file
  // can hold.
  manyTables[4] = '\x40';
  std::string noHead = good;
  noHead.replace(12, 4, "hexd");
  std::string highTag = good;
  highTag[12 + 16] = static_cast<char>(0xEE);
  std::string truncatedName = good.substr(0, good.size() - 4);

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"shorter than the offset table", good.substr(0, 11)},
      {"collection", test::makeTTC(test::dejaVuBytes("DejaVuSans.ttf"))},
      {"unknown version", "true" + good.substr(4)},
      {"more table records than bytes", manyTables},
      {"no head table", noHead},
      {"tag byte above 127", highTag},
      {"format-1 naming table", handMadeFont("OTTO", {{3, 1, 0x409, 1, utf16("A")}}, 1)},
      {"string past the end", pastEnd},
      {"table cut short", truncatedName},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(Alias::renamed(bytes, "F")) << what;
}

TEST(FontFamilyAliasRewrite, ChecksumFillsTheLastWordWithZeros) {
  EXPECT_EQ(Alias::checksum(std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8), 0, 8), 3u);
  // Two bytes are read as the high half of a word, giving 0x01020000 and not 0x0102.
  EXPECT_EQ(Alias::checksum(std::string("\x01\x02", 2), 0, 2), 0x01020000u);
  // The sum wraps at 32 bits: 0xFFFFFFFF + 2 gives 1.
  EXPECT_EQ(Alias::checksum(std::string("\xff\xff\xff\xff\x00\x00\x00\x02", 8), 0, 8), 1u);
}

// Each test gets its own folder, which also keeps it clear of the per-run memory of sources that
// could not be rewritten.
class FontFamilyAliasInstall : public ::testing::Test {
 protected:
  testing::TempDir fonts;
  fs::path source() { return fonts / "NotoSansSC-Regular.otf"; }
  fs::path alias() { return fonts / "NotoSansSC-Regular-UnityCJKAlias.otf"; }
};

TEST_F(FontFamilyAliasInstall, WritesRewritesAndLeavesACurrentAliasAlone) {
  EXPECT_FALSE(Alias::installIfNeeded(fonts.path())) << "no source yet";
  testing::writeFile(source(), test::dejaVuBytes("DejaVuSans.ttf"));
  ASSERT_TRUE(Alias::installIfNeeded(fonts.path())) << "a later call tries again";
  EXPECT_EQ(AtomicFile::read(alias()), *Alias::renamed(test::dejaVuBytes("DejaVuSans.ttf"), "Microsoft YaHei"));

  // Current: the source is not even read (garbage in it, older than the alias, changes nothing).
  const auto written = fs::last_write_time(alias());
  testing::writeFile(source(), "garbage");
  // Writing the source has just renewed its time, so it is set back explicitly to make the alias
  // the newer file.
  fs::last_write_time(source(), written - std::chrono::seconds(5));
  EXPECT_TRUE(Alias::installIfNeeded(fonts.path()));
  EXPECT_EQ(fs::last_write_time(alias()), written);

  // A newer source is rewritten into the alias.
  testing::writeFile(source(), test::dejaVuBytes("DejaVuSerif.ttf"));
  // A clear five-second lead keeps the comparison independent of how finely the file system
  // records times.
  fs::last_write_time(source(), written + std::chrono::seconds(5));
  EXPECT_TRUE(Alias::installIfNeeded(fonts.path()));
  EXPECT_EQ(AtomicFile::read(alias()), *Alias::renamed(test::dejaVuBytes("DejaVuSerif.ttf"), "Microsoft YaHei"));

  // The source gone while the alias exists: still current.
  fs::remove(source());
  EXPECT_TRUE(Alias::installIfNeeded(fonts.path()));
}

// A failed rewrite is remembered for the rest of the process, so replacing the source with a good
// font does not help until the next run. A missing source is not remembered this way.
TEST_F(FontFamilyAliasInstall, AnUnrewritableSourceIsTriedOncePerRun) {
  testing::writeFile(source(), "not a font at all, but long enough");
  EXPECT_FALSE(Alias::installIfNeeded(fonts.path()));
  // Even a good font at the same path is not read again in this run.
  testing::writeFile(source(), test::dejaVuBytes("DejaVuSans.ttf"));
  EXPECT_FALSE(Alias::installIfNeeded(fonts.path()));
  EXPECT_FALSE(fs::exists(alias()));
}

TEST_F(FontFamilyAliasInstall, AnUnwritableAliasIsTriedAgain) {
  // A folder in the alias's place, older than the source, cannot be replaced by a file.
  testing::writeFile(alias() / "blocker", "x");
  testing::writeFile(source(), test::dejaVuBytes("DejaVuSans.ttf"));
  // Must come after both writes, since they set the times. An alias that looked newer than its
  // source would count as current and no write would be attempted.
  fs::last_write_time(alias(), fs::last_write_time(source()) - std::chrono::seconds(5));
  EXPECT_FALSE(Alias::installIfNeeded(fonts.path()));
  fs::remove_all(alias());
  // The rewrite itself had worked and just the write failed, so nothing was remembered against
  // this source and the second call succeeds.
  EXPECT_TRUE(Alias::installIfNeeded(fonts.path()));
  EXPECT_TRUE(fs::is_regular_file(alias()));
}

}  // namespace
}  // namespace kelmar::host
