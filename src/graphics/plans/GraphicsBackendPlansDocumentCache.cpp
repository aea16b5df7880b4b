#include "graphics/plans/GraphicsBackendPlansDocumentCache.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/Json.h"

namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache {

namespace {

using json = nlohmann::json;

constexpr Json::WriteOptions kOptions{Json::Style::pretty, true};
// A plan's text sits in the document object's "plans" array.
constexpr int kPlanDepth = 2;
// Files remembered; the application has one plans document, tests have many.
constexpr std::size_t kFilesKept = 4;

// One plan as last written: its text, and what a read of that text gives, once asked.
struct WrittenPlan {
  GraphicsBackendPlan source;
  std::string text;
  std::optional<GraphicsBackendPlan> decoded;
};
using Written = std::shared_ptr<WrittenPlan>;

// What a file held when it was last read or written. A written document keeps its
// plans' texts until a read asks for their decoded form.
struct KnownFile {
  std::filesystem::path url;
  std::shared_ptr<const std::string> bytes;
  GraphicsBackendPlansDocument document;  // without its plans while `pending` holds them
  std::vector<Written> pending;
};

struct State {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::vector<Written>> texts;  // by app, from the last encode
  std::deque<KnownFile> files;                                    // most recent first
};

State& state() {
  static State* s = new State;  // never destroyed: stores may be written at exit
  return *s;
}

void remember(State& s, KnownFile file) {
  for (auto it = s.files.begin(); it != s.files.end(); ++it) {
    if (it->url == file.url) {
      s.files.erase(it);
      break;
    }
  }
  s.files.push_front(std::move(file));
  if (s.files.size() > kFilesKept) s.files.pop_back();
}

}  // namespace

GraphicsBackendPlansDocument decode(const std::filesystem::path& url, const std::string& bytes) {
  State& s = state();
  {
    std::lock_guard guard(s.lock);
    for (auto& file : s.files) {
      if (file.url != url || *file.bytes != bytes) continue;
      if (!file.pending.empty()) {
        // Decoded as the whole document's parse would decode them, and with the same
        // paths in errors; nothing is kept unless every plan decodes.
        std::vector<GraphicsBackendPlan> plans;
        plans.reserve(file.pending.size());
        for (std::size_t i = 0; i < file.pending.size(); ++i) {
          WrittenPlan& plan = *file.pending[i];
          if (!plan.decoded) {
            plan.decoded = decodeGraphicsBackendPlan(Json::parse(plan.text), "plans[" + std::to_string(i) + "]");
          }
          plans.push_back(*plan.decoded);
        }
        file.document.plans = std::move(plans);
        file.pending.clear();
      }
      return file.document;
    }
  }
  auto document = decodeGraphicsBackendPlansDocument(Json::parse(bytes));
  std::lock_guard guard(s.lock);
  remember(s, KnownFile{url, std::make_shared<const std::string>(bytes), document, {}});
  return document;
}

std::shared_ptr<const std::string> encode(const std::filesystem::path& url, const GraphicsBackendPlansDocument& document) {
  State& s = state();
  std::lock_guard guard(s.lock);
  std::vector<Written> used;
  used.reserve(document.plans.size());
  const json encoded = plans::encode(document, [&](const GraphicsBackendPlan& plan) {
    Written text;
    if (const auto known = s.texts.find(plan.steamAppID); known != s.texts.end()) {
      for (const auto& candidate : known->second) {
        if (candidate->source == plan) {
          text = candidate;
          break;
        }
      }
    }
    if (!text) {
      text = std::make_shared<WrittenPlan>();
      text->source = plan;
      text->text = Json::write(plans::encode(plan), kOptions, kPlanDepth);
    }
    used.push_back(text);
    return Json::written(text->text);
  });
  auto bytes = std::make_shared<const std::string>(Json::write(encoded, kOptions));

  s.texts.clear();
  for (const auto& text : used) {
    auto& forApp = s.texts[text->source.steamAppID];
    if (std::find(forApp.begin(), forApp.end(), text) == forApp.end()) forApp.push_back(text);
  }
  // The document's own fields as a read gives them back (the date in whole seconds).
  const GraphicsBackendPlansDocument fields{document.schemaVersion, document.updatedAt, {}};
  remember(s, KnownFile{url, bytes, decodeGraphicsBackendPlansDocument(plans::encode(fields)), std::move(used)});
  return bytes;
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache
