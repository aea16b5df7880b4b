#pragma once
// Volumes mounted and unmounted (the place of the workspace's mount notifications):
// the kernel flags /proc/self/mountinfo with POLLPRI whenever the mount table changes,
// and each mount point that appeared or went is one event.
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/NotificationCenter.h"

namespace kelmar::platform {

enum class VolumeEvent { mounted, unmounted };

// The mount points of a mountinfo text (each line's fifth field, as written there).
std::set<std::string> mountPointsFromMountInfo(std::string_view text);

class VolumeEvents {
 public:
  using Handler = std::function<void(VolumeEvent)>;
  virtual ~VolumeEvents() = default;
  // `handler` runs on the main thread once per mount point mounted or unmounted, until
  // the token goes away.
  [[nodiscard]] virtual NotificationCenter::Token observe(Handler handler) = 0;
  // The process's mount table.
  static VolumeEvents& system();
};

}  // namespace kelmar::platform
