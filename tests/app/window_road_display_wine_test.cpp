// The road through the window: the application's own start (its composition root and
// main window, in this process, on the xcb platform of the session's X display) against
// kelmar-standins, started as scripts/run starts them (their printed overrides
// exported), used only as a person uses it and as the README tells: controls found by
// their accessible names, clicked and typed into; the mailed link confirmed by running
// the command the stand-ins print, from a shell without the run's environment or a
// display; the crash made with the stand-ins' printed --next-run command; the report
// seen arriving in the stand-ins' own output. The sign-up and the sign-in go by keys
// alone, the focus checked after every key; the road ends signing in again with the
// password. A second Wine prefix, as a person with two has, runs a program of the first
// game's name while that game is played; the second game is played and its page left
// at once, and its Library card and Home show its run. Every step is photographed to
// <build>/ui-road/ once the window is at rest. The body runs inside the application's
// event loop, posted before it starts; it never calls a model. Each step prints its
// wall time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "account/AuthSessionStore.h"
#include "account/KelmarServiceConfiguration.h"
#include "app/ApplicationEntry.h"
#include "app/ApplicationShell.h"
#include "app/WindowWalk.h"
#include "async/MainThread.h"
#include "base/ChildProcess.h"
#include "core/AppPaths.h"
#include "host/Preset.h"
#include "localization/L10n.h"
#include "platform/ProcessTable.h"
#include "support/LogLines.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"
#include "support/WineTestKit.h"
#include "steam/SpawnedProcess.h"

namespace L10n = kelmar::localization::L10n;

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace kelmar::app::window_road {
namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace standIns = kelmar::testing::SteamStandIns;
using namespace std::chrono_literals;
using kelmar::testing::WindowDriver;
using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "road@example.com";
constexpr const char* kPassword = "A-long-road-7";

// The games the stand-in Steam holds in its library once it is installed: the
// stand-ins' own, the stand-in game under two names, so that a search has something to
// leave out.
const std::vector<standIns::LibraryGame>& games() {
  static const std::vector<standIns::LibraryGame> library = standIns::roadGames();
  return library;
}
// What the search field gets: a part of the first game's name only.
constexpr const char* kSearch = "road";

using kelmar::testing::tr;

// Prints the wall time of one leg when it ends.
class LegTimer {
 public:
  explicit LegTimer(std::string name) : name_(std::move(name)), start_(Clock::now()) {}
  ~LegTimer() {
    std::printf("[window road] %-48s %6.1f s\n", name_.c_str(),
                std::chrono::duration<double>(Clock::now() - start_).count());
    std::fflush(stdout);
  }

 private:
  std::string name_;
  Clock::time_point start_;
};

class WindowRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    ASSERT_TRUE(fs::is_regular_file(executable())) << executable();
    ASSERT_TRUE(fs::is_regular_file(standInsProgram())) << "a development build has the stand-ins";
    // A runtime folder of the test's own: the running instance's link socket is there,
    // apart from any other test's.
    fs::create_directories(work_.path() / "run");
    fs::permissions(work_.path() / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (work_.path() / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Drawn by Qt Quick's software renderer, as every other window test: no GL driver is
    // loaded, whose allocations outlive its unloading and read as leaks.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    startStandIns();
  }

  // As scripts/run: kelmar-standins <folder> with the run's XDG folders, its lines read
  // up to "ready", each KEY=value exported; it runs until its input closes.
  void startStandIns() {
    int input[2], output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    standInsInput_ = input[1];
    ChildProcess::Options options;
    options.executable = standInsProgram();
    options.arguments = {(work_.path() / "standins").string()};
    options.environment = ChildProcess::currentEnvironment();
    options.standardInput = ChildProcess::Stream::descriptor(input[0]);
    options.standardOutput = ChildProcess::Stream::descriptor(output[1]);
    FILE* errors = std::fopen(standInsErrors().c_str(), "w");
    ASSERT_NE(errors, nullptr);
    options.standardError = ChildProcess::Stream::descriptor(fileno(errors));
    standIns_ = std::make_unique<ChildProcess>(ChildProcess::start(options));
    ::close(input[0]);
    ::close(output[1]);
    std::fclose(errors);
    standInsOutput_ = output[0];
    std::string pending;
    char buffer[512];
    bool ready = false;
    while (!ready) {
      const ssize_t n = ::read(standInsOutput_, buffer, sizeof buffer);
      if (n <= 0) break;  // ended before "ready"
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; !ready && (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        if (line == "ready") ready = true;
        else if (const auto eq = line.find('='); eq != std::string::npos)
          ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
      }
    }
    ASSERT_TRUE(ready) << "the stand-ins did not start:\n" << standInsSaid();
  }

  void TearDown() override {
    // The keyring outlives this process; a session left there would sign in later tests.
    account::AuthSessionStore::standard()->clear();
    async::setMainThread(&kelmar::testing::testMainThread());
    if (standInsInput_ >= 0) ::close(standInsInput_);
    if (standIns_ && !standIns_->waitFor(60s)) ADD_FAILURE() << "the stand-ins did not end with their input";
    standIns_.reset();
    if (standInsOutput_ >= 0) ::close(standInsOutput_);
    if (fs::exists(bottle())) kit::stopServer(bottle());
    endOtherPrefixGame();
  }

  static fs::path standInsProgram() { return kelmar::testing::binaryDir() / "tests/support/kelmar-standins"; }
  fs::path standInsErrors() const { return work_.path() / "standins-errors.txt"; }
  // What the stand-ins printed on the terminal so far.
  std::string standInsSaid() const { return kelmar::testing::readFile(standInsErrors()); }
  // The printed lines holding `marker`, leading blanks dropped.
  std::vector<std::string> standInsLines(const std::string& marker) const {
    std::vector<std::string> found;
    const std::string said = standInsSaid();
    for (size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = said.substr(at, end - at);
      if (line.find(marker) == std::string::npos) continue;
      found.push_back(line.substr(std::min(line.size(), line.find_first_not_of(' '))));
    }
    return found;
  }

  // A printed command run as a person runs it from a second terminal: by the shell,
  // with only what the line itself sets of the run's folders, and no display. The wait
  // turns the event loop: the running application takes what the command hands it.
  static bool runAsAPerson(const std::string& command) {
    ChildProcess::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", command};
    options.environment = ChildProcess::currentEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                             "DISPLAY", "WAYLAND_DISPLAY"})
      options.environment->erase(name);
    options.standardInput = ChildProcess::Stream::null();
    options.standardOutput = ChildProcess::Stream::capture();
    options.standardError = ChildProcess::Stream::capture();
    auto child = ChildProcess::start(options);
    std::optional<ChildProcess::Exit> exit;
    const auto end = Clock::now() + 60s;
    while (!(exit = child.waitFor(0ms)) && Clock::now() < end) QTest::qWait(20);
    if (!exit) {
      ADD_FAILURE() << "the printed command never ended: " << command;
      (void)child.terminate(5s);
      return false;
    }
    std::printf("[window road] ran: %s\n%s", command.c_str(), child.standardError().c_str());
    EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << command << "\n" << child.standardError();
    return *exit == ChildProcess::Exit{false, 0};
  }

  static fs::path executable() { return kelmar::testing::binaryDir() / "src/app/kelmar"; }

  // The name of the control holding the main window's keyboard focus ("" for none).
  static QString focusedName() {
    QQuickWindow* window = WindowDriver::mainWindow();
    return window && window->activeFocusItem() ? WindowDriver::nameOf(window->activeFocusItem()) : QString();
  }

  // One key of a keyboard-only walk and the control a person then sees the ring on.
  struct Key {
    int key;
    int modifiers;
    const char* focus;  // English; read in the interface language
  };
  static constexpr int kShift = Qt::ShiftModifier;

  // Waits until the focus is on the control named `name` (a step that replaces the
  // form moves it once the new step is laid out); a miss fails the road with where the
  // focus is instead.
  static bool focusIsOn(WindowDriver& driver, const char* name) {
    if (driver.waitUntil([&] { return focusedName() == tr(name); }, 10s, std::string("the focus goes to ") + name))
      return true;
    ADD_FAILURE() << "the focus is on \"" << focusedName().toStdString() << "\" instead of \"" << name << "\"";
    return false;
  }

  // Presses each key in turn, the focus checked after each.
  static bool pressKeys(WindowDriver& driver, std::initializer_list<Key> keys) {
    for (const Key& key : keys) {
      SCOPED_TRACE(std::string("the key before the focus reaches ") + key.focus);
      if (!driver.press(key.key, key.modifiers) || !focusIsOn(driver, key.focus)) return false;
    }
    return true;
  }

  // Step 1: from the checking gate to a confirmed, signed-in account.
  bool signUpConfirmAndSignIn(WindowDriver& driver) {
    LegTimer timer("1 gate, create account, confirm, signed in");
    driver.screenshot("launch", {});  // the window as it first appears
    if (!driver.waitFor(tr("Sign in to Kelmar"), 60s)) return false;
    driver.screenshot("sign-in", tr("Sign in to Kelmar"));
    // The sign-up and the sign-in go by the keyboard alone, as a person without a
    // pointer goes: Tab and Shift+Tab to each control, Space or Return to press it, keys
    // into the fields; the ring is where the person expects it after every key. The
    // screen opens with no control focused: the first Tab reaches the form's first;
    // the mode switch, above the form, comes before it.
    if (!pressKeys(driver, {{Qt::Key_Tab, 0, "Sign in with Apple"},
                            {Qt::Key_Tab, 0, "Sign in with Google"},
                            {Qt::Key_Tab, 0, "Email"},
                            {Qt::Key_Tab, kShift, "Sign in with Google"},
                            {Qt::Key_Tab, kShift, "Sign in with Apple"},
                            {Qt::Key_Tab, kShift, "Create account"},
                            // The switch keeps the focus and names the other mode.
                            {Qt::Key_Space, 0, "Sign in"}}))
      return false;
    if (!driver.waitFor(tr("Create your Kelmar account"))) return false;
    if (!pressKeys(driver, {{Qt::Key_Tab, 0, "Sign up with Apple"}, {Qt::Key_Tab, 0, "Sign up with Google"},
                            {Qt::Key_Tab, 0, "Email"}}))
      return false;
    if (!driver.type(QString::fromLatin1(kEmail))) return false;
    driver.screenshot("create-account-email", tr("Create your Kelmar account"));
    // Continue, enabled by a valid address, replaces the step: its first field takes the
    // focus.
    if (!pressKeys(driver, {{Qt::Key_Tab, 0, "Continue"}, {Qt::Key_Return, 0, "Password"}})) return false;
    // The password step (its heading's text is also the empty strength meter's label).
    if (!driver.waitFor(tr("Confirm password"))) return false;
    if (!driver.type(QString::fromLatin1(kPassword))) return false;
    if (!pressKeys(driver, {{Qt::Key_Tab, 0, "Show password"}, {Qt::Key_Tab, 0, "Confirm password"}})) return false;
    if (!driver.type(QString::fromLatin1(kPassword))) return false;
    driver.screenshot("create-account-password", tr("Create account"));
    // Matching passwords enable Create account, next after the field.
    if (!pressKeys(driver, {{Qt::Key_Tab, 0, "Create account"},
                            {Qt::Key_Tab, kShift, "Confirm password"},
                            {Qt::Key_Tab, 0, "Create account"}}))
      return false;
    if (!driver.press(Qt::Key_Space)) return false;
    if (!driver.waitFor(tr("Check your inbox"))) return false;
    // The pressed button went with its step: the new one's first control has the focus.
    if (!focusIsOn(driver, "Back to sign in")) return false;
    driver.screenshot("confirmation-sent", tr("Check your inbox"));
    // The mail waits in the terminal, with the command that follows its link.
    if (!driver.waitUntil([&] { return !standInsLines(" --follow ").empty(); }, 30s, "the stand-ins print the mail"))
      return false;
    EXPECT_EQ(standInsLines(std::string("mail to ") + kEmail + " (signup): ").size(), 1u) << standInsSaid();
    const auto follow = standInsLines(" --follow ");
    EXPECT_EQ(follow.size(), 1u) << standInsSaid();
    if (!runAsAPerson(follow.front())) return false;
    // The link's screen names the account it is for and redeems nothing until Continue.
    if (!driver.show(tr("Continue"), 60s)) return false;
    driver.screenshot("link-account", tr("Continue"));
    // The link's screen takes the place of the step that held the focus: Continue has it.
    if (!focusIsOn(driver, "Continue")) return false;
    if (!pressKeys(driver, {{Qt::Key_Tab, 0, "Cancel"}, {Qt::Key_Tab, kShift, "Continue"}})) return false;
    if (!driver.press(Qt::Key_Return)) return false;
    // The redeemed link signs the account in: the signed-in window, which opens on its
    // component update, replaces the sign-in screen.
    const std::vector<const char*> signedIn = {"Updating components", "Components updated"};
    if (!driver.waitUntil([&] { return anyShown(driver, signedIn); }, 60s, "the confirmed account is signed in"))
      return false;
    if (!driver.waitUntilGone(tr("Check your inbox"), 30s)) return false;
    driver.screenshot("signed-in", shownOf(driver, signedIn));
    return true;
  }

  // Whether any of `names` is shown now.
  static bool anyShown(const WindowDriver& driver, const std::vector<const char*>& names) {
    return !shownOf(driver, names).isEmpty();
  }
  // The first of `names` shown now, in the interface language; empty when none is.
  static QString shownOf(const WindowDriver& driver, const std::vector<const char*>& names) {
    for (const char* name : names)
      if (!driver.findAll(tr(name)).empty()) return tr(name);
    return {};
  }
  // The first name shown now that starts as `format` does before its "%@".
  static QString shownStartingAs(const WindowDriver& driver, const char* format) {
    const QString lead = tr(format).section(QStringLiteral("%@"), 0, 0);
    for (const auto& name : driver.names())
      if (name.startsWith(lead)) return name;
    return {};
  }

  static fs::path bottle() { return core::AppPaths::bottlesDir() / host::Preset::steamGateway().id; }

  // Processes of the Steam bottle, from the process table: started with its prefix.
  static std::vector<std::string> bottleProcesses() {
    std::vector<std::string> found;
    const std::string wanted = "WINEPREFIX=" + bottle().string();
    for (const auto& process : platform::ProcessTable::currentUserProcesses().value_or(std::vector<platform::ProcessTable::Process>{})) {
      const auto record = platform::ProcessTable::startupRecord(process.pid);
      if (!record) continue;
      for (size_t at = 0; at < record->environment.size();) {
        size_t end = record->environment.find('\0', at);
        if (end == std::string::npos) end = record->environment.size();
        if (record->environment.compare(at, end - at, wanted) == 0) {
          found.push_back(std::to_string(process.pid) + " " + process.name);
          break;
        }
        at = end + 1;
      }
    }
    return found;
  }

  // A second Wine prefix of the person's, not Kelmar's, running the first game's program
  // from the same place under steamapps/common, until it is ended.
  void startOtherPrefixGame() {
    const fs::path other = work_.path() / "other-prefix";
    if (!fs::exists(other)) {
      kit::copyTemplatePrefix(other);
      standIns::installLibraryGames(other, {games()[0]});
    }
    const std::string program = std::string(standIns::kSteamFolderWindows) + "\\steamapps\\common\\" +
                                games()[0].folder + "\\" + games()[0].executable;
    otherPrefixGame_ = std::make_unique<kelmar::testing::SpawnedProcess>(
        kit::wineBinary(), std::vector<std::string>{kit::wineBinary().string(), program, "--seconds=600"},
        kelmar::testing::SpawnedProcess::Options{{"WINEPREFIX=" + other.string(),
                                                  "WINEDEBUG=" + std::string(kit::kWineDebug),
                                                  "WINEDLLOVERRIDES=mscoree,mshtml="}});
  }
  void endOtherPrefixGame() {
    if (!otherPrefixGame_) return;
    otherPrefixGame_.reset();
    kit::stopServer(work_.path() / "other-prefix");
  }
  // Whether the other prefix's program runs under its Windows path.
  bool otherPrefixGameRuns(WindowDriver& driver) {
    const std::string marker = "steamapps\\common\\" + games()[0].folder + "\\" + games()[0].executable;
    return driver.waitUntil(
        [&] {
          const auto record = platform::ProcessTable::startupRecord(otherPrefixGame_->pid());
          return record && record->arguments.find(marker) != std::string::npos;
        },
        60s, "the other prefix's program runs");
  }

  // Step 2: the component bootstrap overlay to its end, Home's setup steps, the
  // runtime prepared, and Steam started from Home's primary action.
  bool bootstrapPrepareAndStartSteam(WindowDriver& driver) {
    {
      LegTimer timer("2a component bootstrap overlay");
      const std::vector<const char*> overlay = {"Updating components", "Components updated"};
      if (!driver.waitUntil([&] { return anyShown(driver, overlay); }, 60s, "the component bootstrap overlay shows"))
        return false;
      driver.screenshot("component-bootstrap", shownOf(driver, overlay));
      if (!driver.waitUntil([&] { return !anyShown(driver, overlay); }, 300s, "the component bootstrap ends"))
        return false;
    }
    {
      LegTimer timer("2b Home: setup steps, runtime prepared");
      const std::vector<const char*> home = {"Windows Steam setup", "Ready to play"};
      if (!driver.waitUntil([&] { return anyShown(driver, home); }, 60s, "Home shows its setup")) return false;
      driver.screenshot("home-setup", shownOf(driver, home));
      if (!driver.waitFor(tr("Launch Steam"), 600s)) return false;
      driver.screenshot("home-ready", tr("Launch Steam"));
    }
    {
      LegTimer timer("2c Launch Steam from Home");
      if (!kit::host32BitSupport().runs32BitCode) {
        // The start makes no bottle where Steam's 32-bit programs cannot run; the suite's
        // template stands in for it.
        std::printf("[window road] the bottle is seeded from the suite's template (64-bit-only host: %s)\n",
                    kit::host32BitSupport().reason.c_str());
        kit::copyTemplatePrefix(bottle());
      }
      if (!driver.click(tr("Launch Steam"))) return false;
      // While Steam starts, Home's card offers to stop it.
      if (!driver.waitFor(tr("Stop Steam"), 60s)) return false;
      driver.screenshot("steam-starting", tr("Stop Steam"));
      // Home shows the running Steam's statistics: its time up and its memory.
      if (!driver.waitUntil(
              [&] { return !shownStartingAs(driver, "Running for %@").isEmpty() && !shownStartingAs(driver, "Memory %@").isEmpty(); },
              600s, "Home shows Steam's statistics"))
        return false;
      EXPECT_FALSE(bottleProcesses().empty()) << "Steam runs in the bottle";
      driver.screenshot("steam-running", shownStartingAs(driver, "Memory %@"));
    }
    return true;
  }

  static fs::path steamFolder() { return bottle() / standIns::kSteamFolderInPrefix; }

  // Step 3, first half: the Library lists the stand-in games, and a search narrows
  // them; clearing it brings them back.
  bool libraryListsAndSearchNarrows(WindowDriver& driver) {
    LegTimer timer("3a Library: the games, search narrows them");
    if (!driver.click(tr("Library"))) return false;
    if (!driver.waitFor(tr("Search games…"))) return false;
    for (const auto& game : games())
      if (!driver.waitFor(QString::fromStdString(game.name), 60s)) return false;
    if (!driver.show(QString::fromStdString(games()[0].name), 10s)) return false;
    driver.screenshot("library", QString::fromStdString(games()[0].name));
    if (!driver.typeInto(tr("Search games…"), QString::fromUtf8(kSearch))) return false;
    if (!driver.waitUntilGone(QString::fromStdString(games()[1].name), 10s)) return false;
    if (!driver.show(QString::fromStdString(games()[0].name), 10s)) return false;
    driver.screenshot("library-search", QString::fromStdString(games()[0].name));
    for (size_t i = 0; i < std::char_traits<char>::length(kSearch); ++i)
      if (!driver.press(Qt::Key_Backspace)) return false;
    for (const auto& game : games())
      if (!driver.show(QString::fromStdString(game.name), 10s)) return false;
    driver.screenshot("library-search-cleared", QString::fromStdString(games()[1].name));
    return true;
  }

  // Step 3, second half: the stand-in game's own page, with its backend row and no
  // runs yet; Escape leads back to the list.
  bool gamePageShowsItsBackendRow(WindowDriver& driver) {
    LegTimer timer("3b The game's page: its backend row, no runs");
    if (!driver.click(QString::fromStdString(games()[0].name))) return false;
    if (!driver.waitFor(tr("Graphics backend"), 30s)) return false;
    if (!driver.show(tr("No local runs yet"), 10s)) return false;
    driver.screenshot("game-page", tr("No local runs yet"));
    return true;
  }

  // Step 4, first run: Quick Play on the game's card in the list (shown under the
  // pointer) opens the game's page and starts the game through Steam and the wrapper; it
  // ends well, as the stand-in game does unless told otherwise, and its run is listed
  // on the page.
  // A second Wine prefix runs a program of the game's name meanwhile: Play still starts
  // this bottle's game.
  bool playTheGameOnce(WindowDriver& driver) {
    LegTimer timer("4a Quick Play beside another prefix's program: the game runs and ends well");
    if (!driver.press(Qt::Key_Escape) || !driver.show(tr("Search games…"), 10s)) return false;
    startOtherPrefixGame();
    if (!otherPrefixGameRuns(driver)) return false;
    if (!driver.hover(QString::fromStdString(games()[0].name), 10s) || !driver.click(tr("Play"))) return false;
    if (!driver.waitFor(tr("Graphics backend"), 30s)) return false;
    // The run list's empty notice gives way to the run's row.
    if (!driver.waitUntilGone(tr("No Kelmar run has been recorded for this installed game yet."), 180s)) {
      const fs::path processLog = steamFolder() / "logs/gameprocess_log.txt";
      ADD_FAILURE() << "the run never reached the page; the process log:\n"
                    << (fs::exists(processLog) ? kelmar::testing::readFile(processLog) : std::string("(none)"));
      return false;
    }
    // The run's row carries its verdict once the run has ended: the row may show while
    // the game still runs, as Steam's log has it from the game's start.
    if (!driver.show(tr("Normal"), 60s)) return false;
    driver.screenshot("game-page-one-run", tr("Normal"));
    EXPECT_EQ(kelmar::testing::occurrences(kelmar::testing::readFile(steamFolder() / "logs/gameprocess_log.txt"),
                                           "Remove " + std::to_string(games()[0].appID) + " from running list"),
              1u)
        << "Steam ran the bottle's game";
    endOtherPrefixGame();
    return WindowDriver::activate(WindowDriver::mainWindow(), 30s);
  }

  // Step 4, second run: the person tells the stand-ins, with the command they printed at
  // start, to make the game's next run crash (ExitProcess(0xC0000005)); its row reads
  // "Error". Escape leads back to the list.
  bool playTheGameToACrash(WindowDriver& driver) {
    LegTimer timer("4b Play again: the game crashes");
    const auto printed = standInsLines(" --next-run 'Road Game' crash");
    if (printed.empty()) {
      ADD_FAILURE() << "the stand-ins printed no --next-run command:\n" << standInsSaid();
      return false;
    }
    const std::string command = printed.front().substr(0, printed.front().find(" crash") + 6);
    EXPECT_EQ(games()[0].name, "Road Game");
    if (!runAsAPerson(command)) return false;
    if (!driver.click(tr("Play"))) return false;
    if (!driver.show(tr("Error"), 180s)) {
      // Whether Steam started the game again tells a click that sent nothing from a run
      // that went unrecorded.
      const fs::path processLog = steamFolder() / "logs/gameprocess_log.txt";
      ADD_FAILURE() << "the crashed run never reached the page; the process log:\n"
                    << (fs::exists(processLog) ? kelmar::testing::readFile(processLog) : std::string("(none)"));
      return false;
    }
    driver.screenshot("game-page-crash", tr("Error"));
    if (!driver.press(Qt::Key_Escape)) return false;
    return driver.show(tr("Search games…"), 10s);
  }

  // Step 4, the second game: Play on Harbor Lights' page, and the page left at once for
  // the list while the game starts and runs. Its run's end still reaches its card in the
  // list shown, and Home's recent games beside the first game's; its page, opened again,
  // lists the run and offers Play again.
  bool playTheSecondGameAndLeaveItsPage(WindowDriver& driver) {
    LegTimer timer("4d Harbor Lights: Play, leave the page, its card and Home show the run");
    const QString harbor = QString::fromStdString(games()[1].name);
    EXPECT_EQ(games()[1].name, "Harbor Lights");
    if (!driver.click(harbor) || !driver.waitFor(tr("Graphics backend"), 30s)) return false;
    if (!driver.click(tr("Play"))) return false;
    if (!driver.press(Qt::Key_Escape) || !driver.show(tr("Search games…"), 10s)) return false;
    // Only Harbor Lights has one run.
    const QString oneRun = QString::fromStdString(L10n::format("%d runs", {std::size_t{1}}));
    if (!driver.waitFor(oneRun, 120s)) {
      const fs::path processLog = steamFolder() / "logs/gameprocess_log.txt";
      ADD_FAILURE() << "the run never reached the Library's card; the process log:\n"
                    << (fs::exists(processLog) ? kelmar::testing::readFile(processLog) : std::string("(none)"));
      return false;
    }
    if (!driver.show(oneRun, 10s)) return false;
    driver.screenshot("library-second-game-run", oneRun);
    // Home lists only games that have runs: Harbor Lights had none.
    if (!driver.click(tr("Home")) || !driver.waitFor(harbor, 30s)) return false;
    if (!driver.show(harbor, 10s) || !driver.show(QString::fromStdString(games()[0].name), 10s)) return false;
    driver.screenshot("home-recent-games", harbor);
    // The sidebar's Library is reached from Settings: Home's recent games have a link of
    // their own.
    if (!driver.click(tr("Settings")) || !driver.click(tr("Library"))) return false;
    if (!driver.click(harbor) || !driver.show(tr("Normal"), 30s)) return false;
    if (!driver.show(tr("Play"), 10s)) return false;
    driver.screenshot("second-game-page", tr("Normal"));
    if (!driver.press(Qt::Key_Escape)) return false;
    return driver.show(tr("Search games…"), 10s);
  }

  // Step 5, first half: Diagnostics reads all good and lists the Wine runs of the road
  // so far, Steam's start among them.
  bool diagnosticsAllGoodWithTheRuns(WindowDriver& driver) {
    LegTimer timer("5a Diagnostics: all good, the Wine call log");
    // Diagnostics has no sidebar item: advanced mode puts "Diagnose" in the toolbar.
    if (!driver.click(tr("Settings")) || !driver.click(tr("Enable Advanced Mode"))) return false;
    if (!driver.click(tr("Diagnose"))) return false;
    if (!driver.waitFor(tr("All good"), 60s)) return false;
    // A call's row reads "<day>, <time>, <what it did>[, <command>][ (<n>)]".
    const auto isCallOf = [](const QString& name, const char* title) {
      const QString what = QStringLiteral(", ") + tr(title);
      return name.endsWith(what) || name.contains(what + QStringLiteral(", ")) || name.contains(what + QStringLiteral(" ("));
    };
    const auto calls = [&] {
      std::vector<QString> found;
      for (const auto& name : driver.names())
        for (const char* title : {"Prepare Windows Steam", "Install Windows Steam", "Start Steam", "End Windows processes",
                                  "Read the registry", "Write to the registry", "Read system information",
                                  "Stop the Windows background service", "Update the Windows environment"})
          if (isCallOf(name, title)) {
            found.push_back(name);
            break;
          }
      return found;
    };
    const auto callOf = [&](const char* title) -> std::optional<QString> {
      for (const auto& call : calls())
        if (isCallOf(call, title)) return call;
      return std::nullopt;
    };
    if (!driver.show(tr("All good"), 10s)) return false;
    driver.screenshot("diagnostics", tr("All good"));
    if (!driver.waitUntil([&] { return callOf("Start Steam").has_value(); }, 30s, "the Wine call log lists Steam's start"))
      return false;
    for (const auto& call : calls()) std::printf("[window road] Wine call: %s\n", call.toUtf8().constData());
    if (!driver.show(*callOf("Start Steam"), 10s)) return false;
    driver.screenshot("diagnostics-wine-calls", *callOf("Start Steam"));
    // Advanced mode off again, as the road found it.
    if (!driver.click(tr("Settings")) || !driver.click(tr("Enable Advanced Mode"))) return false;
    return driver.waitUntilGone(tr("Diagnose"), 10s);
  }

  // The main window's background at a fixed point no control covers: the bottom right
  // corner of the content area.
  static QColor backgroundPixel() {
    const QImage image = WindowDriver::grab();
    if (image.isNull()) return {};
    return image.pixelColor(image.width() - 12, image.height() - 12);
  }
  static bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
  }
  static std::string describe(const QColor& color) { return color.name().toStdString(); }

  // The sidebar's entries, in the interface language of the moment.
  static bool sidebarReads(const WindowDriver& driver) {
    for (const char* entry : {"Home", "Library", "Settings"})
      if (driver.findAll(tr(entry)).empty()) return false;
    return true;
  }

  // Picks `option` in the language picker's list (the picker then shows it).
  static bool pickLanguage(WindowDriver& driver, const QString& option) {
    return driver.click(tr("Language")) && driver.click(option);
  }

  // Step 5: Settings, Dark and 日本語 and back; the window follows at once.
  bool switchAppearanceAndLanguage(WindowDriver& driver) {
    LegTimer timer("5 Settings: Dark and Japanese, and back");
    if (!driver.click(tr("Settings"))) return false;
    if (!driver.waitFor(tr("Appearance"))) return false;
    driver.screenshot("settings", tr("Appearance"));
    const QColor light = backgroundPixel();
    // The dark palette's background, sRGB (0.18, 0.18, 0.21).
    const QColor dark = QColor::fromRgbF(0.18f, 0.18f, 0.21f);
    EXPECT_FALSE(near(light, dark)) << describe(light);
    if (!driver.click(tr("Dark"))) return false;
    if (!driver.waitUntil([&] { return near(backgroundPixel(), dark); }, 10s,
                          "the background turns dark, it is " + describe(backgroundPixel())))
      return false;
    driver.screenshot("settings-dark", tr("Dark"));
    if (!pickLanguage(driver, QString::fromUtf8("日本語"))) return false;
    // The window is rebuilt in Japanese (a new view identity, opening on Home); L10n
    // answers in Japanese too.
    if (!driver.waitUntil([&] { return tr("Settings") != QStringLiteral("Settings") && sidebarReads(driver); }, 30s,
                          "the sidebar reads Japanese"))
      return false;
    EXPECT_TRUE(near(backgroundPixel(), dark)) << "the rebuilt window keeps the appearance";
    driver.screenshot("dark-japanese", tr("Settings"));
    if (!driver.click(tr("Settings")) || !driver.waitFor(tr("Appearance"))) return false;
    driver.screenshot("settings-dark-japanese", tr("Appearance"));
    if (!pickLanguage(driver, QStringLiteral("English"))) return false;
    if (!driver.waitUntil([&] { return tr("Settings") == QStringLiteral("Settings") && sidebarReads(driver); }, 30s,
                          "the sidebar reads English again"))
      return false;
    if (!driver.click(tr("Settings")) || !driver.waitFor(tr("Appearance"))) return false;
    if (!driver.click(tr("Auto"))) return false;
    if (!driver.waitUntil([&] { return near(backgroundPixel(), light); }, 10s,
                          "the background turns back to " + describe(light) + ", it is " + describe(backgroundPixel())))
      return false;
    driver.screenshot("settings-back", tr("Auto"));
    if (!driver.click(tr("Home"))) return false;
    return driver.waitFor(tr("Launch Steam")) != nullptr;
  }

  // Step 6: Steam stopped from Home leaves no process of the bottle.
  bool stopSteamFromHome(WindowDriver& driver) {
    LegTimer timer("6a Stop Steam from Home");
    if (!driver.click(tr("Stop Steam"))) return false;
    if (!driver.waitFor(tr("Launch Steam"), 300s)) {
      std::string steam;
      for (const auto& line : log_->lines())
        if (line.find("Steam") != std::string::npos) steam += line + "\n";
      ADD_FAILURE() << "Steam never stopped; the log about Steam:\n" << steam;
      return false;
    }
    driver.screenshot("steam-stopped", tr("Launch Steam"));
    std::vector<std::string> left;
    const bool none = driver.waitUntil([&] { return (left = bottleProcesses()).empty(); }, 60s,
                                       "no process of the bottle is left");
    if (!none)
      for (const auto& process : left) ADD_FAILURE() << "left running: " << process;
    return none;
  }

  // Step 4, the crash's report: offered once Steam has stopped, reviewed in its sheet
  // (nothing it shows names the home folder), sent, received redacted by the stand-in
  // service, and the game's row then reads "Uploaded".
  bool crashReportIsOfferedAndSent(WindowDriver& driver) {
    LegTimer timer("4c The crash's report: offered, reviewed, sent");
    if (!driver.waitFor(tr("Agree & send report"), 90s)) {
      std::string trace;
      for (const auto& line : log_->lines())
        if (line.find("eport") != std::string::npos) trace += line + "\n";
      ADD_FAILURE() << "no report was offered; the log about reports:\n" << trace;
      return false;
    }
    if (!driver.show(tr("Agree & send report"), 10s)) return false;
    driver.screenshot("report-review", tr("Agree & send report"));
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_FALSE(home.empty());
    for (const auto& name : driver.names())
      EXPECT_EQ(name.toStdString().find(home), std::string::npos) << "the sheet shows a home path: " << name.toStdString();
    if (!driver.click(tr("Agree & send report"))) return false;
    if (!driver.waitFor(tr("Done"), 60s)) return false;
    // The stand-ins print the report they received.
    if (!driver.waitUntil([&] { return !standInsLines("kelmar-standins: report ").empty(); }, 30s,
                          "the stand-ins print the received report"))
      return false;
    const auto received = standInsLines("kelmar-standins: report ");
    EXPECT_EQ(received.size(), 1u) << standInsSaid();
    EXPECT_NE(received.front().find("kelmar-standins: report remote-1 received ("), std::string::npos) << received.front();
    if (!driver.show(tr("Done"), 10s)) return false;
    driver.screenshot("report-sent", tr("Done"));
    if (!driver.click(tr("Done")) || !driver.waitUntilGone(tr("Done"), 10s)) return false;
    // Home's recent games have a "Library" link of their own: the sidebar's is reached
    // from Settings, where it is the only one.
    if (!driver.click(tr("Settings")) || !driver.click(tr("Library"))) return false;
    if (!driver.show(tr("Uploaded"), 30s)) return false;
    driver.screenshot("report-uploaded", tr("Uploaded"));
    return true;
  }

  // Step 7: signed out from Settings, and signed in again with the account's password.
  bool signOutAndSignInWithThePassword(WindowDriver& driver) {
    LegTimer timer("7 Sign out, sign in with the password");
    if (!driver.click(tr("Settings")) || !driver.click(tr("Sign out"))) return false;
    if (!driver.waitFor(tr("Sign in to Kelmar"), 60s)) return false;
    driver.screenshot("signed-out", tr("Sign in to Kelmar"));
    if (!driver.typeInto(tr("Email"), QString::fromLatin1(kEmail))) return false;
    if (!driver.click(tr("Continue"))) return false;
    if (!driver.waitFor(tr("Password"))) return false;
    if (!driver.typeInto(tr("Password"), QString::fromLatin1(kPassword))) return false;
    driver.screenshot("sign-in-password", tr("Sign in"));
    if (!driver.click(tr("Sign in"))) return false;
    if (!driver.waitUntilGone(tr("Sign in to Kelmar"), 60s)) return false;
    if (!driver.waitFor(tr("Launch Steam"), 120s)) return false;
    driver.screenshot("signed-in-with-password", tr("Launch Steam"));
    return true;
  }

  // Drives the whole road; false where it stopped.
  bool road(WindowDriver& driver) {
    if (!WindowDriver::activate(WindowDriver::mainWindow(), 30s)) return false;
    if (!signUpConfirmAndSignIn(driver)) return false;
    if (!bootstrapPrepareAndStartSteam(driver)) return false;
    if (!libraryListsAndSearchNarrows(driver)) return false;
    if (!gamePageShowsItsBackendRow(driver)) return false;
    if (!playTheGameOnce(driver)) return false;
    if (!playTheGameToACrash(driver)) return false;
    if (!playTheSecondGameAndLeaveItsPage(driver)) return false;
    // Next on the road: the crash's failure report, offered once Steam has stopped,
    // reviewed in its sheet, sent, received redacted by the stand-in service and shown
    // as uploaded.
    if (!diagnosticsAllGoodWithTheRuns(driver)) return false;
    if (!driver.click(tr("Home")) || !driver.waitFor(tr("Stop Steam"))) return false;
    if (!stopSteamFromHome(driver)) return false;
    if (!crashReportIsOfferedAndSent(driver)) return false;
    // Steam is stopped before the language switch: the switch rebuilds the window and
    // with it the gateway model, and a stop asked of the rebuilt model while Steam ran
    // was once lost and once ended the process.
    if (!switchAppearanceAndLanguage(driver)) return false;
    if (!signOutAndSignInWithThePassword(driver)) return false;
    return true;
  }

  kelmar::testing::TempDir work_;
  std::unique_ptr<ChildProcess> standIns_;
  int standInsInput_ = -1;
  int standInsOutput_ = -1;
  kelmar::testing::LogLines* log_ = nullptr;
  std::unique_ptr<kelmar::testing::SpawnedProcess> otherPrefixGame_;
};

TEST_F(WindowRoad, AsAPersonUsesTheWindow) {
  const auto start = Clock::now();
  kelmar::testing::LogLines log;
  log_ = &log;
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-road");
  bool walked = false;
  bool bodyRan = false;
  static char name[] = "kelmar";
  static char* argv[] = {name, nullptr};
  const int status = ApplicationEntry::run(1, argv, [&](ApplicationShell&, ShellCompositionRoot&) {
    QTimer::singleShot(0, [&] {
      bodyRan = true;
      walked = road(driver);
      driver.screenshot("quit", walked ? tr("Launch Steam") : QString());
      // The person quits with the keyboard. Where that fails the road fails; the
      // application is then ended, so the test ends too.
      if (!WindowDriver::activate(WindowDriver::mainWindow(), 10s) || !driver.press(Qt::Key_Q, Qt::ControlModifier)) {
        ADD_FAILURE() << "the window could not be quit with Ctrl+Q";
        ApplicationShell::quit();
      }
    });
  });
  EXPECT_TRUE(bodyRan) << "the window never showed";
  EXPECT_TRUE(walked);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log.contains("session settle finished: settled"));
  // The stand-ins serve what a person's local run needs: every component offered
  // installs, the Apple graphics policy answers, and the request hosts wait quietly for
  // a bottle still to be made.
  for (const char* failure : {"Install WineMetalGL component failed", "Install the managed NW.js runtime failed",
                              "Refresh Apple graphics policy failed", "Prepare NW.js launch requests failed",
                              "Prepare input source launch requests failed"})
    EXPECT_FALSE(log.contains(failure)) << failure;
  std::printf("[window road] %-48s %6.1f s\n", "whole road",
              std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace
}  // namespace kelmar::app::window_road
