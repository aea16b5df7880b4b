// The kelmar executable itself on the session's display and bus (or one of its own), in a home of its own
// (every XDG folder in a temporary folder, where its start registers the scheme):
// it opens on the checking gate and then shows the sign-in route, or the signed-in
// host over a stored session; closing the window hides it; a kelmar:// link handed to
// xdg-open reaches the running instance, routes it to recovery and shows the window
// again; SIGTERM quits it through the settle step, which it logs. What the window draws is read from the
// application's own log (its root routing logs each change) and from the X server.
#include <gtest/gtest.h>

#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/AuthSessionStore.h"
#include "base/ChildProcess.h"
#include "platform/DisplayConnection.h"
#include "platform/WindowList.h"
#include "support/AppUpdatesService.h"
#include "support/LoopbackServer.h"
#include "support/SignInService.h"
#include "support/SignedInSession.h"
#include "support/TestSupport.h"
#include "support/TypedKeys.h"
#include "support/WindowClose.h"

namespace kelmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The keyring item's environment: apart from every other test's and from a real one.
constexpr const char* kEnvironment = "binarytest";

// The application and the X server change on their own schedule, visible only from
// outside the process; the limit only turns a wait that never ends into a failure.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// A start that finds the home held hands over and ends within 2 s of its own processor
// time. The wall-clock limit only turns a start that runs on as an application into a
// failure: on a loaded machine loading an instrumented program alone takes seconds
// (three at once took over 2 s at a load of 70 with the page cache thrashing, against
// 0.1 s on an idle one).
constexpr std::chrono::milliseconds kHandOverProcessorTime = 2s;
constexpr std::chrono::seconds kHandOverWallLimit = 30s;

// The processor time (user and system) of every child this process has reaped so far:
// its growth across a reap is that child's.
std::chrono::milliseconds reapedChildrenTime() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000); };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The user closes the window.
void requestClose(uint32_t window) {
  xcb_connection_t* connection = platform::connectToDisplay(nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  EXPECT_TRUE(kelmar::testing::requestWindowClose(connection, window)) << "the display refused the close request";
  xcb_disconnect(connection);
}

// The next event of `connection` that `wanted` accepts, or null once `deadline` passed
// or the connection broke; the caller frees it.
xcb_generic_event_t* nextEvent(xcb_connection_t* connection, Clock::time_point deadline,
                               const std::function<bool(const xcb_generic_event_t&)>& wanted) {
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      if (wanted(*event)) return event;
      std::free(event);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || xcb_connection_has_error(connection)) return nullptr;
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left));
  }
}

// The window holds the input focus, as a click on it gives it: once it is viewable (a
// window shown again is mapped on the application's schedule, and the X server refuses
// the focus to an unmapped one), the focus is moved to it, and the server's answer that
// the window holds it is awaited; while it does not, the next map of the window is. A
// key sent before then reaches a window the application does not count as active, and
// is dropped; the FocusIn that the move sends leaves the server before any key sent
// after the answer, so the application is active by the time it reads the key.
bool focusOnceShown(xcb_connection_t* connection, uint32_t window, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
  for (;;) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes) return false;  // the window is gone
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (viewable) {
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
      auto* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
      if (!focus) return false;
      const bool focused = focus->focus == window;
      std::free(focus);
      if (focused) return true;
    }
    auto* mapped = nextEvent(connection, deadline, [&](const xcb_generic_event_t& event) {
      return (event.response_type & 0x7f) == XCB_MAP_NOTIFY &&
             reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window;
    });
    if (!mapped) return false;
    std::free(mapped);
  }
}

// The user presses Return in the window: the input focus moved to it, as a click on it
// would, then the key typed on the display's keyboard.
void pressReturn(uint32_t window) {
  xcb_connection_t* connection = platform::connectToDisplay(nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  ASSERT_TRUE(focusOnceShown(connection, window, 30s)) << "the window never took the input focus";
  EXPECT_TRUE(kelmar::testing::typeKey(connection, kelmar::testing::kReturnKey)) << "the display refused the key";
  xcb_disconnect(connection);
}

class ApplicationBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "the session fixture provides the bus";
    ASSERT_TRUE(fs::is_regular_file(executable())) << executable();
    server_.start();
    environment_ = ChildProcess::currentEnvironment();
    for (const char* folder : {"data", "config", "cache", "state", "run"}) fs::create_directories(home_.path() / folder);
    fs::permissions(home_.path() / "run", fs::perms::owner_all);
    environment_["HOME"] = home_.path().string();
    environment_["XDG_DATA_HOME"] = (home_.path() / "data").string();
    environment_["XDG_CONFIG_HOME"] = (home_.path() / "config").string();
    environment_["XDG_CACHE_HOME"] = (home_.path() / "cache").string();
    environment_["XDG_STATE_HOME"] = (home_.path() / "state").string();
    environment_["XDG_RUNTIME_DIR"] = (home_.path() / "run").string();
    environment_["KELMAR_APP_ENV"] = kEnvironment;
    environment_["KELMAR_API_BASE_URL"] = server_.baseURL();
    environment_["KELMAR_LOG_STDERR"] = "1";
  }

  void TearDown() override {
    if (app_) (void)app_->terminate(5s);
    store().clear();
  }

  static fs::path executable() { return kelmar::testing::binaryDir() / "src/app/kelmar"; }
  static account::AuthSessionStore store() {
    return account::AuthSessionStore(std::make_shared<account::KeychainAuthSessionSecureStorage>(
        account::KeychainAuthSessionSecureStorage::defaultService(kEnvironment),
        account::KeychainAuthSessionSecureStorage::defaultAccount));
  }

  void start() {
    ChildProcess::Options options;
    options.executable = executable();
    options.environment = environment_;
    options.standardInput = ChildProcess::Stream::null();
    options.standardOutput = ChildProcess::Stream::null();
    log_.emplace(log());
    options.standardError = ChildProcess::Stream::descriptor(fileno(log_->file));
    app_.emplace(ChildProcess::start(options));
  }

  // A session bus of this test's own: a link handed over the bus reaches only this
  // test's instance, not one of another test that owns Kelmar's name on the shared bus.
  void usePrivateBus() {
    const fs::path socket = home_.path() / "bus";
    ChildProcess::Options options;
    options.executable = "dbus-daemon";
    options.searchPath = true;
    options.arguments = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()};
    options.standardOutput = ChildProcess::Stream::null();
    options.standardError = ChildProcess::Stream::null();
    bus_.emplace(ChildProcess::start(options));
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, 20s)) << "the bus did not start";
    environment_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
  }

  fs::path log() const { return log_path_.empty() ? home_.path() / "kelmar.log" : log_path_; }
  std::string logText() const {
    std::ifstream in(log(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

  // The application's viewable top-level window, if any.
  std::optional<uint32_t> shownWindow() const {
    const auto windows = platform::WindowList::onScreenWindows();
    if (!windows) return std::nullopt;
    for (const auto& window : *windows)
      if (window.ownerPID == app_->pid() && window.layer == 0) return window.id;
    return std::nullopt;
  }

  // The user closes the shown window as a window manager asks it to (a request stamped
  // with the server's time); true once it no longer shows. A window that shows again
  // after the request (its route drawn anew) is asked again, as a user clicks close again:
  // the window that shows then, which need not be the one first asked.
  bool closeShownWindow() {
    if (!shownWindow()) return false;
    return eventually([&] {
      const auto window = shownWindow();
      if (!window) return true;
      requestClose(*window);
      std::this_thread::sleep_for(900ms);
      return !shownWindow();
    });
  }

  // The desktop's opener with a link: it starts the registered entry, whose second start
  // hands the link to the running instance.
  void xdgOpen(const std::string& link) {
    ChildProcess::Options open;
    open.executable = "xdg-open";
    open.searchPath = true;
    open.arguments = {link};
    open.environment = environment_;
    open.standardOutput = ChildProcess::Stream::capture();
    open.standardError = ChildProcess::Stream::capture();
    auto opener = ChildProcess::start(open);
    const auto opened = opener.waitFor(60s);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->code, 0) << opener.standardError();
  }

  // Quits as a session logging out does, and checks the settle step ran and was logged.
  void quitThroughTheSettleStep() {
    ASSERT_TRUE(app_->send(SIGTERM));
    const auto exit = app_->waitFor(60s);
    ASSERT_TRUE(exit) << logText();
    EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << logText();
    app_.reset();
    EXPECT_TRUE(logged("quit on signal")) << logText();
    EXPECT_TRUE(logged("session settle finished: settled")) << logText();
  }

  // The child's standard error, open for the child only while it starts.
  struct LogFile {
    explicit LogFile(const fs::path& path) : file(std::fopen(path.c_str(), "w")) {}
    ~LogFile() {
      if (file) std::fclose(file);
    }
    FILE* file;
  };

  kelmar::testing::TempDir home_;
  fs::path log_path_;  // the running application's log, when not kelmar.log
  kelmar::testing::LoopbackServer server_;
  kelmar::testing::AppUpdatesService updates_{server_};
  ChildProcess::Environment environment_;
  std::optional<LogFile> log_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> app_;
};

// Each close request reaches the window's client, though the connection that sent it
// closes at once, as requestClose's does: a server that reads the request only after
// the hang-up would drop it, and the window would go on showing with nothing wrong in it.
TEST(WindowCloseRequest, EveryRequestReachesTheWindowThoughItsConnectionClosesAtOnce) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  xcb_connection_t* owner = platform::connectToDisplay(nullptr);
  ASSERT_FALSE(xcb_connection_has_error(owner));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(owner)).data;
  const xcb_window_t window = xcb_generate_id(owner);
  xcb_create_window(owner, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  std::free(xcb_get_input_focus_reply(owner, xcb_get_input_focus(owner), nullptr));
  const xcb_atom_t deleteWindow = kelmar::testing::internAtom(owner, "WM_DELETE_WINDOW");
  // Enough requests that a server which drops any would drop one here on a loaded machine.
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) requestClose(window);
  const auto deadline = Clock::now() + 60s;
  int received = 0;
  while (received < kRequests) {
    xcb_generic_event_t* event = nextEvent(owner, deadline, [&](const xcb_generic_event_t& e) {
      return (e.response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
             reinterpret_cast<const xcb_client_message_event_t&>(e).window == window &&
             reinterpret_cast<const xcb_client_message_event_t&>(e).data.data32[0] == deleteWindow;
    });
    if (!event) break;
    std::free(event);
    ++received;
  }
  EXPECT_EQ(received, kRequests) << "close requests that never reached the window";
  xcb_disconnect(owner);
}

TEST_F(ApplicationBinary, EmptyHomeThenCloseThenARecoveryLinkThenQuit) {
  usePrivateBus();
  start();
  ASSERT_TRUE(eventually([&] { return shownWindow().has_value(); })) << logText();
  ASSERT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedOut"); }))
      << logText();
  // The window opened on the checking gate: the first state it drew.
  const std::string text = logText();
  const auto first = text.find("Root routing: ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("launch gate checking", first), std::string::npos) << text;
  EXPECT_LT(text.find("launch gate checking", first), text.find("route signedOut, ")) << text;
  // The start registered the scheme in this home.
  EXPECT_TRUE(fs::is_regular_file(home_.path() / "data/applications/app.kelmar.Kelmar.desktop"));

  // Closing the window only hides it.
  EXPECT_TRUE(closeShownWindow()) << "the window still shows";
  EXPECT_FALSE(app_->signaller().hasExited());

  // The desktop's opener starts the registered entry, whose second start hands the link
  // to the running instance, which routes it and shows its window again.
  xdgOpen("kelmar://auth/recovery#type=recovery&access_token=a1&refresh_token=r1");
  EXPECT_TRUE(eventually([&] { return logged("forced update passed, route recovery"); })) << logText();
  EXPECT_TRUE(eventually([&] { return shownWindow().has_value(); })) << "the window stays hidden";

  quitThroughTheSettleStep();
}

TEST_F(ApplicationBinary, StoredSessionShowsTheSignedInHost) {
  ASSERT_NO_THROW(store().save(kelmar::testing::signedInSession("u-stored", "stored@example.com")));
  start();
  EXPECT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedIn"); }))
      << logText();
  EXPECT_FALSE(logged("route signedOut")) << logText();
  quitThroughTheSettleStep();
}

// A second start on the same home while Kelmar runs (a second click on the desktop
// entry) is the running one's reopen: its hidden window shows again, and the second
// process ends with status 0 before it logs or touches anything. Once the running one
// has died (SIGKILL leaves its socket behind), a start is a full start again.
TEST_F(ApplicationBinary, ASecondStartReopensTheRunningOneAndEnds) {
  usePrivateBus();
  start();
  ASSERT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedOut"); }))
      << logText();
  ASSERT_TRUE(closeShownWindow()) << "the window still shows";

  ChildProcess::Options options;
  options.executable = executable();
  options.environment = environment_;
  options.standardInput = ChildProcess::Stream::null();
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  auto second = ChildProcess::start(options);
  // A start that finds the home held ends at once: it hands over and touches nothing.
  const auto before = reapedChildrenTime();
  const auto ended = second.waitFor(kHandOverWallLimit);
  ASSERT_TRUE(ended) << "the second start runs on as an application of its own";
  EXPECT_LE((reapedChildrenTime() - before).count(), kHandOverProcessorTime.count()) << "ms of processor time";
  EXPECT_EQ(*ended, (ChildProcess::Exit{false, 0})) << second.standardError();
  EXPECT_EQ(second.standardError(), "") << "the second start began an application";
  EXPECT_TRUE(eventually([&] { return logged("a second start asked for the main window"); })) << logText();
  EXPECT_TRUE(eventually([&] { return shownWindow().has_value(); })) << "the first one's window stays hidden";

  ASSERT_TRUE(app_->send(SIGKILL));
  (void)app_->wait();
  app_.reset();
  start();
  EXPECT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedOut"); }))
      << "a start after the first one died did not take over:\n" << logText();
  EXPECT_TRUE(eventually([&] { return shownWindow().has_value(); }));
  quitThroughTheSettleStep();
}

// A terminal's forward-only start on the same home reaches the holder at the socket it
// recorded beside the lock, whatever runtime folder the terminal has (none included:
// its own would then be under the temporary folder); a home where none runs takes
// nothing, and the start says so at once.
TEST_F(ApplicationBinary, AForwardOnlyStartReachesTheHolderFromAnyRuntimeFolder) {
  usePrivateBus();
  const auto forwardOnly = [&](const std::optional<fs::path>& runtime) {
    ChildProcess::Options options;
    options.executable = executable();
    options.arguments = {"--forward-only", "kelmar://auth/recovery#type=recovery&access_token=a1&refresh_token=r1"};
    options.environment = environment_;
    if (runtime) {
      fs::create_directories(*runtime);
      fs::permissions(*runtime, fs::perms::owner_all);
      (*options.environment)["XDG_RUNTIME_DIR"] = runtime->string();
    } else {
      options.environment->erase("XDG_RUNTIME_DIR");
    }
    options.standardInput = ChildProcess::Stream::null();
    options.standardOutput = ChildProcess::Stream::null();
    options.standardError = ChildProcess::Stream::capture();
    auto start = ChildProcess::start(options);
    const auto exit = start.waitFor(30s);
    EXPECT_TRUE(exit) << "the forward-only start ran on";
    if (!exit) return std::make_pair(ChildProcess::Exit{true, SIGKILL}, std::string());
    return std::make_pair(*exit, start.standardError());
  };
  const auto [none, noneSaid] = forwardOnly(home_.path() / "other-run");
  EXPECT_EQ(none, (ChildProcess::Exit{false, 1})) << noneSaid;
  EXPECT_NE(noneSaid.find("no running Kelmar took the link"), std::string::npos) << noneSaid;

  start();
  ASSERT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedOut"); }))
      << logText();
  for (const auto& runtime : {std::optional<fs::path>(home_.path() / "other-run"), std::optional<fs::path>()}) {
    SCOPED_TRACE(runtime ? runtime->string() : "no runtime folder");
    const auto [exit, said] = forwardOnly(runtime);
    EXPECT_EQ(exit, (ChildProcess::Exit{false, 0})) << said;
  }
  EXPECT_TRUE(eventually([&] { return logged("forced update passed, route recovery"); })) << logText();
  quitThroughTheSettleStep();
}

// Starts at once on a home where none runs (a double or a triple click on the entry, or
// a second login whose runtime folder is another): the start that holds the home is the
// one application and shows its window; every other hands it the reopen and ends with
// status 0 within its 2 s, having logged nothing. A start that held nothing yet is its own
// start, so which one holds the home is found from the outside.
TEST_F(ApplicationBinary, StartsAtOnceGiveOneApplication) {
  usePrivateBus();
  struct Row {
    const char* name;
    int starts;
    bool ownRuntimeFolders;  // each later start with a runtime folder of its own
  };
  for (const Row& row : {Row{"two starts", 2, false}, Row{"three starts", 3, false},
                         Row{"another runtime folder", 2, true}}) {
    SCOPED_TRACE(row.name);
    std::vector<ChildProcess> starts;
    std::vector<LogFile> files;
    std::vector<fs::path> logs;
    files.reserve(row.starts);
    for (int i = 0; i < row.starts; ++i) {
      logs.push_back(home_.path() / (std::string(row.name) + "-" + std::to_string(i) + ".log"));
      files.emplace_back(logs.back());
      ChildProcess::Options options;
      options.executable = executable();
      options.environment = environment_;
      if (row.ownRuntimeFolders && i > 0) {
        const fs::path runtime = home_.path() / ("run-" + std::to_string(i));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        (*options.environment)["XDG_RUNTIME_DIR"] = runtime.string();
      }
      options.standardInput = ChildProcess::Stream::null();
      options.standardOutput = ChildProcess::Stream::null();
      options.standardError = ChildProcess::Stream::descriptor(fileno(files.back().file));
      starts.push_back(ChildProcess::start(options));
    }
    files.clear();
    const auto startedAt = Clock::now();
    const auto ended = [&] {
      return std::count_if(starts.begin(), starts.end(), [](const ChildProcess& start) {
        return start.signaller().hasExited();
      });
    };
    while (ended() < row.starts - 1 && Clock::now() < startedAt + kHandOverWallLimit)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(ended(), row.starts - 1) << "starts that run on as applications of their own";
    int holder = -1;
    for (int i = 0; i < row.starts; ++i) {
      if (!starts[i].signaller().hasExited()) {
        holder = i;
        continue;
      }
      const auto before = reapedChildrenTime();
      const auto exit = starts[i].waitFor(0s);
      ASSERT_TRUE(exit);
      EXPECT_LE((reapedChildrenTime() - before).count(), kHandOverProcessorTime.count())
          << "ms of processor time, start " << i;
      EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << kelmar::testing::readFile(logs[i]);
      EXPECT_EQ(kelmar::testing::readFile(logs[i]), "") << "start " << i << " began an application";
    }
    app_.emplace(std::move(starts[holder]));
    log_path_ = logs[holder];
    ASSERT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedOut"); }))
        << logText();
    EXPECT_TRUE(eventually([&] { return shownWindow().has_value(); })) << logText();
    // Each later start's reopen reached the holder, once its window existed.
    EXPECT_TRUE(eventually([&] {
      const std::string text = logText();
      int reopens = 0;
      for (auto at = text.find("a second start asked for the main window"); at != std::string::npos;
           at = text.find("a second start asked for the main window", at + 1))
        ++reopens;
      return reopens == row.starts - 1;
    })) << logText();
    quitThroughTheSettleStep();
  }
}

// A new account waiting for its confirmation (made as the sign-up form makes it, on the
// loopback sign-in service), the mailed link opened in a browser, and the kelmar://
// link the service redirects to handed to xdg-open: the running instance shows whose
// account the link is for and redeems nothing until the user presses Continue (the
// focus starts there when no other account is signed in); then it signs in. (On this
// test's own bus there is no keyring, so the session is not kept.)
TEST_F(ApplicationBinary, AMailedConfirmationLinkOpenedByTheDesktopSignsIn) {
  usePrivateBus();
  kelmar::testing::SignInService signIn;
  environment_["KELMAR_SUPABASE_URL"] = signIn.projectURL();
  environment_["KELMAR_SUPABASE_PUBLISHABLE_KEY"] = signIn.publishableKey();
  start();
  ASSERT_TRUE(eventually([&] { return logged("launch gate done, forced update passed, route signedOut"); }))
      << logText();

  const std::string project = signIn.projectURL();
  httplib::Client service(project.substr(0, project.size() - 1));
  const auto created = service.Post("/auth/v1/signup?redirect_to=kelmar%3A%2F%2Fauth%2Fcallback",
                                    httplib::Headers{{"apikey", signIn.publishableKey()}},
                                    R"({"email":"new@example.com","password":"Correct-Horse-1"})", "application/json");
  ASSERT_TRUE(created && created->status == 200);
  const auto outbox = signIn.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  const auto verified = service.Get(outbox[0].link.substr(project.size() - 1));
  ASSERT_TRUE(verified && verified->status == 303) << outbox[0].link;
  const std::string link = verified->get_header_value("Location");
  ASSERT_TRUE(link.starts_with("kelmar://auth/callback#")) << link;

  xdgOpen(link);
  ASSERT_TRUE(eventually([&] { return logged("forced update passed, route confirmation"); })) << logText();
  ASSERT_TRUE(eventually([&] { return logged("the link's account is shown"); })) << logText();
  EXPECT_FALSE(logged("route signedIn")) << "signed in without a touch:\n" << logText();
  const auto window = shownWindow();
  ASSERT_TRUE(window);
  pressReturn(*window);
  EXPECT_TRUE(eventually([&] { return logged("forced update passed, route signedIn"); })) << logText();
  quitThroughTheSettleStep();
}

}  // namespace
}  // namespace kelmar::app
