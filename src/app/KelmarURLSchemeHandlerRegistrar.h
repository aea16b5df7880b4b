#pragma once
// Makes Kelmar the default handler of its URL scheme at every launch. On this desktop
// the handler is a desktop entry: `xdg-mime default <bundle id>.desktop
// x-scheme-handler/<scheme>`. Main thread; the launch step does not wait for xdg-mime.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kelmar::app::KelmarURLSchemeHandlerRegistrar {

using DefaultHandlerSetter = std::function<int32_t(const std::string& scheme, const std::string& bundleIdentifier)>;

// Trims both strings; absent, without calling the setter, when the bundle identifier
// is absent or either string is empty after trimming. Otherwise the setter's status.
std::optional<int32_t> registerDefaultHandler(const std::string& scheme,
                                              const std::optional<std::string>& bundleIdentifier,
                                              const DefaultHandlerSetter& setDefaultHandler);

// The same without the wait: xdg-mime is started before this returns, and the thread
// returned waits for it (for at most `bound`) and logs a non-zero status as
// registerAtLaunch does; it joins when destroyed. Not joinable, and logged, when
// xdg-mime cannot be started.
[[nodiscard]] std::jthread startDefaultHandlerWithXdgMime(const std::string& scheme,
                                                          const std::string& bundleIdentifier,
                                                          std::chrono::milliseconds bound = std::chrono::seconds(10));

// A development build is no installed package, so it puts the bundle's desktop entry
// under `dataHome`/applications itself, with Exec at `executable`. Returns the entry's
// path; absent (and logged) when the bundle has no entry or it cannot be written. An
// entry already there with the same content is not written again.
std::optional<std::filesystem::path> installDevelopmentDesktopEntry(const std::filesystem::path& desktopEntry,
                                                                    const std::filesystem::path& executable,
                                                                    const std::filesystem::path& dataHome);

// The launch step: in a development build the entry is installed first, then the
// scheme "kelmar" is registered for the main bundle's identifier; a present, non-zero
// status writes "Kelmar failed to register kelmar:// URL handler: <status>" to the
// console log. With a given setter all of it happens before this returns; with this
// desktop's, xdg-mime is started before it returns and its status logged once it ends,
// by the thread returned: the caller keeps it until the application ends, and its
// destruction waits for that log line, so the line is never written while the process
// is ending.
[[nodiscard]] std::jthread registerAtLaunch(const DefaultHandlerSetter& setDefaultHandler = {});

// The desktop entry's text with every Exec line (of the main group and of actions)
// starting `executable`, quoted as the desktop entry format asks.
std::string desktopEntryWithExec(const std::string& entry, const std::filesystem::path& executable);

}  // namespace kelmar::app::KelmarURLSchemeHandlerRegistrar
