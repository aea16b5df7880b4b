// The seeded tolm field (generator, slots, marks, launch glyphs) and the backdrop's
// rules (clearing mask, grid lines) against golden values worked out independently
// from the drawing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "ui/design/KelmarBackgrounds.h"

namespace kelmar::ui {
namespace {

using TolmField::Layout;
using TolmField::Scope;

// The golden slots and marks and the expected launch glyphs below hold for this seed alone, so
// changing it means working out those values again.
constexpr uint64_t kBackgroundsSeed = 0x0123456789ABCDEFull;

// Pins the launch seed before each test and hands it back as nullopt afterwards, because the seed
// is shared state that outlives a test: one left set would make later tests in the same process
// depend on run order. A test may therefore change the seed halfway through without restoring it.
class KelmarTolmField : public ::testing::Test {
 protected:
  void SetUp() override { TolmField::setLaunchSeedForTesting(kBackgroundsSeed); }
  void TearDown() override { TolmField::setLaunchSeedForTesting(std::nullopt); }
};

// Three outputs in a row pin the step from one state to the next as well as the mixing of a single
// state. Every golden value in the field tests rests on this sequence.
TEST(KelmarSeededGenerator, IsSplitMix64) {
  SeededGenerator generator(0);
  EXPECT_EQ(generator.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(generator.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(generator.next(), 0x06C45D188009454Full);
}

// The ends differ by method: below(n) excludes n, closed may return both bounds, and halfOpen must
// never return its upper bound, here a full turn in radians. below(1) has just one legal result,
// zero.
TEST(KelmarSeededGenerator, DrawsStayInTheirRanges) {
  SeededGenerator generator(42);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_LT(generator.below(5), 5u);
    EXPECT_EQ(generator.below(1), 0u);
    const double closed = generator.closed(11, 16);
    EXPECT_GE(closed, 11);
    EXPECT_LE(closed, 16);
    const double open = generator.halfOpen(0, 6.283185307179586);
    EXPECT_GE(open, 0);
    EXPECT_LT(open, 6.283185307179586);
  }
  // Multiply-high: the result is the upper half of next() x n.
  SeededGenerator a(7);
  // A second generator with the same seed exposes the raw output that a.below(1000) consumes. With
  // r = 2^63, for example, the product's upper half is 500. The cast to 128 bits has to come
  // before the multiplication, or the product would wrap at 64 bits and the shift would have no
  // upper half to take.
  SeededGenerator b(7);
  const uint64_t r = b.next();
  EXPECT_EQ(a.below(1000), uint64_t((static_cast<unsigned __int128>(r) * 1000) >> 64));
}

TEST_F(KelmarTolmField, CellTables) {
  const auto& gate = TolmField::cells(Layout::gate(Scope::signIn));
  ASSERT_EQ(gate.size(), 6u);
  // Cells run down a column before moving across: indexes 0 to 2 are the left quarter and 3 to 5
  // the right quarter, which leaves the middle half of the width without cells. A slot stores just
  // the index, so reordering the table would move its marks.
  const std::vector<std::pair<double, double>> gateOrigins = {{0, 0},    {0, 1.0 / 3},    {0, 2.0 / 3},
                                                              {0.75, 0}, {0.75, 1.0 / 3}, {0.75, 2.0 / 3}};
  for (size_t i = 0; i < gate.size(); ++i) {
    EXPECT_EQ(gate[i].x, gateOrigins[i].first) << i;
    EXPECT_EQ(gate[i].y, gateOrigins[i].second) << i;
    EXPECT_EQ(gate[i].width, 0.25);
    EXPECT_EQ(gate[i].height, 0.3333333333333333);
  }
  const auto& night = TolmField::cells(Layout::night());
  ASSERT_EQ(night.size(), 9u);
  // The night grid has the same column-first order, so i / 3 picks the column and i % 3 the row:
  // cell 5 is column 1, row 2, at (0.2267, 0.5933). The comparisons are exact, so even a change in
  // how the origins are rounded fails here.
  const double rows[] = {0.06, 0.32666666666666666, 0.5933333333333333};
  const double columns[] = {0.02, 0.22666666666666666, 0.43333333333333335};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(night[i].x, columns[i / 3]) << i;
    EXPECT_EQ(night[i].y, rows[i % 3]) << i;
    EXPECT_EQ(night[i].width, 0.20666666666666667);
    EXPECT_EQ(night[i].height, 0.26666666666666666);
  }
  // There are fewer slots than cells, 5 for 6 and 7 for 9, so slots in distinct cells still leave
  // one or two cells empty.
  EXPECT_EQ(TolmField::slotCount(Layout::gate(Scope::updateGate)), 5);
  EXPECT_EQ(TolmField::slotCount(Layout::night()), 7);
  EXPECT_EQ(TolmField::salt(Layout::night()), 0x94D049BB133111EBull);
  EXPECT_EQ(TolmField::salt(Layout::gate(Scope::signIn)), 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(TolmField::salt(Layout::gate(Scope::updateGate)), 0xBF58476D1CE4E5B9ull);
}

TEST_F(KelmarTolmField, SlotsForASeedAreGolden) {
  using S = TolmField::Slot;
  // Each slot reads cell, cycle, start delay. The delay follows from the other numbers: night slot
  // 1 has a cycle of 12.263 and is one of seven, so it starts at 12.263 * 1 / 7 = 1.752.
  const std::vector<std::pair<Layout, std::vector<S>>> expected = {
      {Layout::night(),
       {{7, 12.06084869297921, 0.0},
        {3, 12.262974333696032, 1.7518534762422904},
        {1, 14.419524752244946, 4.119864214927127},
        {0, 13.490991238546982, 5.781853387948707},
        {2, 12.821343569441787, 7.326482039681021},
        {5, 12.968015340423596, 9.262868100302569},
        {6, 12.525592177418746, 10.736221866358926}}},
      {Layout::gate(Scope::signIn),
       {{0, 14.82577191944904, 0.0},
        {3, 14.118679872546043, 2.8237359745092085},
        {5, 12.214213586875927, 4.88568543475037},
        {4, 13.987959918863586, 8.392775951318152},
        {1, 11.523992469587412, 9.21919397566993}}},
      {Layout::gate(Scope::updateGate),
       {{4, 12.838716284581146, 0.0},
        {3, 12.189056975441407, 2.437811395088281},
        {0, 13.21654045420596, 5.286616181682384},
        {2, 11.027218620506552, 6.616331172303932},
        {1, 14.22458265890855, 11.379666127126841}}},
  };
  for (const auto& [layout, fieldSlots] : expected) {
    SCOPED_TRACE(int(layout.kind) * 10 + int(layout.scope));
    EXPECT_EQ(TolmField::slotsFor(layout), fieldSlots);
    // Two calls in a row must agree, so no generator state may carry over from one call to the
    // next.
    EXPECT_EQ(TolmField::slotsFor(layout), TolmField::slotsFor(layout)) << "recomputed, never stored";
  }
}

TEST_F(KelmarTolmField, SlotsUseDistinctCellsAndStartOneAfterAnother) {
  for (Layout layout : {Layout::night(), Layout::gate(Scope::signIn), Layout::gate(Scope::updateGate)}) {
    const auto fieldSlots = TolmField::slotsFor(layout);
    ASSERT_EQ(int(fieldSlots.size()), TolmField::slotCount(layout));
    // The set drops repeats, so its size matches the slot count only when no two slots share a
    // cell.
    std::set<int> cells;
    for (size_t i = 0; i < fieldSlots.size(); ++i) {
      cells.insert(fieldSlots[i].cell);
      EXPECT_GE(fieldSlots[i].cycle, 11);
      EXPECT_LE(fieldSlots[i].cycle, 16);
      // Compared exactly, so the order of operations counts: multiplying by the index first and
      // dividing last can round differently from scaling a precomputed share.
      EXPECT_EQ(fieldSlots[i].startDelay, (fieldSlots[i].cycle * double(i)) / double(fieldSlots.size()));
    }
    EXPECT_EQ(cells.size(), fieldSlots.size());
    EXPECT_EQ(fieldSlots[0].startDelay, 0) << "slot 0 fades in at once";
  }
}

TEST_F(KelmarTolmField, MarksAreGoldenAndFollowTheDrawOrder) {
  const TolmField::Range nightOpacity{0.08, 0.16};
  const TolmField::Range nightSize{24, 60};
  const auto night = TolmField::slotsFor(Layout::night());
  // Each row is slot index, pass and expected mark. Both rows use slot 2, so they show that a
  // later pass gives the same slot a new place, size, opacity and drift within its cell.
  const std::vector<std::tuple<int, int, TolmField::Mark>> nightMarks = {
      {2, 0,
       {KelmarTolm::strike, 0.12796179412627495, 0.3725370788502781, 57.94542970136177, 0.15579940111405383,
        -33.86106506891189, -6.180488314574244}},
      {2, 1,
       {KelmarTolm::strike, 0.061369259634408896, 0.4467678082853404, 26.37635171322463, 0.1466799312941196,
        -30.166402277476077, -18.157862914110535}},
  };
  for (const auto& [slotIndex, pass, expected] : nightMarks) {
    SCOPED_TRACE(testing::Message() << "slot " << slotIndex << " pass " << pass);
    const auto m = TolmField::mark(Layout::night(), night[size_t(slotIndex)], slotIndex, pass, nightOpacity, nightSize);
    EXPECT_EQ(m.glyph, expected.glyph);
    EXPECT_EQ(m.x, expected.x);
    EXPECT_EQ(m.y, expected.y);
    EXPECT_EQ(m.size, expected.size);
    EXPECT_EQ(m.opacity, expected.opacity);
    // The drift components get the few units in the last place that EXPECT_DOUBLE_EQ allows, while
    // the fields above must match bit for bit.
    EXPECT_DOUBLE_EQ(m.dx, expected.dx);
    EXPECT_DOUBLE_EQ(m.dy, expected.dy);
  }
  const auto gate = TolmField::slotsFor(Layout::gate(Scope::updateGate));
  // The ranges are passed as literals equal to those TextureRanges expects for true, so a change
  // to the style's ranges leaves this golden mark valid.
  const auto m = TolmField::mark(Layout::gate(Scope::updateGate), gate[0], 0, 0, {0.09, 0.15}, {30, 72});
  EXPECT_EQ(m.glyph, KelmarTolm::beak);
  EXPECT_EQ(m.x, 0.8373782997284904);
  EXPECT_EQ(m.y, 0.3555384009293898);
  EXPECT_EQ(m.size, 38.57587669716556);
  EXPECT_EQ(m.opacity, 0.12120801009727387);
  EXPECT_DOUBLE_EQ(m.dx, 28.224709960070967);
  EXPECT_DOUBLE_EQ(m.dy, -2.942267418806454);
}

TEST_F(KelmarTolmField, MarksStayInsideTheirCellsAndRanges) {
  for (Layout layout : {Layout::night(), Layout::gate(Scope::updateGate)}) {
    const auto fieldSlots = TolmField::slotsFor(layout);
    for (size_t i = 0; i < fieldSlots.size(); ++i) {
      const TolmRect cell = TolmField::cells(layout)[size_t(fieldSlots[i].cell)];
      for (int pass = 0; pass < 40; ++pass) {
        const auto m = TolmField::mark(layout, fieldSlots[i], int(i), pass, {0.1, 0.2}, {30, 40});
        // Positions are fractions of the whole field. The 0.02 inset is such a fraction too, while
        // 0.62 and 0.55 are shares of the cell: in the gate's cell 0, x lies between 0.02 and
        // 0.155 and y between 0.02 and about 0.183.
        EXPECT_GE(m.x, cell.x + 0.02);
        EXPECT_LE(m.x, cell.x + cell.width * 0.62);
        EXPECT_GE(m.y, cell.y + 0.02);
        EXPECT_LE(m.y, cell.y + cell.height * 0.55);
        const double radius = std::hypot(m.dx, m.dy);
        // The drift's length is rebuilt from its rounded components, so it may land a hair outside
        // 22 to 36; the 1e-9 absorbs that. The first golden night mark has a length of about 34.4.
        EXPECT_GE(radius, 22 - 1e-9);
        EXPECT_LE(radius, 36 + 1e-9);
        EXPECT_GE(m.size, 30);
        EXPECT_LE(m.size, 40);
        EXPECT_GE(m.opacity, 0.1);
        EXPECT_LE(m.opacity, 0.2);
      }
    }
  }
}

TEST_F(KelmarTolmField, LaunchGlyphsAndANewSeed) {
  EXPECT_EQ(TolmField::launchGlyph(Scope::signIn), KelmarTolm::beak);
  EXPECT_EQ(TolmField::launchGlyph(Scope::updateGate), KelmarTolm::yoke);
  EXPECT_EQ(TolmField::launchSeed(), kBackgroundsSeed);
  // Kept as a copy, so it still holds the old arrangement once the seed changes on the next line.
  const auto before = TolmField::slotsFor(Layout::night());
  TolmField::setLaunchSeedForTesting(kBackgroundsSeed + 1);
  EXPECT_NE(TolmField::slotsFor(Layout::night()), before) << "another launch, another arrangement";
  // Without a fixed seed one is drawn once and kept.
  TolmField::setLaunchSeedForTesting(std::nullopt);
  // The drawn value can't be predicted, so the checks only compare results with each other: the
  // seed stays put between calls, and under one seed the two gate scopes still get different
  // arrangements.
  const uint64_t drawn = TolmField::launchSeed();
  EXPECT_EQ(TolmField::launchSeed(), drawn);
  EXPECT_EQ(TolmField::slotsFor(Layout::gate(Scope::signIn)), TolmField::slotsFor(Layout::gate(Scope::signIn)));
  EXPECT_NE(TolmField::slotsFor(Layout::gate(Scope::signIn)), TolmField::slotsFor(Layout::gate(Scope::updateGate)));
}

// ---- Backdrop ----

std::vector<double> stopLocations(double width, double column) {
  std::vector<double> locations;
  for (const auto& stop : BrandBackdropStyle::contentClearingStops(width, column)) locations.push_back(stop.location);
  return locations;
}

TEST(KelmarBrandBackdrop, ClearingStopsClamp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row is width, column and expected locations. The clear part is the column centred in the
  // window, and each fade reaches 160 points beyond it. At 1200 and 520 the column spans 340 to
  // 860 and the fades end at 180 and 1020, all divided by the width. At 700 the outer ends come to
  // -70 and 770, which clamp to 0 and 1.
  const std::vector<std::tuple<double, double, std::vector<double>>> cases = {
      // A 1200-point window, a 520-point column: 280 and 440 from the centre's sides.
      {1200, 520, {0, 180.0 / 1200, 340.0 / 1200, 860.0 / 1200, 1020.0 / 1200, 1}},
      // Narrower than the column plus 320: only the outer stops clamp.
      {700, 520, {0, 0, 90.0 / 700, 610.0 / 700, 1, 1}},
      // Wider column than window: everything cleared.
      {400, 520, {0, 0, 0, 1, 1, 1}},
      {400, 400, {0, 0, 0, 1, 1, 1}},
      // A zero-width (or undefined) reader counts as 1 point.
      {0, 520, {0, 0, 0, 1, 1, 1}},
      {nan, 520, {0, 0, 0, 1, 1, 1}},
      // No column, no mask.
      {1200, 0, {}},
      {1200, -10, {}},
      {1200, nan, {}},
  };
  for (const auto& [width, column, expected] : cases) {
    const auto actual = stopLocations(width, column);
    // Stops the test on a wrong count, since the loop below indexes expected by the actual size.
    ASSERT_EQ(actual.size(), expected.size()) << width << " " << column;
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_DOUBLE_EQ(actual[i], expected[i]) << width << " stop " << i;
    for (double location : actual) {
      EXPECT_GE(location, 0);
      EXPECT_LE(location, 1);
    }
  }
  const auto stops = BrandBackdropStyle::contentClearingStops(1200, 520);
  // The mask is opaque from the left edge to the second stop, fades to clear at the third, stays
  // clear across the column to the fourth, and is opaque again from the fifth on.
  const std::vector<bool> opaque = {true, true, false, false, true, true};
  for (size_t i = 0; i < stops.size(); ++i) EXPECT_EQ(stops[i].opaque, opaque[i]) << i;
}

TEST(KelmarBrandBackdrop, GridLinesStrictlyInside) {
  // Lines fall on multiples of 38 that are greater than zero and less than the extent. A line
  // exactly on the far edge is left out, so 76 yields one line and 76.5 yields two.
  const std::vector<std::pair<double, std::vector<double>>> cases = {
      {76, {38}},
      {76.5, {38, 76}},
      {38, {}},
      {37, {}},
      {0, {}},
      {200, {38, 76, 114, 152, 190}},
      {std::numeric_limits<double>::quiet_NaN(), {}},
  };
  for (const auto& [extent, lines] : cases) EXPECT_EQ(BrandBackdropStyle::gridLines(extent), lines) << extent;
  // 1900 is 50 * 38, so the fiftieth line would sit on the edge and 49 remain, the last at 1862.
  EXPECT_EQ(BrandBackdropStyle::gridLines(1900).size(), 49u);
  EXPECT_EQ(BrandBackdropStyle::gridLines(1900).back(), 49 * 38);
}

// The flag selects between two sets: true gives smaller, stronger marks and false larger, fainter
// ones. In both, the watermark's opacity lies inside the field's opacity range.
TEST(KelmarBrandBackdrop, TextureRanges) {
  EXPECT_EQ(BrandBackdropStyle::fieldOpacity(true).lower, 0.09);
  EXPECT_EQ(BrandBackdropStyle::fieldOpacity(true).upper, 0.15);
  EXPECT_EQ(BrandBackdropStyle::fieldSize(true).lower, 30);
  EXPECT_EQ(BrandBackdropStyle::fieldSize(true).upper, 72);
  EXPECT_EQ(BrandBackdropStyle::fieldOpacity(false).lower, 0.035);
  EXPECT_EQ(BrandBackdropStyle::fieldOpacity(false).upper, 0.075);
  EXPECT_EQ(BrandBackdropStyle::fieldSize(false).lower, 48);
  EXPECT_EQ(BrandBackdropStyle::fieldSize(false).upper, 100);
  EXPECT_EQ(BrandBackdropStyle::watermarkOpacity(true), 0.13);
  EXPECT_EQ(BrandBackdropStyle::watermarkOpacity(false), 0.07);
}

}  // namespace
}  // namespace kelmar::ui
