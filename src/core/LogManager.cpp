/*
 * Names new run logs and prunes old ones. Pruning lists two folders into one vector, deletes by
 * age, then applies the size cap to what is left, oldest first.
 */
#include "core/LogManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <random>
#include <vector>

#include "core/AppPaths.h"
#include "base/Uuid.h"

namespace kelmar::core::LogManager {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::string stamp(Clock::time_point time) {
  std::time_t t = Clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}


fs::path newLogFileURL(const std::string& name) {
  return AppPaths::logsDir() / (stamp(Clock::now()) + "-" + name + "-" + Uuid::randomPrefix8() + ".log");
}

namespace {
struct Entry {
  fs::path path;
  bool isLog;
  std::optional<Clock::time_point> date;
  int64_t size;
};

// Appends to `out`, so several folders can share one list. A folder that can't be opened adds
// nothing.
void list(const fs::path& folder, std::vector<Entry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden
    Entry e{p, p.extension() == ".log", std::nullopt, 0};
    struct stat st {};
    // lstat does not follow links: a link is dated by its own time and counts as 0 bytes, as
    // folders do.
    if (::lstat(p.c_str(), &st) == 0) {
      e.date = Clock::from_time_t(st.st_mtim.tv_sec) +
               std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      e.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    }
    out.push_back(std::move(e));
  }
}

bool removeEntry(const fs::path& p) {
  std::error_code ec;
  // A path that is already gone removes 0 entries without an error, which counts as success.
  return fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec;
}
}  // namespace

void cleanupExpiredLogs(double olderThanSeconds, int64_t sizeCap, const fs::path& folder) {
  std::vector<Entry> entries;
  list(folder, entries);
  list(folder / "winemetalgl", entries);

  const auto now = Clock::now();
  const auto ageCutoff = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(olderThanSeconds));

  struct Survivor {
    fs::path path;
    Clock::time_point date;
    int64_t size;
  };
  std::vector<Survivor> survivors;
  for (const auto& e : entries) {
    if (!e.isLog) continue;
    // A log without a readable date counts as brand new, so the size pass below spares it.
    const auto date = e.date.value_or(now);
    if (date < ageCutoff) {
      removeEntry(e.path);
      continue;
    }
    survivors.push_back({e.path, date, e.size});
  }

  int64_t total = 0;
  for (const auto& s : survivors) total += s.size;

  const auto protection = now - std::chrono::hours(1);
  std::stable_sort(survivors.begin(), survivors.end(), [](const Survivor& a, const Survivor& b) { return a.date < b.date; });
  for (const auto& s : survivors) {
    if (total > sizeCap && s.date < protection) {
      // With a cap of 100 and sizes 60, 50, 30 from the oldest, the total of 140 drops to 80 after
      // one deletion and the rest stay. A failed deletion keeps its bytes in the total, so the
      // next oldest is tried.
      if (removeEntry(s.path)) total -= s.size;
    }
  }
}

void cleanupStandard() { cleanupExpiredLogs(604800, 524288000, AppPaths::logsDir()); }

}  // namespace kelmar::core::LogManager
