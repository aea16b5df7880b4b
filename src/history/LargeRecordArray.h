#pragma once
// Room for many run records at once. A history or an import of a log that has grown for
// years holds a hundred thousand records of over half a kilobyte, written once, page by
// page, right after the room is taken. Each first write of a small page costs a fault,
// which on virtual machines with shadow page tables costs more than filling the page:
// the room is asked for in huge pages where the system offers them on request.
#include <cstddef>
#include <functional>
#include <vector>

namespace kelmar::history {

// A hint to back the whole 2 MiB pages within [data, data + bytes) with huge pages
// (Linux's transparent huge pages in their "madvise" mode); nothing changes where it is
// refused or unknown, and ranges below a few pages are left alone.
void adviseHugePages(const void* data, std::size_t bytes);

// Makes the pages of [data, data + bytes) present and writable on a few threads at once
// (at most `most`, where given), without changing what they hold: the first write of
// a page costs a fault (and the clearing of the page) that one thread writing records
// would otherwise take for every page in turn. Ranges below a few huge pages, and
// systems without the request, are left to fault as they are written.
void makePagesPresent(void* data, std::size_t bytes, unsigned most = 8);

// Runs work(from, to) over [0, count) in a few disjoint parts side by side, each of at
// least `leastPart`; all are done when it returns, and the first part's exception, if
// any, is rethrown. One part, on this thread, when there is too little for two.
void inParts(std::size_t count, std::size_t leastPart, const std::function<void(std::size_t, std::size_t)>& work);

// `records.reserve(count)`, with fresh room advised as above.
template <class T>
void reserveLarge(std::vector<T>& records, std::size_t count) {
  if (count <= records.capacity()) return;
  records.reserve(count);
  adviseHugePages(records.data(), records.capacity() * sizeof(T));
}

// reserveLarge, and the fresh room's pages made present as above: for room that is
// filled right away, front to back, by one thread.
template <class T>
void reserveLargePresent(std::vector<T>& records, std::size_t count) {
  if (count <= records.capacity()) return;
  reserveLarge(records, count);
  makePagesPresent(records.data(), records.capacity() * sizeof(T));
}

}  // namespace kelmar::history
