#pragma once
// What the launch preparation asks of the scoped launch journal before it changes a
// bottle: settle an environment archive the rebuild left unfinished, tell whether a
// journal waits, and recover it. The prefix graphics files only see this face; the
// recovery itself sits above them.
#include <chrono>
#include <stop_token>

#include "launch/journal/ScopedLaunchTransaction.h"

namespace kelmar::launch {

class ScopedLaunchJournalGate {
 public:
  virtual ~ScopedLaunchJournalGate() = default;
  // Finishes or rolls back an archive left behind; throws when neither is possible.
  virtual void finishInterruptedArchive(std::chrono::system_clock::time_point now) const = 0;
  virtual ScopedLaunchPendingState pendingState() const = 0;
  // True when no journal is left and the launch may go on. Never throws.
  virtual bool recoverPendingIfNeeded(std::chrono::system_clock::time_point now, std::stop_token stop) const = 0;
};

}  // namespace kelmar::launch
