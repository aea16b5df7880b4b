/*
 * Turns the night widgets' tones, glyph outlines and stage layout into plain maps and lists that
 * QML can read. The widget types supply the values; the code here picks their enum values from
 * QML's strings, nests the results and cuts outlines to a drawn length. engravingFrame and
 * sweepOffset take the time as an argument and keep none, while frameSeconds supplies one. The
 * only state is a fixed time, shared by the whole process, which replaces the clock when set.
 */
#include "ui/home/NightStyleQml.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <algorithm>
#include <vector>

#include <QPointF>
#include <QVariantList>

#include "localization/L10n.h"
#include "ui/home/HomeComponents.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {
namespace {

// The name is copied by pointer and length, so it need not end in a zero byte.
QVariantMap toneMap(const Tone& tone) {
  return {{QStringLiteral("member"), QString::fromUtf8(tone.member.data(), qsizetype(tone.member.size()))},
          {QStringLiteral("opacity"), tone.opacity}};
}

// Reader and setter share this one value through the reference. NaN can't be mistaken for a time,
// but it is unequal even to itself, so it has to be tested with isnan.
double& fixedSeconds() {
  static double seconds = std::numeric_limits<double>::quiet_NaN();
  return seconds;
}

}  // namespace

QVariantMap NightStyleQml::buttonColors(const QString& variant, bool isDisabled, bool isHovered) const {
  // An unknown variant name gets the light button's colours, so QML still receives a full map.
  const auto kind = NightWidgets::nightButtonVariant(variant.toStdString()).value_or(NightWidgets::NightButtonVariant::light);
  const auto c = NightWidgets::nightButtonColors(kind, isDisabled, isHovered);
  return {{QStringLiteral("foreground"), toneMap(c.foreground)}, {QStringLiteral("background"), toneMap(c.background)},
          {QStringLiteral("border"), toneMap(c.border)},         {QStringLiteral("borderWidth"), c.borderWidth},
          {QStringLiteral("shadow"), toneMap(c.shadow)},         {QStringLiteral("opacity"), c.opacity}};
}

QVariantMap NightStyleQml::noticeAccent(const QString& tone) const {
  // The match is exact and case-sensitive; every other string, the empty one included, gets the
  // info accent.
  return toneMap(NightWidgets::accent(tone == QStringLiteral("warning") ? NightWidgets::NightNoticeTone::warning
                                                                         : NightWidgets::NightNoticeTone::info));
}

namespace {

QVariantList polylines(const std::vector<std::vector<TolmPoint>>& lines) {
  QVariantList out;
  for (const auto& line : lines) {
    QVariantList points;
    for (const auto& p : line) points.push_back(QPointF(p.x, p.y));
    // push_back adds the line's points as one nested list. Appending them as a list would join all
    // lines into one and draw strokes across the gaps.
    out.push_back(points);
  }
  return out;
}

// The first `fraction` of the polylines' total length.
std::vector<std::vector<TolmPoint>> trimmed(const std::vector<std::vector<TolmPoint>>& lines, double fraction) {
  // The length is measured over all lines together, so they are drawn one after another. With two
  // lines of length 10 and a fraction of 0.75, 15 is left to draw: the first line goes in whole,
  // and the second is cut after 5, at t = 0.5.
  double total = 0;
  for (const auto& line : lines) {
    for (std::size_t i = 1; i < line.size(); ++i) total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  }
  double left = total * std::clamp(fraction, 0.0, 1.0);
  std::vector<std::vector<TolmPoint>> out;
  for (const auto& line : lines) {
    if (line.empty() || left <= 0) break;
    std::vector<TolmPoint> part{line.front()};
    for (std::size_t i = 1; i < line.size() && left > 0; ++i) {
      const double length = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
      // A segment of no length passes here, so the division below runs only with a length above
      // what is left, and t stays between 0 and 1.
      if (length <= left) {
        part.push_back(line[i]);
        left -= length;
      } else {
        const double t = left / length;
        part.push_back({line[i - 1].x + (line[i].x - line[i - 1].x) * t, line[i - 1].y + (line[i].y - line[i - 1].y) * t});
        left = 0;
      }
    }
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace

QVariantMap NightStyleQml::engravingFrame(const QString& tolm, double size, double seconds) const {
  const KelmarTolm glyph = KelmarTolms::fromName(tolm.toStdString()).value_or(KelmarTolm::yoke);
  // Centres the box in the canvas: on a 40-point canvas a size of 24 gives an origin of 8, and the
  // glyph spans 8 to 32.
  const double origin = (TolmEngraving::kCanvas - size) / 2;
  const auto lines = KelmarTolms::path(glyph, {origin, origin, size, size});
  const auto frame = TolmEngraving::frame(seconds);
  QVariantList sparks;
  for (const auto& spark :
       TolmEngraving::sparks(glyph, size, TolmEngraving::kCanvas, TolmEngraving::kCanvas, seconds)) {
    sparks.push_back(QVariantMap{{QStringLiteral("x"), spark.x},
                                 {QStringLiteral("y"), spark.y},
                                 {QStringLiteral("radius"), spark.radius},
                                 {QStringLiteral("opacity"), spark.opacity}});
  }
  // The stroke scales with the glyph: 1.8 wide at size 24, 0.9 at size 12. The traced part is cut
  // from the same points as the whole, so the two lie exactly on each other.
  return {{QStringLiteral("drawn"), frame.drawn},
          {QStringLiteral("fade"), frame.fade},
          {QStringLiteral("flash"), frame.flash},
          {QStringLiteral("lineWidth"), size * 1.8 / 24},
          {QStringLiteral("whole"), polylines(lines)},
          {QStringLiteral("traced"), polylines(trimmed(lines, frame.drawn))},
          {QStringLiteral("sparks"), sparks}};
}

QVariantMap NightStyleQml::stageTrack(const QVariantList& titles, int current, double width,
                                        bool reduceMotion) const {
  const int count = static_cast<int>(titles.size());
  const auto thread = TolmStageTrack::thread(width, count, current, reduceMotion);
  QVariantList stages;
  for (int i = 0; i < count; ++i) {
    QVariantMap stage;
    // Titles arrive as localization keys and are looked up on each call.
    stage[QStringLiteral("title")] = QString::fromStdString(L10n::tr(titles[i].toString().toStdString()));
    const auto state = TolmStageTrack::state(i, current);
    stage[QStringLiteral("state")] = state == TolmStageTrack::StageState::done      ? QStringLiteral("done")
                                     : state == TolmStageTrack::StageState::current ? QStringLiteral("current")
                                                                                    : QStringLiteral("upcoming");
    stage[QStringLiteral("tolm")] = QString::fromUtf8(KelmarTolms::name(TolmStageTrack::glyph(i)).data());
    stages.push_back(stage);
  }
  QVariantMap m;
  m[QStringLiteral("stages")] = stages;
  m[QStringLiteral("railWidth")] = thread.railWidth;
  m[QStringLiteral("filled")] = thread.filled;
  m[QStringLiteral("sweeps")] = thread.sweeps;
  // An empty list has no title to index, so its label is an empty string.
  m[QStringLiteral("label")] =
      count > 0 ? QString::fromStdString(L10n::tr(titles[TolmStageTrack::labelIndex(count, current)].toString().toStdString())) : QString();
  return m;
}

double NightStyleQml::sweepOffset(double length, double seconds) const { return ThreadSweep::offset(length, seconds); }

double NightStyleQml::frameSeconds() const {
  // The fixed time goes first, so frames drawn while it is set don't depend on the clock.
  if (!std::isnan(fixedSeconds())) return fixedSeconds();
  return referenceSeconds(std::chrono::system_clock::now());
}

void NightStyleQml::setFixedFrameSecondsForTesting(double seconds) { fixedSeconds() = seconds; }

}  // namespace kelmar::ui
