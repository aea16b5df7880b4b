#pragma once
// The text and decoded form of the plans document, remembered between the store's reads
// and writes. Launch preparation reads and rewrites the whole document before every start
// while most plans stay as they were; parsing and encoding them again would be most of its
// cost. Nothing stale can come out of it:
// - a read decodes from memory only when the file holds exactly the bytes last read from
//   it or written to it, and otherwise parses them;
// - a plan's text is reused only for a plan equal to the one it was written from, or to
//   what that text reads as.
// Both give what a fresh parse or encode gives. Safe to call from any thread.
//
// What is remembered in memory is gone when the process ends, so beside the document the
// cache keeps an index of the bytes last written (`indexURL`): their size and SHA-256 and
// where each plan's text lies in them. A process's first read finds the plans' texts
// through it: it parses them one at a time, and its first write reuses the texts of the
// plans that did not change. An index that does not describe the bytes read, down to
// their digest, or that cannot be read, is ignored and the bytes are parsed whole.
#include <filesystem>
#include <memory>
#include <string>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache {

// decodeGraphicsBackendPlansDocument(Json::parse(bytes)), for the bytes read from `url`;
// throws what those throw.
GraphicsBackendPlansDocument decode(const std::filesystem::path& url, std::string bytes);

// The bytes of `document` as the store writes them (pretty, sorted keys), to be written
// to `url`; the next decode of these bytes for `url` comes from memory. Shared with the
// cache, which keeps them to recognise the file.
std::shared_ptr<const std::string> encode(const std::filesystem::path& url, const GraphicsBackendPlansDocument& document);
// The same for a document of these fields and plans, in this order, without copying them.
std::shared_ptr<const std::string> encode(const std::filesystem::path& url, std::int64_t schemaVersion, Date updatedAt,
                                          const std::vector<const GraphicsBackendPlan*>& plans);

// Called once `bytes`, as encode gave them, are written to `url`: writes their index
// beside it (atomically, without flushing it to disk: it is only a cache), or removes the
// index there when the layout of those bytes is not known. `sha256` is Sha256::hexOf
// (bytes), which the caller can take while it writes them. Never throws.
void wrote(const std::filesystem::path& url, const std::string& bytes, const std::string& sha256);

// "<document>.index", beside the document.
std::filesystem::path indexURL(const std::filesystem::path& url);

// How the reads and writes of this process were served, since it started or since
// forgetForTesting.
struct Statistics {
  std::size_t wholeParses = 0;   // reads of bytes not in memory, parsed whole
  std::size_t indexedReads = 0;  // reads of bytes not in memory, parsed plan by plan through the index
  std::size_t plansEncoded = 0;  // plans whose text was written afresh
  bool operator==(const Statistics&) const = default;
};
Statistics statistics();

// Forgets what this process remembers, as a new process starts; indexes on disk stay.
void forgetForTesting();

}  // namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache
