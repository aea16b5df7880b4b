#pragma once
// Room for many run records at once. A history or an import of a log that has grown for
// years holds a hundred thousand records of over half a kilobyte, written once, page by
// page, right after the room is taken. Each first write of a small page costs a fault,
// which on virtual machines with shadow page tables costs more than filling the page:
// the room is asked for in huge pages where the system offers them on request.
#include <cstddef>
#include <vector>

namespace kelmar::history {

// A hint to back the whole 2 MiB pages within [data, data + bytes) with huge pages
// (Linux's transparent huge pages in their "madvise" mode); nothing changes where it is
// refused or unknown, and ranges below a few pages are left alone.
void adviseHugePages(const void* data, std::size_t bytes);

// `records.reserve(count)`, with fresh room advised as above.
template <class T>
void reserveLarge(std::vector<T>& records, std::size_t count) {
  if (count <= records.capacity()) return;
  records.reserve(count);
  adviseHugePages(records.data(), records.capacity() * sizeof(T));
}

}  // namespace kelmar::history
