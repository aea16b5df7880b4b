// One font archive into the cache over a real loopback mirror and upstream: the order
// of sources, the digest check of every source, the attempt notes, the evidence and
// the download delegate's hand-over.
#include <gtest/gtest.h>

#include <thread>

#include "async/Cancellation.h"
#include "host/FontDownloadDelegate.h"
#include "host/FontInstaller.h"
#include "support/FontTestKit.h"
#include "support/TestSupport.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;
using Stage = FontPreparationEvidence::Stage;
using Source = FontPreparationEvidence::Source;

// Every published copy, in order.
struct Recorder {
  // Guards the copies, so that progress may arrive on a thread other than the one running the
  // test.
  std::mutex mutex;
  std::vector<FontPreparationEvidence> copies;
  // The returned function keeps a pointer to this recorder, so the recorder must outlive any
  // tracker that was given it.
  FontPreparationTracker::Progress progress() {
    return [this](const FontPreparationEvidence& e) {
      std::lock_guard lock(mutex);
      copies.push_back(e);
    };
  }
  // Collapses neighbouring equal pairs: downloading, downloading, verifying from one source
  // becomes two entries. A stage that returns after a different one is listed again.
  std::vector<std::pair<Stage, std::optional<Source>>> stages() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<Stage, std::optional<Source>>> out;
    // Byte reports repeat their stage; only changes matter here.
    for (const auto& c : copies)
      if (out.empty() || out.back() != std::pair(c.stage, c.source)) out.emplace_back(c.stage, c.source);
    return out;
  }
};

class FontDownload : public ::testing::Test {
 protected:
  testing::TempDir temp;
  test::FontService service;
  // Declaration order matters from here on: the digest is computed from these bytes, and the
  // tracker is built from the recorder, which therefore also has to be destroyed after it.
  const std::string bytes = test::dejaVuBytes("DejaVuSans.ttf");
  const std::string digest = Sha256::hexOf(bytes);
  fs::path cache = temp / "font-cache";
  Recorder recorder;
  FontPreparationTracker tracker{recorder.progress()};

  // Leaving the digest empty means the digest of the fixture's own bytes, so a test passes one
  // just when it wants another value.
  FontArchiveSpec spec(const std::string& file, std::string sha = {}) {
    return {"Twemoji", *net::URL::parse(service.upstreamURL(file)), sha.empty() ? digest : sha};
  }
  net::URL mirror() { return *net::URL::parse(service.apiBaseURL()); }
  // Iterating throws if the folder does not exist, so calling this in tests that never create the
  // cache also shows that the download made it. The order is unspecified, which is harmless with
  // at most one expected entry.
  std::vector<fs::path> cacheEntries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(cache)) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(FontDownload, CachedFileWithTheRightDigestNeedsNoNetwork) {
  fs::create_directories(cache);
  testing::writeFile(cache / "Twemoji.Mozilla.ttf", bytes);
  // The digest is given in capitals to show that the comparison ignores case; a strict one would
  // treat the cached file as stale and go to the network.
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(FontInstaller::downloadArchive(spec("Twemoji.Mozilla.ttf", upper), cache, mirror(), tracker),
            cache / "Twemoji.Mozilla.ttf");
  EXPECT_EQ(service.totalRequests(), 0);
  // A cache hit still publishes a verifying stage, because the file's digest is checked before it
  // is accepted.
  EXPECT_EQ(recorder.stages(), (std::vector<std::pair<Stage, std::optional<Source>>>{{Stage::verifying, Source::cache}}));
}

TEST_F(FontDownload, MirrorFirstThenUpstreamAndAStaleCacheIsReplaced) {
  fs::create_directories(cache);
  testing::writeFile(cache / "Twemoji.Mozilla.ttf", "stale bytes");
  // The mirror does not have the file; the upstream does.
  service.set("/upstream/Twemoji.Mozilla.ttf", {200, bytes});

  // Three things happen in this one call: the stale file fails its digest, the mirror answers 404,
  // and the upstream copy passes and takes the cached name.
  const auto file = FontInstaller::downloadArchive(spec("Twemoji.Mozilla.ttf"), cache, mirror(), tracker);
  EXPECT_EQ(Sha256::hexOfFile(file), digest);
  EXPECT_EQ(service.requests("/api/v1/app/fonts/Twemoji.Mozilla.ttf"), 1);
  EXPECT_EQ(service.requests("/upstream/Twemoji.Mozilla.ttf"), 1);
  // Only the cached file is left: no temporary download beside it.
  EXPECT_EQ(cacheEntries(), std::vector<fs::path>{"Twemoji.Mozilla.ttf"});
  // The mirror reaches the verifying stage even with a 404, so that stage alone does not mean a
  // usable file arrived.
  EXPECT_EQ(recorder.stages(), (std::vector<std::pair<Stage, std::optional<Source>>>{
                                   {Stage::downloading, Source::mirror},
                                   {Stage::verifying, Source::mirror},
                                   {Stage::downloading, Source::upstream},
                                   {Stage::verifying, Source::upstream},
                               }));
  const auto last = tracker.snapshot();
  EXPECT_EQ(last.httpStatus, 200);
  EXPECT_EQ(last.receivedBytes, static_cast<int64_t>(bytes.size()));  // the 404 body is not counted
}

// The mirror path would serve the right file here, so zero requests to it shows that it is skipped
// for lack of a base address and not because it failed.
TEST_F(FontDownload, WithoutABaseURLOnlyUpstreamIsTried) {
  service.set("/api/v1/app/fonts/Twemoji.Mozilla.ttf", {200, bytes});
  service.set("/upstream/Twemoji.Mozilla.ttf", {200, bytes});
  FontInstaller::downloadArchive(spec("Twemoji.Mozilla.ttf"), cache, std::nullopt, tracker);
  EXPECT_EQ(service.requests("/api/v1/app/fonts/Twemoji.Mozilla.ttf"), 0);
  EXPECT_EQ(recorder.stages().front(), (std::pair<Stage, std::optional<Source>>{Stage::downloading, Source::upstream}));
}

TEST_F(FontDownload, EverySourceFailingGivesOneMessageWithEachAttempt) {
  // A valid font with the wrong digest: status 200 is not enough, and the content has to match
  // what the archive spec promises.
  const std::string wrong = test::dejaVuBytes("DejaVuSerif.ttf");
  service.set("/upstream/Twemoji.Mozilla.ttf", {200, wrong});
  try {
    FontInstaller::downloadArchive(spec("Twemoji.Mozilla.ttf"), cache, mirror(), tracker);
    FAIL() << "expected downloadFailed";
  } catch (const FontInstallerError& error) {
    EXPECT_EQ(error.kase(), FontInstallerError::Case::downloadFailed);
    // Notes appear in the order the sources were tried, joined by "; ". Both name the same host
    // because mirror and upstream are served from one loopback address.
    EXPECT_EQ(error.description(), "Font download failed: Twemoji: 127.0.0.1: HTTP 404; 127.0.0.1: sha256 expected " +
                                       digest + ", got " + Sha256::hexOf(wrong));
  }
  EXPECT_TRUE(cacheEntries().empty()) << "neither the wrong file nor a temporary one stays";
}

TEST_F(FontDownload, TransportFailuresAreNotedWithTheirURLErrorCode) {
  // Nothing listens on the discard port of the loopback.
  FontArchiveSpec archive{"Noto", *net::URL::parse("http://127.0.0.1:9/18_NotoSansSC.zip"), digest};
  try {
    FontInstaller::downloadArchive(archive, cache, std::nullopt, tracker);
    FAIL() << "expected downloadFailed";
  } catch (const FontInstallerError& error) {
    // Comparing just the start keeps the test independent of the system's wording for a refused
    // connection.
    EXPECT_EQ(error.text().rfind("Noto: 127.0.0.1: ", 0), 0u) << error.text();
  }
  const auto last = tracker.snapshot();
  // The tracker keeps the numeric code after the call has thrown, so the cause can be read without
  // parsing the message.
  EXPECT_EQ(last.stage, Stage::failed);
  EXPECT_EQ(last.errorCode, static_cast<int>(net::URLError::Code::cannotConnectToHost));
}

TEST_F(FontDownload, LocalFileIsCopiedAndChecked) {
  testing::writeFile(temp / "local/Twemoji.Mozilla.ttf", bytes);
  FontArchiveSpec good{"Local", *net::URL::parse("file://" + (temp / "local/Twemoji.Mozilla.ttf").string()), digest};
  EXPECT_EQ(Sha256::hexOfFile(FontInstaller::downloadArchive(good, cache, mirror(), tracker)), digest);
  // A local copy goes through the same digest check, reported with its own source value.
  EXPECT_EQ(recorder.stages().back(), (std::pair<Stage, std::optional<Source>>{Stage::verifying, Source::local}));

  // Removing the good copy first means the empty cache checked further down says something about
  // the rejected copy alone.
  fs::remove(cache / "Twemoji.Mozilla.ttf");
  FontArchiveSpec bad = good;
  bad.sha256 = std::string(64, 'a');
  try {
    FontInstaller::downloadArchive(bad, cache, mirror(), tracker);
    FAIL() << "expected sha256Mismatch";
  } catch (const FontInstallerError& error) {
    // With a single local source there are no attempts to collect, so the mismatch is thrown as
    // its own error instead of inside downloadFailed.
    EXPECT_EQ(error, FontInstallerError::sha256Mismatch("Local", std::string(64, 'a'), digest));
  }
  EXPECT_TRUE(cacheEntries().empty());
  EXPECT_EQ(service.totalRequests(), 0) << "a local archive never goes to the network";

  // A file that cannot be copied is reported as downloadFailed, unlike one that was copied but has
  // the wrong digest.
  FontArchiveSpec missing{"Gone", *net::URL::parse("file://" + (temp / "nowhere.ttf").string()), digest};
  try {
    FontInstaller::downloadArchive(missing, cache, mirror(), tracker);
    FAIL() << "expected downloadFailed";
  } catch (const FontInstallerError& error) {
    EXPECT_EQ(error.kase(), FontInstallerError::Case::downloadFailed);
    EXPECT_EQ(error.text().rfind("Gone: ", 0), 0u) << error.text();
  }
}

TEST_F(FontDownload, AddressWithoutAFileNameIsCachedUnderTheArchiveName) {
  FontArchiveSpec archive{"Noto", *net::URL::parse(service.upstreamURL("")), digest};
  // With no last path component to use, the name is made from the archive's own name plus
  // ".archive".
  EXPECT_EQ(FontInstaller::cachedArchiveURL(archive, cache), cache / "Noto.archive");
  EXPECT_EQ(FontInstaller::mirrorURL(archive, mirror()).absoluteString(), service.apiBaseURL() + "v1/app/fonts/");
  FontArchiveSpec named{"Noto", *net::URL::parse("https://example.com/a/18_NotoSansSC.zip"), digest};
  // This base has no trailing slash while the service's has one; both must give exactly one slash
  // before v1.
  EXPECT_EQ(FontInstaller::mirrorURL(named, *net::URL::parse("https://api.example.com/base")).absoluteString(),
            "https://api.example.com/base/v1/app/fonts/18_NotoSansSC.zip");
  // A name that could step out of the cache folder is not used as a file name.
  FontArchiveSpec dots{"Dots", *net::URL::parse("https://example.com/a/%2E%2E"), digest};
  EXPECT_EQ(FontInstaller::cachedArchiveURL(dots, cache), cache / "Dots.archive");
  EXPECT_EQ(FontInstaller::cacheDir("/r"), fs::path("/r/font-cache"));
}

TEST_F(FontDownload, CancellationMidwayEndsTheCallWithCancellation) {
  // Four mebibytes leave plenty still to transfer when the first progress report asks for the
  // stop.
  service.set("/upstream/big.ttf", {200, std::string(4 << 20, 'x'), true});
  std::stop_source stop;
  // Cancel as soon as the first bytes are counted.
  FontPreparationTracker cancelling([&](const FontPreparationEvidence& e) {
    // The mirror's 404 body is not counted, so the stop is first requested during the upstream
    // transfer. Later reports may request it again, which has no further effect.
    if (e.receivedBytes > 0) stop.request_stop();
  });
  // The expected digest does not fit this body, so a transfer that ran to its end would throw a
  // FontInstallerError instead. Cancellation must keep its own type and not be noted as one more
  // failed source.
  EXPECT_THROW(FontInstaller::downloadArchive(spec("big.ttf"), cache, mirror(), cancelling, stop.get_token()),
               CancellationError);
  EXPECT_TRUE(cacheEntries().empty());
  EXPECT_EQ(service.requests("/upstream/big.ttf"), 1);
}

// ---- the delegate alone

TEST_F(FontDownload, DelegateHandsBackErrorStatusesWithoutCountingTheirBytes) {
  // The folder is made here because the delegate is used directly, without downloadArchive to
  // prepare it.
  fs::create_directories(cache);
  FontDownloadDelegate first(tracker, cache);
  FontDownloadDelegate second(tracker, cache);
  // Distinct names let two downloads share one cache folder without overwriting each other's
  // partial file.
  EXPECT_NE(first.destination(), second.destination());
  EXPECT_EQ(first.destination().filename().string().rfind(".download-", 0), 0u);

  tracker.update(Stage::downloading, Source::mirror);
  const auto result = first.download(service.upstreamURL("absent.ttf"));
  ASSERT_TRUE(result.response);
  // A 404 is returned as a normal result, with its body on disk; judging the status is left to the
  // caller, which is how downloadArchive can note it and move on.
  EXPECT_EQ(result.response->statusCode, 404);
  EXPECT_EQ(result.file, first.destination());
  EXPECT_EQ(testing::readFile(result.file), "not found");
  EXPECT_EQ(tracker.snapshot().receivedBytes, 0);
}

TEST_F(FontDownload, DelegateKeepsTheFirstOutcome) {
  fs::create_directories(cache);
  // A finished file followed by a completion with an error: the file wins.
  FontDownloadDelegate delegate(tracker, cache);
  testing::writeFile(temp / "finished", "payload");
  net::HTTPURLResponse ok;
  ok.statusCode = 200;
  // The callbacks are invoked by hand, before download(), to fix their order. The first to arrive
  // sets the outcome, and the later error must not replace it.
  delegate.didFinishDownloading(temp / "finished", ok);
  delegate.didComplete(std::make_exception_ptr(net::URLError(net::URLError::Code::networkConnectionLost)));
  // Its outcome is already recorded, so the task is never started.
  const auto result = delegate.download("http://127.0.0.1:9/never");
  EXPECT_EQ(testing::readFile(result.file), "payload");

  // No answer at all is a bad server response.
  FontDownloadDelegate silent(tracker, cache);
  silent.didFinishDownloading(temp / "x", std::nullopt);
  try {
    // Nothing listens at this address, so a started task would fail with a connection error.
    // Getting badServerResponse instead shows that the recorded outcome was used.
    silent.download("http://127.0.0.1:9/never");
    FAIL();
  } catch (const net::URLError& error) {
    EXPECT_EQ(error.urlCode(), net::URLError::Code::badServerResponse);
  }

  // Cancelled before anything: no request is made.
  std::stop_source stop;
  // The stop is requested before the call, so the token has to be checked before a request goes
  // out; the request count below confirms it.
  stop.request_stop();
  FontDownloadDelegate cancelled(tracker, cache);
  EXPECT_THROW(cancelled.download(service.upstreamURL("absent.ttf"), stop.get_token()), CancellationError);
  EXPECT_EQ(service.requests("/upstream/absent.ttf"), 0);
}

}  // namespace
}  // namespace kelmar::host
