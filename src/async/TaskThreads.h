#pragma once
// Threads for work that lasts as long as an outside process does (a launch that waits on
// Steam), which must not hold a worker of a pool: a pool's destruction at process exit
// joins its workers, and such a job may never end. The application's teardown waits a
// bounded time for these threads and then lets the rest go, still blocked in their
// waits, so the process ends around them without signalling what they wait on.
#include <chrono>
#include <cstddef>
#include <functional>

namespace kelmar::async::TaskThreads {

// Runs `work` on a new thread of its own. Exceptions escaping `work` are logged to
// stderr and swallowed. After letGo() the work is still started (a late caller is not
// refused), but nothing waits for it.
void start(std::function<void()> work);

// At teardown: waits until every started thread has finished or `bound` has passed,
// whichever comes first; from then on abandoned() is true. Returns how many threads
// were still running, which the process leaves to end with it.
std::size_t letGo(std::chrono::milliseconds bound);

// True once letGo() has run: a thread that wakes after it touches nothing shared,
// since the statics of the process may already be gone.
bool abandoned();

// How many started threads have not finished yet.
std::size_t running();

}  // namespace kelmar::async::TaskThreads
