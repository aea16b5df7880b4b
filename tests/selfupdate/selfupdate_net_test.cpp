// The standard updater against a real loopback feed: feed, download, signature check
// and the delegate callbacks on the main thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "async/MainThread.h"
#include "selfupdate/SelfUpdate.h"
#include "selfupdate/SelfUpdateTestKit.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::selfupdate::SelfUpdate;
using kelmar::testing::LoopbackServer;
using kelmar::testing::TempDir;
using kelmar::testing::testMainThread;
namespace Kit = kelmar::testing::SelfUpdateTestKit;

namespace {

// Plays both delegate roles and writes each callback into one list, so a test can compare the
// whole order of a cycle at once. Assigning a fresh object resets everything, including the feed
// address, which must then be set again.
struct RecordingDelegate final : UpdaterDelegate, UserDriverDelegate {
  std::string feed;
  std::vector<std::string> events;
  std::optional<AppcastItem> found;
  std::optional<AppcastItem> ready;
  std::function<void()> installNow;
  bool finished = false;
  std::exception_ptr finishError;
  bool callbacksOnMain = true;

  // Once a callback arrives on another thread the flag stays false, so one check at the end covers
  // the whole cycle.
  void onMain() { callbacksOnMain = callbacksOnMain && testMainThread().isCurrent(); }
  std::string feedURLString() override {
    onMain();
    events.push_back("feed");
    return feed;
  }
  void didFindValidUpdate(const AppcastItem& item) override {
    onMain();
    events.push_back("found " + item.versionString);
    found = item;
  }
  bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installImmediately) override {
    onMain();
    events.push_back("ready " + item.versionString);
    ready = item;
    // Keeping the closure and returning true leaves the update waiting. A test then either calls
    // installNow itself or ends the application.
    installNow = std::move(installImmediately);
    return true;
  }
  void didFinishUpdateCycle(std::exception_ptr error) override {
    onMain();
    events.push_back(error ? "finished with error" : "finished");
    finished = true;
    // A null pointer means that the cycle ended without an error.
    finishError = error;
  }
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  // Answering false leaves the display of a scheduled update to the application.
  bool standardShouldHandleShowingScheduledUpdate(const AppcastItem&, bool) override {
    events.push_back("should show");
    return false;
  }
  void standardWillHandleShowingUpdate(bool, const AppcastItem& item) override {
    events.push_back("will show " + item.versionString);
  }
};

// Turns a stored exception into its error case so that tests can compare it. No error and an error
// of another type both give an empty result, so a check for a certain case fails on either.
std::optional<SelfUpdateError::Case> errorCase(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const SelfUpdateError& e) {
    return e.kase();
  } catch (...) {
  }
  return std::nullopt;
}

// Serves a feed and one package from a local server and points an updater at them. The handlers
// read feedBody and feedStatus when a request arrives, so a test can change the answer between two
// checks.
class StandardUpdaterOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    package = std::string(64 * 1024, '\0');
    // A repeating pattern over the byte values instead of plain zeros: i = 0 gives 3, i = 1 gives
    // 10, and i = 37 gives 262, which wraps to 6.
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + 3);
    server.server().Get("/v1/app/appcast.xml", [this](const httplib::Request&, httplib::Response& res) {
      if (feedStatus != 200) {
        res.status = feedStatus;
        return;
      }
      res.set_content(feedBody, "application/rss+xml");
    });
    server.server().Get("/files/Kelmar-412.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads;
      res.set_content(package, "application/zip");
    });
    server.start();
    // The base address is read after start(), once the server is running.
    delegate.feed = server.baseURL() + "v1/app/appcast.xml";
    configuration.publicEDKey = key.publicKeyBase64();
    // This is the version that feed items are measured against: 410 and 411 are not newer, 412 and
    // 415 are.
    configuration.hostVersion = "411";
    configuration.downloadDirectory = downloadsDir.path();
  }

  std::string packageURL() const { return server.baseURL() + "files/Kelmar-412.zip"; }

  // Automatic checks are switched off before start() so that a cycle begins only when a test asks
  // for it. Automatic downloads are on, which lets a background check go on to fetch the package
  // without a user.
  std::unique_ptr<Updater> startedUpdater() {
    auto updater = makeStandardUpdater(delegate, delegate, configuration);
    updater->setAutomaticallyChecksForUpdates(false);
    updater->setAutomaticallyDownloadsUpdates(true);
    updater->start();
    return updater;
  }

  // Callbacks are expected on the test's main thread, so waiting has to run that thread rather
  // than sleep. After 20 seconds it gives up, and the ASSERT around it fails instead of hanging.
  bool waitFor(const std::function<bool()>& done) {
    return testMainThread().runUntil(done, std::chrono::seconds(20));
  }

  // Counts files at any depth, because packages sit in folders of their own below the download
  // directory. Empty folders do not count.
  size_t filesIn(const fs::path& dir) const {
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }

  Kit::SigningKey key;
  LoopbackServer server;
  TempDir downloadsDir;
  Configuration configuration;
  RecordingDelegate delegate;
  std::string package;
  std::string feedBody;
  int feedStatus = 200;
  int downloads = 0;
};

}  // namespace

TEST_F(StandardUpdaterOverLoopback, ValidSignedItemIsDownloadedVerifiedAndOfferedForInstallation) {
  // The older item points at the same package but carries a signature over other data, so picking
  // it by mistake would end in an error instead of "ready 412".
  feedBody = Kit::appcast({{"410", "1.3", packageURL(), key.signBase64("old"), std::nullopt},
                           {"412", "1.4", packageURL(), key.signBase64(package), package.size()}});
  auto updater = startedUpdater();
  updater->checkForUpdatesInBackground();
  // Waiting for either result lets an unexpected error show up in the event list at once, rather
  // than after the full time limit.
  ASSERT_TRUE(waitFor([&] { return delegate.ready || delegate.finished; }));
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"feed", "found 412", "ready 412"}));
  EXPECT_TRUE(delegate.callbacksOnMain);
  EXPECT_EQ(delegate.found->displayVersionString, "1.4");
  EXPECT_EQ(filesIn(downloadsDir.path()), 1u);

  // While the update waits, another check does not start a second cycle.
  updater->checkForUpdatesInBackground();
  // Runs whatever the second check may have queued, so that the unchanged count of three events
  // means something.
  testMainThread().drain();
  EXPECT_EQ(delegate.events.size(), 3u);

  // Installing now re-checks the package and this host's installer refuses.
  delegate.installNow();
  ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
  EXPECT_EQ(errorCase(delegate.finishError), SelfUpdateError::Case::installUnsupported);
  EXPECT_EQ(filesIn(downloadsDir.path()), 0u);
  // Still one request: the second check of the package used the file already on disk.
  EXPECT_EQ(downloads, 1);
}

TEST_F(StandardUpdaterOverLoopback, BadSignatureIsRefusedAndTheDownloadRemoved) {
  Kit::SigningKey stranger;
  // Three ways to be wrong: the right data signed by another key, the right key over data with one
  // byte more, and a value that is no signature for this package. Each must end in the same error
  // and leave no file.
  for (const std::string& signature : {stranger.signBase64(package), key.signBase64(package + "!"), std::string("AAAA")}) {
    SCOPED_TRACE(signature);
    delegate = RecordingDelegate{};
    delegate.feed = server.baseURL() + "v1/app/appcast.xml";
    // No length is stated, so a size mismatch cannot be what ends the cycle.
    feedBody = Kit::appcast({{"412", "1.4", packageURL(), signature, std::nullopt}});
    auto updater = startedUpdater();
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"feed", "found 412", "finished with error"}));
    EXPECT_EQ(errorCase(delegate.finishError), SelfUpdateError::Case::signatureInvalid);
    EXPECT_EQ(filesIn(downloadsDir.path()), 0u);
  }
}

TEST_F(StandardUpdaterOverLoopback, UnsignedItemIsNotDownloaded) {
  feedBody = Kit::appcast({{"412", "1.4", packageURL(), std::nullopt, std::nullopt}});
  auto updater = startedUpdater();
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
  EXPECT_EQ(errorCase(delegate.finishError), SelfUpdateError::Case::missingSignature);
  // The absent signature is noticed before any request for the package is made.
  EXPECT_EQ(downloads, 0);
}

// Each row breaks the feed in a different way and expects its own error case. No row gets as far
// as "found", so the events are the same for all of them.
TEST_F(StandardUpdaterOverLoopback, FeedFailuresEndTheCycleWithTheirError) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool unreachable;
    SelfUpdateError::Case expected;
  } cases[] = {
      {"malformed", "<rss><channel><item>", 200, false, SelfUpdateError::Case::malformedFeed},
      {"not a feed", "{\"items\":[]}", 200, false, SelfUpdateError::Case::malformedFeed},
      {"server error", "", 500, false, SelfUpdateError::Case::httpStatus},
      {"missing", "", 404, false, SelfUpdateError::Case::httpStatus},
      {"unreachable", "", 200, true, SelfUpdateError::Case::transportFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate = RecordingDelegate{};
    feedBody = c.body;
    feedStatus = c.status;
    if (c.unreachable) {
      // A port that nothing listens on any more.
      LoopbackServer gone;
      gone.start();
      // The address is taken while this server lives. The server is destroyed at the end of the
      // block, before the updater asks for the feed, so the connection fails.
      delegate.feed = gone.baseURL() + "v1/app/appcast.xml";
    } else {
      delegate.feed = server.baseURL() + "v1/app/appcast.xml";
    }
    auto updater = startedUpdater();
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"feed", "finished with error"}));
    EXPECT_EQ(errorCase(delegate.finishError), c.expected);
  }
}

TEST_F(StandardUpdaterOverLoopback, NothingNewerFinishesQuietlyAndAnInformationalItemIsLeftToTheApplication) {
  // The item has the host's own version, 411. Equal is not newer, so the cycle ends without an
  // error and without a "found" event.
  feedBody = Kit::appcast({{"411", "1.3.9", packageURL(), key.signBase64(package), std::nullopt}});
  auto updater = startedUpdater();
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"feed", "finished"}));

  // The updater from the first check is still in use and refers to this delegate, so the object is
  // reset in place rather than replaced by another one.
  delegate = RecordingDelegate{};
  delegate.feed = server.baseURL() + "v1/app/appcast.xml";
  // An item without a URL has nothing to download. It goes through the two display callbacks
  // instead and the cycle ends without an error.
  feedBody = Kit::appcast({{"415", "1.5", std::nullopt, std::nullopt, std::nullopt}});
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{"feed", "found 415", "should show", "will show 415", "finished"}));
  EXPECT_EQ(downloads, 0);
}

TEST_F(StandardUpdaterOverLoopback, StartingRemovesPackagesLeftByAnEarlierRun) {
  // The folder with the "update-" prefix is cleared away with its contents, while the file beside
  // it must survive. The checks follow start() directly, so the removal has to be done by the time
  // it returns.
  kelmar::testing::writeFile(downloadsDir / "update-AbC123/Kelmar-410.zip", "old package");
  kelmar::testing::writeFile(downloadsDir / "notes.txt", "not ours");
  auto updater = startedUpdater();
  EXPECT_FALSE(fs::exists(downloadsDir / "update-AbC123"));
  EXPECT_TRUE(fs::exists(downloadsDir / "notes.txt"));
}

TEST_F(StandardUpdaterOverLoopback, QuitHandsTheWaitingUpdateToTheInstaller) {
  feedBody = Kit::appcast({{"412", "1.4", packageURL(), key.signBase64(package), std::nullopt}});
  auto updater = startedUpdater();
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitFor([&] { return delegate.ready.has_value(); }));
  // No wait follows, because the application is about to end: the installer has to be tried and
  // the cycle finished before this call returns.
  updater->applicationWillTerminate();
  EXPECT_TRUE(delegate.finished);
  EXPECT_EQ(errorCase(delegate.finishError), SelfUpdateError::Case::installUnsupported);
  EXPECT_EQ(filesIn(downloadsDir.path()), 0u);
}

TEST(StandardUpdater, DoesNotStartWithoutAUsablePublicKey) {
  RecordingDelegate delegate;
  TempDir dir;
  // Covers no key, an empty key and a text that is not a usable key. The first two count as
  // missing and the third as invalid.
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(""),
                                               std::optional<std::string>("bm90IGEga2V5")}) {
    Configuration configuration{key, "1", dir.path()};
    auto updater = makeStandardUpdater(delegate, delegate, configuration);
    try {
      updater->start();
      ADD_FAILURE() << "started";
    } catch (const SelfUpdateError& e) {
      EXPECT_EQ(e.kase(), key && !key->empty() ? SelfUpdateError::Case::invalidPublicKey
                                               : SelfUpdateError::Case::missingPublicKey);
    }
    // Not started: checks do nothing.
    updater->checkForUpdatesInBackground();
    testMainThread().drain();
    // Not even the feed address was asked for, so a refused start leaves the updater idle.
    EXPECT_TRUE(delegate.events.empty());
  }
}

// The signature is valid for the whole package, so the stated length is the only reason left to
// refuse it.
TEST_F(StandardUpdaterOverLoopback, APackageLongerThanItsStatedLengthIsRefusedAndRemoved) {
  // The feed says 1000 bytes; the server sends the whole 64 KiB package.
  feedBody = Kit::appcast({{"412", "1.4", packageURL(), key.signBase64(package), 1000}});
  auto updater = startedUpdater();
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(waitFor([&] { return delegate.finished; }));
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"feed", "found 412", "finished with error"}));
  EXPECT_EQ(errorCase(delegate.finishError), SelfUpdateError::Case::tooLarge);
  EXPECT_EQ(filesIn(downloadsDir.path()), 0u);
}

// Runs a call and reports its error case. An empty result can mean that nothing was thrown or that
// the error was of another type, so it does not prove success.
template <class Fn>
std::optional<SelfUpdateError::Case> thrownCase(Fn&& fn) {
  try {
    fn();
  } catch (...) {
    return errorCase(std::current_exception());
  }
  return std::nullopt;
}

TEST(SelfUpdateTransport, ReadsAreBoundedWhateverTheServerStates) {
  LoopbackServer server;
  const std::string body(50'000, 'x');
  server.server().Get("/stated", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/xml"); });
  // No length stated: the limit must hold on the bytes as they come.
  server.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/xml", [&](size_t offset, httplib::DataSink& sink) {
      // The 50,000 bytes go out in pieces of at most 4096: twelve full ones and a last one of 848.
      // The next call finds the offset at the end and closes the stream.
      if (offset >= body.size()) {
        sink.done();
        return true;
      }
      return sink.write(body.data() + offset, std::min<size_t>(4096, body.size() - offset));
    });
  });
  server.start();
  TempDir dir;
  for (const char* path : {"stated", "chunked"}) {
    SCOPED_TRACE(path);
    const std::string url = server.baseURL() + path;
    // The limit includes its end: a body of exactly that size passes, and a limit one byte smaller
    // fails.
    EXPECT_EQ(fetch(url, {}, body.size()), body);
    EXPECT_EQ(thrownCase([&] { fetch(url, {}, body.size() - 1); }), SelfUpdateError::Case::tooLarge);
    const fs::path out = dir / path;
    EXPECT_EQ(thrownCase([&] { download(url, out, {}, 10'000); }), SelfUpdateError::Case::tooLarge);
    // A download that breaks the limit must not leave a partial file behind. The next call writes
    // to the same path and succeeds.
    EXPECT_FALSE(fs::exists(out));
    download(url, out, {}, body.size());
    EXPECT_EQ(fs::file_size(out), body.size());
  }
}

TEST(SelfUpdateTransport, GoesThroughTheGivenSession) {
  // The system's one transport is a parameter; a session of the test's own shows that
  // every read takes it, with the limit on the request.
  struct Recording final : kelmar::net::URLSession {
    std::vector<kelmar::net::URLRequest> sent;
    kelmar::net::URLSessionResponse data(const kelmar::net::URLRequest& request, std::stop_token) override {
      sent.push_back(request);
      kelmar::net::HTTPURLResponse http;
      // The fake answers from memory and ignores the limit in the request. Its body has 6 bytes,
      // so with a limit of 3 the error has to come from fetch checking what it was given.
      http.statusCode = request.url.ends_with("missing") ? 404 : 200;
      http.url = request.url;
      return {"<rss/>", http};
    }
  } session;
  EXPECT_EQ(fetch("https://updates.example/appcast.xml", {}, 100, session), "<rss/>");
  EXPECT_EQ(thrownCase([&] { fetch("https://updates.example/missing", {}, 100, session); }),
            SelfUpdateError::Case::httpStatus);
  EXPECT_EQ(thrownCase([&] { fetch("https://updates.example/appcast.xml", {}, 3, session); }),
            SelfUpdateError::Case::tooLarge);
  TempDir dir;
  download("https://updates.example/p.zip", dir / "p.zip", {}, 100, session);
  EXPECT_EQ(kelmar::testing::readFile(dir / "p.zip"), "<rss/>");
  // Three fetches and one download make four requests, so the last entry is the download. Failed
  // reads are counted as well.
  ASSERT_EQ(session.sent.size(), 4u);
  EXPECT_EQ(session.sent[0].maxBodyBytes, 100u);
  EXPECT_EQ(session.sent[3].url, "https://updates.example/p.zip");
}

// The limit is the stated length, held down to the fixed maximum. An absent or zero length says
// nothing about the size and gives the maximum, and so does a length one byte above it.
TEST(SelfUpdateTransport, PackageLimitFollowsTheStatedLength) {
  AppcastItem item;
  EXPECT_EQ(packageLimit(item), kMaxPackageBytes);
  item.contentLength = 0;  // "unknown" in many feeds
  EXPECT_EQ(packageLimit(item), kMaxPackageBytes);
  item.contentLength = 1234;
  EXPECT_EQ(packageLimit(item), 1234u);
  item.contentLength = kMaxPackageBytes + 1;
  EXPECT_EQ(packageLimit(item), kMaxPackageBytes);
}
