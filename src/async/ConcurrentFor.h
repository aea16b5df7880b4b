#pragma once
// Runs a body once for each index of a range on a few threads at once, for work whose
// pieces are independent and each large enough to repay a thread (the texts of a
// diagnostic package). The caller's thread takes part, and the call returns when every
// index has run or been given up.
#include <cstddef>
#include <functional>

namespace kelmar::async {

// Indices are taken in increasing order. A body that throws gives up the indices not
// yet taken, and once all running bodies are done the failure of the lowest index that
// failed is rethrown: the one a sequential loop would have met first, whatever the
// timing. `threads` bounds the threads in all, the caller's counted; 0 means one per
// processor, at most 8.
void concurrentFor(std::size_t count, const std::function<void(std::size_t)>& body, unsigned threads = 0);

}  // namespace kelmar::async
