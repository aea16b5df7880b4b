#pragma once
// What the Diagnostics screen's two models share: texts and tones as QML reads them,
// and the default way to read files off the main thread with the result delivered back
// on it (dropped when the model is gone).
#include <functional>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QVariantMap>

#include "ui/design/KelmarStyle.h"

namespace kelmar::ui::DiagnosticsModelSupport {

inline QString text(const std::string& value) { return QString::fromStdString(value); }

inline QVariantMap tone(Tone value) {
  return {{QStringLiteral("member"), text(std::string(value.member))}, {QStringLiteral("opacity"), value.opacity}};
}

inline std::function<void(std::function<void()>)> threadPool() {
  return [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
}

// Runs `read` through `runInBackground`, then `deliver` with its result on the main
// thread while `owner` lives.
template <typename Owner, typename Read, typename Deliver>
void readOffMainThread(const std::function<void(std::function<void()>)>& runInBackground, Owner* owner, Read read,
                       Deliver deliver) {
  QPointer<Owner> self(owner);
  runInBackground([self, read = std::move(read), deliver = std::move(deliver)]() mutable {
    auto result = read();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, deliver = std::move(deliver), result = std::move(result)]() mutable {
          if (self) deliver(*self, std::move(result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace kelmar::ui::DiagnosticsModelSupport
