// The Windows Steam installer's cache and download over a real HTTPS loopback server.
#include <gtest/gtest.h>

#include <filesystem>

#include "RawHTTPServer.h"
#include "TestSupport.h"
#include "WineTestKit.h"
#include "async/Cancellation.h"
#include "core/BottleManager.h"
#include "core/RuntimeManifest.h"
#include "core/WineError.h"
#include "host/SteamInstaller.h"
#include "net/URLSession.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
namespace host = kelmar::host;
namespace installer = kelmar::host::SteamInstaller;
using kelmar::testing::RawHTTPServer;
using kelmar::testing::TempDir;

// A small but well-formed PE program: MZ header pointing at a PE header whose
// characteristics say "executable image", padded to a plausible size.
std::string plausibleInstaller(size_t size = 128 * 1024) {
  // The zero fill matters: header bytes not set below read as 0, so each field needs just its
  // non-zero byte.
  std::string bytes(size, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The offset of the PE header is a little-endian 32-bit number at 0x3C. Setting its lowest byte
  // to 0x80 gives 0x00000080, where the next line puts the signature.
  bytes[0x3C] = char(0x80);
  // The length is passed because a string built from the bare literal would end at its first zero
  // byte and hold just "PE".
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  // The characteristics follow the 4 signature bytes and 18 bytes of the file header, hence 22.
  // This is the low byte of the 16-bit field, at 0x80 + 22 = 0x96.
  bytes[0x80 + 22] = 0x02;  // IMAGE_FILE_EXECUTABLE_IMAGE
  return bytes;
}

// Gives each test its own HTTPS server, certificate and runtime folder. The installer code is
// steered from outside: its download address comes from the user defaults and its session from a
// testing hook, so the tests call the same functions as the program does.
class SteamInstallerDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The identity comes first: the server presents it and the session below is told to trust its
    // certificate.
    identity = kelmar::testing::TestTLSIdentity::create(tls.path());
    server = std::make_unique<RawHTTPServer>(identity);
    kelmar::platform::UserDefaults::standard().set(installer::kInstallerURLKey,
                                                   server->url("/client/installer/SteamSetup.exe"));
    transport = kelmar::net::URLSession::trusting(identity.certificate.string());
    // The hook gets a plain pointer, while the fixture keeps ownership of the session.
    installer::setTransportForTesting(transport.get());
  }
  // Runs before the members are destroyed, so the installer code is not left with a pointer to a
  // session that has gone.
  void TearDown() override { installer::setTransportForTesting(nullptr); }

  // The answer is the same for whatever path is asked for. A later call puts a new answer in
  // place, which lets one test go through several. Status and body are captured by value, since
  // the handler outlives this call.
  void serve(int status, const std::string& body) {
    server->setFallback([status, body](const RawHTTPServer::Request&) { return RawHTTPServer::http(status, body); });
  }
  // Returns the text of the expected failure for the caller to compare. If the download succeeds,
  // the test is marked as failed and the empty text lets it run on; an exception of another type
  // is not caught here and fails the test by itself.
  std::string downloadFailure() {
    try {
      installer::ensureInstallerDownloaded(runtime.path());
    } catch (const host::SteamInstallerError& e) {
      EXPECT_EQ(e.kase(), host::SteamInstallerError::Case::downloadFailed);
      return e.description();
    }
    ADD_FAILURE() << "no download failure";
    return {};
  }
  // A folder that was not created counts as empty, because a refusal may come before or after the
  // cache folder is made.
  bool cacheFolderIsEmpty() {
    const fs::path folder = runtime.path() / installer::kCacheSubdir;
    return !fs::exists(folder) || fs::is_empty(folder);
  }

  // Members are destroyed in reverse order, so the session and the server are gone before the
  // folder with their certificate is removed.
  TempDir tls;
  TempDir runtime;
  kelmar::testing::TestTLSIdentity identity;
  std::unique_ptr<RawHTTPServer> server;
  std::unique_ptr<kelmar::net::URLSession> transport;
};

TEST_F(SteamInstallerDownload, DownloadsOnceThenUsesTheCache) {
  serve(200, plausibleInstaller());
  const auto cached = installer::ensureInstallerDownloaded(runtime.path());
  EXPECT_EQ(cached, runtime.path() / "steam-installer" / "SteamSetup.exe");
  EXPECT_EQ(kelmar::testing::readFile(cached), plausibleInstaller());
  // The second call returns the same path, and the request count below stays at 1, which shows
  // that the file came from the cache.
  EXPECT_EQ(installer::ensureInstallerDownloaded(runtime.path()), cached);
  EXPECT_EQ(server->requests().size(), 1u) << "a plausible cached installer is used as it is";
  EXPECT_EQ(server->requests().front().target, "/client/installer/SteamSetup.exe");
}

TEST_F(SteamInstallerDownload, RefusesWhatIsNotAnInstallerAndCachesNothing) {
  struct Case {
    int status;
    std::string body;
    std::string reason;
  };
  // The cases fail for different reasons: the HTTP status, a short web page sent with status 200,
  // and 204,800 bytes without an MZ header. The last is larger than the 131,072 bytes of the
  // plausible installer, so its size cannot be why it is refused.
  for (const Case& c : {Case{404, "not here", "Failed to download Steam installer: HTTP 404"},
                        Case{200, "<html>captive portal</html>", "Failed to download Steam installer: the download is not a Windows installer"},
                        Case{200, std::string(200 * 1024, 'x'), "Failed to download Steam installer: the download is not a Windows installer (no MZ header)"}}) {
    SCOPED_TRACE(c.reason);
    serve(c.status, c.body);
    // Searching backwards from position 0 can match only at the start, so this compares a prefix.
    // The middle case needs that, as its reason may be followed by detail.
    EXPECT_EQ(downloadFailure().rfind(c.reason, 0), 0u);
    EXPECT_TRUE(cacheFolderIsEmpty()) << "neither the file nor its temporary stays";
  }
}

TEST_F(SteamInstallerDownload, ADamagedCacheIsFetchedAgainOnce) {
  // The file exists but holds 9 bytes of text. A cached file is checked before it is used, so this
  // one is replaced by a single download.
  kelmar::testing::writeFile(installer::cachedInstallerURL(runtime.path()), "truncated");
  serve(200, plausibleInstaller());
  installer::ensureInstallerDownloaded(runtime.path());
  EXPECT_EQ(kelmar::testing::readFile(installer::cachedInstallerURL(runtime.path())), plausibleInstaller());
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(SteamInstallerDownload, AnUntrustedServerIsATransportFailure) {
  installer::setTransportForTesting(nullptr);  // the shared session does not know the test's authority
  serve(200, plausibleInstaller());
  // Just the fixed prefix is compared, because what follows describes the transport's own failure.
  EXPECT_EQ(downloadFailure().rfind("Failed to download Steam installer: ", 0), 0u);
  EXPECT_TRUE(cacheFolderIsEmpty());
}

TEST(SteamInstaller, InstallIntoAMissingBottleFailsBeforeAnyAttempt) {
  TempDir runtime;
  try {
    // The bottle is looked up before an attempt is recorded, so the check after the handler finds
    // none. FAIL leaves the test at once if install returns normally.
    installer::install("steam", runtime.path(), kelmar::core::RuntimeManifest::runtime01(), nullptr, std::nullopt);
    FAIL();
  } catch (const kelmar::core::WineError& e) {
    EXPECT_EQ(e.kase(), kelmar::core::WineError::Case::bottleNotFound);
  }
  EXPECT_FALSE(installer::lastAttempt(kelmar::core::BottleManager::bottleURL("steam")));
}

// Windows path handling drops dots and blanks at the end of a folder name, so "/r." would be
// looked up as "/r". For such a cache the installer's place is inside the bottle, on its C: drive.
// The paths here need not exist.
TEST(SteamInstaller, RunLocationAvoidsFoldersEndingInADotOrBlank) {
  const fs::path bottle = "/b/steam";
  EXPECT_EQ(installer::installerRunURL("/r/steam-installer/SteamSetup.exe", bottle), "/r/steam-installer/SteamSetup.exe");
  for (const char* cache : {"/r./steam-installer/SteamSetup.exe", "/r /steam-installer/SteamSetup.exe"})
    EXPECT_EQ(installer::installerRunURL(cache, bottle), bottle / "drive_c/kelmar-steam-setup/SteamSetup.exe") << cache;
}

TEST(SteamInstaller, ErrorTexts) {
  EXPECT_EQ(host::SteamInstallerError::installFailed(2).description(), "Steam installer exited with non-zero status: 2");
  EXPECT_EQ(host::SteamInstallerError::steamExeNotFound("/x/Steam.exe").description(),
            "Steam.exe missing after install at: /x/Steam.exe");
  // Equality takes in the status as well as the case: 2 equals 2 but not 3.
  EXPECT_EQ(host::SteamInstallerError::installFailed(2), host::SteamInstallerError::installFailed(2));
  EXPECT_FALSE(host::SteamInstallerError::installFailed(2) == host::SteamInstallerError::installFailed(3));
}

TEST(SteamInstaller, PlausibilityOfAnInstallerFile) {
  TempDir dir;
  const auto file = dir.path() / "SteamSetup.exe";
  kelmar::testing::writeFile(file, plausibleInstaller());
  // The result is the reason for a refusal, so an empty one means that the file passes.
  EXPECT_FALSE(installer::implausibleInstallerReason(file));
  std::string dll = plausibleInstaller();
  // Byte 23 is the high byte of the characteristics, so the field becomes 0x2002. The executable
  // flag is still set, and the DLL flag alone has to cause the refusal.
  dll[0x80 + 23] = 0x20;  // IMAGE_FILE_DLL
  kelmar::testing::writeFile(file, dll);
  EXPECT_EQ(installer::implausibleInstallerReason(file), "not a program");
  // The headers are the same as in the accepted file; only the size has changed, from 128 KiB to 1
  // KiB.
  kelmar::testing::writeFile(file, plausibleInstaller(1024));
  EXPECT_TRUE(installer::implausibleInstallerReason(file));
  // The stand-in installer of the Windows build passes.
  if (fs::exists(kelmar::testing::WineTestKit::windowsFixtureDir("x86_64") / "SteamSetup.exe")) {
    EXPECT_FALSE(installer::implausibleInstallerReason(kelmar::testing::WineTestKit::windowsFixtureDir("x86_64") / "SteamSetup.exe"));
  }
}

}  // namespace
