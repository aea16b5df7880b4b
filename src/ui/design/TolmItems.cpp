/*
 * Answers QML's questions about glyphs, rings, word progress and fields by parsing names into enum
 * values, asking the rule classes and packing the results into maps, and paints the decorative
 * items. The glyph and badge items paint directly in paint(), on each update(). The ground, grid
 * and radial glow instead give a key that identifies the picture and a closure that paints it from
 * copied values. Whatever such a closure reads from the item, apart from its size, must therefore
 * also go into the key, and each change to it must lead to repaint().
 */
#include "ui/design/TolmItems.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/design/AlphaBlur.h"
#include "ui/design/BackdropPictures.h"
#include "ui/design/WindowAppearance.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/design/KelmarDesign.h"
#include "ui/design/KelmarTolms.h"

namespace kelmar::ui {
namespace {

// The view carries its own length, which is passed on because a view need not end in a zero byte.
QString tolmToneMember(const Tone& tone) {
  return QString::fromUtf8(tone.member.data(), qsizetype(tone.member.size()));
}

QVariantMap tolmToneMap(const Tone& tone) {
  return {{QStringLiteral("member"), tolmToneMember(tone)}, {QStringLiteral("opacity"), tone.opacity}};
}

// Parses a QML-side name; an unknown one is the caller's mistake, reported as a warning
// (which fails the QML tests) and drawn as the fallback.
template <typename E, size_t N>
E tolmParse(const QString& name, const char* const (&names)[N], const E (&values)[N], const char* what) {
  // Names and values are matched by position. Both arrays share N, so tables of different lengths
  // do not compile, but swapped entries do. The first entry doubles as the fallback, so reordering
  // a table also changes what an unknown name yields.
  for (size_t i = 0; i < N; ++i) {
    if (name == QLatin1String(names[i])) return values[i];
  }
  qWarning("Kelmar.UI: unknown %s \"%s\"", what, qPrintable(name));
  return values[0];
}

// `lit` is stored whatever the state is, so callers that have no count, such as ringPulses, pass
// 0.
TolmRingState ringState(const QString& name, int lit) {
  using K = TolmRingState::Kind;
  static const char* const names[] = {"progressing", "idle", "live", "attention", "dormant"};
  static const K kinds[] = {K::progressing, K::idle, K::live, K::attention, K::dormant};
  return {tolmParse(name, names, kinds, "ring state"), lit};
}

TolmWordProgressStyle wordStyle(const QString& name) {
  static const char* const names[] = {"night", "paper"};
  static const TolmWordProgressStyle styles[] = {TolmWordProgressStyle::night, TolmWordProgressStyle::paper};
  return tolmParse(name, names, styles, "word progress style");
}

// Layouts are built once, on the first call, and handed out by value. An unknown layout falls back
// to "night".
TolmField::Layout fieldLayout(const QString& name) {
  static const char* const names[] = {"night", "gate.signIn", "gate.updateGate"};
  static const TolmField::Layout layouts[] = {TolmField::Layout::night(),
                                              TolmField::Layout::gate(TolmField::Scope::signIn),
                                              TolmField::Layout::gate(TolmField::Scope::updateGate)};
  return tolmParse(name, names, layouts, "tolm field layout");
}

// These names lack the "gate." prefix that the layouts use. Passing "gate.updateGate" here matches
// nothing, so it warns and yields signIn.
TolmField::Scope fieldScope(const QString& name) {
  static const char* const names[] = {"signIn", "updateGate"};
  static const TolmField::Scope scopes[] = {TolmField::Scope::signIn, TolmField::Scope::updateGate};
  return tolmParse(name, names, scopes, "tolm field scope");
}

// Keeps an absent number apart from zero: undefined, null and text that is no number give nullopt,
// while 0 stays 0 and the text "0.5" converts to 0.5.
std::optional<double> optionalNumber(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok) return std::nullopt;
  return number;
}

QString tolmNameOf(KelmarTolm tolm) {
  const std::string_view name = KelmarTolms::name(tolm);
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// `opacity` multiplies the colour's own alpha instead of replacing it: a palette alpha of 0.5 with
// opacity 0.9 gives 0.45.
QColor paletteColor(Appearance appearance, const DynamicColor& colour, double opacity = 1) {
  const Rgba c = colour.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha * opacity));
}

// Rounds up so a fractional item is covered to its edge, and never goes below one pixel a side,
// because QPainter cannot paint on a null image: 10.2 by 0 becomes 11 by 1. The premultiplied
// format is what the glow loop in KelmarTolmPainter::paint writes by hand, so the two must change
// together.
QImage transparentImage(const QSizeF& size) {
  QImage image(std::max(1, int(std::ceil(size.width()))), std::max(1, int(std::ceil(size.height()))),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace

// ---- KelmarTolms --------------------------------------------------------------------

QStringList KelmarTolmsQml::word() const {
  QStringList names;
  for (KelmarTolm tolm : KelmarTolms::word()) names.push_back(tolmNameOf(tolm));
  return names;
}

qreal KelmarTolmsQml::glyphStrokeWidth(qreal size, qreal lineWidth) const {
  return KelmarTolms::glyphStrokeWidth(size, lineWidth);
}

QVariantMap KelmarTolmsQml::ringGlyph(const QString& state, int lit, int index, bool reduceMotion,
                                      bool igniting) const {
  // The tones keep their own opacities inside the map. The top-level "opacity" is a separate value
  // that also takes reduced motion and the ignition into account.
  const TolmGlyphAppearance a = TolmGatewayRingStyle::appearance(ringState(state, lit), index);
  return {{QStringLiteral("color"), tolmToneMap(a.color)},
          {QStringLiteral("glow"), tolmToneMap(a.glow)},
          {QStringLiteral("ignites"), a.ignites},
          {QStringLiteral("opacity"), TolmGatewayRingStyle::glyphOpacity(a, reduceMotion, igniting)}};
}

bool KelmarTolmsQml::ringPulses(const QString& state, bool reduceMotion) const {
  return TolmGatewayRingStyle::pulses(ringState(state, 0), reduceMotion);
}

QPointF KelmarTolmsQml::ringOffset(int index, qreal diameter) const {
  const TolmPoint p = TolmGatewayRingStyle::offset(index, diameter);
  return {p.x, p.y};
}

QVariantMap KelmarTolmsQml::wordGlyph(const QVariant& progress, bool isDone, int index, const QString& style,
                                      bool reduceMotion, bool igniting) const {
  const TolmWordGlyphLook look =
      TolmWordProgressRules::look(index, optionalNumber(progress), isDone, wordStyle(style), reduceMotion, igniting);
  // Indexed by the numeric value of the phase, so the strings must stay in the order of the enum's
  // values, and a new phase needs its entry here.
  static const char* const phases[] = {"lit", "current", "dim"};
  return {{QStringLiteral("phase"), QLatin1String(phases[static_cast<int>(look.phase)])},
          {QStringLiteral("color"), tolmToneMap(look.color)},
          {QStringLiteral("glow"), tolmToneMap(look.glow)},
          {QStringLiteral("opacity"), look.opacity}};
}

// The position in this list is the slotIndex that fieldMark expects, and it holds only for the
// same layout name.
QVariantList KelmarTolmsQml::fieldSlots(const QString& layout) const {
  QVariantList list;
  for (const TolmField::Slot& slot : TolmField::slotsFor(fieldLayout(layout))) {
    list.push_back(QVariantMap{{QStringLiteral("cell"), slot.cell},
                               {QStringLiteral("cycle"), slot.cycle},
                               {QStringLiteral("startDelay"), slot.startDelay}});
  }
  return list;
}

QVariantMap KelmarTolmsQml::fieldMark(const QString& layout, int slotIndex, int cycle, qreal opacityLower,
                                      qreal opacityUpper, qreal sizeLower, qreal sizeUpper) const {
  const TolmField::Layout l = fieldLayout(layout);
  const auto list = TolmField::slotsFor(l);
  // The sign is tested first because a negative index cast to size_t would become a huge number.
  // Out of range, QML gets an empty map, so each of its fields reads as undefined.
  if (slotIndex < 0 || size_t(slotIndex) >= list.size()) {
    qWarning("Kelmar.UI: tolm field slot %d out of range", slotIndex);
    return {};
  }
  const TolmField::Mark m = TolmField::mark(l, list[size_t(slotIndex)], slotIndex, cycle, {opacityLower, opacityUpper},
                                            {sizeLower, sizeUpper});
  return {{QStringLiteral("glyph"), tolmNameOf(m.glyph)}, {QStringLiteral("x"), m.x},
          {QStringLiteral("y"), m.y},                     {QStringLiteral("size"), m.size},
          {QStringLiteral("opacity"), m.opacity},         {QStringLiteral("dx"), m.dx},
          {QStringLiteral("dy"), m.dy}};
}

QString KelmarTolmsQml::launchGlyph(const QString& scope) const {
  return tolmNameOf(TolmField::launchGlyph(fieldScope(scope)));
}

QVariantMap KelmarTolmsQml::backdropFieldRanges(bool dark) const {
  const TolmField::Range opacity = BrandBackdropStyle::fieldOpacity(dark);
  const TolmField::Range size = BrandBackdropStyle::fieldSize(dark);
  return {{QStringLiteral("opacityLower"), opacity.lower},
          {QStringLiteral("opacityUpper"), opacity.upper},
          {QStringLiteral("sizeLower"), size.lower},
          {QStringLiteral("sizeUpper"), size.upper}};
}

qreal KelmarTolmsQml::watermarkOpacity(bool dark) const { return BrandBackdropStyle::watermarkOpacity(dark); }

// KelmarBrandGround reads these maps back by the same two keys. A key renamed on one side only
// would fail silently there, reading as false or 0.
QVariantList KelmarTolmsQml::clearingStops(qreal width, qreal column) const {
  QVariantList list;
  for (const auto& stop : BrandBackdropStyle::contentClearingStops(width, column)) {
    list.push_back(QVariantMap{{QStringLiteral("opaque"), stop.opaque}, {QStringLiteral("location"), stop.location}});
  }
  return list;
}

// ---- KelmarTolmPainter --------------------------------------------------------------

KelmarTolmPainter::KelmarTolmPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // One signal serves all the properties, so this single connection schedules the repaint for each
  // of them. The relayout() below gives the item its implicit size before any property is set: 24
  // by 24 with the defaults, which have no glow.
  connect(this, &KelmarTolmPainter::drawingChanged, this, [this] { update(); });
  relayout();
}

template <typename T>
void KelmarTolmPainter::assign(T& field, const T& value) {
  // Stopping on an equal value saves a repaint and keeps bindings that write the same value again
  // from notifying in circles. The size is updated before the signal, so a handler of
  // drawingChanged already sees the implicit size that belongs to the new `spread`.
  if (field == value) return;
  field = value;
  relayout();
  emit drawingChanged();
}

void KelmarTolmPainter::setTolm(const QString& tolm) {
  // An unknown name is reported but still stored, so the property reads back what was set; paint()
  // then draws nothing for it.
  if (!KelmarTolms::fromName(tolm.toStdString())) qWarning("Kelmar.UI: unknown tolm \"%s\"", qPrintable(tolm));
  assign(tolm_, tolm);
}
// Negative sizes become 0, which paint() treats as nothing to draw. The glow radius is clamped the
// same way and then counts as no glow.
void KelmarTolmPainter::setGlyphSize(qreal size) { assign(glyphSize_, std::max<qreal>(0, size)); }
void KelmarTolmPainter::setColor(const QColor& color) { assign(color_, color); }
void KelmarTolmPainter::setStrokeWidth(qreal width) { assign(strokeWidth_, width); }
void KelmarTolmPainter::setGlowColor(const QColor& color) { assign(glowColor_, color); }
void KelmarTolmPainter::setGlowRadius(qreal radius) { assign(glowRadius_, std::max<qreal>(0, radius)); }
void KelmarTolmPainter::setFades(bool fades) { assign(fades_, fades); }
void KelmarTolmPainter::setFadeFrom(const QPointF& point) { assign(fadeFrom_, point); }
void KelmarTolmPainter::setFadeTo(const QPointF& point) { assign(fadeTo_, point); }
void KelmarTolmPainter::setTailOpacity(qreal opacity) { assign(tailOpacity_, opacity); }

qreal KelmarTolmPainter::spread() const {
  // A glow reaches about twice its radius; a plain glyph stays inside its square.
  return glowColor_.alpha() > 0 && glowRadius_ > 0 ? std::ceil(glowRadius_ * 2) : 0;
}

// The margin is added on both sides: a glyph of 24 with a visible glow of radius 2.3 has a spread
// of ceil(4.6) = 5 and a side of 34. Only the implicit size changes, so an item given an explicit
// size keeps it.
void KelmarTolmPainter::relayout() {
  const qreal side = glyphSize_ + 2 * spread();
  setImplicitSize(side, side);
}

void KelmarTolmPainter::paint(QPainter* painter) {
  const auto tolm = KelmarTolms::fromName(tolm_.toStdString());
  if (!tolm || glyphSize_ <= 0) return;
  const qreal s = spread();
  QPainterPath path;
  // The glyph's square starts at (s, s), which leaves the margin around it free for the glow. Each
  // subpath must hold at least one point, as front() is read without a test.
  for (const auto& subpath : KelmarTolms::path(*tolm, {s, s, glyphSize_, glyphSize_})) {
    path.moveTo(subpath.front().x, subpath.front().y);
    for (size_t i = 1; i < subpath.size(); ++i) path.lineTo(subpath[i].x, subpath[i].y);
  }
  QPen pen(color_, strokeWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);

  // Glyph and glow are composed in an image of their own because the fade below uses
  // DestinationIn, which on the item's painter would also act on whatever that painter had already
  // drawn.
  QImage image = transparentImage(size());
  if (s > 0) {
    // The glow: the glyph's coverage, blurred, in the glow colour, under the glyph.
    QImage coverage(image.size(), QImage::Format_Alpha8);
    coverage.fill(0);
    {
      // The inner scope ends the painter before the pixels are read. The pen is opaque black so
      // that the coverage records the shape alone; the glyph colour's alpha comes in once, later,
      // through `a`.
      QPainter shape(&coverage);
      shape.setRenderHint(QPainter::Antialiasing);
      QPen black = pen;
      black.setColor(Qt::black);
      shape.strokePath(path, black);
    }
    const int w = coverage.width();
    const int h = coverage.height();
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      // Copied row by row because QImage pads its rows to four bytes: at a width of 34 each row
      // takes 36 bytes, while the float buffer is packed without gaps.
      const uchar* line = coverage.constScanLine(y);
      for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = line[x];
    }
    blurAlpha(alpha, w, h, glowRadius_);
    // Scaled by the glyph colour's own alpha, as a shadow of the drawn glyph is.
    const float a = float(glowColor_.alphaF() * color_.alphaF());
    const int red = glowColor_.red(), green = glowColor_.green(), blue = glowColor_.blue();
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        // The values are still on the 0 to 255 scale after the blur. A blurred value of 127.5 with
        // a glow alpha of 0.8 and a glyph alpha of 0.5 gives 0.5 * 0.4 = 0.2, stored as alpha 51.
        // The clamp matters because qRgba keeps only the low eight bits, so 256 would wrap round
        // to 0.
        const float cover = std::clamp(alpha[size_t(y) * w + x] / 255.0f, 0.0f, 1.0f) * a;
        line[x] = qPremultiply(qRgba(red, green, blue, int(std::round(cover * 255))));
      }
    }
  }
  {
    QPainter glyph(&image);
    glyph.setRenderHint(QPainter::Antialiasing);
    // Stroked while the painter is still in its default mode, so the glyph lies over its glow.
    // Only then may the mode change for the fade.
    glyph.strokePath(path, pen);
    if (fades_) {
      const QPointF origin(s, s);
      // Unit points are scaled to the glyph's square, not the item's: with the default points, a
      // glyph of 24 and a spread of 5, the fade runs from (29, 5) to (5, 29). Beyond its ends the
      // gradient holds its end values, so the margin is masked as well.
      QLinearGradient fade(origin + QPointF(fadeFrom_.x() * glyphSize_, fadeFrom_.y() * glyphSize_),
                           origin + QPointF(fadeTo_.x() * glyphSize_, fadeTo_.y() * glyphSize_));
      fade.setColorAt(0, Qt::black);
      fade.setColorAt(KelmarTolms::kWatermarkSolidStop, Qt::black);
      fade.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(std::clamp<qreal>(tailOpacity_, 0, 1))));
      // DestinationIn multiplies what is already in the image by the alpha of the fill. Only the
      // gradient's alpha counts, not its black, and glow and glyph fade together.
      glyph.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      glyph.fillRect(image.rect(), fade);
    }
  }
  painter->drawImage(QPointF(0, 0), image);
}

// ---- KelmarBrandGround --------------------------------------------------------------

KelmarBrandGround::KelmarBrandGround(QQuickItem* parent)
    : SharedPictureItem(parent), appearance_(new AppearanceTracker(this, this)) {
  // An appearance change alters both the key and the colours without any property being set, so it
  // needs its own way to repaint().
  connect(appearance_, &AppearanceTracker::changed, this, [this] { repaint(); });
}

void KelmarBrandGround::setClearingStops(const QVariantList& stops) {
  if (stops == clearingStops_) return;
  clearingStops_ = stops;
  emit clearingStopsChanged();
  repaint();
}

QString KelmarBrandGround::pictureKey() const {
  QString key = appearance_->appearance() == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
  for (const QVariant& stop : clearingStops_) {
    const QVariantMap map = stop.toMap();
    key += QStringLiteral(" %1@%2")
               .arg(map.value(QStringLiteral("opaque")).toBool() ? 1 : 0)
               .arg(map.value(QStringLiteral("location")).toDouble(), 0, 'g', 17);
  }
  return key;
}

// The closure must use only these locals. It captures with [=], so naming a member such as
// clearingStops_ inside it would capture `this` and read the item from the worker while it may be
// changing or gone.
SharedPicture::Paint KelmarBrandGround::picturePainter(const QSize& pixels) const {
  // Everything the painting reads, copied here: it runs on a worker.
  const qreal w = width();
  const qreal h = height();
  const bool dark = appearance_->appearance() == Appearance::dark;
  const Appearance appearance = appearance_->appearance();
  struct Stop {
    bool opaque;
    double location;
  };
  std::vector<Stop> stops;
  for (const QVariant& stop : clearingStops_) {
    const QVariantMap map = stop.toMap();
    // QGradient ignores a stop outside 0 to 1, so a location such as 1.2 is moved to 1 and still
    // takes part. If two stops end up at one place, the later one replaces the earlier in
    // setColorAt.
    stops.push_back({map.value(QStringLiteral("opaque")).toBool(),
                     std::clamp(map.value(QStringLiteral("location")).toDouble(), 0.0, 1.0)});
  }
  // An 8-bit colour, so the flat night ground away from the glow comes out undithered.
  const QColor night = QColor::fromRgba(paletteColor(appearance, KelmarDesign::nightFull()).rgba());
  const QColor nightRaised = paletteColor(appearance, KelmarDesign::nightFullRaised(), 0.9);
  const QColor paperTop = paletteColor(appearance, KelmarDesign::paperTop());
  const QColor paperMiddle = paletteColor(appearance, KelmarDesign::paper());
  const QColor paperBottom = paletteColor(appearance, KelmarDesign::paperBottom());
  const QColor brandGlow = paletteColor(appearance, KelmarDesign::brand(), 0.13);
  const QColor warmGlow = paletteColor(appearance, KelmarDesign::paperWarmGlow(), 0.26);
  return [=] {
    BackdropPictures::Ramp base;
    std::vector<BackdropPictures::Glow> glows;
    if (dark) {
      base.stops = {{0, night}};
      glows.push_back({{0.5 * w, 0}, 640, nightRaised});
    } else {
      base.to = QPointF(w, h);
      base.stops = {{0, paperTop}, {0.5, paperMiddle}, {1, paperBottom}};
      // Both centres lie outside the item, so only part of each glow shows: at 1000 by 800 they
      // are at (60, -64) and (1060, 864). The radii are fixed and do not grow with the item.
      glows.push_back({{0.06 * w, -0.08 * h}, 780, brandGlow});
      glows.push_back({{1.06 * w, 1.08 * h}, 700, warmGlow});
    }
    // Only where the mask clears does this copy of the ground show.
    QLinearGradient keep;
    // The alpha is the inverse of the clearing mask: an opaque stop keeps the overlay, so this
    // ground gets alpha 0 there, and a clear stop gets 1. With opaque at 0 and clear at 0.3, the
    // ground is half visible at 0.15.
    for (const Stop& stop : stops) keep.setColorAt(stop.location, QColor::fromRgbF(0, 0, 0, stop.opaque ? 0 : 1));
    // The empty case is passed on explicitly because a QGradient without stops reports a default
    // black to white pair, which would look like a real mask.
    return BackdropPictures::ground(pixels, base, glows, stops.empty() ? QGradientStops() : keep.stops(), w);
  };
}

// ---- KelmarBrandGrid ----------------------------------------------------------------

KelmarBrandGrid::KelmarBrandGrid(QQuickItem* parent) : SharedPictureItem(parent) {}

void KelmarBrandGrid::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  repaint();
}

// Uses sixteen bits per channel, so colours that differ by less than an 8-bit step still get
// separate keys.
QString KelmarBrandGrid::pictureKey() const { return QString::number(color_.rgba64(), 16); }

SharedPicture::Paint KelmarBrandGrid::picturePainter(const QSize& pixels) const {
  const qreal w = width();
  const qreal h = height();
  const QColor color = color_;
  return [=] {
    // The line positions are worked out inside the closure from the copied width and height. The
    // mask is centred a little above the middle, at (500, 352) for 1000 by 800; its alpha falls
    // from 1 there to 0.4 at half the mask radius and 0 at the full radius.
    return BackdropPictures::grid(pixels, BrandBackdropStyle::gridLines(w), BrandBackdropStyle::gridLines(h), color,
                                  QPointF(0.5 * w, 0.44 * h), BrandBackdropStyle::kGridMaskRadius,
                                  {{0, Qt::black}, {0.5, QColor::fromRgbF(0, 0, 0, 0.4f)}, {1, Qt::transparent}});
  };
}

// ---- KelmarRadialGlow ---------------------------------------------------------------

KelmarRadialGlow::KelmarRadialGlow(QQuickItem* parent) : SharedPictureItem(parent) {
  // The setters here only emit, unlike those of the ground and the grid, so this connection is
  // what makes a property change visible.
  connect(this, &KelmarRadialGlow::glowChanged, this, [this] { repaint(); });
}

void KelmarRadialGlow::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit glowChanged();
}
void KelmarRadialGlow::setCenter(const QPointF& center) {
  if (center == center_) return;
  center_ = center;
  emit glowChanged();
}
void KelmarRadialGlow::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit glowChanged();
}
void KelmarRadialGlow::setCornerRadius(qreal radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  emit glowChanged();
}
void KelmarRadialGlow::setCircle(bool circle) {
  if (circle == circle_) return;
  circle_ = circle;
  emit glowChanged();
}

void KelmarRadialGlow::setMiddleColor(const QColor& color) {
  if (color == middleColor_) return;
  middleColor_ = color;
  emit glowChanged();
}

// An unset middle colour is written as "-" because an invalid QColor reports the channels of
// opaque black and would otherwise share its key.
QString KelmarRadialGlow::pictureKey() const {
  return QStringLiteral("%1 %2 %3,%4 %5 %6 %7")
      .arg(QString::number(color_.rgba64(), 16), middleColor_.isValid() ? QString::number(middleColor_.rgba64(), 16) : QStringLiteral("-"))
      .arg(center_.x(), 0, 'g', 17)
      .arg(center_.y(), 0, 'g', 17)
      .arg(radius_, 0, 'g', 17)
      .arg(cornerRadius_, 0, 'g', 17)
      .arg(circle_ ? 1 : 0);
}

SharedPicture::Paint KelmarRadialGlow::picturePainter(const QSize& pixels) const {
  const QRectF area(0, 0, width(), height());
  const QColor color = color_;
  const QColor middle = middleColor_;
  const QPointF center = center_;
  const qreal radius = radius_;
  const qreal cornerRadius = cornerRadius_;
  const bool circle = circle_;
  return [=] {
    // A fully clear `color` gives an empty picture even when a middle colour is set.
    if (color.alpha() == 0) return transparentImage(pixels);
    // The centre is scaled from unit to item coordinates: (0.5, 0.5) on 200 by 100 is (100, 50).
    // The small minimum keeps the radius above zero, as it is 0 until set and setRadius accepts
    // negative values.
    return BackdropPictures::glow(pixels,
                                  {{center.x() * area.width(), center.y() * area.height()}, std::max<qreal>(radius, 0.001),
                                   color, middle},
                                  area.size(), circle, cornerRadius);
  };
}

// ---- KelmarSteamIcon ----------------------------------------------------------------

KelmarSteamIcon::KelmarSteamIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(52, 52);
}

void KelmarSteamIcon::paint(QPainter* painter) {
  const qreal side = std::min(width(), height());
  if (side <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // Centres the square first, while offsets are still in item units: at 80 by 52 the side is 52
  // and the shift is (14, 0). After the scale every length is a fraction of the side, pen widths
  // included, so the arm's 0.12 is 6.24 points wide at 52.
  painter->translate((width() - side) / 2, (height() - side) / 2);
  painter->scale(side, side);  // unit square from here on
  painter->setPen(Qt::NoPen);

  const QColor navyTop(0x1f, 0x3a, 0x5f);
  const QColor navyBottom(0x10, 0x18, 0x2a);
  QLinearGradient badge(QPointF(0.5, 0), QPointF(0.5, 1));
  badge.setColorAt(0, navyTop);
  badge.setColorAt(1, navyBottom);
  painter->setBrush(badge);
  painter->drawEllipse(QRectF(0, 0, 1, 1));

  // The piston arm from the small wheel to the large one.
  const QPointF large(0.64, 0.37);
  const QPointF small(0.34, 0.66);
  QPen arm(Qt::white, 0.12, Qt::SolidLine, Qt::RoundCap);
  painter->setPen(arm);
  painter->drawLine(small, large);
  // Without this reset each disc would also be outlined with the arm's thick white pen.
  painter->setPen(Qt::NoPen);

  const auto disc = [&](QPointF centre, qreal radius, const QColor& colour) {
    painter->setBrush(colour);
    painter->drawEllipse(centre, radius, radius);
  };
  // Paint order makes the wheels. They come after the arm to cover its ends, and each smaller disc
  // leaves a ring of the one beneath: 0.18 under 0.115 shows a white rim 0.065 wide.
  disc(large, 0.18, Qt::white);
  disc(large, 0.115, navyTop);
  disc(large, 0.08, Qt::white);
  disc(small, 0.105, Qt::white);
  disc(small, 0.06, navyBottom.lighter(160));
  disc(small, 0.035, Qt::white);
}

}  // namespace kelmar::ui
