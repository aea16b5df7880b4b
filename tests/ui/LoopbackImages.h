#pragma once
// Images on a loopback server for tests of text that must fetch none: it answers every
// /img/<name> with a one-pixel PNG and records the names asked for. settle() fetches a
// control image through a rich text item of its own and waits for it, so the fetches a
// page made before (had it made any) have arrived by then: no sleeping on an absence.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <QString>

#include "support/LoopbackServer.h"
#include "ui/QmlHarness.h"

namespace kelmar::testing {

class LoopbackImages {
 public:
  // Installs the handler on `server` (started or not), which must outlive its use.
  explicit LoopbackImages(LoopbackServer& server) : server_(server) {
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    pixel.save(&buffer, "PNG");
    png_ = buffer.data().toStdString();
    server.server().Get(R"(/img/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requested_.insert(request.matches[1].str());
      response.set_content(png_, "image/png");
    });
  }

  // The address of the image `name`.
  std::string url(const std::string& name) const { return server_.baseURL() + "img/" + name; }

  bool requested(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return requested_.contains(name);
  }
  std::set<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  // Fetches the control image and waits until the server has answered it.
  void settle(QmlHarness& harness) {
    auto control = harness.createPage(
        QStringLiteral("Text { textFormat: Text.RichText; text: \"<img src='%1' width=4 height=4>\" }")
            .arg(QString::fromStdString(url("control.png"))),
        40, 40, QStringLiteral("ControlProbe.qml"));
    ASSERT_NE(control, nullptr);
    ASSERT_NE(harness.show(control.get()), nullptr);
    ASSERT_TRUE(harness.waitFor([&] { return requested("control.png"); }, std::chrono::seconds(10)));
    harness.processEventsFor(std::chrono::milliseconds(20));
    controls_.push_back(std::move(control));
  }

 private:
  LoopbackServer& server_;
  mutable std::mutex mutex_;
  std::set<std::string> requested_;
  std::string png_;
  std::vector<std::unique_ptr<QObject>> controls_;
};

}  // namespace kelmar::testing
