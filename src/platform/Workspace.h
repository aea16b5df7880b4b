#pragma once
// The system workspace: opening addresses in the user's default application and
// launching application bundles. On this host addresses go to `xdg-open`; an
// application bundle is launched by running its Contents/MacOS executable, which
// only succeeds when the host can execute it (a Mach-O executable cannot run here, so
// its launch reports the exec error).
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelmar::platform {

class Workspace {
 public:
  struct OpenConfiguration {
    // Bring the application to the front. This host has no notion of activation at
    // launch; the value is kept for the caller's intent.
    bool activates = true;
  };
  // Called once when the launch has been tried: nullptr on success, otherwise the error.
  // May run on any thread.
  using OpenCompletion = std::function<void(std::exception_ptr error)>;

  virtual ~Workspace() = default;

  // Opens an absolute address (it must start with a scheme, "https:", "file:", ...).
  // Returns false when the address is not one or the opener could not be started.
  virtual bool openURL(const std::string& url) = 0;

  // Opens a web page whose address came from outside (a service answer, a feed, a
  // document): only an `https` address reaches openURL, so a `file:`, `kelmar:` or other
  // scheme can never start a local handler, and one with user information before its
  // host is refused too. A refusal is logged with its reason and answers false.
  bool openWebPage(const std::string& url);

  // Launches the application bundle at `bundle` with no arguments.
  virtual void openApplication(const std::filesystem::path& bundle, const OpenConfiguration& configuration,
                               OpenCompletion completion) = 0;

  // Shows `path` selected in the file manager: org.freedesktop.FileManager1.ShowItems on
  // the session bus; with no file manager there, its parent folder (checked to be a
  // folder now) through the opener. The item itself is never handed to the opener.
  // Blocking (the bus call is awaited); false when neither could be done. The base
  // workspace does nothing and answers false.
  virtual bool revealInFileManager(const std::filesystem::path& path);

  // Shows the folder at the absolute `path` in the file manager:
  // org.freedesktop.FileManager1.ShowFolders, else the folder's file:// address through
  // the opener. Only a folder itself is opened: a file, or a link (even to a folder), is
  // refused, so the opener never runs or opens a file. Blocking like
  // revealInFileManager; false when refused or neither could be done. The base workspace
  // does nothing and answers false.
  virtual bool openFolder(const std::filesystem::path& path);

  // The process-wide workspace (the host's, unless a test replaced it).
  static Workspace& shared();
  // Tests: replace the shared workspace (nullptr restores the host's). The workspace
  // replaced lives on to the end of the process, so a reference shared() gave out
  // before stays good.
  static void setSharedForTesting(std::shared_ptr<Workspace> workspace);
};

namespace WorkspaceSupport {
// True when `url` begins with a URL scheme followed by ':' (RFC 3986), so that it can
// never be taken for an option by the opener.
bool hasScheme(const std::string& url);
// The scheme of `url` in lowercase ("" when it has none).
std::string scheme(const std::string& url);
// The file URI of an absolute path: every byte but the unreserved characters and "/"
// percent-encoded (so no comma or space reaches a bus argument list).
std::string fileURI(const std::filesystem::path& path);
// The executable of an application bundle: Contents/MacOS/<CFBundleExecutable of the
// bundle's information>, or the bundle's name without ".app".
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle);
}  // namespace WorkspaceSupport

}  // namespace kelmar::platform
