/*
 * Carries the component rules, the status table and the palette over to QML: strings and numbers
 * come in, and maps, numbers or a QColor go out. The methods are const and independent of each
 * other. Report states, prominences, status numbers and colour names that are not recognised get a
 * fallback value instead of an error.
 */
#include "ui/library/LibraryComponentsQml.h"

#include <string>

#include "ui/design/KelmarDesign.h"
#include "ui/library/LibraryComponentRules.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

}  // namespace

QVariantMap LibraryComponentsQml::reportBadge(const QString& state, bool compact) const {
  const auto parsed = LibraryComponentRules::reportStateFromRawValue(state.toStdString());
  // Unrecognised text counts as none, so it yields nothing when compact and the "No report" text
  // otherwise.
  const auto badge = LibraryComponentRules::reportBadge(parsed.value_or(CompatibilityListReportState::none), compact);
  using Kind = LibraryComponentRules::ReportBadge::Kind;
  // The pill is filled in only for Kind::pill, so this return has to come before the dereferences
  // below. The other kinds send "kind" alone, and QML must check it before reading a title or
  // colours.
  if (badge.kind != Kind::pill)
    return {{QStringLiteral("kind"), badge.kind == Kind::noReportText ? QStringLiteral("text") : QStringLiteral("nothing")}};
  return {{QStringLiteral("kind"), QStringLiteral("pill")},
          {QStringLiteral("title"), text(badge.pill->title)},
          {QStringLiteral("foreground"), text(badge.pill->foreground)},
          {QStringLiteral("background"), text(badge.pill->background)},
          {QStringLiteral("border"), text(badge.pill->border)}};
}

QVariantMap LibraryComponentsQml::pillMetrics(const QString& prominence) const {
  const auto m = LibraryComponentRules::pillMetrics(prominence == QStringLiteral("large") ? CompatPillProminence::large
                                                                                          : CompatPillProminence::regular);
  return {{QStringLiteral("fontSize"), m.fontSize},       {QStringLiteral("semibold"), m.semibold},
          {QStringLiteral("sidePadding"), m.sidePadding}, {QStringLiteral("height"), m.height},
          {QStringLiteral("borderWidth"), m.borderWidth}};
}

QVariantMap LibraryComponentsQml::statusPill(int status) const {
  const auto& all = CompatibilityStatuses::kAll;
  // The number is a position in kAll, so reordering that table changes what the numbers from QML
  // mean. The test for negatives comes before the cast to size_t, which would turn -1 into a huge
  // index.
  const CompatibilityStatus s = status >= 0 && status < int(all.size()) ? all[size_t(status)] : CompatibilityStatus::untested;
  // A tone leaves as a palette member name and an opacity, not a finished colour, so the map does
  // not depend on light or dark appearance.
  const auto tone = [](const Tone& t) {
    return QVariantMap{{QStringLiteral("member"), text(t.member)}, {QStringLiteral("opacity"), t.opacity}};
  };
  return {{QStringLiteral("title"), QString::fromStdString(CompatibilityStatuses::title(s))},
          {QStringLiteral("ink"), tone(CompatibilityStatuses::ink(s))},
          {QStringLiteral("soft"), tone(CompatibilityStatuses::soft(s))},
          {QStringLiteral("border"), tone(CompatibilityStatuses::border(s))}};
}

qreal LibraryComponentsQml::artworkPixelBudget(qreal width, qreal height) const {
  return LibraryComponentRules::artworkPixelBudget(width, height);
}

qreal LibraryComponentsQml::artworkImagePadding(const QString& path, qreal width, qreal height) const {
  return LibraryComponentRules::artworkImagePadding(path.toStdString(), width, height);
}

qreal LibraryComponentsQml::gameColumnWidth(qreal listWidth) const {
  return LibraryComponentRules::gameColumnWidth(listWidth);
}

QColor LibraryComponentsQml::paletteColor(const QString& member, bool dark) const {
  const DynamicColor* colour = KelmarDesignIndex::find(member.toStdString());
  // A name the palette does not know is drawn as fully transparent.
  if (!colour) return QColor(Qt::transparent);
  // The colour is resolved for the given appearance only; the caller has to ask again when dark
  // changes.
  const Rgba c = colour->resolve(dark ? Appearance::dark : Appearance::light);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

}  // namespace kelmar::ui
