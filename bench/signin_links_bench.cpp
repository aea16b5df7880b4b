// A burst of sign-in links over the Updates page, timed on the main thread. The window as
// drawn: the real root view (its route content and the sign-in screen's loader) over the
// shell's real routing, pending-link store, notification centre and sign-in screen
// requests, signed in with the Updates page of 10 releases showing under it; the links
// go through the application's own link handler (stored, then announced), each in a
// main-thread event of its own, all 50 queued at once, as 50 forwarded starts that reach
// a busy window give. Timed: the widest gap between the ticks of a 5 ms timer on the main
// thread from the first link's event to the burst's screen drawn. One link alone, timed
// the same way, is printed beside it for information. Goal: no turn of the main thread
// over 100 ms in the release build.
// Its check: the window ends where the burst's last link puts it, known from the burst
// itself: the routing holds that link as its pending confirmation, the other three link
// fields empty, and the sign-in screen drawn shows the confirmation route; the account
// stays signed in. A failed check misses every goal. A missed goal ends the program with
// status 2. KELMAR_BENCH_ROUNDS sets the bursts (5, at least one).
// KELMAR_BENCH_SPOIL=last-link-lost makes the handler lose the burst's last link (its
// notification comes with no link and none is stored), which the check must find.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: last-link-lost KELMAR_BENCH_ROUNDS=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "BenchSupport.h"
#include "GoalLines.h"
#include "QuickBenchApplication.h"
#include "account/AuthSession.h"
#include "account/AuthSessionStore.h"
#include "account/KelmarAccountProfile.h"
#include "account/KelmarAuthCoordinator.h"
#include "app/ShellViewModels.h"
#include "app/SignInScreenRequests.h"
#include "app/shell/KelmarOpenedLinks.h"
#include "app/shell/RuntimeBootstrapRouting.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "platform/NotificationCenter.h"
#include "ui/UiModule.h"
#include "ui/settings/UpdatesScreenModel.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace {

namespace fs = std::filesystem;
using kelmar::app::RuntimeBootstrapRouteDecision;
using kelmar::app::RuntimeBootstrapRouting;

constexpr double kTurnBudgetMs = 100;
constexpr int kBurst = 50;
constexpr int kReleases = 10;

kelmar::account::AuthSession signedInSession() {
  kelmar::account::AuthSession session;
  session.userID = "user-1";
  session.email = "ada@example.com";
  session.provider = kelmar::account::KelmarAccountProvider::email;
  session.accessToken = "access";
  session.refreshToken = "refresh";
  const auto now = kelmar::async::SystemClock::shared().now();
  session.issuedAt = now - std::chrono::hours(1);
  session.expiresAt = now + std::chrono::hours(1);
  return session;
}

class StoredSession final : public kelmar::account::AuthSessionStoring {
 public:
  std::optional<kelmar::account::AuthSession> load() override { return signedInSession(); }
  void save(const kelmar::account::AuthSession&) override {}
  void clear() override {}
};

// The sign-in service's answer to "whose link is this": the signed-in account itself.
class LinkAccounts final : public kelmar::account::KelmarAuthCoordinating {
 public:
  void authenticate(const kelmar::account::KelmarAuthRequest&, kelmar::async::WallTime, std::stop_token) override {}
  kelmar::account::KelmarAccountProfile linkAccount(const kelmar::net::URL&, kelmar::async::WallTime,
                                                    std::stop_token) override {
    return kelmar::account::KelmarAccountProfile(signedInSession());
  }
};

class FixedFeed final : public kelmar::ui::ReleaseNotesFeed {
 public:
  kelmar::ui::ReleaseNotesSnapshot published;
  kelmar::ui::ReleaseNotesSnapshot snapshot() const override { return published; }
  void loadIfNeeded(const std::string&, double) override {}
  void refresh() override {}
  void markReleaseNotesSeen() override {}
};

kelmar::ui::ReleaseNotesSnapshot releases() {
  kelmar::ui::ReleaseNotesSnapshot snapshot;
  for (int i = 0; i < kReleases; ++i) {
    kelmar::ui::ReleaseCardSource release;
    release.id = "r" + std::to_string(i);
    release.title = "Kelmar 1." + std::to_string(i);
    release.standing = kelmar::ui::ReleaseStanding::newer;
    release.notesMarkdown = "- Fixed a crash in the **launcher**.\n- Faster start of Steam.\n";
    snapshot.releases.push_back(std::move(release));
  }
  return snapshot;
}

kelmar::net::URL link(const std::string& text) { return *kelmar::net::URL::parse(text); }

// Link `n` of a burst of `round`: usable and refused recovery and confirmation links in
// turn; the last one a usable confirmation link, so the burst ends on its screen.
kelmar::net::URL burstLink(int round, int n) {
  const std::string tag = std::to_string(round) + "-" + std::to_string(n);
  if (n == kBurst - 1 || n % 4 == 0)
    return link("kelmar://auth/callback#type=signup&access_token=a" + tag + "&refresh_token=r" + tag);
  if (n % 4 == 1) return link("kelmar://auth/recovery#type=recovery&access_token=a" + tag + "&refresh_token=r" + tag);
  if (n % 4 == 2) return link("kelmar://auth/callback#type=signup&error_description=expired-" + tag);
  return link("kelmar://auth/recovery#error_description=expired-" + tag);
}

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// The window: the root view over a stand-in of the root model that carries the real
// routing's route and sign-in requests, and the Updates page where the signed-in host
// would be (shown while the route is the signed-in one, as the host is).
struct LinkWindow {
  QQmlEngine& engine;
  kelmar::app::KelmarPendingDeepLinkStore store;
  kelmar::platform::NotificationCenter& center = kelmar::platform::NotificationCenter::defaultCenter();
  RuntimeBootstrapRouting routing{std::make_shared<StoredSession>(), std::make_shared<LinkAccounts>(),
                                  kelmar::async::SystemClock::shared(), {}, store};
  kelmar::app::SignInScreenRequests requests{routing};
  FixedFeed feed;
  std::unique_ptr<kelmar::ui::UpdatesScreenModel> updates;
  std::unique_ptr<QObject> window;
  QQuickWindow* quick = nullptr;
  QObject* shell = nullptr;
  kelmar::platform::NotificationCenter::Token listening, observing;

  explicit LinkWindow(QQmlEngine& e) : engine(e) {
    feed.published = releases();
    updates = std::make_unique<kelmar::ui::UpdatesScreenModel>(&feed, nullptr);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Kelmar.UI\nWindow { id: w; width: 1180; height: 760; visible: true\n"
        "  property var updates\n  property var signIn\n"
        "  property QtObject shell: QtObject {\n"
        "    property string route: \"signedIn\"\n    property string launchGate: \"done\"\n"
        "    property string forcedUpdatePhase: \"passed\"\n    property string incomingVersion: \"\"\n"
        "    property var requiredUpdate: ({})\n    property var host: null\n    property var signIn: w.signIn\n"
        "    function start() {}\n    function routeContentShown() {}\n    function installRequiredUpdate() {}\n  }\n"
        "  UpdatesScreen { anchors.fill: parent; model: w.updates; visible: w.shell.route === \"signedIn\" }\n"
        "  RuntimeBootstrapView { objectName: \"root\"; anchors.fill: parent; model: w.shell }\n}\n",
        QUrl());
    window.reset(component.createWithInitialProperties(
        QVariantMap{{"updates", QVariant::fromValue(updates.get())},
                    {"signIn", QVariant::fromValue(static_cast<kelmar::ui::AuthScreenRequests*>(&requests))}}));
    quick = qobject_cast<QQuickWindow*>(window.get());
    if (!quick) {
      std::fprintf(stderr, "%s\n", component.errorString().toStdString().c_str());
      return;
    }
    shell = window->property("shell").value<QObject*>();
    observing = routing.observe([this] {
      shell->setProperty("route", QString::fromStdString(kelmar::app::ShellStateNames::route(routing.routeDecision())));
    });
    listening = routing.listenForDeepLinks(center);
  }
  ~LinkWindow() {
    listening.reset();
    observing.reset();
    window.reset();
  }

  // The application's link handler given `url`, as a forwarded start hands it over.
  void open(const kelmar::net::URL& url, bool lost = false) {
    if (lost) {
      center.post(kelmar::app::ShellNotification::kelmarAuthConfirmationReturn);
      return;
    }
    kelmar::app::KelmarOpenedLinks::open(
        {url}, [] {}, []() -> kelmar::account::SupabaseAuthClient { throw std::runtime_error("no service here"); }, store,
        center);
  }

  // The sign-in screen drawn, on the route `route`.
  bool screenShows(const QString& route) const {
    QQuickItem* loader = findNamed(quick->contentItem(), QStringLiteral("signInContent"));
    if (!loader) return false;
    auto* screen = loader->property("item").value<QQuickItem*>();
    return screen && screen->isVisible() && screen->property("route").toString() == route;
  }
};

// Runs `start` on the main thread and the event loop until `done` holds and two frames
// have followed; the widest gap, in ms, between the ticks of a 5 ms timer meanwhile.
// Absent when `done` did not come within 30 s.
std::optional<double> widestTurn(LinkWindow& w, const std::function<void()>& start, const std::function<bool()>& done) {
  QEventLoop loop;
  double widest = 0;
  QElapsedTimer sinceTick;
  QTimer ticks;
  ticks.setInterval(5);
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    widest = std::max(widest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.restart();
  });
  int framesAfter = 0;
  bool finished = false;
  const auto frame = QObject::connect(w.quick, &QQuickWindow::frameSwapped, &loop, [&] {
    if (done()) ++framesAfter;
    if (framesAfter >= 2) {
      finished = true;
      loop.quit();
    }
    w.quick->update();
  }, Qt::QueuedConnection);
  QTimer::singleShot(0, &loop, [&] {
    start();
    w.quick->update();
  });
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  sinceTick.start();
  ticks.start();
  loop.exec();
  ticks.stop();
  QObject::disconnect(frame);
  if (!finished) return std::nullopt;
  return widest;
}

// The window back on Updates, as the user leaves the link's screen.
bool backToUpdates(LinkWindow& w) {
  using D = RuntimeBootstrapRouteDecision;
  const auto done = [&] { return w.routing.routeDecision() == D{D::SignedIn{}}; };
  return widestTurn(w, [&] {
    w.routing.confirmationConsumed();
    w.routing.recoveryConsumed();
    w.routing.confirmationRejectedDismissed();
    w.routing.recoveryRejectedDismissed();
  }, done).has_value();
}

// Where the burst's last link puts the window, known from the burst alone.
bool endsOnTheLastLink(const LinkWindow& w, const kelmar::net::URL& last) {
  using D = RuntimeBootstrapRouteDecision;
  return w.routing.routeDecision() == D{D::Confirmation{last}} && !w.routing.pendingRecoveryURL() &&
         !w.routing.rejectedRecoveryCallback() && !w.routing.rejectedConfirmationCallback() &&
         w.routing.accountSnapshot().isSignedIn() && w.screenShows(QStringLiteral("confirmation"));
}

}  // namespace

int main(int argc, char** argv) {
  const kelmar::bench::QuickBenchApplication application("signin_links_bench");
  benchmark::Initialize(&argc, argv);

  const size_t rounds = kelmar::bench::rounds(5);
  std::vector<double> bursts, alone;
  {
    QQmlEngine engine;
    kelmar::ui::configureEngine(engine);
    LinkWindow w(engine);
    if (!w.quick) {
      kelmar::bench::checkFails("the window could not be made");
    } else {
      // Updates drawn, and the sign-in screen's types made by one link, before anything
      // is timed: what is timed is what the links cost.
      const auto updatesDrawn = [&] { return w.quick->isExposed() && w.updates->displayState() != QString(); };
      const auto warm = link("kelmar://auth/callback#type=signup&access_token=warm&refresh_token=warm");
      if (!widestTurn(w, [] {}, updatesDrawn) ||
          !widestTurn(w, [&] { w.open(warm); }, [&] { return endsOnTheLastLink(w, warm); }) || !backToUpdates(w)) {
        kelmar::bench::checkFails("the window did not show the Updates page and a link's screen");
      }
      for (size_t round = 0; round < rounds && kelmar::bench::failedChecks().empty(); ++round) {
        const int r = static_cast<int>(round);
        const auto one = burstLink(1000 + r, kBurst - 1);
        const auto single = widestTurn(w, [&] { w.open(one); }, [&] { return endsOnTheLastLink(w, one); });
        if (!kelmar::bench::expectHolds("one link ends on its screen", single && backToUpdates(w))) break;
        alone.push_back(*single);

        const auto last = burstLink(r, kBurst - 1);
        const bool lose = kelmar::bench::spoiled("last-link-lost");
        const auto burst = widestTurn(
            w,
            [&] {
              // Each link an event of its own, all waiting at once.
              for (int n = 0; n < kBurst; ++n) {
                const auto url = burstLink(r, n);
                const bool lost = lose && n == kBurst - 1;
                kelmar::async::mainThread().post([&w, url, lost] { w.open(url, lost); });
              }
            },
            [&] { return endsOnTheLastLink(w, last); });
        if (!kelmar::bench::expectHolds("the burst ends on its last link's screen (round " + std::to_string(r) + ")",
                                        burst.has_value()))
          break;
        bursts.push_back(*burst);
        if (!backToUpdates(w)) {
          kelmar::bench::checkFails("the window did not come back to Updates");
          break;
        }
      }
    }
  }

  kelmar::bench::printConditionsOnce();
  const double burst = kelmar::bench::median(bursts);
  std::printf("a burst of %d sign-in links over the Updates page, median of %zu bursts: longest main-thread turn "
              "%.2f ms (one link alone: %.2f ms)\n",
              kBurst, bursts.size(), burst, kelmar::bench::median(alone));
  kelmar::bench::goal("main-thread turn during a burst of 50 sign-in links over Updates", burst, kTurnBudgetMs, "ms");
  std::error_code ec;
  fs::remove_all(application.home(), ec);
  kelmar::async::setMainThread(nullptr);
  return kelmar::bench::goalsStatus();
}
