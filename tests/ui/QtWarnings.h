#pragma once
// The warnings Qt and QML report while a recorder lives: it installs itself as the
// message handler (passing every message on to the one before) and puts that one back
// when it goes. Messages of Qt itself that say nothing about the QML shown are left out.
#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace kelmar::testing {

// The offscreen platform has no window manager to pass size hints or stacking requests
// on to. Qt's animation timer starts its driver from a queued call once an animation
// runs; an animation that stops before that call has run makes it warn that the driver
// it would stop never ran: it depends only on where in the event queue the stop falls.
inline bool isQtPlatformNoise(std::string_view message) {
  constexpr std::array<std::string_view, 3> kNoise = {
      "This plugin does not support propagateSizeHints()",
      "This plugin does not support raise()",
      "QUnifiedTimer::stopAnimationDriver: driver is not running",
  };
  for (std::string_view known : kNoise)
    if (message == known) return true;
  return false;
}

class QtWarningRecorder {
 public:
  QtWarningRecorder() {
    std::lock_guard lock(mutex());
    current() = this;
    previous_ = qInstallMessageHandler(&record);
  }
  ~QtWarningRecorder() {
    qInstallMessageHandler(previous_);
    std::lock_guard lock(mutex());
    current() = nullptr;
  }
  QtWarningRecorder(const QtWarningRecorder&) = delete;
  QtWarningRecorder& operator=(const QtWarningRecorder&) = delete;

  std::vector<std::string> warnings() const {
    std::lock_guard lock(mutex());
    return warnings_;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QtWarningRecorder*& current() {
    static QtWarningRecorder* recorder = nullptr;
    return recorder;
  }
  static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageHandler previous = nullptr;
    {
      std::lock_guard lock(mutex());
      if (QtWarningRecorder* recorder = current()) {
        previous = recorder->previous_;
        const std::string text = message.toStdString();
        if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !isQtPlatformNoise(text))
          recorder->warnings_.push_back(text);
      }
    }
    if (previous) previous(type, context, message);
  }

  QtMessageHandler previous_ = nullptr;
  std::vector<std::string> warnings_;
};

}  // namespace kelmar::testing
