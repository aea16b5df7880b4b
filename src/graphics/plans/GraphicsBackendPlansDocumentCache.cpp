#include "graphics/plans/GraphicsBackendPlansDocumentCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/Json.h"
#include "base/ProcessorCount.h"
#include "base/Sha256.h"

namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache {

namespace {

using json = nlohmann::json;

constexpr Json::WriteOptions kOptions{Json::Style::pretty, true};
// A plan's text sits in the document object's "plans" array.
constexpr int kPlanDepth = 2;
// Files remembered; the application has one plans document, tests have many.
constexpr std::size_t kFilesKept = 4;
// The index's own form; an index of another version is ignored.
constexpr std::int64_t kIndexVersion = 1;
// An index holds two numbers per plan; anything far larger is no index of ours.
constexpr off_t kIndexSizeLimit = 4 << 20;
// Fewer plans decode sooner than a thread starts.
constexpr std::size_t kPlansWorthASecondThread = 16;

// One plan as last written or read: its text, and what a read of that text gives, once
// asked.
struct WrittenPlan {
  GraphicsBackendPlan source;
  std::shared_ptr<const std::string> owner;  // holds `text`: the plan's own, or the document read
  std::string_view text;
  std::optional<GraphicsBackendPlan> decoded;
  bool sourceIsRead = false;  // `source` is what `text` reads as (a plan read, not written)
};
using Written = std::shared_ptr<WrittenPlan>;

// Where one plan's text lies in a document's bytes: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What a file held when it was last read or written. A written document, and one read
// through its index, keeps its plans' texts until a read asks for their decoded form.
struct KnownFile {
  std::filesystem::path url;
  std::shared_ptr<const std::string> bytes;
  GraphicsBackendPlansDocument document;  // without its plans while `pending` holds them
  std::vector<Written> pending;
  std::vector<Span> layout;  // each plan's text in `bytes`; empty when not known
};

struct State {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::vector<Written>> texts;  // by app, from the last encode
  std::deque<KnownFile> files;                                    // most recent first
  Statistics statistics;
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

std::string planPath(std::size_t i) { return "plans[" + std::to_string(i) + "]"; }

// What the writer puts between two plans' texts: one comma, and line breaks and blanks.
bool isSeparator(std::string_view text) {
  const auto comma = text.find(',');
  return comma != std::string_view::npos && comma == text.rfind(',') &&
         text.find_first_not_of(", \n") == std::string_view::npos;
}

// Where the texts of `plans` lie in `bytes`, the document written around them: each
// follows the one before, parted from it by a comma and white space. Empty when they are
// not found so.
std::vector<Span> layoutOf(const std::string& bytes, const std::vector<Written>& plans) {
  std::vector<Span> layout;
  layout.reserve(plans.size());
  std::size_t position = 0;
  for (const auto& plan : plans) {
    const std::size_t begin = bytes.find(plan->text, position);
    if (begin == std::string::npos) return {};
    const std::string_view gap = std::string_view(bytes).substr(position, begin - position);
    if (!layout.empty() && !isSeparator(gap)) return {};
    layout.push_back({begin, begin + plan->text.size()});
    position = begin + plan->text.size();
  }
  return layout;
}

// The index file's bytes, or nothing when it is missing, unreadable or too large.
std::optional<std::string> readIndex(const std::filesystem::path& url) {
  const FileDescriptor fd(::open(indexURL(url).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kIndexSizeLimit)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    size += static_cast<std::size_t>(n);
  }
  return text;
}

// The layout the index beside `url` gives for `bytes`: only when it was written for
// exactly these bytes, and every span it names holds an object's text with nothing but
// separators between them. Empty otherwise.
std::vector<Span> indexedLayout(const std::filesystem::path& url, const std::string& bytes) {
  const auto text = readIndex(url);
  if (!text) return {};
  try {
    const json index = json::parse(*text);
    if (!index.is_object() || index.value("version", json()) != kIndexVersion) return {};
    if (index.value("size", json()) != bytes.size()) return {};
    const json& spans = index.at("plans");
    if (!spans.is_array() || spans.empty() || spans.size() % 2 != 0) return {};
    std::vector<Span> layout;
    layout.reserve(spans.size() / 2);
    std::size_t position = 0;
    for (std::size_t i = 0; i < spans.size(); i += 2) {
      if (!spans[i].is_number_unsigned() || !spans[i + 1].is_number_unsigned()) return {};
      const Span span{spans[i].get<std::size_t>(), spans[i + 1].get<std::size_t>()};
      if (span.begin < position || span.end <= span.begin + 1 || span.end > bytes.size()) return {};
      if (bytes[span.begin] != '{' || bytes[span.end - 1] != '}') return {};
      const std::string_view gap = std::string_view(bytes).substr(position, span.begin - position);
      if (!layout.empty() && !isSeparator(gap)) return {};
      layout.push_back(span);
      position = span.end;
    }
    // Read last: the digest of a megabyte costs more than all the checks above.
    if (index.value("sha256", json()) != Sha256::hexOf(bytes)) return {};
    return layout;
  } catch (const std::exception&) {
    return {};
  }
}

// The plans of layout[begin, end), each decoded from its own text.
std::vector<GraphicsBackendPlan> decodeSpans(std::string_view all, const std::vector<Span>& layout, std::size_t begin,
                                             std::size_t end) {
  std::vector<GraphicsBackendPlan> plans;
  plans.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const auto& span = layout[i];
    plans.push_back(decodeGraphicsBackendPlan(Json::parse(all.substr(span.begin, span.end - span.begin)), planPath(i)));
  }
  return plans;
}

// The document read from the plans' own texts, one at a time, and the rest of the
// document around them; nothing when that does not give a document of those plans.
std::optional<GraphicsBackendPlansDocument> decodeByLayout(const std::string& bytes, const std::vector<Span>& layout) {
  try {
    const std::string_view all(bytes);
    const std::string_view before = all.substr(0, layout.front().begin);
    const std::string_view after = all.substr(layout.back().end);
    const auto last = before.find_last_not_of(" \n");
    const auto first = after.find_first_not_of(" \n");
    if (last == std::string_view::npos || before[last] != '[' || first == std::string_view::npos || after[first] != ']')
      return std::nullopt;
    const json frame = Json::parse(std::string(before).append(after));
    const auto plans = frame.is_object() ? frame.find("plans") : frame.end();
    if (!frame.is_object() || plans == frame.end() || !plans->is_array() || !plans->empty()) return std::nullopt;
    auto document = decodeGraphicsBackendPlansDocument(frame);
    // The plans' texts are independent: a second processor, where there is one, decodes
    // the later half while this one decodes the first.
    const std::size_t half =
        layout.size() >= kPlansWorthASecondThread && processorBoundThreads(2) > 1 ? layout.size() / 2 : layout.size();
    std::future<std::vector<GraphicsBackendPlan>> later;
    if (half < layout.size()) {
      const auto decodeLater = [&] { return decodeSpans(all, layout, half, layout.size()); };
      try {
        later = std::async(std::launch::async, decodeLater);
      } catch (const std::system_error&) {
        later = std::async(std::launch::deferred, decodeLater);  // no thread to be had
      }
    }
    document.plans = decodeSpans(all, layout, 0, half);
    if (later.valid()) {
      auto rest = later.get();
      document.plans.reserve(layout.size());
      std::move(rest.begin(), rest.end(), std::back_inserter(document.plans));
    }
    return document;
  } catch (const std::exception&) {
    // The whole parse below decides, and raises its own error if there is one.
    return std::nullopt;
  }
}

// Writes `text` to `path` through a temporary file renamed over it; false on failure,
// leaving no temporary behind.
bool replaceFile(const std::filesystem::path& path, std::string_view text) {
  const std::string temp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

std::filesystem::path indexURL(const std::filesystem::path& url) {
  std::filesystem::path index = url;
  index += ".index";
  return index;
}

GraphicsBackendPlansDocument decode(const std::filesystem::path& url, std::string bytes) {
  State& s = state();
  {
    std::lock_guard guard(s.lock);
    for (auto& file : s.files) {
      if (file.url != url || *file.bytes != bytes) continue;
      if (file.pending.empty()) return file.document;
      // Decoded as the whole document's parse would decode them, and with the same paths
      // in errors. Each plan is kept once, with its text, not again in the document.
      GraphicsBackendPlansDocument document{file.document.schemaVersion, file.document.updatedAt, {}};
      document.plans.reserve(file.pending.size());
      for (std::size_t i = 0; i < file.pending.size(); ++i) {
        WrittenPlan& plan = *file.pending[i];
        if (plan.sourceIsRead) {
          document.plans.push_back(plan.source);
          continue;
        }
        if (!plan.decoded) plan.decoded = decodeGraphicsBackendPlan(Json::parse(plan.text), planPath(i));
        document.plans.push_back(*plan.decoded);
      }
      return document;
    }
  }

  // Bytes this process has not seen: another process's, or this one's before it started.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  auto layout = indexedLayout(url, *shared);
  std::optional<GraphicsBackendPlansDocument> indexed;
  if (!layout.empty()) indexed = decodeByLayout(*shared, layout);
  if (!indexed) {
    auto document = decodeGraphicsBackendPlansDocument(Json::parse(*shared));
    std::lock_guard guard(s.lock);
    ++s.statistics.wholeParses;
    remember(s, KnownFile{url, std::move(shared), document, {}, {}});
    return document;
  }

  // The plans' texts serve the next encode as if this process had written them, and the
  // next read of these bytes as a written document's do.
  std::lock_guard guard(s.lock);
  ++s.statistics.indexedReads;
  s.texts.clear();
  std::vector<Written> read;
  read.reserve(layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    auto text = std::make_shared<WrittenPlan>();
    text->source = indexed->plans[i];
    text->owner = shared;
    text->text = std::string_view(*shared).substr(layout[i].begin, layout[i].end - layout[i].begin);
    text->sourceIsRead = true;
    s.texts[text->source.steamAppID].push_back(text);
    read.push_back(std::move(text));
  }
  GraphicsBackendPlansDocument fields{indexed->schemaVersion, indexed->updatedAt, {}};
  remember(s, KnownFile{url, std::move(shared), std::move(fields), std::move(read), std::move(layout)});
  return std::move(*indexed);
}

std::shared_ptr<const std::string> encode(const std::filesystem::path& url, const GraphicsBackendPlansDocument& document) {
  std::vector<const GraphicsBackendPlan*> plans;
  plans.reserve(document.plans.size());
  for (const auto& plan : document.plans) plans.push_back(&plan);
  return encode(url, document.schemaVersion, document.updatedAt, plans);
}

std::shared_ptr<const std::string> encode(const std::filesystem::path& url, std::int64_t schemaVersion, Date updatedAt,
                                          const std::vector<const GraphicsBackendPlan*>& plans) {
  State& s = state();
  std::lock_guard guard(s.lock);
  std::vector<Written> used;
  used.reserve(plans.size());
  json texts = json::array();
  for (const GraphicsBackendPlan* plan : plans) {
    Written text;
    if (const auto known = s.texts.find(plan->steamAppID); known != s.texts.end()) {
      for (const auto& candidate : known->second) {
        if (candidate->source == *plan) {
          text = candidate;
          break;
        }
      }
    }
    if (!text) {
      text = std::make_shared<WrittenPlan>();
      text->source = *plan;
      text->owner = std::make_shared<const std::string>(Json::write(plans::encode(*plan), kOptions, kPlanDepth));
      text->text = *text->owner;
      ++s.statistics.plansEncoded;
    }
    used.push_back(text);
    texts.push_back(Json::written(std::string(text->text)));
  }
  // The document's own fields as the document encoder writes them, its plans the texts.
  const GraphicsBackendPlansDocument fields{schemaVersion, updatedAt, {}};
  json encoded = plans::encode(fields);
  encoded["plans"] = std::move(texts);
  auto bytes = std::make_shared<const std::string>(Json::write(encoded, kOptions));

  s.texts.clear();
  for (const auto& text : used) {
    auto& forApp = s.texts[text->source.steamAppID];
    if (std::find(forApp.begin(), forApp.end(), text) == forApp.end()) forApp.push_back(text);
  }
  auto layout = layoutOf(*bytes, used);
  // The document's own fields as a read gives them back (the date in whole seconds).
  remember(s, KnownFile{url, bytes, decodeGraphicsBackendPlansDocument(plans::encode(fields)),
                        std::move(used), std::move(layout)});
  return bytes;
}

void wrote(const std::filesystem::path& url, const std::string& bytes, const std::string& sha256) {
  State& s = state();
  std::lock_guard guard(s.lock);
  const KnownFile* known = nullptr;
  for (const auto& file : s.files)
    if (file.url == url && (file.bytes.get() == &bytes || *file.bytes == bytes)) known = &file;
  const auto index = indexURL(url);
  if (!known || known->layout.empty()) {
    ::unlink(index.c_str());
    return;
  }
  try {
    json spans = json::array();
    for (const auto& span : known->layout) {
      spans.push_back(span.begin);
      spans.push_back(span.end);
    }
    const json text = {{"version", kIndexVersion}, {"size", bytes.size()}, {"sha256", sha256},
                       {"plans", std::move(spans)}};
    if (!replaceFile(index, Json::write(text))) ::unlink(index.c_str());
  } catch (const std::exception&) {
    ::unlink(index.c_str());
  }
}

Statistics statistics() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.statistics;
}

void forgetForTesting() {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.texts.clear();
  s.files.clear();
  s.statistics = {};
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlansDocumentCache
