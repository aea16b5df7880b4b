#pragma once
// Loads QML of the Kelmar.UI module on the offscreen platform for tests.
//
// A harness owns the process's QGuiApplication for its lifetime (offscreen platform,
// software Qt Quick backend, set before the application exists), a QML engine set up
// like the application's, and the Qt event loop as the installed main thread, so view
// models that post to the main thread behave as in the application. Harnesses may
// follow one another in a process: each one's end delivers what is still posted before
// its application goes, so Qt's per-thread animation timers are idle for the next.
//
// Every warning Qt or QML reports while a harness exists is recorded, and the
// harness's destructor fails the current test for each one left (a test that provokes
// a warning on purpose takes it with takeWarnings()). Screen tests give their fake
// models as initial properties or context properties.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QGuiApplication;
class QObject;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace kelmar::async {
class MainThread;
class QtMainThread;
}  // namespace kelmar::async

namespace kelmar::testing {

class QmlHarness {
 public:
  // Where windows are drawn: offscreen, or on the session's X display (a test with a
  // desktop session of its own), where the platform's accessibility bridge serves them.
  enum class Platform { offscreen, xcb };
  explicit QmlHarness(Platform platform = Platform::offscreen);
  ~QmlHarness();
  QmlHarness(const QmlHarness&) = delete;
  QmlHarness& operator=(const QmlHarness&) = delete;

  QQmlEngine& engine();

  // Creates the component at `url` (see kelmar::ui::moduleFileUrl) with the initial
  // properties. On failure returns nullptr and records the component's errors as
  // warnings. The harness owns what it creates.
  QObject* load(const QUrl& url, const QVariantMap& initialProperties = {});
  // Loads the file below src/ui, e.g. "MainWindow.qml". A singleton ("pragma
  // Singleton") is instantiated by a small component that reads it.
  QObject* loadModuleFile(const QString& relativePath, const QVariantMap& initialProperties = {});

  // Creates `body` (QML under "import QtQuick" and "import Kelmar.UI") inside a white
  // page of the given size, as if it were the module file `probeName`, so relative
  // imports resolve as in the module. Fails the current test with the component's errors
  // and returns nullptr when it cannot be created; the caller owns the page.
  std::unique_ptr<QObject> createPage(const QString& body, int width, int height, const QString& probeName);

  // Shows `object` and waits until it is exposed: a window itself, or an item placed
  // in a window of its implicit size (640 by 480 when it has none). Returns nullptr for
  // anything else (after recording why).
  QQuickWindow* show(QObject* object);

  // Runs the Qt event loop until `done` holds or `timeout` passes; returns done().
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Runs the Qt event loop until a frame of `window` begun after now has been shown (the
  // render thread swapped it): what the window changed is on screen, as a person sees it.
  bool waitForAFrameShown(QQuickWindow* window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the Qt event loop for `duration` (lets bindings, timers and a frame settle).
  void processEventsFor(std::chrono::milliseconds duration);
  // Runs the Qt event loop until it has nothing left to do for `window`: every call
  // posted to this thread has run (Qt.callLater, answers of other threads), including
  // those these posted in turn, the window has laid out what it was asked to (no polish
  // waits for a frame) and nothing in it moves. At most `limit`; false when it never
  // came to rest.
  bool waitUntilIdle(QQuickWindow& window, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The warnings recorded so far, emptied.
  std::vector<std::string> takeWarnings();

  // Holds, until the harness ends, the full-window pictures (backdrops, grids, glows)
  // that the items under `root` show now. The application lets such a picture go with
  // the last screen that shows it, so a test that makes its screen afresh for every
  // scene, or turns the appearance back and forth, painted the same pictures again and
  // again; a picture is a function of its key alone, so the later scenes show the same
  // pixels either way.
  void keepPictures(QQuickItem* root);

 private:
  std::unique_ptr<QGuiApplication> app_;
  std::unique_ptr<async::QtMainThread> mainThread_;
  async::MainThread* previousMainThread_ = nullptr;
  std::unique_ptr<QQmlEngine> engine_;
  std::vector<std::unique_ptr<QObject>> owned_;
  std::set<std::shared_ptr<const QImage>> keptPictures_;
};

// keepPictures() on the harness that exists now; nothing when there is none.
void keepPicturesShownUnder(QQuickItem* root);

// The first item in `root`'s tree, `root` included and depth first, that `matches`;
// nullptr when none does.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches);

// The languages the gallery pictures its screens in besides English, and no more (each
// costs a picture per scene and appearance): Japanese (tall lines that may break between
// any two characters), Thai (marks above and below the line), German and Polish (long
// words).
const std::vector<std::string>& galleryLanguages();
bool isGalleryLanguage(const std::string& language);

// What `window` shows now (software-rendered).
QImage grab(QQuickWindow& window);
// Grabs `window` into a PNG at `path`, creating its folder, once nothing in it moves
// (support/WindowAtRest.h; a window still moving after 2 s fails the test and is
// pictured as it is); returns the image written (null when grabbing or writing failed).
QImage grabToPng(QQuickWindow& window, const std::filesystem::path& path);

// Checks that the dialog sheet under `root` (the design's ModalSheetContainer, found by
// its object name "modalSheet") shows round top corners in `picture`, a grab of its
// window: a pixel in each top corner's cut is the dimmed backdrop, darker than the
// sheet's header band just inside the corner, as it is in either appearance. A band
// drawn over the corners fails it. `label` names the picture in the failure.
void expectSheetTopCornersRound(QQuickItem* root, const QImage& picture, const std::string& label);

}  // namespace kelmar::testing
