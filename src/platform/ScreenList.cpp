#include "platform/ScreenList.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace kelmar::platform::ScreenList {

namespace {

Frame frameOf(const QRect& g) { return Frame{double(g.x()), double(g.y()), double(g.width()), double(g.height())}; }

}  // namespace

std::vector<Screen> screens() {
  std::vector<Screen> list;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return list;
  QScreen* primary = QGuiApplication::primaryScreen();
  auto add = [&list](const QScreen* screen) {
    list.push_back(Screen{frameOf(screen->geometry()), frameOf(screen->availableGeometry())});
  };
  if (primary) add(primary);
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != primary) add(screen);
  return list;
}

std::vector<Frame> screenFrames() {
  std::vector<Frame> frames;
  for (const Screen& screen : screens()) frames.push_back(screen.frame);
  return frames;
}

}  // namespace kelmar::platform::ScreenList
