#include "platform/ScreenList.h"

#include <QGuiApplication>
#include <QScreen>

namespace kelmar::platform::ScreenList {

std::vector<Frame> screenFrames() {
  std::vector<Frame> frames;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return frames;
  QScreen* primary = QGuiApplication::primaryScreen();
  auto add = [&frames](const QScreen* screen) {
    const QRect g = screen->geometry();
    frames.push_back(Frame{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
  };
  if (primary) add(primary);
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != primary) add(screen);
  return frames;
}

}  // namespace kelmar::platform::ScreenList
