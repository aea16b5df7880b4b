/*
 * Draws the application's icons as vector paths and translates between icon kinds and their names.
 * iconDrawing divides the requested size by 16 to get a grid unit, and draw replays the chosen
 * icon's strokes through a Pen, which takes coordinates on that 16 by 16 grid and emits scaled
 * commands. Pen also remembers its position and last direction, unscaled, so that rounded corners
 * can be worked out from the line before them. The finished paths can be written as SVG path text.
 * Separate lookups turn an icon's own name, or a system image name, into a kind.
 */
#include "ui/design/KelmarIcons.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

namespace kelmar::ui {
namespace {

// A name's position is its kind's enum value: iconKindName indexes by it and iconKind casts the
// index back. Keep the order equal to the enum's. Too many names fail to compile, but too few only
// leave empty strings at the end.
constexpr std::array<std::string_view, kIconKindCount> kNames = {
    "home", "compatibility", "settings", "updates", "stethoscope", "external", "plus", "search",
    "game", "doc", "copy", "folder", "refresh", "download", "upload", "check",
    "play", "stop", "x", "warn", "layout", "lock",
    "envelope", "envelopeBadge", "eye", "eyeSlash", "appleLogo", "arrowLeft", "arrowRight", "infoCircle", "link",
    "listBullet", "arrowUpArrowDown", "wrench", "keyboard", "arrowDown", "chevronRight", "chevronDown",
    "signOut", "display", "pauseCircle", "layers", "clock", "speedometer", "warnCircle",
    "chevronLeft", "shieldCheck",
    "chevronUp",
};

// Builds one path in grid units, scaled by the unit u.
class Pen {
 public:
  explicit Pen(double unit) : u_(unit) {}

  // Starts a new subpath and forgets the direction, so a corner straight after a move takes the
  // vertical start. The game icon relies on this: move(3, 5.5) then corner(2, 5, 3.5) bends around
  // (3, 3.5).
  Pen& move(double x, double y) {
    add({IconCommand::Kind::move, {p(x, y)}});
    start_ = current_ = {x, y};
    hasDirection_ = false;
    return *this;
  }
  // Records whether the line was vertical, which a following corner needs.
  Pen& line(double x, double y) {
    add({IconCommand::Kind::line, {p(x, y)}});
    setDirection({x, y});
    return *this;
  }
  // Several points joined by lines, the first one moved to.
  Pen& polyline(std::initializer_list<IconPoint> points) {
    // An empty list adds nothing, and a single point gives a bare move.
    bool first = true;
    for (const IconPoint& point : points) {
      first ? move(point.x, point.y) : line(point.x, point.y);
      first = false;
    }
    return *this;
  }
  // A curve leaves no usable direction, so a corner that follows one falls back to the vertical
  // start; put a line between them if it should begin horizontally.
  Pen& curve(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    add({IconCommand::Kind::cubic, {p(c1x, c1y), p(c2x, c2y), p(x, y)}});
    current_ = {x, y};
    hasDirection_ = false;
    return *this;
  }
  // Rounds a right-angle corner with radius r: the corner point continues the last
  // line's direction (a vertical start where there is none yet); each control point
  // lies 0.55 r from its end toward the corner.
  Pen& corner(double r, double x, double y) {
    // In the home icon the line down to (13.5, 13) is vertical, so corner(1, 12.5, 14) bends
    // around (13.5, 14), with control points (13.5, 13.55) and (13.05, 14). With 0.55 the cubic
    // comes close to a quarter circle.
    const bool vertical = hasDirection_ ? verticalLast_ : true;
    const IconPoint corner = vertical ? IconPoint{current_.x, y} : IconPoint{x, current_.y};
    const IconPoint c1 = toward(current_, corner, 0.55 * r);
    const IconPoint c2 = toward({x, y}, corner, 0.55 * r);
    add({IconCommand::Kind::cubic, {p(c1.x, c1.y), p(c2.x, c2.y), p(x, y)}});
    hasDirection_ = true;
    // A right-angle corner leaves across the direction it came in, so a corner chained straight
    // onto this one starts the other way.
    verticalLast_ = !vertical;
    current_ = {x, y};
    return *this;
  }
  // The position returns to the subpath's start, as it does after SVG's Z. The recorded direction
  // is not reset, so begin the next shape with a move.
  Pen& close() {
    add({IconCommand::Kind::close, {}});
    current_ = start_;
    return *this;
  }
  // A stub 0.2 units long rather than a bare point, so the stroke has a segment to draw.
  Pen& dot(double x, double y) { return move(x, y).line(x, y + 0.2); }
  // Here x and y are the top-left of the bounding box, not the centre. The radius comes from the
  // width alone, so w and h have to be equal. Two arcs are needed because an SVG arc that ends
  // where it began draws nothing: ellipse(2, 2, 12, 12) goes from (14, 8) to (2, 8) and back with
  // radius 6.
  Pen& ellipse(double x, double y, double w, double h) {
    // Two half arcs; the icons' ellipses are all circles.
    const double r = w / 2;
    move(x + w, y + h / 2);
    arc(r, false, true, x, y + h / 2);
    arc(r, false, true, x + w, y + h / 2);
    return close();
  }
  // Runs clockwise from the left end of the top edge. Keep r to at most half of the shorter side,
  // or the straight edges would run backwards.
  Pen& roundedRect(double x, double y, double w, double h, double r) {
    move(x + r, y).line(x + w - r, y);
    arc(r, false, true, x + w, y + r);
    line(x + w, y + h - r);
    arc(r, false, true, x + w - r, y + h);
    line(x + r, y + h);
    arc(r, false, true, x, y + h - r);
    line(x, y + r);
    arc(r, false, true, x + r, y);
    return close();
  }
  // Takes SVG's endpoint form: the arc starts at the current position. Two points closer than 2r
  // can be joined by a short or a long arc; largeArc takes the long one and sweep the clockwise
  // one. The speedometer's ends are 9.2 apart with radius 6, so without largeArc its dial would
  // shrink to a shallow bow.
  Pen& arc(double r, bool largeArc, bool sweep, double x, double y) {
    IconCommand command{IconCommand::Kind::arc, {p(x, y)}};
    // Scaled here because p scales only points.
    command.radius = r * u_;
    command.largeArc = largeArc;
    command.sweep = sweep;
    add(std::move(command));
    current_ = {x, y};
    hasDirection_ = false;
    return *this;
  }

  // Paint and opacity belong to a whole path, so an icon that mixes them calls this once for each
  // part and goes on with the same pen.
  IconPath take(IconPath::Paint paint = IconPath::Paint::stroke, double opacity = 1.0) {
    IconPath path{paint, opacity, std::move(commands_)};
    // A moved-from vector has no guaranteed contents; clearing it makes sure the next path starts
    // empty.
    commands_.clear();
    return path;
  }

 private:
  // Points are scaled here and nowhere else, on their way into a command. Scaling one earlier
  // would apply the unit twice.
  IconPoint p(double x, double y) const { return {x * u_, y * u_}; }
  static IconPoint toward(IconPoint from, IconPoint to, double distance) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    // With both points equal there is no direction to go in, and dividing by the length would give
    // NaN.
    if (length == 0) return from;
    return {from.x + dx / length * distance, from.y + dy / length * distance};
  }
  void setDirection(IconPoint next) {
    // A line of no length has no direction, so the earlier one stays.
    if (next.x != current_.x || next.y != current_.y) {
      hasDirection_ = true;
      // An exact comparison works because vertical lines repeat the same x literal. A slanted line
      // counts as horizontal, so corner should follow only a line along an axis.
      verticalLast_ = next.x == current_.x;
    }
    current_ = next;
  }
  void add(IconCommand command) { commands_.push_back(std::move(command)); }

  // Points per grid unit.
  double u_;
  std::vector<IconCommand> commands_;
  IconPoint start_;
  // Kept in grid units, like start_, because corner does its arithmetic before scaling.
  IconPoint current_;
  bool hasDirection_ = false;
  // Has meaning only while hasDirection_ is true.
  bool verticalLast_ = true;
};

// A case may hold several subpaths, since every move starts another one; it returns more than one
// path where parts are taken separately. Coordinates are grid units with y pointing down.
std::vector<IconPath> draw(KelmarPrototypeIconKind kind, double u) {
  using Kind = KelmarPrototypeIconKind;
  Pen pen(u);
  switch (kind) {
    case Kind::home:
      pen.polyline({{2.5, 7.5}, {8, 3}, {13.5, 7.5}, {13.5, 13}}).corner(1, 12.5, 14).line(3.5, 14).corner(1, 2.5, 13).close();
      pen.polyline({{6.5, 14}, {6.5, 10.5}, {9.5, 10.5}, {9.5, 14}});
      return {pen.take()};
    case Kind::compatibility:
      // Four tiles of 4.5 units: columns and rows start at 2.5 and 9, which leaves a gap of 2 and
      // equal margins of 2.5.
      for (IconPoint corner : {IconPoint{2.5, 2.5}, IconPoint{9, 2.5}, IconPoint{2.5, 9}, IconPoint{9, 9}}) {
        pen.roundedRect(corner.x, corner.y, 4.5, 4.5, 1.2);
      }
      return {pen.take()};
    case Kind::settings: {
      // Walks the gear's outline in 32 steps of 11.25 degrees from the top. Of every four points
      // the middle two lie at radius 6.3 and the outer two at 4.9, which makes eight teeth. Point
      // 0 is (8, 3.1) and point 1 about (9.23, 1.82).
      for (int k = 0; k < 32; ++k) {
        const double angle = -std::numbers::pi / 2 + std::numbers::pi * (k * 0.03125 * 2);
        const double radius = (k % 4 == 1 || k % 4 == 2) ? 6.3 : 4.9;
        const double x = 8 + radius * std::cos(angle);
        const double y = 8 + radius * std::sin(angle);
        k == 0 ? pen.move(x, y) : pen.line(x, y);
      }
      pen.close();
      pen.ellipse(6, 6, 4, 4);
      return {pen.take()};
    }
    case Kind::updates:
      pen.ellipse(2, 2, 12, 12);
      pen.move(8, 11).line(8, 5);
      pen.polyline({{5.6, 7.4}, {8, 5}, {10.4, 7.4}});
      return {pen.take()};
    case Kind::stethoscope:
      pen.move(4, 2.5).line(4, 6.5).curve(4, 9.8, 9, 9.8, 9, 6.5).line(9, 2.5);
      // The second tube starts where the first one's bend is lowest: halfway along, that curve is
      // at x 6.5 and y (6.5 + 3 * 9.8 + 3 * 9.8 + 6.5) / 8 = 8.975.
      pen.move(6.5, 9).line(6.5, 11).curve(6.5, 14.3, 11.5, 14.3, 11.5, 11).line(11.5, 10);
      pen.ellipse(10.5, 8.5, 2, 2);
      return {pen.take()};
    case Kind::external:
      pen.polyline({{6, 3}, {3, 3}, {3, 13}, {13, 13}, {13, 10}});
      pen.polyline({{9, 3}, {13, 3}, {13, 7}});
      pen.move(13, 3).line(8, 8);
      return {pen.take()};
    case Kind::plus:
      pen.move(8, 3).line(8, 13).move(3, 8).line(13, 8);
      return {pen.take()};
    case Kind::search:
      pen.ellipse(2.5, 2.5, 9, 9);
      // The lens has radius 4.5 around (7, 7), and the handle starts about 4.95 from that centre.
      // The strokes still meet, because each reaches 0.75 to either side of its line.
      pen.move(10.5, 10.5).line(13.5, 13.5);
      return {pen.take()};
    case Kind::game:
      pen.move(3, 5.5).corner(2, 5, 3.5).line(11, 3.5).corner(2, 13, 5.5).line(13, 10);
      pen.curve(13, 11.8, 10.8, 12.4, 9.6, 11.4).line(8.5, 10).line(7.5, 10).line(6.4, 11.4);
      pen.curve(5.2, 12.4, 3, 11.8, 3, 10).close();
      pen.move(5.5, 6.5).line(5.5, 8.5).move(4.5, 7.5).line(6.5, 7.5);
      pen.dot(10, 7).dot(11, 8);
      return {pen.take()};
    case Kind::doc:
      pen.polyline({{3, 2.5}, {10, 2.5}, {13, 5.5}, {13, 13.5}}).corner(1, 12, 14.5).line(3, 14.5).corner(1, 2, 13.5);
      // The last corner ends at (3, 2.5), where the outline began, so it needs no close.
      pen.line(2, 3.5).corner(1, 3, 2.5);
      pen.polyline({{10, 2.5}, {10, 5.5}, {13, 5.5}});
      return {pen.take()};
    case Kind::copy:
      pen.roundedRect(3, 5, 8, 9, 1);
      // Only the visible part of the rear sheet is drawn: it leaves the front sheet's top edge at
      // (5, 5) and comes back to its right edge at (11, 12).
      pen.polyline({{5, 5}, {5, 3}}).corner(1, 6, 2).line(12, 2).corner(1, 13, 3).line(13, 11).corner(1, 12, 12).line(11, 12);
      return {pen.take()};
    case Kind::folder:
      pen.move(2, 4).corner(1, 3, 3).line(6, 3).line(7.5, 4.5).line(13, 4.5).corner(1, 14, 5.5).line(14, 12);
      pen.corner(1, 13, 13).line(3, 13).corner(1, 2, 12).close();
      return {pen.take()};
    case Kind::refresh:
      pen.move(2.5, 8).curve(2.5, 3.6, 7.8, 1.6, 12, 4.2);
      // This half and its arrowhead are the other half turned by 180 degrees around (8, 8), so (x,
      // y) becomes (16 - x, 16 - y). Change both halves together.
      pen.move(13.5, 8).curve(13.5, 12.4, 8.2, 14.4, 4, 11.8);
      pen.polyline({{12, 1.5}, {12, 4.5}, {9, 4.5}});
      pen.polyline({{4, 14.5}, {4, 11.5}, {7, 11.5}});
      return {pen.take()};
    case Kind::download:
      pen.move(8, 2).line(8, 10);
      pen.polyline({{5, 7.5}, {8, 10.5}, {11, 7.5}});
      pen.move(3, 13).line(13, 13);
      return {pen.take()};
    case Kind::upload:
      pen.move(8, 12).line(8, 3.5);
      pen.polyline({{4, 7.5}, {8, 3.5}, {12, 7.5}});
      pen.move(3, 14).line(13, 14);
      return {pen.take()};
    case Kind::check:
      pen.polyline({{3, 8.5}, {6.5, 12}, {13, 4.5}});
      return {pen.take()};
    case Kind::play: {
      pen.ellipse(2.5, 2.5, 11, 11);
      // The ring is taken on its own because it is stroked at 0.72 opacity, while the triangle is
      // filled at full opacity. The stop icon is split the same way.
      IconPath ring = pen.take(IconPath::Paint::stroke, 0.72);
      pen.polyline({{6.4, 5.1}, {11.1, 8}, {6.4, 10.9}}).close();
      return {std::move(ring), pen.take(IconPath::Paint::fill)};
    }
    case Kind::stop: {
      pen.ellipse(2.5, 2.5, 11, 11);
      IconPath ring = pen.take(IconPath::Paint::stroke, 0.72);
      pen.roundedRect(5.5, 5.5, 5, 5, 0.9);
      return {std::move(ring), pen.take(IconPath::Paint::fill)};
    }
    case Kind::x:
      pen.move(4, 4).line(12, 12).move(12, 4).line(4, 12);
      return {pen.take()};
    case Kind::warn:
      pen.polyline({{8, 2}, {14, 13}, {2, 13}}).close();
      pen.move(8, 6).line(8, 9);
      pen.dot(8, 11);
      return {pen.take()};
    case Kind::layout: {
      pen.roundedRect(2.5, 2.5, 11, 11, 1.5);
      IconPath frame = pen.take();
      pen.move(2.5, 6).line(13.5, 6).move(6, 2.5).line(6, 13.5);
      return {std::move(frame), pen.take()};
    }
    case Kind::lock: {
      pen.roundedRect(3.5, 7, 9, 6.5, 1.4);
      IconPath body = pen.take();
      // From angle pi to 0 through the top point (8, 2.5): with y downward that turns
      // clockwise on screen, SVG's positive sweep.
      pen.move(5.5, 7).line(5.5, 5).arc(2.5, false, true, 10.5, 5).line(10.5, 7);
      return {std::move(body), pen.take()};
    }
    case Kind::envelope:
      pen.roundedRect(2, 3.5, 12, 9, 1.5);
      pen.polyline({{2.6, 4.4}, {8, 8.6}, {13.4, 4.4}});
      return {pen.take()};
    case Kind::envelopeBadge: {
      // The envelope with its top-right corner cut away for the badge.
      pen.move(10, 3.5).line(3.5, 3.5).corner(1.5, 2, 5).line(2, 11).corner(1.5, 3.5, 12.5).line(12.5, 12.5);
      pen.corner(1.5, 14, 11).line(14, 7.5);
      // The plain envelope's flap, cut off at x 10.2 on its way to (13.4, 4.4): 8.6 - 2.2 * 4.2 /
      // 5.4 is about 6.9.
      pen.polyline({{2.6, 4.4}, {8, 8.6}, {10.2, 6.9}});
      IconPath envelope = pen.take();
      pen.ellipse(11, 1.5, 4, 4);
      return {std::move(envelope), pen.take(IconPath::Paint::fill)};
    }
    case Kind::eye:
      // Both lids share the end points (1.5, 8) and (14.5, 8). The curves stop short of their
      // control points: the upper lid peaks at y (8 + 9 + 9 + 8) / 8 = 4.25.
      pen.move(1.5, 8).curve(4.5, 3, 11.5, 3, 14.5, 8).curve(11.5, 13, 4.5, 13, 1.5, 8).close();
      pen.ellipse(6, 6, 4, 4);
      return {pen.take()};
    case Kind::eyeSlash:
      pen.move(1.5, 8).curve(4.5, 3, 11.5, 3, 14.5, 8).curve(11.5, 13, 4.5, 13, 1.5, 8).close();
      pen.ellipse(6, 6, 4, 4);
      pen.move(3, 2.5).line(13, 13.5);
      return {pen.take()};
    case Kind::appleLogo:
      // The fruit in one filled outline, the leaf above it.
      pen.move(8, 5.2).curve(9.2, 4.2, 11.8, 4, 13, 6).curve(11.2, 7.2, 11.4, 10.2, 13.4, 11);
      pen.curve(12.6, 13.2, 11.2, 14.8, 9.8, 14.6).curve(9, 14.5, 8.6, 14.1, 8, 14.1);
      pen.curve(7.4, 14.1, 7, 14.5, 6.2, 14.6).curve(4.4, 14.8, 2.4, 11.4, 2.6, 8.6);
      pen.curve(2.8, 5.4, 5.6, 4.2, 8, 5.2).close();
      pen.move(8.1, 4.2).curve(8, 2.8, 9.2, 1.6, 10.6, 1.5).curve(10.7, 2.9, 9.5, 4.1, 8.1, 4.2).close();
      return {pen.take(IconPath::Paint::fill)};
    case Kind::arrowLeft:
      pen.move(13, 8).line(3, 8);
      pen.polyline({{7, 4}, {3, 8}, {7, 12}});
      return {pen.take()};
    case Kind::arrowRight:
      pen.move(3, 8).line(13, 8);
      pen.polyline({{9, 4}, {13, 8}, {9, 12}});
      return {pen.take()};
    case Kind::infoCircle:
      pen.ellipse(2, 2, 12, 12);
      pen.move(8, 7.5).line(8, 11);
      pen.dot(8, 5);
      return {pen.take()};
    case Kind::signOut:
      // A door frame open on its right, and the arrow leaving through it.
      pen.move(9, 4.5).line(9, 3.5).corner(1.5, 7.5, 2).line(4, 2).corner(1.5, 2.5, 3.5).line(2.5, 12.5);
      pen.corner(1.5, 4, 14).line(7.5, 14).corner(1.5, 9, 12.5).line(9, 11.5);
      pen.move(6, 8).line(14, 8);
      pen.polyline({{11.5, 5.5}, {14, 8}, {11.5, 10.5}});
      return {pen.take()};
    case Kind::display:
      // A screen on its foot, with a spark in its corner.
      pen.roundedRect(1.5, 3, 13, 8.5, 1.5);
      pen.move(5.5, 14).line(10.5, 14).move(8, 11.5).line(8, 14);
      pen.move(11, 5).line(11, 7.5).move(9.75, 6.25).line(12.25, 6.25);
      return {pen.take()};
    case Kind::pauseCircle:
      pen.ellipse(2, 2, 12, 12);
      pen.move(6.5, 5.5).line(6.5, 10.5).move(9.5, 5.5).line(9.5, 10.5);
      return {pen.take()};
    case Kind::layers:
      pen.polyline({{8, 2}, {14, 5}, {8, 8}, {2, 5}}).close();
      pen.polyline({{2, 8}, {8, 11}, {14, 8}});
      pen.polyline({{2, 11}, {8, 14}, {14, 11}});
      return {pen.take()};
    case Kind::clock:
      pen.ellipse(2, 2, 12, 12);
      pen.polyline({{8, 4.5}, {8, 8}, {10.5, 9.5}});
      return {pen.take()};
    case Kind::speedometer:
      // A dial's upper three quarters and its needle.
      pen.move(3.4, 12).arc(6, true, true, 12.6, 12);
      pen.move(8, 9.5).line(10.8, 5.8);
      pen.dot(8, 9.5);
      return {pen.take()};
    case Kind::warnCircle:
      pen.ellipse(2, 2, 12, 12);
      pen.move(8, 4.8).line(8, 8.8);
      pen.dot(8, 11);
      return {pen.take()};
    case Kind::link:
      // Two open links, each half of the chain.
      pen.move(7, 9).curve(5.8, 7.8, 5.8, 6.2, 7, 5).line(8.8, 3.2).curve(10, 2, 11.8, 2, 13, 3.2);
      pen.curve(14.2, 4.4, 14.2, 6.2, 13, 7.4).line(12, 8.4);
      // The first link turned by 180 degrees around (8, 8), so an edit to one needs the matching
      // edit to the other.
      pen.move(9, 7).curve(10.2, 8.2, 10.2, 9.8, 9, 11).line(7.2, 12.8).curve(6, 14, 4.2, 14, 3, 12.8);
      pen.curve(1.8, 11.6, 1.8, 9.8, 3, 8.6).line(4, 7.6);
      return {pen.take()};
    case Kind::listBullet:
      // A dot runs 0.2 downward from its start, so starting 0.1 higher centres it on the row: for
      // y 4 it spans 3.9 to 4.1.
      for (double y : {4.0, 8.0, 12.0}) pen.dot(3, y - 0.1).move(6, y).line(13.5, y);
      return {pen.take()};
    case Kind::arrowUpArrowDown:
      pen.move(5, 13).line(5, 3);
      pen.polyline({{2.5, 5.5}, {5, 3}, {7.5, 5.5}});
      pen.move(11, 3).line(11, 13);
      pen.polyline({{8.5, 10.5}, {11, 13}, {13.5, 10.5}});
      return {pen.take()};
    case Kind::wrench:
      // An open-ended head around (10.5, 5.5), its jaws to the upper right, on a handle.
      pen.move(13.1, 4).arc(3, true, true, 12, 2.9);
      // Both ends of the arc lie 3 units from the head's centre; joining them through (11.4, 4.6),
      // well inside the head, cuts the notch between the jaws.
      pen.polyline({{13.1, 4}, {11.4, 4.6}, {12, 2.9}});
      pen.move(8.4, 7.6).line(3, 13);
      return {pen.take()};
    case Kind::keyboard:
      pen.roundedRect(1.5, 4, 13, 8, 1.5);
      for (double x : {4.2, 6.6, 9.0, 11.4}) pen.dot(x, 6.6);
      pen.move(5, 9.6).line(11, 9.6);
      return {pen.take()};
    case Kind::arrowDown:
      pen.move(8, 2.5).line(8, 13.5);
      pen.polyline({{4, 9.5}, {8, 13.5}, {12, 9.5}});
      return {pen.take()};
    case Kind::chevronRight:
      pen.polyline({{6, 3}, {11, 8}, {6, 13}});
      return {pen.take()};
    case Kind::chevronDown:
      pen.polyline({{3, 5.5}, {8, 10.5}, {13, 5.5}});
      return {pen.take()};
    case Kind::chevronLeft:
      // chevronRight mirrored, with x becoming 16 - x; chevronUp mirrors chevronDown in y.
      pen.polyline({{10, 3}, {5, 8}, {10, 13}});
      return {pen.take()};
    case Kind::shieldCheck: {
      // Our glyphs are line drawings: the shield's outline with the check inside it.
      pen.move(8, 1.5).line(13.5, 3.5).line(13.5, 8).curve(13.5, 11.2, 11.2, 13.4, 8, 14.5);
      pen.curve(4.8, 13.4, 2.5, 11.2, 2.5, 8).line(2.5, 3.5).close();
      IconPath shield = pen.take();
      pen.polyline({{5.3, 8.1}, {7.3, 10.1}, {10.9, 6.1}});
      IconPath check = pen.take();
      return {shield, check};
    }
    case Kind::chevronUp:
      pen.polyline({{3, 10.5}, {8, 5.5}, {13, 10.5}});
      return {pen.take()};
  }
  // Reached only by a value that none of the cases names; the empty list draws nothing.
  return {};
}

std::string number(double value) {
  // Negative zero compares equal to zero, so both are caught here.
  if (value == 0) return "0";  // never "-0"
  // The default format gives the shortest digits that read back as the same double, so no
  // precision is lost in the text.
  return fmt::format("{}", value);
}

}  // namespace

// Indexes without a bounds check, so the kind has to be a real enumerator. The view points at a
// string literal and stays valid.
std::string_view iconKindName(KelmarPrototypeIconKind kind) { return kNames[static_cast<size_t>(kind)]; }

// Matches the whole name, case included; an unknown one gives nullopt.
std::optional<KelmarPrototypeIconKind> iconKind(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<KelmarPrototypeIconKind>(i);
  }
  return std::nullopt;
}

// Writes the geometry alone: paint and opacity are left for the caller to apply. The coordinates
// were scaled by Pen, so the text is valid for one icon size.
std::string IconPath::svg() const {
  std::string out;
  for (const IconCommand& command : commands) {
    if (!out.empty()) out += ' ';
    const auto pt = [](const IconPoint& point) { return number(point.x) + " " + number(point.y); };
    switch (command.kind) {
      case IconCommand::Kind::move: out += "M " + pt(command.points[0]); break;
      case IconCommand::Kind::line: out += "L " + pt(command.points[0]); break;
      case IconCommand::Kind::cubic:
        out += "C " + pt(command.points[0]) + " " + pt(command.points[1]) + " " + pt(command.points[2]);
        break;
      case IconCommand::Kind::arc:
        // SVG's order: both radii, the rotation, the two flags as 1 or 0, then the end point. The
        // radii are equal, so the rotation can stay 0.
        out += fmt::format("A {} {} 0 {} {} ", number(command.radius), number(command.radius), command.largeArc ? 1 : 0,
                           command.sweep ? 1 : 0) +
               pt(command.points[0]);
        break;
      // A close command carries no points, so none may be read here.
      case IconCommand::Kind::close: out += "Z"; break;
    }
  }
  return out;
}

IconDrawing iconDrawing(KelmarPrototypeIconKind kind, double size) {
  // One sixteenth of the size. At size 24 the unit is 1.5, so grid point (8, 3) lands on (12, 4.5)
  // and the line width is 2.25.
  const double u = size * 0.0625;
  return IconDrawing{1.5 * u, draw(kind, u)};
}

// Several names may lead to one kind, so the mapping cannot be reversed.
std::optional<KelmarPrototypeIconKind> symbolForSystemImage(std::string_view systemImage) {
  using Kind = KelmarPrototypeIconKind;
  // Names as the callers spell them; each stands for the icon of the same meaning.
  static constexpr std::pair<std::string_view, Kind> kSymbols[] = {
      {"house", Kind::home},
      {"gearshape", Kind::settings},
      {"arrow.clockwise", Kind::refresh},
      {"arrow.triangle.2.circlepath", Kind::refresh},
      {"arrow.down.circle", Kind::download},
      {"arrow.down.to.line", Kind::download},
      {"arrow.up.circle", Kind::upload},
      {"square.and.arrow.up", Kind::upload},
      {"arrow.up.right.square", Kind::external},
      {"arrow.up.forward.app", Kind::external},
      {"plus", Kind::plus},
      {"magnifyingglass", Kind::search},
      {"gamecontroller", Kind::game},
      {"doc.text", Kind::doc},
      {"doc.on.doc", Kind::copy},
      {"folder", Kind::folder},
      {"checkmark", Kind::check},
      {"checkmark.circle", Kind::check},
      {"play.fill", Kind::play},
      {"play.circle", Kind::play},
      {"stop.fill", Kind::stop},
      {"stop.circle", Kind::stop},
      {"xmark", Kind::x},
      {"exclamationmark.triangle", Kind::warn},
      {"exclamationmark.triangle.fill", Kind::warn},
      {"stethoscope", Kind::stethoscope},
      {"lock", Kind::lock},
      {"lock.fill", Kind::lock},
      {"square.grid.2x2", Kind::compatibility},
      {"rectangle.split.3x1", Kind::layout},
      {"envelope", Kind::envelope},
      {"envelope.badge", Kind::envelopeBadge},
      {"eye", Kind::eye},
      {"eye.slash", Kind::eyeSlash},
      {"apple.logo", Kind::appleLogo},
      {"arrow.left", Kind::arrowLeft},
      {"arrow.right", Kind::arrowRight},
      {"info.circle", Kind::infoCircle},
      {"link", Kind::link},
      {"list.bullet", Kind::listBullet},
      {"arrow.up.arrow.down", Kind::arrowUpArrowDown},
      {"wrench.fill", Kind::wrench},
      {"keyboard", Kind::keyboard},
      {"arrow.down", Kind::arrowDown},
      {"chevron.right", Kind::chevronRight},
      {"chevron.down", Kind::chevronDown},
      {"rectangle.portrait.and.arrow.right", Kind::signOut},
      {"sparkles.tv.fill", Kind::display},
      {"gearshape.2.fill", Kind::settings},
      {"pause.circle.fill", Kind::pauseCircle},
      {"square.stack.3d.up", Kind::layers},
      {"clock", Kind::clock},
      {"speedometer", Kind::speedometer},
      {"exclamationmark.circle", Kind::warnCircle},
      {"chevron.left", Kind::chevronLeft},
      {"checkmark.shield.fill", Kind::shieldCheck},
      {"chevron.up", Kind::chevronUp},
  };
  // Names are compared whole, suffixes included: "play.fill" and "play.circle" are found, a bare
  // "play" is not. Each new variant needs its own row.
  for (const auto& [name, kind] : kSymbols) {
    if (name == systemImage) return kind;
  }
  // No substitute icon is chosen here; the caller decides what to show for an unknown name.
  return std::nullopt;
}

}  // namespace kelmar::ui
