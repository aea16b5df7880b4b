#include "ui/QmlHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQuickTest/quicktest.h>
#include <QtQml/qqmlextensionplugin.h>

#include <png.h>

#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "support/WindowAtRest.h"
#include "ui/QtWarnings.h"
#include "ui/UiModule.h"
#include "ui/design/SharedPicture.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace kelmar::testing {
namespace {

std::mutex gMutex;
std::vector<std::string>* gRecorded = nullptr;  // under gMutex
QmlHarness* gHarness = nullptr;                 // the one that exists, on the main thread
QtMessageHandler gPrevious = nullptr;

const char* typeName(QtMsgType type) {
  switch (type) {
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    default: return "message";
  }
}

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
    const std::string text = message.toStdString();
    if (!isQtPlatformNoise(text)) {
      std::string entry = std::string(typeName(type)) + ": " + text;
      if (context.category && std::string_view(context.category) != "default") {
        entry += std::string(" [") + context.category + "]";
      }
      std::lock_guard lock(gMutex);
      if (gRecorded) gRecorded->push_back(std::move(entry));
    }
  }
  if (gPrevious) gPrevious(type, context, message);
}

// Per process; the harness that installed it owns the list.
std::vector<std::string> gWarnings;

void addWarning(std::string text) {
  std::lock_guard lock(gMutex);
  if (gRecorded) gRecorded->push_back(std::move(text));
}

void recordErrors(const QList<QQmlError>& errors) {
  for (const QQmlError& error : errors) addWarning("error: " + error.toString().toStdString());
}

// Counts the events the application delivers, to tell when posted events run out.
class DeliveryCounter : public QObject {
 public:
  int delivered = 0;
  bool eventFilter(QObject*, QEvent*) override {
    ++delivered;
    return false;
  }
};

// Delivers posted events until none are left, including those posted while delivering.
// Qt's animation timers live per thread and outlive the application object: a stopped
// animation winds its timers down through two queued calls, and a call still queued
// when the application goes is dropped, leaving the next application's animations on a
// driver that never ticks (or on timers of a dispatcher that is gone).
void drainPostedEvents() {
  DeliveryCounter counter;
  QCoreApplication::instance()->installEventFilter(&counter);
  // A bound, in case something keeps posting itself.
  for (int pass = 0; pass < 100; ++pass) {
    counter.delivered = 0;
    // Deferred deletes run only when asked for by name outside an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    if (counter.delivered == 0) break;
  }
  QCoreApplication::instance()->removeEventFilter(&counter);
}

}  // namespace

QmlHarness::QmlHarness(Platform platform) {
  if (QCoreApplication::instance()) throw std::logic_error("QmlHarness: an application object already exists");
  {
    std::lock_guard lock(gMutex);
    if (gRecorded) throw std::logic_error("QmlHarness: only one at a time");
    gWarnings.clear();
    gRecorded = &gWarnings;
  }
  gPrevious = qInstallMessageHandler(&recordMessage);

  // Read by Qt when the application object is made.
  qputenv("QT_QPA_PLATFORM", platform == Platform::xcb ? "xcb" : "offscreen");
  // No GL driver is loaded on the display either, whose allocations outlive its
  // unloading and read as leaks.
  if (platform == Platform::xcb) qputenv("QT_XCB_GL_INTEGRATION", "none");
  qputenv("QT_QUICK_BACKEND", "software");
  static int argc = 1;
  static char name[] = "kelmar_qml_test";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QGuiApplication>(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);

  mainThread_ = std::make_unique<async::QtMainThread>(app_.get());
  previousMainThread_ = async::installedMainThread();
  async::setMainThread(mainThread_.get());

  engine_ = std::make_unique<QQmlEngine>();
  ui::configureEngine(*engine_);
  gHarness = this;
}

QmlHarness::~QmlHarness() {
  gHarness = nullptr;
  for (auto& object : owned_) object.reset();
  owned_.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  engine_.reset();
  drainPostedEvents();
  keptPictures_.clear();

  for (const std::string& warning : takeWarnings()) ADD_FAILURE() << "Qt reported " << warning;

  async::setMainThread(previousMainThread_);
  mainThread_.reset();
  app_.reset();
  qInstallMessageHandler(gPrevious);
  gPrevious = nullptr;
  std::lock_guard lock(gMutex);
  gRecorded = nullptr;
}

QQmlEngine& QmlHarness::engine() { return *engine_; }

QObject* QmlHarness::load(const QUrl& url, const QVariantMap& initialProperties) {
  QQmlComponent component(engine_.get(), url, QQmlComponent::PreferSynchronous);
  if (component.isLoading()) waitFor([&] { return !component.isLoading(); });
  if (!component.isReady()) {
    recordErrors(component.errors());
    return nullptr;
  }
  QObject* object = component.createWithInitialProperties(initialProperties);
  if (!object) {
    recordErrors(component.errors());
    return nullptr;
  }
  owned_.emplace_back(object);
  return object;
}

std::unique_ptr<QObject> QmlHarness::createPage(const QString& body, int width, int height, const QString& probeName) {
  QQmlComponent component(engine_.get());
  component.setData(QStringLiteral("import QtQuick\nimport Kelmar.UI\n"
                                   "Rectangle { width: %1; height: %2; color: \"white\"\n%3\n}\n")
                        .arg(width)
                        .arg(height)
                        .arg(body)
                        .toUtf8(),
                    ui::moduleFileUrl(probeName));
  std::unique_ptr<QObject> page(component.create());
  if (!page) {
    for (const auto& error : component.errors()) ADD_FAILURE() << error.toString().toStdString();
  }
  return page;
}

QObject* QmlHarness::loadModuleFile(const QString& relativePath, const QVariantMap& initialProperties) {
  const QUrl url = ui::moduleFileUrl(relativePath);
  QFile file(QStringLiteral(":") + url.path());
  if (!file.open(QIODevice::ReadOnly)) {
    addWarning("error: " + url.toString().toStdString() + " is not in the Kelmar.UI module's resources");
    return nullptr;
  }
  if (!file.readAll().contains("pragma Singleton")) return load(url, initialProperties);

  // A singleton cannot be created from its file; reading it through the module
  // instantiates it the way a screen would.
  const QString typeName = QFileInfo(relativePath).baseName();
  QQmlComponent component(engine_.get());
  component.setData(
      QStringLiteral("import QtQml\nimport Kelmar.UI\nQtObject { readonly property var instance: %1 }\n").arg(typeName).toUtf8(),
      ui::moduleFileUrl(QStringLiteral("SingletonProbe_%1.qml").arg(typeName)));
  QObject* probe = component.create();
  if (!probe) {
    recordErrors(component.errors());
    return nullptr;
  }
  owned_.emplace_back(probe);
  QObject* instance = probe->property("instance").value<QObject*>();
  if (!instance) addWarning("error: singleton " + typeName.toStdString() + " did not instantiate");
  return instance;
}

QQuickWindow* QmlHarness::show(QObject* object) {
  QQuickWindow* window = qobject_cast<QQuickWindow*>(object);
  if (!window) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
      addWarning("error: cannot show a " + std::string(object ? object->metaObject()->className() : "null object"));
      return nullptr;
    }
    auto holder = std::make_unique<QQuickWindow>();
    window = holder.get();
    owned_.push_back(std::move(holder));
    item->setParentItem(window->contentItem());
    const int width = item->implicitWidth() > 0 ? int(item->implicitWidth()) : 640;
    const int height = item->implicitHeight() > 0 ? int(item->implicitHeight()) : 480;
    if (item->width() <= 0) item->setWidth(width);
    if (item->height() <= 0) item->setHeight(height);
    window->resize(int(item->width()), int(item->height()));
  }
  window->show();
  if (!waitFor([&] { return window->isExposed(); })) addWarning("error: window was never exposed");
  // Lets the first frame render, so warnings raised while painting count too.
  processEventsFor(std::chrono::milliseconds(50));
  return window;
}

bool QmlHarness::waitForAFrameShown(QQuickWindow* window, std::chrono::milliseconds timeout) {
  std::atomic<bool> begun = false, shown = false;
  auto animated = QObject::connect(window, &QQuickWindow::afterAnimating, [&] { begun = true; });
  auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { shown = begun.load(); },
                                  Qt::DirectConnection);
  window->update();
  const bool done = waitFor([&] { return shown.load(); }, timeout);
  QObject::disconnect(animated);
  QObject::disconnect(swapped);
  return done;
}

bool QmlHarness::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

void QmlHarness::processEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

namespace {

// Delivered after every call posted before it, and after every one posted meanwhile
// (posted events are kept in order of priority, and it has the lowest).
class PostedCallsSentinel final : public QObject {
 public:
  static QEvent::Type type() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
  }
  explicit PostedCallsSentinel(QEventLoop& loop) : loop_(loop) {}
  bool reached = false;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != type()) return QObject::event(event);
    reached = true;
    loop_.quit();
    return true;
  }

 private:
  QEventLoop& loop_;
};

}  // namespace

bool QmlHarness::waitUntilIdle(QQuickWindow& window, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  while (left().count() > 0) {
    {
      QEventLoop loop;
      PostedCallsSentinel sentinel(loop);
      QCoreApplication::postEvent(&sentinel, new QEvent(PostedCallsSentinel::type()), Qt::LowEventPriority);
      QTimer::singleShot(left(), &loop, &QEventLoop::quit);
      loop.exec();
      if (!sentinel.reached) return false;
    }
    const auto settled = [&] { return !QQuickTest::qIsPolishScheduled(&window) && atRest(window); };
    if (settled()) return true;
    // A frame lays the window out, which may post calls of its own: look again after it.
    if (!waitFor(settled, left())) return false;
  }
  return false;
}

std::vector<std::string> QmlHarness::takeWarnings() {
  std::lock_guard lock(gMutex);
  std::vector<std::string> taken;
  taken.swap(gWarnings);
  return taken;
}

void QmlHarness::keepPictures(QQuickItem* root) {
  if (!root) return;
  if (auto* item = qobject_cast<ui::SharedPictureItem*>(root)) {
    if (ui::SharedPicture::Picture picture = item->picture()) keptPictures_.insert(std::move(picture));
  }
  for (QQuickItem* child : root->childItems()) keepPictures(child);
}

void keepPicturesShownUnder(QQuickItem* root) {
  if (gHarness) gHarness->keepPictures(root);
}

QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches) {
  if (!root) return nullptr;
  if (matches(root)) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, matches)) return found;
  }
  return nullptr;
}

const std::vector<std::string>& galleryLanguages() {
  static const std::vector<std::string> languages = {"ja", "th", "de", "pl"};
  return languages;
}

bool isGalleryLanguage(const std::string& language) {
  const auto& languages = galleryLanguages();
  return std::find(languages.begin(), languages.end(), language) != languages.end();
}

QImage grab(QQuickWindow& window) { return window.grabWindow(); }

QImage grabToPng(QQuickWindow& window, const std::filesystem::path& path) {
  // A picture shows the scene as a person sees it once it settles, not a frame of a
  // fade or a cross-fade.
  if (!waitUntilAtRest(window))
    ADD_FAILURE() << path.filename().string() << ": still moving after 2 s: " << whatMoves(window);
  QImage image = grab(window);
  if (image.isNull()) return {};
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return {};
  // The same pixels as QImage::save writes, through libpng's fast setting (no per-row
  // filter search, a quick zlib level): Qt's writer has libpng try every filter on every
  // row, which took three quarters of a picture's time, and the gallery writes hundreds
  // of them per run. The files come out smaller than Qt's at its fastest level.
  const bool alpha = image.hasAlphaChannel();
  const QImage rows = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(rows.width());
  png.height = static_cast<png_uint_32>(rows.height());
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png.flags = PNG_IMAGE_FLAG_FAST;
  // The stride counts samples, one byte each here.
  const bool written = png_image_write_to_file(&png, path.c_str(), 0, rows.constBits(),
                                               static_cast<png_int_32>(rows.bytesPerLine()), nullptr) != 0;
  png_image_free(&png);
  if (!written) return {};
  return image;
}

void expectSheetTopCornersRound(QQuickItem* root, const QImage& picture, const std::string& label) {
  QQuickItem* sheet = findItem(root, [](QQuickItem* item) { return item->objectName() == "modalSheet"; });
  ASSERT_NE(sheet, nullptr) << label << ": no dialog sheet";
  const qreal scale = picture.devicePixelRatio();
  const auto lightness = [&](qreal x, qreal y) {
    return qGray(picture.pixel((sheet->mapToScene(QPointF(x, y)) * scale).toPoint()));
  };
  const qreal right = sheet->width() - 1.5;
  EXPECT_LT(lightness(1.5, 1.5) + 12, lightness(16, 16)) << label << ": the top-leading corner";
  EXPECT_LT(lightness(right, 1.5) + 12, lightness(right - 14.5, 16)) << label << ": the top-trailing corner";
}

}  // namespace kelmar::testing
