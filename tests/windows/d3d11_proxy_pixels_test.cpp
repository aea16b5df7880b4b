// The portable parts of the Direct3D 11 proxy, checked natively: the NV12 conversion
// (reference values of BT.709's limited-range primaries), nearest-neighbour sampling,
// the byte orders and the pitched row copy, and the policy path table's rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../../windows/d3d11-proxy/PolicyPaths.h"
#include "../../windows/d3d11-proxy/VideoPixels.h"

namespace {

namespace proxy = kelmar::d3d11proxy;

// Luma is stretched from 16..235 to 0..255, so 126 gives 110 * 255 / 219 = 128.08, and chroma is
// taken relative to 128. Inputs outside the nominal range are still converted: with all three at
// 255, red and blue overshoot and are held at 255 while green lands at 184. Intermediate values
// therefore need a sign and room above 255.
TEST(D3D11ProxyPixels, ConvertsLimitedRangeBT709ToFullRangeRGB) {
  const struct {
    uint8_t y, u, v;
    std::array<uint8_t, 3> rgb;
  } cases[] = {
      {16, 128, 128, {0, 0, 0}},        // black
      {235, 128, 128, {255, 255, 255}}, // white
      {126, 128, 128, {128, 128, 128}}, // mid grey
      {63, 102, 240, {255, 1, 0}},      // red
      {173, 42, 26, {0, 255, 1}},       // green
      {32, 240, 118, {1, 0, 255}},      // blue
      {255, 255, 255, {255, 184, 255}}, // clamped above
      {0, 0, 0, {0, 77, 0}},            // clamped below
  };
  for (const auto& c : cases) {
    const auto pixel = proxy::convertBT709(c.y, c.u, c.v);
    // The int casts in the message keep the bytes from being printed as characters.
    EXPECT_EQ((std::array<uint8_t, 3>{pixel.r, pixel.g, pixel.b}), c.rgb)
        << "Y=" << int(c.y) << " U=" << int(c.u) << " V=" << int(c.v);
  }
}

// A 4 × 2 frame: luma 16, 63, 173, 32 in row 0 (black, red, green, blue lumas) and
// 235 in row 1; one chroma row with the pairs (102, 240) and (240, 118).
std::vector<uint8_t> smallFrame() {
  // In NV12 the luma plane comes first, here 8 bytes, followed by interleaved U, V pairs that each
  // serve a 2 × 2 block: 4 * 2 * 3 / 2 = 12 bytes in all.
  return {16, 63, 173, 32, 235, 235, 235, 235, 102, 240, 240, 118};
}

TEST(D3D11ProxyPixels, SamplesTheNearestPixelAndTheChromaPairOfItsColumn) {
  const auto frame = smallFrame();
  std::vector<uint8_t> out(2 * 1 * 4);
  // Target column x reads source column x * 4 / 2 rounded down, giving 0 and 2. Sampling at pixel
  // centres, as the Direct2D helper does, would pick 1 and 3 and fail here.
  proxy::convertNV12(frame.data(), 4, 2, out.data(), 2, 1, true);
  // Columns 0 and 2 of row 0: Y 16 with (102, 240), Y 173 with (240, 118).
  const auto a = proxy::convertBT709(16, 102, 240);
  const auto b = proxy::convertBT709(173, 240, 118);
  // NV12 carries no alpha, so the fourth byte is written as 255.
  EXPECT_EQ(out, (std::vector<uint8_t>{a.r, a.g, a.b, 255, b.r, b.g, b.b, 255}));

  // Upscaled 4 × 2 to 8 × 4: every source pixel twice in each direction; column 1 takes
  // the pair that starts at column 0.
  std::vector<uint8_t> big(8 * 4 * 4);
  proxy::convertNV12(frame.data(), 4, 2, big.data(), 8, 4, true);
  // The column has to be rounded down to even before it indexes the chroma row; offset 1 unrounded
  // would read the bytes (240, 240) instead of the pair (102, 240).
  const auto column1 = proxy::convertBT709(63, 102, 240);
  for (int row : {0, 1})
    for (int column : {2, 3}) {
      const uint8_t* p = &big[(row * 8 + column) * 4];
      EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<uint8_t, 4>{column1.r, column1.g, column1.b, 255}))
          << row << "," << column;
    }
  // The last target pixel maps to source row 3 * 2 / 4 = 1 and column 7 * 4 / 8 = 3. The single
  // chroma row serves both luma rows, and its second pair tints luma 235, so the expected bytes
  // come from convertBT709 rather than being plain 255s.
  const uint8_t* white = &big[(3 * 8 + 7) * 4];
  EXPECT_EQ((std::array<uint8_t, 4>{white[0], white[1], white[2], white[3]}),
            (std::array<uint8_t, 4>{proxy::convertBT709(235, 240, 118).r, proxy::convertBT709(235, 240, 118).g,
                                    proxy::convertBT709(235, 240, 118).b, 255}));
}

TEST(D3D11ProxyPixels, WritesRGBAOrBGRAByteOrder) {
  const auto frame = smallFrame();
  std::vector<uint8_t> rgba(4 * 2 * 4), bgra(4 * 2 * 4);
  // Source and target sizes match, so pixel 1 sits at bytes 4 to 7 of both outputs. The last
  // argument selects RGBA when true and BGRA when false; alpha stays last either way.
  proxy::convertNV12(frame.data(), 4, 2, rgba.data(), 4, 2, true);
  proxy::convertNV12(frame.data(), 4, 2, bgra.data(), 4, 2, false);
  // Pixel 1 is the red one.
  EXPECT_EQ((std::array<uint8_t, 4>{rgba[4], rgba[5], rgba[6], rgba[7]}), (std::array<uint8_t, 4>{255, 1, 0, 255}));
  EXPECT_EQ((std::array<uint8_t, 4>{bgra[4], bgra[5], bgra[6], bgra[7]}), (std::array<uint8_t, 4>{0, 1, 255, 255}));
}

TEST(D3D11ProxyPixels, FormatFamilies) {
  // Walking the whole range catches neighbours too: 89 lies between BGRA values but belongs to
  // neither family, so a plain 87 to 93 test would fail.
  for (uint32_t format = 0; format < 130; ++format) {
    EXPECT_EQ(proxy::isRGBAFamily(format), format >= 27 && format <= 32) << format;
    EXPECT_EQ(proxy::isBGRAFamily(format), format == 87 || format == 88 || (format >= 90 && format <= 93)) << format;
  }
}

TEST(D3D11ProxyPixels, CopiesRowsIntoAPitchedBufferSwappingRedAndBlueOnRequest) {
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};  // 2 × 2
  for (bool swap : {false, true}) {
    // Each row has 8 bytes of pixels in a pitch of 12. The 0xee filler shows that the 4 padding
    // bytes are left alone and that row 1 starts at byte 12, not 8.
    std::vector<uint8_t> buffer(2 * 12, 0xee);
    proxy::copyRowsToPitched(pixels.data(), 2, 2, buffer.data(), 12, swap);
    const std::vector<uint8_t> expected =
        swap ? std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 0xee, 0xee, 0xee, 0xee, 11, 10, 9, 12, 15, 14, 13, 16,
                                    0xee, 0xee, 0xee, 0xee}
             : std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xee, 0xee, 0xee, 0xee, 9, 10, 11, 12, 13, 14, 15, 16,
                                    0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(buffer, expected) << "swap " << swap;
  }
}

// The table as the registry holds it: the entries, each closed by 0, then one more 0.
std::u16string table(const std::vector<std::u16string>& entries) {
  std::u16string data;
  // The zero is appended as a character, since a literal u"\0" would be read as an empty string
  // and add nothing. An empty entry therefore puts a lone 0 in the data, which ends the list
  // early.
  for (const auto& entry : entries) data += entry + u'\0';
  return data + u'\0';
}

// The result has three states: true or false is a decision by an entry naming the executable, and
// nullopt means that no usable entry names it. Both lengths are in UTF-16 units, whereas
// pathTableUsable takes bytes.
std::optional<bool> decide(const std::vector<std::u16string>& entries, const std::u16string& image) {
  const auto data = table(entries);
  return proxy::decideFromPathTable(data.data(), data.size(), image.data(), image.size());
}

TEST(D3D11ProxyPolicyPaths, DecidesFromTheEntriesThatNameTheExecutable) {
  const std::u16string image = u"c:\\games\\player\\PLAYER.EXE";
  const std::u16string entry = u"C:\\Games\\Player\\player.exe";
  // Malformed entries are skipped as if absent, so they give nullopt and do not count as
  // duplicates. Two valid entries for one executable give false even when both ask for the policy.
  // Paths and policy names must match over their full length, so neither player.ex nor
  // D3D11VideoInterfacesX is accepted.
  const struct {
    const char* what;
    std::vector<std::u16string> entries;
    std::optional<bool> decision;
  } cases[] = {
      {"case folded, one policy among others", {entry + u"=Foo,d3d11videointerfaces"}, true},
      {"only other policies", {entry + u"=Foo,Bar"}, false},
      {"a longer name is not the policy", {entry + u"=D3D11VideoInterfacesX"}, false},
      {"empty pieces are skipped", {entry + u"=,D3D11VideoInterfaces,"}, true},
      {"no entry for it", {u"C:\\Other\\game.exe=D3D11VideoInterfaces"}, std::nullopt},
      {"forward slashes", {u"C:/Games/Player/player.exe=D3D11VideoInterfaces"}, std::nullopt},
      {"a second equals sign", {entry + u"=D3D11VideoInterfaces=1"}, std::nullopt},
      {"not a drive path", {u"1:\\Games\\Player\\player.exe=D3D11VideoInterfaces"}, std::nullopt},
      {"folder ending before the equals sign", {u"C:\\Games\\Player\\player.ex\\=D3D11VideoInterfaces"}, std::nullopt},
      {"a prefix of the path", {u"C:\\Games\\Player\\player.ex=D3D11VideoInterfaces"}, std::nullopt},
      {"two entries, one asking", {entry + u"=D3D11VideoInterfaces", entry + u"=Foo"}, false},
      {"two entries, both asking", {entry + u"=D3D11VideoInterfaces", entry + u"=D3D11VideoInterfaces"}, false},
      {"an ignored entry beside the one", {u"C:/x=D3D11VideoInterfaces", entry + u"=D3D11VideoInterfaces"}, true},
      {"entries after an empty string are not read", {u"C:\\a.exe=Foo", u"", entry + u"=D3D11VideoInterfaces"},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.entries, image), c.decision) << c.what;
}

TEST(D3D11ProxyPolicyPaths, FoldsOnlyASCIILetters) {
  // U+00C9 and U+00E9 are the two cases of one letter, but they stay different here, so the entry
  // does not match. In the next check the accented letters are identical and just the ASCII ones
  // differ.
  EXPECT_EQ(decide({u"C:\\\u00c9t\u00e9\\a.exe=D3D11VideoInterfaces"}, u"C:\\\u00e9T\u00c9\\A.EXE"), std::nullopt);
  EXPECT_EQ(decide({u"C:\\\u00e9t\u00e9\\a.exe=D3D11VideoInterfaces"}, u"C:\\\u00e9T\u00e9\\A.EXE"), true);
}

TEST(D3D11ProxyPolicyPaths, UsesOnlyAWellFormedMultiStringOfAtMostOneMebibyte) {
  const auto data = table({u"C:\\a.exe=D3D11VideoInterfaces"});
  const size_t bytes = data.size() * 2;
  EXPECT_TRUE(proxy::pathTableUsable(true, bytes, data.data()));
  EXPECT_FALSE(proxy::pathTableUsable(false, bytes, data.data()));     // REG_SZ, REG_BINARY, ...
  EXPECT_FALSE(proxy::pathTableUsable(true, bytes - 1, data.data()));  // odd size
  EXPECT_FALSE(proxy::pathTableUsable(true, 0, data.data()));
  const std::u16string open = u"C:\\a.exe=D3D11VideoInterfaces";
  // The byte count leaves out the zero that std::u16string keeps after its text, so the data ends
  // in a letter and is refused as unterminated.
  EXPECT_FALSE(proxy::pathTableUsable(true, open.size() * 2, open.data()));
  // The buffer is one unit longer than the limit, so the oversized call below still describes real
  // memory. Going over by 2 bytes keeps the size even, which leaves the limit as the reason for
  // refusal.
  const std::u16string large(proxy::kPathTableMaxBytes / 2 + 1, u'\0');
  EXPECT_TRUE(proxy::pathTableUsable(true, proxy::kPathTableMaxBytes, large.data()));
  EXPECT_FALSE(proxy::pathTableUsable(true, proxy::kPathTableMaxBytes + 2, large.data()));
}

TEST(D3D11ProxyPolicyPaths, ExecutableNameIsTheTextAfterTheLastBackslash) {
  const std::u16string path = u"C:\\Games\\Player\\player.exe";
  // The offset counts UTF-16 units: "C:\" is 3, "Games\" 6 and "Player\" 7, so the name starts at
  // 16.
  EXPECT_EQ(proxy::executableNameOffset(path.data(), path.size()), std::optional<size_t>(16));
  const std::u16string folder = u"C:\\Games\\";
  // Nothing follows the last backslash, so the result is nullopt rather than an offset equal to
  // the length.
  EXPECT_EQ(proxy::executableNameOffset(folder.data(), folder.size()), std::nullopt);
  const std::u16string bare = u"player.exe";
  // Without a backslash the answer is nullopt, not 0, so callers must check it before using the
  // offset.
  EXPECT_EQ(proxy::executableNameOffset(bare.data(), bare.size()), std::nullopt);
}

}  // namespace
