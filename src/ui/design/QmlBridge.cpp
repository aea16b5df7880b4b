/*
 * Turns the C++ design rules into values QML can bind to. A style call parses its QML string into
 * an enumeration, asks the rule functions, and packs the answer into a QVariantMap whose tones
 * stay symbolic as {member, opacity}. The tone function then looks the member up in the palette of
 * the reading object, which resolves it for the current appearance. A change of appearance travels
 * from the tracker through the palette's signal to the tone's signal, so bindings on either run
 * again. Font warm-up runs apart from this on event-loop timers, and two painted items draw
 * through QPainter.
 */
#include "ui/design/QmlBridge.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJSEngine>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QPainterPath>
#include <QtGlobal>
#include <QtQml/qqml.h>

#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/InterfaceFont.h"
#include "ui/design/WindowAppearance.h"
#include "ui/design/KelmarIcons.h"
#include "ui/design/KelmarStyle.h"
#include "ui/models/SteamGatewayPresentation.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {
namespace {

// The length goes along with the pointer, so the member's text need not end in a null. QML gets
// the name and not a colour, because the colour depends on the window that reads it.
QVariantMap toneMap(const Tone& tone) {
  return {{QStringLiteral("member"), QString::fromUtf8(tone.member.data(), qsizetype(tone.member.size()))},
          {QStringLiteral("opacity"), tone.opacity}};
}

// The shadow's colour stays a tone as well, so QML has to pass `color` through the tone function
// before painting with it.
QVariantMap shadowMap(const Shadow& shadow) {
  return {{QStringLiteral("color"), toneMap(shadow.color)},
          {QStringLiteral("radius"), shadow.radius},
          {QStringLiteral("x"), shadow.x},
          {QStringLiteral("y"), shadow.y}};
}

// Regular goes out unchanged, while medium and semibold pass through interfaceWeight, which may
// put another weight in their place for the interface language.
int fontWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::regular: return QFont::Normal;
    case FontWeight::medium: return interfaceWeight(QFont::Medium);
    case FontWeight::semibold: return interfaceWeight(QFont::DemiBold);
  }
  // Reached only by a value outside the three enumerators; the switch has no default case.
  return QFont::Normal;
}

QVariantMap metricsMap(const ButtonMetrics& m) {
  return {{QStringLiteral("height"), m.height},           {QStringLiteral("horizontalPadding"), m.horizontalPadding},
          {QStringLiteral("cornerRadius"), m.cornerRadius}, {QStringLiteral("iconSize"), m.iconSize},
          {QStringLiteral("fontSize"), m.fontSize},         {QStringLiteral("weight"), fontWeight(m.weight)}};
}

// Parses a QML-side name into an enumeration; an unknown name is the caller's mistake,
// reported as a warning (which fails the QML tests) and drawn as the first case.
template <typename E, size_t N>
E parse(const QString& name, const char* (&names)[N], const char* what) {
  // The position in the array becomes the enumerator's value, and the match is case-sensitive:
  // "danger" in kButtonVariants gives 4, while "Danger" matches nothing and ends as 0 with a
  // warning.
  for (size_t i = 0; i < N; ++i) {
    if (name == QLatin1String(names[i])) return static_cast<E>(i);
  }
  qWarning("Kelmar.UI: unknown %s \"%s\"", what, qPrintable(name));
  return static_cast<E>(0);
}

// These arrays are tied to their enumerations by position alone. Each must list its names in the
// order of the enumerators, counting from 0; reordering one side without the other silently picks
// the wrong case.
const char* kButtonVariants[] = {"primary", "tinted", "neutral", "ghost", "danger"};
const char* kButtonSizes[] = {"mini", "small", "regular", "large", "extraLarge"};
const char* kPrototypeSizes[] = {"tiny", "compact", "regular", "large", "extraLarge"};
const char* kSheetVariants[] = {"primary", "neutral", "ghost", "danger"};
// Used in the other direction too: healthName indexes it by the enumerator with no bounds check,
// so each HealthState value needs an entry here.
const char* kHealthStates[] = {"ok", "warn", "danger", "accent", "idle"};
const char* kScenarios[] = {"checkingSetup", "rosettaMissing", "firstRun", "needsApple", "preparing",
                            "ready",         "launching",      "running",  "stopping",   "needsAttention"};
const char* kFillKinds[] = {"determinate", "stalled", "indeterminate", "complete", "failed"};
// Indexed straight by the result of sidebarStatusIndicator, so it needs an entry for each value
// that can return, in the same order.
const char* kIndicators[] = {"liveDot", "spinner", "dot"};

QString healthName(HealthState state) { return QLatin1String(kHealthStates[static_cast<int>(state)]); }

}  // namespace

// ---- KelmarDesign -------------------------------------------------------------------

KelmarDesignQml::KelmarDesignQml(QObject* attachee)
    : QObject(attachee), tracker_(new AppearanceTracker(attachee, this)) {
  // The one source of the palette's notifications: each colour property names appearanceChanged as
  // its NOTIFY signal, so a single emission refreshes the bindings on all of them.
  connect(tracker_, &AppearanceTracker::changed, this, &KelmarDesignQml::appearanceChanged);
}

// Nothing is cached here. Each read asks the tracker for the appearance of the moment, so a
// binding that runs again after appearanceChanged gets the new colour.
QColor KelmarDesignQml::resolved(const DynamicColor& colour) const {
  const Rgba c = colour.resolve(tracker_->appearance());
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// ---- KelmarTone ---------------------------------------------------------------------

KelmarToneQml::KelmarToneQml(QObject* attachee) : QObject(attachee), attachee_(attachee) {
  // Asking for the attached object creates the palette if the attachee has none yet, so a tone
  // works on an item that never mentions KelmarDesign itself.
  auto* palette = qobject_cast<KelmarDesignQml*>(qmlAttachedPropertiesObject<KelmarDesignType>(attachee));
  // The function held by `of` stays the same across appearances; passing the signal on is what
  // makes bindings that read `of` call it again.
  if (palette) connect(palette, &KelmarDesignQml::appearanceChanged, this, &KelmarToneQml::appearanceChanged);
}

QJSValue KelmarToneQml::of() {
  // Built on the first successful read and kept for the life of this object.
  if (!of_.isUndefined()) return of_;
  QJSEngine* engine = qjsEngine(attachee_);
  QObject* palette = qmlAttachedPropertiesObject<KelmarDesignType>(attachee_);
  // Without an engine or a palette the result is undefined and is not kept, so a later read tries
  // again.
  if (!engine || !palette) return of_;
  // The palette belongs to the C++ side; marking it so keeps the JavaScript collector from
  // deleting it once it is wrapped below.
  QJSEngine::setObjectOwnership(palette, QJSEngine::CppOwnership);
  // Reading the member through the palette inside the caller's binding makes it follow
  // the window's appearance.
  // Compiled once per engine and kept on it: every item with a tone asks for its
  // function, and a parse each time cost more than the rest of making a card.
  static const char* const kMaker = "_kelmarToneMaker";
  QJSValue make = engine->property(kMaker).value<QJSValue>();
  if (!make.isCallable()) {
    // The outer function binds a palette and returns the resolver for it, so one compiled maker
    // serves all items of the engine. Alphas multiply: {member: 'black', opacity: 0.5} gives
    // Qt.rgba(0, 0, 0, 0.5), and a palette colour of alpha 0.5 at opacity 0.5 ends at 0.25. Other
    // than clear, black and white, a member must be the name of a palette property.
    make = engine->evaluate(QStringLiteral(
        "(function (palette) { return function (tone) {"
        "  if (!tone || tone.member === 'clear') return 'transparent';"
        "  let base;"
        "  if (tone.member === 'black') base = Qt.rgba(0, 0, 0, 1);"
        "  else if (tone.member === 'white') base = Qt.rgba(1, 1, 1, 1);"
        "  else base = palette[tone.member];"
        "  return Qt.rgba(base.r, base.g, base.b, base.a * tone.opacity);"
        "} })"));
    engine->setProperty(kMaker, QVariant::fromValue(make));
  }
  of_ = make.call({engine->newQObject(palette)});
  return of_;
}

// Keeps red, green and blue, so a gradient to this colour fades the tint itself and does not pass
// through the black of plain "transparent".
QColor KelmarToneQml::transparentOf(const QColor& colour) const {
  QColor clear = colour;
  clear.setAlphaF(0);
  return clear;
}

// ---- KelmarStyle --------------------------------------------------------------------

void KelmarStyleQml::placeInTabOrder(QQuickItem* item) const {
  // An item without a visual parent has no siblings to be placed among.
  if (!item || !item->parentItem()) return;
  bool known = false;
  // The flag tells a missing property from an index of 0; items without a tabOrderIndex, such as
  // headers or footers, are neither moved nor used as a landmark.
  const int index = item->property("tabOrderIndex").toInt(&known);
  if (!known) return;
  const QList<QQuickItem*> siblings = item->parentItem()->childItems();
  for (QQuickItem* sibling : siblings) {
    if (sibling == item) continue;
    bool has = false;
    const int other = sibling->property("tabOrderIndex").toInt(&has);
    // Goes before the first sibling with a higher index, which relies on the others being in order
    // already. With siblings 3, 4, 5 and a new 2 added last, the 2 lands before the 3.
    if (has && other > index) {
      item->stackBefore(sibling);
      return;
    }
  }
  // No later one: after the last of the others (a view's footer stays after them all).
  for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
    bool has = false;
    // The comma expression runs toInt only to set `has` and drops the number, since any indexed
    // sibling found from the end will do here.
    if (*it != item && ((*it)->property("tabOrderIndex").toInt(&has), has)) {
      item->stackAfter(*it);
      return;
    }
  }
}

QVariantMap KelmarStyleQml::buttonMetrics(const QString& size) const {
  // The type of the parsed enumeration selects the metrics overload. "regular" is the third name
  // in both size lists, yet here and in prototypeButtonMetrics it becomes a value of a different
  // type.
  return metricsMap(metrics(parse<KelmarButtonSize>(size, kButtonSizes, "button size")));
}

QVariantMap KelmarStyleQml::prototypeButtonMetrics(const QString& size) const {
  return metricsMap(metrics(parse<KelmarPrototypeButtonSize>(size, kPrototypeSizes, "prototype button size")));
}

// Disabled and hovered states reach only the background and the border. Foreground and shadow
// depend on the variant alone, and a disabled button is dimmed as a whole through `opacity`.
QVariantMap KelmarStyleQml::buttonColors(const QString& variant, bool isDisabled, bool isHovered) const {
  const auto v = parse<KelmarButtonVariant>(variant, kButtonVariants, "button variant");
  return {{QStringLiteral("background"), toneMap(KelmarButtonColors::background(v, isDisabled, isHovered))},
          {QStringLiteral("border"), toneMap(KelmarButtonColors::border(v, isDisabled, isHovered))},
          {QStringLiteral("borderWidth"), KelmarButtonColors::borderWidth(v)},
          {QStringLiteral("foreground"), toneMap(KelmarButtonColors::foreground(v))},
          {QStringLiteral("shadow"), shadowMap(KelmarButtonColors::shadow(v))},
          {QStringLiteral("opacity"), isDisabled ? kDisabledOpacity : 1.0}};
}

bool KelmarStyleQml::prototypeShowsImage(const QString& systemImage, bool showsProgress) const {
  // Only whether a name was given counts here; the name itself is not checked against the symbol
  // table.
  return prototypeButtonShowsImage(!systemImage.isEmpty(), showsProgress);
}

QVariantMap KelmarStyleQml::segmentColors(bool isSelected, bool selectedProminent) const {
  const SegmentTones tones = KelmarSegmentedControlStyle::segment(isSelected, selectedProminent);
  return {{QStringLiteral("fill"), toneMap(tones.fill)},
          {QStringLiteral("content"), toneMap(tones.content)},
          {QStringLiteral("shadow"), shadowMap(tones.shadow)}};
}

qreal KelmarStyleQml::segmentHeight(qreal controlHeight) const {
  return KelmarSegmentedControlStyle::segmentHeight(controlHeight);
}

QVariantMap KelmarStyleQml::sheetButtonMetrics() const { return metricsMap(modalSheetButtonMetrics()); }

QVariantMap KelmarStyleQml::sheetButtonColors(const QString& variant, bool isDisabled, bool isHovered) const {
  // Sheets have their own, shorter list: "tinted" is valid for buttonColors but unknown here, so
  // it warns and draws as primary.
  const auto v = parse<ModalSheetButtonVariant>(variant, kSheetVariants, "sheet button variant");
  return {{QStringLiteral("background"), toneMap(ModalSheetButtonColors::background(v, isDisabled, isHovered))},
          {QStringLiteral("border"), toneMap(ModalSheetButtonColors::border(v, isDisabled, isHovered))},
          {QStringLiteral("borderWidth"), ModalSheetButtonColors::borderWidth(v)},
          {QStringLiteral("foreground"), toneMap(ModalSheetButtonColors::foreground(v))},
          {QStringLiteral("shadow"), shadowMap(ModalSheetButtonColors::shadow(v))},
          {QStringLiteral("opacity"), isDisabled ? kDisabledOpacity : 1.0}};
}

// The status tint goes out twice, as a name for QML to compare and as a tone to colour with; both
// come from the same statusTint rule, so they agree.
QVariantMap KelmarStyleQml::scenario(const QString& scenario) const {
  const auto s = parse<SteamGatewayScenario>(scenario, kScenarios, "gateway scenario");
  return {{QStringLiteral("showsProgress"), SteamGatewayScenarios::showsProgress(s)},
          {QStringLiteral("statusTint"), healthName(SteamGatewayScenarios::statusTint(s))},
          {QStringLiteral("statusTintColor"), toneMap(HealthStateColors::color(SteamGatewayScenarios::statusTint(s)))},
          {QStringLiteral("sidebarStatusColor"), toneMap(SteamGatewayScenarios::sidebarStatusColor(s))},
          {QStringLiteral("sidebarStatusTitle"), QString::fromStdString(SteamGatewayScenarios::sidebarStatusTitle(s))},
          {QStringLiteral("indicator"), QLatin1String(kIndicators[static_cast<int>(sidebarStatusIndicator(s))])}};
}

qreal KelmarStyleQml::progressBarOffset(bool reduceMotion, qreal animatedOffset) const {
  return indeterminateSegmentOffset(reduceMotion, animatedOffset);
}

qreal KelmarStyleQml::fadeInOffset(bool appeared, bool reduceMotion) const {
  // The namespace is needed: a bare fadeInOffset would find this method first and call itself
  // without end.
  return ui::fadeInOffset(appeared, reduceMotion);
}

QVariantMap KelmarStyleQml::launchLineColors(bool onPaper) const {
  using namespace LaunchProgressLineStyle;
  return {{QStringLiteral("track"), toneMap(track(onPaper))},
          {QStringLiteral("determinateStart"), toneMap(determinateStart(onPaper))},
          {QStringLiteral("determinateEnd"), toneMap(determinateEnd(onPaper))},
          {QStringLiteral("determinateShadow"), toneMap(determinateShadow(onPaper))},
          {QStringLiteral("sweepTint"), toneMap(sweepTint(onPaper))}};
}

QVariantMap KelmarStyleQml::launchLineFill(const QString& kind, qreal fraction, bool onPaper, qreal trackWidth) const {
  using namespace LaunchProgressLineStyle;
  const auto k = parse<LaunchProgressFillKind>(kind, kFillKinds, "launch progress fill");
  // The fraction is passed on whatever the kind, and fillWidth decides what to make of it; the
  // flat tone depends only on the kind and the background.
  return {{QStringLiteral("width"), fillWidth(LaunchProgressFill{k, fraction}, trackWidth)},
          {QStringLiteral("flat"), toneMap(flatFill(k, onPaper))}};
}

qreal KelmarStyleQml::launchLineTrackWidth(qreal available) const {
  return LaunchProgressLineStyle::trackWidth(available);
}

qreal KelmarStyleQml::sweepOffset(bool reduceMotion, qreal animatedOffset) const {
  return LaunchProgressLineStyle::sweepOffset(reduceMotion, animatedOffset);
}

QVariantMap KelmarStyleQml::icon(const QString& kind, qreal size) const {
  const auto found = iconKind(kind.toStdString());
  if (!found) {
    qWarning("Kelmar.UI: unknown icon \"%s\"", qPrintable(kind));
    // The same keys as for a known icon, with no paths, so QML can read both and simply draws
    // nothing.
    return {{QStringLiteral("lineWidth"), 0}, {QStringLiteral("paths"), QVariantList{}}};
  }
  const IconDrawing drawing = iconDrawing(*found, size);
  QVariantList paths;
  for (const IconPath& path : drawing.paths) {
    paths.push_back(QVariantMap{{QStringLiteral("svg"), QString::fromStdString(path.svg())},
                                {QStringLiteral("filled"), path.paint == IconPath::Paint::fill},
                                {QStringLiteral("opacity"), path.opacity}});
  }
  return {{QStringLiteral("lineWidth"), drawing.lineWidth}, {QStringLiteral("paths"), paths}};
}

QString KelmarStyleQml::symbol(const QString& systemImage) const {
  // No name means no icon was asked for, so it returns without the warning an unmapped name gets.
  if (systemImage.isEmpty()) return {};
  const auto kind = symbolForSystemImage(systemImage.toStdString());
  if (!kind) {
    // Every name a screen passes belongs in the mapping table; a missing one shows here.
    qWarning("Kelmar.UI: no symbol of ours stands for \"%s\"", qPrintable(systemImage));
    return {};
  }
  const std::string_view name = iconKindName(*kind);
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

namespace {

// A point is 1/72 inch, so at 96 dpi 13 pixels become 13 * 72 / 96 = 9.75 points. With no screen,
// or one that reports no positive density, 96 is assumed, which also avoids dividing by zero.
qreal pointsForPixels(qreal pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  return pixels * 72.0 / (dpi > 0 ? dpi : 96.0);
}

// The sizes (in logical pixels) and weights of the design's text styles; the sizes the
// signed-in window's first screens draw also have their glyphs drawn.
constexpr qreal kWarmedSizes[] = {10, 10.5, 11, 11.2, 11.5, 12, 12.5, 13, 14, 14.5, 15, 29};
// Each of these must also stand in kWarmedSizes: the steps walk that list, and a size found only
// here would never come up.
constexpr qreal kDrawnSizes[] = {11, 11.5, 12, 12.5, 13, 14.5, 29};
constexpr QFont::Weight kWarmedWeights[] = {QFont::Normal, QFont::Medium, QFont::DemiBold};
// Three weights in two families make 6 styles; with 12 sizes that is 72 steps, and adding a size
// or weight adjusts both counts.
constexpr int kWarmedStyles = 2 * static_cast<int>(std::size(kWarmedWeights));
constexpr int kWarmedSteps = kWarmedStyles * static_cast<int>(std::size(kWarmedSizes));

// Step `index`: one size of one style, the interface family's weights and then the
// monospaced family's, each size matched and its face loaded (a layout), the common
// glyphs of the drawn sizes in the interface family rasterised into the thread's glyph
// cache.
void warmTextStyle(int index) {
  // The sizes run fastest. Step 40 is style 40 / 12 = 3, the first monospaced one, at size 40 % 12
  // = 4, which is 11.5 pixels in the normal weight.
  const int style = index / static_cast<int>(std::size(kWarmedSizes));
  const qreal pixels = kWarmedSizes[index % std::size(kWarmedSizes)];
  const bool monospaced = style >= static_cast<int>(std::size(kWarmedWeights));
  const QFont::Weight weight = kWarmedWeights[style % std::size(kWarmedWeights)];
  QFont font = QGuiApplication::font();
  if (monospaced) font.setFamily(QStringLiteral("monospace"));
  font.setWeight(QFont::Weight(interfaceWeight(weight)));
  font.setPointSizeF(pointsForPixels(pixels));
  const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,:'()-");
  // Comparing floating-point values exactly works because both arrays spell a size with the same
  // literal.
  if (!monospaced && std::find(std::begin(kDrawnSizes), std::end(kDrawnSizes), pixels) != std::end(kDrawnSizes)) {
    // Opaque, as a window's backing store is: the glyphs are cached in the form drawing
    // there takes, which a canvas with an alpha channel would not fill.
    QImage canvas(8, 8, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.drawText(QPointF(0, 6), sample);
  } else {
    // The width is thrown away; measuring is done for its side effect of laying the text out,
    // which loads the face.
    QFontMetricsF(font).horizontalAdvance(sample);
  }
}

// One step at a time, each on a turn of the event loop of its own, so a frame or an
// animation of the screen that asked is never held for more than one size's glyphs.
void warmTextStylesFrom(int index) {
  // Ends the chain after step 71. Each step schedules the next through a timer and returns, so the
  // calls do not nest on the stack.
  if (index >= kWarmedSteps) return;
  warmTextStyle(index);
  // With the application object as context, a pending step is dropped if the application goes away
  // first.
  QTimer::singleShot(0, qApp, [index] { warmTextStylesFrom(index + 1); });
}

}  // namespace

qreal KelmarStyleQml::pointSize(qreal pixels) const { return pointsForPixels(pixels); }

void KelmarStyleQml::warmTextStyles() const {
  // Static, so it holds for the whole process and not for one singleton: a second QML engine does
  // not warm the fonts again.
  static bool warmed = false;
  if (warmed) return;
  warmed = true;
  // After the frame the caller is about to draw, and after whatever the caller's own
  // state change has just handed the event loop (a pause's timer is started there).
  QTimer::singleShot(16, qApp, [] { warmTextStylesFrom(0); });
}

// This method hides the static tr of QObject, so the lookup goes to the localization table by its
// qualified name.
QString KelmarStyleQml::tr(const QString& key) const { return QString::fromStdString(L10n::tr(key.toStdString())); }

int KelmarStyleQml::weight(int asked) const { return interfaceWeight(asked); }

QString KelmarStyleQml::heading(const QString& text) const {
  namespace Preference = localization::KelmarLanguagePreference;
  // The language is worked out anew for each call and not kept in the singleton.
  const auto language = Preference::resolvedIdentifier(Preference::storedPreference());
  return QString::fromStdString(HeadingStyle::keepingTrailingKanaWithItsWord(text.toStdString(), language));
}

// ---- KelmarStroke -------------------------------------------------------------------

KelmarStroke::KelmarStroke(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The setters therefore only emit; one signal both notifies bindings and schedules the repaint.
  connect(this, &KelmarStroke::strokeChanged, this, [this] { update(); });
}

void KelmarStroke::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit strokeChanged();
}
void KelmarStroke::setLineWidth(qreal width) {
  if (width == lineWidth_) return;
  // A negative width is stored as 0, for which paint draws nothing.
  lineWidth_ = std::max<qreal>(0, width);
  emit strokeChanged();
}
void KelmarStroke::setCornerRadius(qreal radius) {
  if (radius == cornerRadius_) return;
  // A negative radius is stored as 0, which gives square corners.
  cornerRadius_ = std::max<qreal>(0, radius);
  emit strokeChanged();
}

void KelmarStroke::paint(QPainter* painter) {
  const QRectF bounds(0, 0, width(), height());
  // Covers the default state too: the colour starts transparent, so nothing is drawn until one is
  // set.
  if (color_.alpha() == 0 || lineWidth_ <= 0 || bounds.isEmpty()) return;
  // The pen's centre runs half its width inside the bounds, so its outer edge is theirs.
  const qreal inset = std::min({lineWidth_, bounds.width(), bounds.height()}) / 2;
  // The inset is at most half the shorter side, so this rectangle can shrink to nothing but never
  // turns inside out.
  const QRectF path = bounds.adjusted(inset, inset, -inset, -inset);
  // The radius is capped at half the shorter side, then reduced by the inset so that the outer
  // edge keeps the asked curve. For 20 by 10 with a line of 1 and a radius of 8: min(8, 5) - 0.5 =
  // 4.5.
  const qreal radius = std::max<qreal>(0, std::min(cornerRadius_, std::min(bounds.width(), bounds.height()) / 2) - inset);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(color_, lineWidth_));
  painter->drawRoundedRect(path, radius, radius);
}

// ---- KelmarMark ---------------------------------------------------------------------

namespace {

// The mark's artwork on a 100 by 116 grid: an arch-shaped gate with a diamond in its
// doorway, filled even-odd.
QPainterPath markArtwork() {
  QPainterPath path;
  // Three nested outlines rely on this rule: inside the arch counts one and is filled, the doorway
  // counts two and is open, the diamond counts three and is filled again.
  path.setFillRule(Qt::OddEvenFill);
  path.moveTo(0, 116);
  path.lineTo(0, 50);
  // Qt measures angles counter-clockwise from three o'clock, so this starts at the left end (0,
  // 50) and sweeps clockwise over the top to (100, 50).
  path.arcTo(QRectF(0, 0, 100, 100), 180, -180);
  path.lineTo(100, 116);
  path.closeSubpath();
  path.moveTo(22, 116);
  path.lineTo(22, 52);
  // The same sweep for the doorway, from (22, 52) over its top at y = 24 to (78, 52).
  path.arcTo(QRectF(22, 24, 56, 56), 180, -180);
  path.lineTo(78, 116);
  path.closeSubpath();
  path.moveTo(50, 60);
  path.lineTo(62, 78);
  path.lineTo(50, 96);
  path.lineTo(38, 78);
  path.closeSubpath();
  return path;
}

// Must match the extent of the coordinates in markArtwork, since the mask scales and centres by
// these.
constexpr qreal kMarkWidth = 100;
constexpr qreal kMarkHeight = 116;

}  // namespace

KelmarMark::KelmarMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(16, 16);
}

void KelmarMark::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  // Unlike in KelmarStroke, no connection repaints on the signal, so the setter asks for it
  // itself.
  update();
}

QImage KelmarMark::mask(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels; without this the area around the mark would carry
  // stray alpha into the tint.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The smaller ratio fits the whole mark. At side 58 the ratios are 0.58 and 0.5, so it is drawn
  // 50 by 58, with 4 pixels free on the left and right.
  const qreal scale = std::min(side / kMarkWidth, side / kMarkHeight);
  // Comes before the scaling so that the offset counts in image pixels and not in artwork units.
  painter.translate((side - kMarkWidth * scale) / 2, (side - kMarkHeight * scale) / 2);
  painter.scale(scale, scale);
  painter.fillPath(markArtwork(), Qt::black);
  return image;
}

void KelmarMark::paint(QPainter* painter) {
  // Rounded down to a whole-pixel square inside the item: 16.7 by 20 gives 16, drawn at (0.35, 2).
  const int side = int(std::floor(std::min(width(), height())));
  if (side <= 0) return;
  // Template rendering: the artwork's alpha with the tint as its only colour.
  QImage tinted = mask(side);
  {
    QPainter tint(&tinted);
    // SourceIn keeps the mask's alpha and takes the colour from the fill, so the black of the mask
    // disappears; a translucent tint multiplies its alpha with the mask's.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), color_);
  }
  // The inner block has ended the tint painter by now, so the image is finished before it is
  // drawn.
  painter->drawImage(QPointF((width() - side) / 2, (height() - side) / 2), tinted);
}

}  // namespace kelmar::ui
