#pragma once
// The text and decoded form of the plans document, remembered between the store's reads
// and writes. Launch preparation reads and rewrites the whole document before every start
// while most plans stay as they were; parsing and encoding them again would be most of its
// cost. Nothing stale can come out of it:
// - a read decodes from memory only when the file holds exactly the bytes last read from
//   it or written to it, and otherwise parses them;
// - a plan's text is reused only for a plan equal to the one it was written from.
// Both give what a fresh parse or encode gives. Safe to call from any thread.
#include <filesystem>
#include <memory>
#include <string>

#include "graphics/plans/GraphicsBackendPlan.h"

namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache {

// decodeGraphicsBackendPlansDocument(Json::parse(bytes)), for the bytes read from `url`;
// throws what those throw.
GraphicsBackendPlansDocument decode(const std::filesystem::path& url, const std::string& bytes);

// The bytes of `document` as the store writes them (pretty, sorted keys), to be written
// to `url`; the next decode of these bytes for `url` comes from memory. Shared with the
// cache, which keeps them to recognise the file.
std::shared_ptr<const std::string> encode(const std::filesystem::path& url, const GraphicsBackendPlansDocument& document);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache
