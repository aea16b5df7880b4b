#include "core/WineRunner.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "async/Cancellation.h"
#include "async/TaskThreads.h"
#include "base/ChildProcess.h"
#include "base/Error.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/LogManager.h"
#include "core/MSyncMode.h"
#include "core/WineError.h"

extern char** environ;

namespace kelmar::core::WineRunner {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

#if defined(__x86_64__)
constexpr unsigned char kOwnELFClass = 2;      // ELFCLASS64
constexpr uint16_t kOwnELFMachine = 62;        // EM_X86_64
constexpr uint32_t kOwnMachOCPU = 0x01000007;  // CPU_TYPE_X86_64
#elif defined(__aarch64__)
constexpr unsigned char kOwnELFClass = 2;
constexpr uint16_t kOwnELFMachine = 183;       // EM_AARCH64
constexpr uint32_t kOwnMachOCPU = 0x0100000C;  // CPU_TYPE_ARM64
#else
#error "name this processor's ELF machine and Mach-O CPU type"
#endif

uint32_t bytesAt(const unsigned char* p, bool bigEndian, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(p[bigEndian ? i : count - 1 - i]) << (8 * (count - 1 - i));
  return value;
}

// Whether `executable` is a program built for a processor this machine does not run:
// an ELF or Mach-O image whose header names another processor (the 32-bit x86 form on
// a host without IA-32 support included); a script counts by its interpreter. Only
// such a file means "bad CPU type": the kernel reports every unrunnable file as
// ENOEXEC, a damaged one too.
bool builtForAnotherProcessor(const fs::path& executable, int depth = 0) {
  const auto head = readOutsideFileHead(executable, 512);
  if (!head) return false;
  unsigned char header[512] = {};
  const size_t n = std::min(head->size(), sizeof header);
  std::memcpy(header, head->data(), n);
  if (n >= 2 && header[0] == '#' && header[1] == '!') {
    if (depth > 0) return false;
    std::string line(reinterpret_cast<const char*>(header) + 2, n - 2);
    line = line.substr(0, line.find('\n'));
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    const size_t end = line.find_first_of(" \t", begin);
    return builtForAnotherProcessor(line.substr(begin, end == std::string::npos ? end : end - begin), depth + 1);
  }
  if (n >= 20 && std::memcmp(header, "\x7f" "ELF", 4) == 0) {
    const uint16_t machine = static_cast<uint16_t>(bytesAt(header + 18, header[5] == 2, 2));
    return header[4] != kOwnELFClass || machine != kOwnELFMachine;
  }
  if (n < 8) return false;
  const uint32_t magicLE = bytesAt(header, false, 4);
  if (magicLE == 0xFEEDFACE || magicLE == 0xFEEDFACF) return bytesAt(header + 4, false, 4) != kOwnMachOCPU;
  if (bytesAt(header, true, 4) == 0xCAFEBABE) {
    // A universal image runs when one of its slices is for this processor.
    const uint32_t slices = bytesAt(header + 4, true, 4);
    if (slices == 0 || slices > 32 || n < 8 + slices * 20) return false;
    for (uint32_t i = 0; i < slices; ++i) {
      if (bytesAt(header + 8 + i * 20, true, 4) == kOwnMachOCPU) return false;
    }
    return true;
  }
  return false;
}

std::exception_ptr spawnError(const PosixError& error, const fs::path& executable) {
  // A program for a processor this machine cannot run: the platform reports it as the
  // POSIX "bad CPU type" error, which is what means "Rosetta is missing" above us.
  if (error.code() == ENOEXEC && builtForAnotherProcessor(executable)) {
    return std::make_exception_ptr(PosixError(86, executable.string()));
  }
  return std::make_exception_ptr(error);
}

int32_t statusOf(const ChildProcess::Exit& exit) { return exit.code; }

// "wine reg import", "wine SteamSetup.exe /S": the program and its first two words,
// paths cut to their last component, naming a run that timed out in logs.
std::string stepLabel(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::string label = executable.filename().string();
  for (size_t i = 0; i < arguments.size() && i < 2; ++i) {
    std::string word = arguments[i];
    // A leading slash alone starts a Windows option ("/S"), not a path.
    const size_t slash = word.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0) word = word.substr(slash + 1);
    label += " " + word;
  }
  return label;
}

struct TimeLimitOverrides {
  std::mutex mutex;
  std::map<RunKind, double> seconds;
};
TimeLimitOverrides& timeLimitOverrides() {
  static TimeLimitOverrides& overrides = *new TimeLimitOverrides();
  return overrides;
}

struct BeforeStartHook {
  std::mutex mutex;
  std::function<void()> hook;
};
BeforeStartHook& beforeStartHook() {
  static BeforeStartHook& hook = *new BeforeStartHook();
  return hook;
}

void callBeforeStartHook() {
  std::function<void()> hook;
  {
    auto& slot = beforeStartHook();
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) hook();
}

}  // namespace

double defaultTimeLimit(RunKind kind) {
  switch (kind) {
    case RunKind::registry: return 120;
    case RunKind::prefixUpdate: return 600;
    case RunKind::prefixCreation: return 600;
    case RunKind::serverStop: return 12;
    case RunKind::installer: return 600;
    case RunKind::maintenance: return 600;
  }
  return 600;
}

double timeLimit(RunKind kind, std::optional<double> requested) {
  {
    auto& overrides = timeLimitOverrides();
    std::lock_guard lock(overrides.mutex);
    if (auto it = overrides.seconds.find(kind); it != overrides.seconds.end()) return it->second;
  }
  if (requested && *requested > 0) return *requested;
  return defaultTimeLimit(kind);
}

ScopedTimeLimit::ScopedTimeLimit(RunKind kind, double seconds) : kind_(kind) {
  auto& overrides = timeLimitOverrides();
  std::lock_guard lock(overrides.mutex);
  if (auto it = overrides.seconds.find(kind); it != overrides.seconds.end()) previous_ = it->second;
  overrides.seconds[kind] = seconds;
}

ScopedTimeLimit::~ScopedTimeLimit() {
  auto& overrides = timeLimitOverrides();
  std::lock_guard lock(overrides.mutex);
  if (previous_) {
    overrides.seconds[kind_] = *previous_;
  } else {
    overrides.seconds.erase(kind_);
  }
}

ScopedBeforeStart::ScopedBeforeStart(std::function<void()> hook) {
  auto& slot = beforeStartHook();
  std::lock_guard lock(slot.mutex);
  previous_ = std::exchange(slot.hook, std::move(hook));
}

ScopedBeforeStart::~ScopedBeforeStart() {
  auto& slot = beforeStartHook();
  std::lock_guard lock(slot.mutex);
  slot.hook = std::move(previous_);
}

std::optional<std::string> logWrittenSince(std::optional<int> logFd, off_t from, size_t longest) {
  if (!logFd || from < 0) return std::nullopt;
  const off_t to = ::lseek(*logFd, 0, SEEK_CUR);
  if (to < from || static_cast<size_t>(to - from) > longest) return std::nullopt;
  std::string text(static_cast<size_t>(to - from), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(*logFd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return text;
}

void writeLogNote(std::optional<int> logFd, std::string_view note) {
  if (!logFd) return;
  size_t done = 0;
  while (done < note.size()) {
    const ssize_t n = ::write(*logFd, note.data() + done, note.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int32_t runProcess(const fs::path& executable, const std::vector<std::string>& arguments, const Environment& environment,
                   std::optional<int> logFd, std::optional<double> timeoutSeconds, std::stop_token stop) {
  ChildProcess::Options options;
  options.executable = executable;
  options.arguments = arguments;
  options.environment = environment;
  if (logFd) {
    // A flooding run (a registry import that repeats one warning) must not fill the
    // disk: the log keeps the start and the end of what the run wrote.
    options.standardOutput = ChildProcess::Stream::cappedCopy(*logFd, kRunLogCap);
    options.standardError = ChildProcess::Stream::cappedCopy(*logFd, kRunLogCap);
  }
  const bool limited = timeoutSeconds && *timeoutSeconds > 0;
  const auto deadline = limited ? std::optional<SteadyClock::time_point>(
                                      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                               std::chrono::duration<double>(*timeoutSeconds)))
                                : std::nullopt;

  // A Wine client whose server ended just as it connected fails before anything of the
  // command ran, so that failure is not the program's answer: the command runs once
  // more, and a second failure of any kind is returned as it is.
  for (int attempt = 1;; ++attempt) {
    callBeforeStartHook();
    // The caller may have been cancelled while the run was being prepared: that is a
    // cancellation, not a program that failed to start.
    async::throwIfCancelled(stop);

    const off_t logStart = logFd ? ::lseek(*logFd, 0, SEEK_CUR) : -1;
    std::optional<ChildProcess> started;
    try {
      started.emplace(ChildProcess::start(options));
    } catch (const PosixError& error) {
      throw WineError::launchFailure(spawnError(error, executable));
    }
    ChildProcess& child = *started;

    // Cancellation only signals the child; the caller still waits for its status. The
    // signaller refuses once the child is reaped, so a late request (or the delayed
    // SIGKILL) never reaches a process that took over the id. The delay runs on a task
    // thread, which the teardown waits for.
    std::stop_callback onCancel(stop, [signaller = child.signaller()] {
      if (!signaller.send(SIGTERM)) return;
      async::TaskThreads::start([signaller] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!async::TaskThreads::abandoned() && !signaller.hasExited()) signaller.send(SIGKILL);
      });
    });

    const auto exit = child.waitUntil(deadline);
    if (!exit) {
      // Whatever status it leaves now comes from being ended, not from its work.
      child.terminate(std::chrono::seconds(1));
      async::throwIfCancelled(stop);
      throw WineError::timedOut(stepLabel(executable, arguments), *timeoutSeconds);
    }
    const int32_t status = statusOf(*exit);
    if (attempt > 1 || exit->signalled || status != 1 || stop.stop_requested()) return status;
    // Only the log shows what the run wrote; a run without one is taken as it ended.
    if (!logFd) return status;
    // At most Wine's one line: a longer output is the program's own.
    const std::optional<std::string> output = logWrittenSince(logFd, logStart, 512);
    if (!output || !failedBeforeTheCommandRan(status, *output)) return status;
    writeLogNote(logFd, serverLeftBeforeAnswering(status, *output)
                            ? "# the Wine server ended before it answered; the command runs once more\n"
                            : "# Wine could not map the data it shares with its server; the command runs once more\n");
  }
}

static const char* const kHeaderKeys[] = {
    "WINEPREFIX",          "ROSETTA_ADVERTISE_AVX",      "WINEDLLOVERRIDES",          "KELMAR_STEAM_RUNTIME",
    "KELMAR_STEAM_BASELINE_GSTREAMER", "CX_APPLEGPTK_LIBD3DSHARED_PATH", "VK_ICD_FILENAMES", "DYLD_FRAMEWORK_PATH",
    "DYLD_LIBRARY_PATH",   "DYLD_INSERT_LIBRARIES",      "DYLD_FALLBACK_LIBRARY_PATH", "MTL_DEBUG_LAYER",
    "MTL_CAPTURE_ENABLED", "METAL_DEVICE_WRAPPER_TYPE",  "METAL_DEBUG_ERROR_MODE",     "LLVM_PROFILE_FILE",
    "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER_1_0",     "GST_REGISTRY_1_0",           "GST_REGISTRY_REUSE_PLUGIN_SCANNER",
    "WINEESYNC",           "WINEMSYNC",
};

std::string logHeaderText(const std::string& bottle, const std::vector<std::string>& command, const fs::path& wineBinary,
                          const Environment& environment, const std::optional<Environment>& maintenance) {
  std::string text = "# Kelmar Wine invocation\nbottle=" + bottle + "\nwine=" + wineBinary.string() + "\nprogram=";
  if (!command.empty()) text += command.front();
  text += "\nargv=";
  for (size_t i = 0; i < command.size(); ++i) {
    if (i) text += ' ';
    text += command[i];
  }
  text += '\n';
  bool first = true;
  for (const char* key : kHeaderKeys) {
    auto it = environment.find(key);
    if (it == environment.end() || it->second.empty()) continue;
    if (!first) text += '\n';
    first = false;
    text += it->first + "=" + it->second;
  }
  if (maintenance && !maintenance->empty()) {
    auto m = maintenance->find("WINEDLLOVERRIDES");
    if (m != maintenance->end()) {
      auto e = environment.find("WINEDLLOVERRIDES");
      if (e == environment.end() || e->second != m->second) text += "\nWINEDLLOVERRIDES.maintenance=" + m->second;
    }
  }
  text += '\n';
  return text;
}

void writeLogHeader(const std::string& bottle, const std::vector<std::string>& command, const fs::path& wineBinary,
                    const Environment& environment, const std::optional<Environment>& maintenance,
                    std::optional<int> logFd) {
  if (!logFd) return;
  const std::string text = logHeaderText(bottle, command, wineBinary, environment, maintenance);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(*logFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // reports nothing; the run still goes ahead
    done += static_cast<size_t>(n);
  }
}

// ---- environment

namespace {

bool shouldRemoveInheritedEnvironmentKey(const std::string& name) {
  static const char* const kKeys[] = {"CODEX_CI",          "LLVM_PROFILE_FILE",          "OS_ACTIVITY_DT_MODE",
                                      "WINEDLLPATH",       "XCInjectBundleInto",         "XCODE_RUNNING_FOR_PREVIEWS",
                                      "XCTestConfigurationFilePath"};
  static const char* const kPrefixes[] = {"DYLD_", "METAL_", "MTL_", "KELMAR_GFX_", "__XCODE_", "__XPC_DYLD_"};
  for (const char* k : kKeys)
    if (name == k) return true;
  for (const char* p : kPrefixes)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

std::vector<std::string> splitDroppingEmpty(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) parts.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool clauseMentionsMscoree(const std::string& clause) {
  std::string_view names = clause;
  if (auto eq = names.find('='); eq != std::string_view::npos) names = names.substr(0, eq);
  for (const auto& piece : splitDroppingEmpty(names, ',')) {
    const std::string name = Text::trimmedBlanks(piece);
    const size_t afterStars = std::min(name.find_first_not_of('*'), name.size());
    if (Text::equalIgnoringASCIICase(std::string_view(name).substr(afterStars), "mscoree")) return true;
  }
  return false;
}

}  // namespace

std::string wineDebugValue(const std::optional<std::string>& existing) {
  if (!existing || existing->empty()) return "+pid";
  std::vector<std::string> pieces;
  for (const auto& p : splitDroppingEmpty(*existing, ',')) pieces.push_back(Text::trimmedBlanks(p));
  for (const auto& p : pieces)
    if (p == "+pid") return *existing;
  std::string out;
  for (const auto& p : pieces) out += p + ",";
  return out + "+pid";
}

namespace {

// The variables that name a locale category, with the mask newlocale takes for each.
struct LocaleCategory {
  const char* variable;
  int mask;
};
constexpr LocaleCategory kLocaleCategories[] = {
    {"LC_CTYPE", LC_CTYPE_MASK},
    {"LC_COLLATE", LC_COLLATE_MASK},
    {"LC_MESSAGES", LC_MESSAGES_MASK},
    {"LC_MONETARY", LC_MONETARY_MASK},
    {"LC_NUMERIC", LC_NUMERIC_MASK},
    {"LC_TIME", LC_TIME_MASK},
#ifdef LC_ADDRESS_MASK
    {"LC_ADDRESS", LC_ADDRESS_MASK},
    {"LC_IDENTIFICATION", LC_IDENTIFICATION_MASK},
    {"LC_MEASUREMENT", LC_MEASUREMENT_MASK},
    {"LC_NAME", LC_NAME_MASK},
    {"LC_PAPER", LC_PAPER_MASK},
    {"LC_TELEPHONE", LC_TELEPHONE_MASK},
#endif
};

std::string valueOf(const Environment& env, const std::string& name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// The locale a child reads for a category: LC_ALL, else the category's own variable,
// else LANG; empty means C.
std::string categoryLocale(const Environment& env, const char* variable) {
  for (const std::string& name : {std::string("LC_ALL"), std::string(variable), std::string("LANG")})
    if (const auto value = valueOf(env, name); !value.empty()) return value;
  return {};
}

bool hostLoads(int mask, const std::string& name) {
  if (name.empty()) return true;
  const locale_t locale = ::newlocale(mask, name.c_str(), static_cast<locale_t>(0));
  if (!locale) return false;
  ::freelocale(locale);
  return true;
}

bool isUTF8CharacterType(const std::string& name) {
  if (name.empty()) return false;
  const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (!locale) return false;
  const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8";
  ::freelocale(locale);
  return utf8;
}

// What setlocale(LC_ALL, "") gives a child: every category's locale must load (one
// that does not leaves the child entirely in C), and the character type must be UTF-8.
bool childGetsUTF8(const Environment& env) {
  for (const auto& category : kLocaleCategories)
    if (!hostLoads(category.mask, categoryLocale(env, category.variable))) return false;
  return isUTF8CharacterType(categoryLocale(env, "LC_CTYPE"));
}

// The UTF-8 form of `name`'s language ("ja_JP.eucJP" gives "ja_JP.UTF-8") when the host
// has it, else C.UTF-8, which Debian always has.
std::string utf8CharacterTypeFor(const std::string& name) {
  const auto modifierAt = name.find('@');
  const std::string modifier = modifierAt == std::string::npos ? "" : name.substr(modifierAt);
  const std::string language = name.substr(0, std::min(name.find('.'), modifierAt));
  if (!language.empty() && language != "C" && language != "POSIX") {
    const std::string candidate = language + ".UTF-8" + modifier;
    if (isUTF8CharacterType(candidate)) return candidate;
  }
  return "C.UTF-8";
}

}  // namespace

Environment withUTF8CharacterType(Environment env) {
  if (childGetsUTF8(env)) return env;
  const std::string characterType = utf8CharacterTypeFor(categoryLocale(env, "LC_CTYPE"));
  // LC_ALL would override the character type: its value moves to LANG, which every other
  // category then reads as it read LC_ALL.
  if (const auto all = valueOf(env, "LC_ALL"); !all.empty()) {
    env.erase("LC_ALL");
    for (const auto& category : kLocaleCategories) env.erase(category.variable);
    env["LANG"] = all;
  }
  // A locale the host does not have would leave the child entirely in C; the caller
  // never had it either.
  for (auto it = env.begin(); it != env.end();) {
    const auto category = std::find_if(std::begin(kLocaleCategories), std::end(kLocaleCategories),
                                       [&](const LocaleCategory& c) { return it->first == c.variable; });
    const int mask = it->first == "LANG" ? LC_ALL_MASK : category != std::end(kLocaleCategories) ? category->mask : 0;
    if (mask != 0 && !hostLoads(mask, it->second))
      it = env.erase(it);
    else
      ++it;
  }
  if (!isUTF8CharacterType(categoryLocale(env, "LC_CTYPE"))) env["LC_CTYPE"] = characterType;
  return env;
}

Environment wineProcessEnvironment(const Environment& inherited, const Environment& overrides, const std::string& prefix) {
  Environment env;
  for (const auto& [k, v] : inherited)
    if (!shouldRemoveInheritedEnvironmentKey(k)) env[k] = v;
  for (const auto& [k, v] : overrides) env[k] = v;
  env.emplace("ROSETTA_ADVERTISE_AVX", "1");  // only fills a gap
  std::optional<std::string> debug;
  if (auto it = env.find("WINEDEBUG"); it != env.end()) debug = it->second;
  env["WINEPREFIX"] = prefix;
  env["WINEMSYNC"] = MSyncMode::environmentValue(fs::path(prefix));
  env["WINEDEBUG"] = wineDebugValue(debug);
  return withUTF8CharacterType(std::move(env));
}

Environment maintenanceEnvironment(const Environment& environment) {
  Environment env = environment;
  std::string current;
  if (auto it = env.find("WINEDLLOVERRIDES"); it != env.end()) current = it->second;
  std::string out;
  for (const auto& clause : splitDroppingEmpty(current, ';')) {
    if (clauseMentionsMscoree(clause)) continue;
    out += clause + ";";
  }
  env["WINEDLLOVERRIDES"] = out + "mscoree=";
  return env;
}

Environment currentProcessEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

RunLog::~RunLog() {
  if (fd) ::close(*fd);
}

RunLog openRunLog(const std::string& runName) {
  LogManager::cleanupStandard();
  RunLog log;
  log.path = LogManager::newLogFileURL(runName);
  // Read back too: the runner looks at what a failed run wrote (runProcess).
  int fd = ::open(log.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) log.fd = fd;
  return log;
}

}  // namespace kelmar::core::WineRunner
