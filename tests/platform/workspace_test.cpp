// The host workspace's application launch: what a bundle at a path does on this host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "base/Error.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::platform::Workspace;
using kelmar::testing::TempDir;
namespace WorkspaceSupport = kelmar::platform::WorkspaceSupport;

namespace {

kelmar::ErrorLink launch(const fs::path& bundle) {
  std::exception_ptr reported;
  int calls = 0;
  Workspace::shared().openApplication(bundle, Workspace::OpenConfiguration{}, [&](std::exception_ptr error) {
    reported = error;
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  return kelmar::describe(reported);
}

void makeExecutable(const fs::path& path, const std::string& bytes) {
  kelmar::testing::writeFile(path, bytes);
  ::chmod(path.c_str(), 0755);
}

}  // namespace

TEST(Workspace, LaunchReportsWhyABundleCannotRun) {
  TempDir dir;
  // An Intel macOS executable (Mach-O 64-bit header) cannot be executed here.
  const std::string machO("\xcf\xfa\xed\xfe\x07\x00\x00\x01\x03\x00\x00\x00\x02\x00\x00\x00", 16);
  makeExecutable(dir / "Intel.app/Contents/MacOS/Intel", machO + std::string(4080, '\0'));
  fs::create_directories(dir / "Empty.app/Contents");

  struct Case {
    const char* bundle;
    int code;
  } cases[] = {
      {"Missing.app", ENOENT},
      {"Empty.app", ENOENT},
      {"Intel.app", ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const auto link = launch(dir / c.bundle);
    EXPECT_EQ(link.domain, kelmar::kPosixErrorDomain);
    EXPECT_EQ(link.code, c.code);
  }
}

TEST(Workspace, LaunchRunsTheBundleExecutableNamedByItsInformation) {
  TempDir dir;
  const fs::path marker = dir / "ran";
  kelmar::testing::writeFile(dir / "Tool.app/Contents/Info.json", R"({"CFBundleExecutable": "tool-main"})");
  makeExecutable(dir / "Tool.app/Contents/MacOS/tool-main", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  EXPECT_EQ(WorkspaceSupport::bundleExecutable(dir / "Tool.app"), dir / "Tool.app/Contents/MacOS/tool-main");
  EXPECT_EQ(WorkspaceSupport::bundleExecutable(dir / "Other.app"), dir / "Other.app/Contents/MacOS/Other");

  const auto link = launch(dir / "Tool.app");
  EXPECT_EQ(link.domain, "") << link.description;  // no error
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return fs::exists(marker); }, std::chrono::seconds(10)));
}

TEST(Workspace, OpensOnlyAddressesWithAScheme) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://support.apple.com/102527", true}, {"mailto:help@kelmar.example", true}, {"x-kelmar+a.b-c:1", true},
      {"-h", false}, {"--version", false}, {"", false}, {"support.apple.com/102527", false}, {"1http://x", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WorkspaceSupport::hasScheme(c.url), c.accepted);
    // Refused addresses never reach the opener.
    if (!c.accepted) {
      EXPECT_FALSE(Workspace::shared().openURL(c.url));
    }
  }
}

TEST(Workspace, WebPagesOpenOnlyOverHttpsWithoutUserInformationAndARefusalSaysWhy) {
  class RecordingWorkspace final : public Workspace {
   public:
    bool openURL(const std::string& url) override {
      opened.push_back(url);
      return true;
    }
    void openApplication(const fs::path&, const OpenConfiguration&, OpenCompletion) override {}
    std::vector<std::string> opened;
  };
  struct Case {
    const char* url;
    bool opened;
    const char* logged;  // the refusal's reason: its scheme, or user information
  } cases[] = {
      {"https://kelmar.example/release/412", true, nullptr},
      {"HTTPS://kelmar.example/release/412", true, nullptr},
      {"http://kelmar.example/release/412", false, "http"},
      {"file:///usr/bin/xterm", false, "file"},
      {"kelmar://steam/start", false, "kelmar"},
      {"KELMAR:open", false, "kelmar"},
      {"javascript:alert(1)", false, "javascript"},
      {"kelmar.example/release", false, "(no scheme)"},
      {"https://kelmar.example@other.example/", false, "user information"},
      {"https://@other.example/", false, "user information"},
      {"https://kelmar.example/mail@desk", true, nullptr},
      {"", false, "(no scheme)"},
  };
  std::vector<std::string> log;
  kelmar::platform::SystemLog::setSinkForTesting(
      [&](const kelmar::platform::SystemLog::Entry& entry) { log.push_back(entry.message); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingWorkspace workspace;
    log.clear();
    EXPECT_EQ(workspace.openWebPage(c.url), c.opened);
    EXPECT_EQ(workspace.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    EXPECT_EQ(log, c.logged ? std::vector<std::string>{std::string("Open web page: refused ") + c.logged}
                            : std::vector<std::string>{});
  }
  kelmar::platform::SystemLog::setSinkForTesting(nullptr);
}

TEST(Workspace, FileURIsEncodeEverythingButUnreservedCharactersAndSlashes) {
  struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/u/kept-environments/steam-2026", "file:///home/u/kept-environments/steam-2026"},
      {"/a b/c,d/e%f", "file:///a%20b/c%2Cd/e%25f"},
      {"/x/./y/../caf\xc3\xa9", "file:///x/caf%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkspaceSupport::fileURI(c.path), c.uri) << c.path;
}

// The bus call and the opener are stand-in programs first on PATH: the file manager's
// answer decides, and without one only the parent folder reaches the opener.
TEST(Workspace, RevealAsksTheFileManagerAndElseOpensTheParentFolder) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path busArguments = dir / "bus-arguments";
  const fs::path opened = dir / "opened";
  ASSERT_EQ(::mkfifo(opened.c_str(), 0600), 0);
  makeExecutable(bin / "dbus-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + busArguments.string() +
                                        "'\nexit \"$(cat '" + (dir / "bus-status").string() + "')\"\n");
  makeExecutable(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + opened.string() + "'\n");
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const fs::path kept = dir / "kept environments" / "steam-1";
  fs::create_directories(kept);

  // A file manager on the bus shows the item; nothing is opened.
  kelmar::testing::writeFile(dir / "bus-status", "0");
  EXPECT_TRUE(Workspace::shared().revealInFileManager(kept / ""));
  EXPECT_EQ(kelmar::testing::readFile(busArguments),
            "--session\n--print-reply\n--dest=org.freedesktop.FileManager1\n/org/freedesktop/FileManager1\n"
            "org.freedesktop.FileManager1.ShowItems\narray:string:" +
                WorkspaceSupport::fileURI(kept) + "\nstring:\n");

  // None there: the parent folder is opened, never the item.
  kelmar::testing::writeFile(dir / "bus-status", "1");
  EXPECT_TRUE(Workspace::shared().revealInFileManager(kept));
  EXPECT_EQ(kelmar::testing::readFile(opened), WorkspaceSupport::fileURI(kept.parent_path()) + "\n");
  // A parent that is not a folder is not opened.
  EXPECT_FALSE(Workspace::shared().revealInFileManager(dir / "missing" / "item"));
  ::setenv("PATH", path.c_str(), 1);
}

// Only a folder itself reaches the file manager or the opener: a file, or a link to one,
// would be opened (or run) by the opener, so both are refused before anything starts.
TEST(Workspace, OpenFolderShowsOnlyFolders) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path busArguments = dir / "bus-arguments";
  const fs::path opened = dir / "opened";
  makeExecutable(bin / "dbus-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + busArguments.string() +
                                        "'\nexit \"$(cat '" + (dir / "bus-status").string() + "')\"\n");
  makeExecutable(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + opened.string() + "'\n");
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const fs::path downloads = dir / "My Downloads";
  fs::create_directories(downloads);
  const fs::path file = dir / "setup.sh";
  makeExecutable(file, "#!/bin/sh\nexit 0\n");
  fs::create_symlink(file, dir / "link-to-file");
  fs::create_symlink(downloads, dir / "link-to-folder");

  kelmar::testing::writeFile(dir / "bus-status", "0");
  EXPECT_TRUE(Workspace::shared().openFolder(downloads));
  EXPECT_EQ(kelmar::testing::readFile(busArguments),
            "--session\n--print-reply\n--dest=org.freedesktop.FileManager1\n/org/freedesktop/FileManager1\n"
            "org.freedesktop.FileManager1.ShowFolders\narray:string:" +
                WorkspaceSupport::fileURI(downloads) + "\nstring:\n");
  EXPECT_FALSE(fs::exists(opened));

  // No file manager on the bus: the folder's own address goes to the opener.
  kelmar::testing::writeFile(dir / "bus-status", "1");
  ASSERT_EQ(::mkfifo(opened.c_str(), 0600), 0);
  EXPECT_TRUE(Workspace::shared().openFolder(downloads / ""));
  EXPECT_EQ(kelmar::testing::readFile(opened), WorkspaceSupport::fileURI(downloads) + "\n");

  fs::remove(busArguments);
  for (const fs::path& refused : {file, dir / "link-to-file", dir / "link-to-folder", dir / "missing"}) {
    EXPECT_FALSE(Workspace::shared().openFolder(refused)) << refused;
  }
  EXPECT_FALSE(Workspace::shared().openFolder("relative/folder"));
  // Nothing was started for any of them.
  EXPECT_FALSE(fs::exists(busArguments));
  ::setenv("PATH", path.c_str(), 1);
}

// A workspace a test put in place and then replaced may still be in use: work handed to
// another thread took shared()'s reference before the replacement (a package action's
// reveal, say). The replaced one answers it; nothing was freed under it.
TEST(Workspace, AReplacedStandInStillAnswersAReferenceTakenBefore) {
  class Counting : public Workspace {
   public:
    bool openURL(const std::string&) override { return false; }
    void openApplication(const fs::path&, const OpenConfiguration&, OpenCompletion completion) override {
      if (completion) completion(nullptr);
    }
    bool revealInFileManager(const fs::path&) override {
      ++reveals;
      return true;
    }
    int reveals = 0;
  };
  auto standIn = std::make_shared<Counting>();
  Counting* const counting = standIn.get();
  Workspace::setSharedForTesting(std::move(standIn));
  Workspace& taken = Workspace::shared();
  Workspace::setSharedForTesting(nullptr);  // the test's own pointer is gone too
  EXPECT_TRUE(taken.revealInFileManager("/tmp"));
  EXPECT_EQ(counting->reveals, 1);
  EXPECT_NE(&Workspace::shared(), &taken) << "the host's workspace is back";
}
