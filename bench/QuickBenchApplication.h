#pragma once
// The start every Qt Quick benchmark shares: a home of the program's own (the screens
// read the stored interface language from it), the offscreen platform where no display
// is set, the application with its main thread, and the script engine compiling as the
// application's does.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QGuiApplication>

#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "ui/UiModule.h"

namespace kelmar::bench {

// Made before the application, so its environment is the one the application reads.
struct QuickBenchHome {
  explicit QuickBenchHome(const std::string& name) {
    std::string pattern = "/tmp/kelmar-" + name + "-XXXXXX";
    path = ::mkdtemp(pattern.data());
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / ".local/share").c_str(), 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  std::filesystem::path path;
};

class QuickBenchApplication {
 public:
  explicit QuickBenchApplication(const std::string& name)
      : home_(name), name_(name), argv_{name_.data(), nullptr}, app_(argc_, argv_), mainThread_(&app_) {
    async::setMainThread(&mainThread_);
    ui::chooseScriptCompileThreshold();
  }
  const std::filesystem::path& home() const { return home_.path; }

 private:
  QuickBenchHome home_;
  std::string name_;
  int argc_ = 1;
  char* argv_[2];
  QGuiApplication app_;
  async::QtMainThread mainThread_;
};

}  // namespace kelmar::bench
