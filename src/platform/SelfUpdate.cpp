/*
 * Fetches an RSS appcast, picks the newest build above the running one and, when automatic
 * downloads are on, downloads its package and checks its Ed25519 signature. A cycle runs from
 * beginCycle through foundUpdate to either endCycle or a waiting package, which is handed to
 * installUpdate at quit or on the delegate's request. Network and file work runs on a worker with
 * copied values, and its result is posted back to the main thread, where Core changes. Core has no
 * lock, so its state belongs to that thread. start() must succeed before any cycle can begin.
 */
#include "platform/SelfUpdate.h"

#include <curl/curl.h>
#include <expat.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "platform/Bundle.h"
#include "platform/StandardFolders.h"

namespace kelmar::platform::SelfUpdate {
namespace fs = std::filesystem;

// MARK: - Errors

SelfUpdateError::SelfUpdateError(Case c, std::string detail, long status)
    : Error("Kelmar.SelfUpdateError", static_cast<long>(c)), case_(c), detail_(std::move(detail)), status_(status) {}

// These factories fill only what description() prints for their case: a detail text, an HTTP
// status, or neither.
SelfUpdateError SelfUpdateError::missingPublicKey() { return {Case::missingPublicKey, {}, 0}; }
SelfUpdateError SelfUpdateError::invalidPublicKey() { return {Case::invalidPublicKey, {}, 0}; }
SelfUpdateError SelfUpdateError::invalidFeedURL(std::string url) { return {Case::invalidFeedURL, std::move(url), 0}; }
SelfUpdateError SelfUpdateError::transportFailed(std::string detail) { return {Case::transportFailed, std::move(detail), 0}; }
SelfUpdateError SelfUpdateError::httpStatus(long status) { return {Case::httpStatus, {}, status}; }
SelfUpdateError SelfUpdateError::malformedFeed(std::string detail) { return {Case::malformedFeed, std::move(detail), 0}; }
SelfUpdateError SelfUpdateError::missingSignature() { return {Case::missingSignature, {}, 0}; }
SelfUpdateError SelfUpdateError::signatureInvalid() { return {Case::signatureInvalid, {}, 0}; }
SelfUpdateError SelfUpdateError::packageUnreadable(std::string path) { return {Case::packageUnreadable, std::move(path), 0}; }
SelfUpdateError SelfUpdateError::installUnsupported() { return {Case::installUnsupported, {}, 0}; }

std::string SelfUpdateError::description() const {
  switch (case_) {
    case Case::missingPublicKey: return "The build has no public update-signing key.";
    case Case::invalidPublicKey: return "The public update-signing key is not a valid Ed25519 key.";
    case Case::invalidFeedURL: return "The update feed address is not an http(s) address: \"" + detail_ + "\".";
    case Case::transportFailed: return "The update request failed: " + detail_;
    case Case::httpStatus: return "The update server answered with status " + std::to_string(status_) + ".";
    case Case::malformedFeed: return "The update feed could not be read: " + detail_;
    case Case::missingSignature: return "The update has no signature.";
    case Case::signatureInvalid: return "The update's signature does not match the downloaded package.";
    case Case::packageUnreadable: return "The downloaded update cannot be read: " + detail_;
    case Case::installUnsupported: return "This system cannot install application updates.";
  }
  // Reached only by a value that has no line in the switch.
  return "Self-update error.";
}

// MARK: - Appcast

namespace {

// Text made only of white space gives an empty string, which callers treat as a value that was not
// given.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Expat reports a namespaced name as the namespace, the separator and the local name. The bar here
// must therefore be the separator given to XML_ParserCreateNS, or no namespaced element or
// attribute would match.
const std::string kNS = std::string(kAppcastNamespace) + "|";

// Expat's callbacks are plain functions, so this object travels as their user data and carries the
// state from one to the next. Position is judged by depth: rss is 1, channel 2, item 3 and an
// item's children 4.
struct AppcastParser {
  struct Pending {
    AppcastItem item;
    // A feed may give versions as child elements, as enclosure attributes or both, in either
    // order. Both are kept apart until the item ends, when onEnd chooses.
    std::string elementVersion, elementShortVersion, enclosureVersion, enclosureShortVersion;
  };
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // element names from the root
  // Text of the innermost open element so far; cleared at each start and end tag so that nothing
  // runs over into a neighbour.
  std::string text;
  // Set only between the start and end tag of an item.
  std::optional<Pending> current;
  std::vector<AppcastItem> items;
  bool sawRoot = false;
  // The reason for a stop made by onStart; parseAppcast prefers it to expat's own message, which
  // would only say that parsing was aborted.
  std::string failure;

  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<AppcastParser*>(data);
    std::string element = name;
    if (self->path.empty()) {
      self->sawRoot = true;
      if (element != "rss") {
        self->failure = "the document is not an RSS feed";
        // Makes XML_Parse return an error, so a document of another kind ends as malformedFeed
        // rather than as a feed without items.
        XML_StopParser(self->parser, XML_FALSE);
        return;
      }
    }
    self->path.push_back(element);
    self->text.clear();
    const size_t depth = self->path.size();
    // The depth test comes first because path[1] exists only from the second level down.
    if (depth == 3 && self->path[1] == "channel" && element == "item") {
      self->current.emplace();
    } else if (self->current && depth == 4 && element == "enclosure") {
      auto& p = *self->current;
      for (const XML_Char** a = attributes; a && *a; a += 2) {
        std::string key = a[0];
        std::string value = trim(a[1]);
        if (key == "url") {
          if (!value.empty()) p.item.fileURL = value;
        } else if (key == "length") {
          // At most 19 digits pass, and the largest such number, 9999999999999999999, still fits
          // in 64 bits, so stoull cannot overflow. Any other length is ignored and the item is
          // kept.
          if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 20) {
            p.item.contentLength = std::stoull(value);
          }
        } else if (key == kNS + "version") {
          p.enclosureVersion = value;
        } else if (key == kNS + "shortVersionString") {
          p.enclosureShortVersion = value;
        } else if (key == kNS + "edSignature") {
          // An empty signature stays absent, so foundUpdate reports it as missing rather than as
          // one that does not match.
          if (!value.empty()) p.item.edSignature = value;
        }
      }
    }
  }

  static void onEnd(void* data, const XML_Char* name) {
    auto* self = static_cast<AppcastParser*>(data);
    // A refused root was never entered, yet expat still ends it when it closes itself.
    if (self->path.empty()) return;
    const size_t depth = self->path.size();
    if (self->current && depth == 4) {
      auto& p = *self->current;
      const std::string& element = self->path[3];
      if (element == "title") p.item.title = trim(self->text);
      else if (element == "link") {
        std::string link = trim(self->text);
        if (!link.empty()) p.item.infoURL = link;
      } else if (element == kNS + "version") p.elementVersion = trim(self->text);
      else if (element == kNS + "shortVersionString") p.elementShortVersion = trim(self->text);
    } else if (self->current && depth == 3) {
      auto& p = *self->current;
      // The child element wins over the enclosure attribute: with 120 in the element and 119 in
      // the attribute, the item is build 120.
      p.item.versionString = !p.elementVersion.empty() ? p.elementVersion : p.enclosureVersion;
      p.item.displayVersionString = !p.elementShortVersion.empty() ? p.elementShortVersion : p.enclosureShortVersion;
      // Without a display version the build number is shown; this must follow the choice of
      // versionString above.
      if (p.item.displayVersionString.empty()) p.item.displayVersionString = p.item.versionString;
      // An item without a build cannot be compared with the running one.
      if (!p.item.versionString.empty()) self->items.push_back(std::move(p.item));
      self->current.reset();
    }
    // The pop matches the push in onStart and comes last, since the code above reads the closing
    // element's name and depth from path.
    self->path.pop_back();
    self->text.clear();
  }

  static void onText(void* data, const XML_Char* s, int len) {
    auto* self = static_cast<AppcastParser*>(data);
    // Expat may deliver one run of text in several pieces, so they are appended and read only at
    // the end tag.
    if (self->current && self->path.size() == 4) self->text.append(s, static_cast<size_t>(len));
  }
};

}  // namespace

// Returns the items in feed order, leaving out those without a build. Throws malformedFeed for a
// document that is not well-formed or whose root is not rss; a valid feed without items gives an
// empty list.
std::vector<AppcastItem> parseAppcast(std::string_view xml) {
  AppcastParser state;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  if (!parser) throw SelfUpdateError::malformedFeed("no XML parser");
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, &AppcastParser::onStart, &AppcastParser::onEnd);
  XML_SetCharacterDataHandler(parser, &AppcastParser::onText);
  // The whole document goes in as the final piece, so one that breaks off halfway is an error.
  const auto status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  std::string error;
  if (status != XML_STATUS_OK) {
    // The message is put together before the parser is freed, because the error code and line
    // number are read from it; the throw waits until after the free so that the parser does not
    // leak.
    error = !state.failure.empty() ? state.failure
                                   : std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                                         std::to_string(XML_GetCurrentLineNumber(parser));
  } else if (!state.sawRoot) {
    error = "the document is empty";
  }
  XML_ParserFree(parser);
  if (!error.empty()) throw SelfUpdateError::malformedFeed(error);
  return std::move(state.items);
}

// Compares dot-separated parts from the left and returns -1, 0 or 1. Numeric parts compare by
// value, so 1.10 is above 1.9; if either part is not a number, both compare as text, so 1.2b is
// above 1.2.
int compareVersions(std::string_view a, std::string_view b) {
  auto part = [](std::string_view s, size_t index) -> std::string_view {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
      size_t dot = s.find('.', start);
      // A missing part counts as zero, which makes 1.2 equal to 1.2.0.
      if (dot == std::string_view::npos) return "0";
      start = dot + 1;
    }
    size_t dot = s.find('.', start);
    return s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
  };
  auto count = [](std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '.')) + 1; };
  auto isNumber = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const size_t n = std::max(count(a), count(b));
  for (size_t i = 0; i < n; ++i) {
    std::string_view x = part(a, i), y = part(b, i);
    if (isNumber(x) && isNumber(y)) {
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // With leading zeros gone, the longer number is the larger one, and equal lengths compare
      // correctly as text. No conversion is made, so a part of any length works without overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, std::string_view currentVersion) {
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    // Only a strictly newer build counts, so the running version and older ones are never offered.
    if (compareVersions(item.versionString, currentVersion) <= 0) continue;
    // Of items with equal versions the first in the feed is kept.
    if (!best || compareVersions(item.versionString, best->versionString) > 0) best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}

// MARK: - Signatures

namespace {

// Strict base64 (padding required, white space ignored); absent when not base64.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact.push_back(c);
  }
  // Checked before decoding because the padding test below calls back(), which needs at least one
  // character.
  if (compact.empty() || compact.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(compact.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so its length is a multiple of 3 and the
  // padding must be taken off. A 32-byte key is 44 characters with one '=': 33 decoded bytes less
  // 1 gives 32.
  size_t padding = 0;
  if (compact.back() == '=') ++padding;
  if (compact.size() >= 2 && compact[compact.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// The file's bytes, mapped read-only.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw SelfUpdateError::packageUnreadable(path.string() + ": " + std::strerror(errno));
    struct stat st {};
    // A constructor that throws gets no destructor call, so each failure after the open closes the
    // descriptor itself.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw SelfUpdateError::packageUnreadable(path.string() + ": not a regular file");
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped and data() returns a valid
    // pointer to go with size 0.
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p == MAP_FAILED) {
        ::close(fd_);
        throw SelfUpdateError::packageUnreadable(path.string() + ": " + std::strerror(errno));
      }
      data_ = static_cast<const unsigned char*>(p);
    }
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would unmap the same memory and close the same descriptor a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* data() const { return data_ ? data_ : reinterpret_cast<const unsigned char*>(""); }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

std::vector<unsigned char> decodePublicKey(std::string_view base64) {
  auto key = decodeBase64(base64);
  // A raw Ed25519 public key is exactly 32 bytes; text that is not base64 and a key of another
  // length give the same error.
  if (!key || key->size() != 32) throw SelfUpdateError::invalidPublicKey();
  return *key;
}

// False means that the signature is malformed or does not match. A bad key or an unreadable file
// throws instead, so callers must be ready for both outcomes.
bool verifySignature(const fs::path& file, std::string_view signatureBase64, std::string_view publicKeyBase64) {
  const auto key = decodePublicKey(publicKeyBase64);
  const auto signature = decodeBase64(signatureBase64);
  // An Ed25519 signature is always 64 bytes, so anything else is turned down before the file is
  // opened.
  if (!signature || signature->size() != 64) return false;
  MappedFile bytes(file);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) throw SelfUpdateError::invalidPublicKey();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  // Ed25519 takes no separate digest, hence the null one, and OpenSSL verifies it only in one call
  // over the whole message. That is why the package is mapped rather than fed in blocks.
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1) {
    ok = EVP_DigestVerify(ctx, signature->data(), signature->size(), bytes.data(), bytes.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// MARK: - Transport

namespace {

bool isHTTPURL(const std::string& url) {
  auto lower = url.substr(0, 8);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (lower.starts_with("http://") && url.size() > 7) || (lower.starts_with("https://") && url.size() > 8);
}

// What curl's callbacks need during one transfer. Data goes to body when it is set, otherwise to
// fd, so the caller sets one of them.
struct Transfer {
  std::stop_token stop;
  std::string* body = nullptr;
  int fd = -1;
  bool writeFailed = false;
};

size_t onWrite(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t n = size * count;
  if (t->body) {
    t->body->append(data, n);
    return n;
  }
  // write may take only part of the data, so the loop goes on from where it stopped and repeats a
  // call interrupted by a signal.
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->writeFailed = true;
      // A count other than the one curl handed over makes it end the transfer with an error.
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

// A non-zero result makes curl abort, which is how a stop request ends a transfer already under
// way.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->stop.stop_requested() ? 1 : 0;
}

// Runs one blocking transfer and returns only after a 2xx answer. The body of an error answer has
// by then gone to the target too, so callers must discard what they received when this throws.
void perform(const std::string& url, Transfer& transfer, bool isDownload) {
  if (!isHTTPURL(url)) throw SelfUpdateError::invalidFeedURL(url);
  throwIfCancelled(transfer.stop);
  static std::once_flag once;
  // Transfers can run on several workers, and curl's global setup is to be done once, before the
  // first handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) throw SelfUpdateError::transportFailed("cannot create a transfer");
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // The scheme check above sees only the first address; these two options also hold redirects to
  // http and https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which do not suit a process with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  if (isDownload) {
    // A package may be large: only a stalled transfer is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above: a download slower than 1 byte per second for 60 seconds is
    // given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  } else {
    // Limits the whole request to 60 seconds, unlike a download, which may run as long as data
    // keeps coming.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Curl calls the progress function only when this is off; without it a stop request would go
  // unnoticed during the transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Cancellation is tested first, so a stopped request is reported as cancelled whatever else went
  // wrong with it.
  if (rc == CURLE_ABORTED_BY_CALLBACK || transfer.stop.stop_requested()) throw CancellationError();
  if (transfer.writeFailed) throw SelfUpdateError::transportFailed("cannot write the download: " + std::string(std::strerror(errno)));
  if (rc != CURLE_OK) throw SelfUpdateError::transportFailed(errorText[0] ? errorText : curl_easy_strerror(rc));
  // Curl counts a 404 as a completed transfer, so the status needs its own test. After redirects
  // it is that of the last answer.
  if (status < 200 || status > 299) throw SelfUpdateError::httpStatus(status);
}

}  // namespace

std::string fetch(const std::string& url, std::stop_token stop) {
  std::string body;
  Transfer transfer;
  transfer.stop = stop;
  transfer.body = &body;
  perform(url, transfer, false);
  return body;
}

void download(const std::string& url, const fs::path& destination, std::stop_token stop) {
  if (!isHTTPURL(url)) throw SelfUpdateError::invalidFeedURL(url);
  // O_EXCL makes an existing file an error instead of overwriting it, so the removals below only
  // ever delete a file created here. Mode 0600 keeps it to the user.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw SelfUpdateError::transportFailed("cannot create " + destination.string() + ": " + std::strerror(errno));
  Transfer transfer;
  transfer.stop = stop;
  transfer.fd = fd;
  try {
    perform(url, transfer, true);
  } catch (...) {
    ::close(fd);
    std::error_code ec;
    fs::remove(destination, ec);
    throw;
  }
  // Some file systems report a failed write only at close, so a download counts as complete only
  // once this succeeds.
  if (::close(fd) != 0) {
    std::error_code ec;
    fs::remove(destination, ec);
    throw SelfUpdateError::transportFailed("cannot write the download: " + std::string(std::strerror(errno)));
  }
}

// Checks the signature again although foundUpdate did so after the download, because the package
// may have waited on disk for a long time since. On this host every path ends in a throw.
void installUpdate(const ReadyUpdate& update, std::string_view publicKeyBase64) {
  if (!update.item.edSignature) throw SelfUpdateError::missingSignature();
  if (!verifySignature(update.package, *update.item.edSignature, publicKeyBase64)) {
    throw SelfUpdateError::signatureInvalid();
  }
  // Replacing and relaunching an application bundle is the target system's business;
  // this host has no such installer.
  throw SelfUpdateError::installUnsupported();
}

// MARK: - Configuration

Configuration configurationFromMainBundle() {
  const Bundle& bundle = Bundle::main();
  Configuration c;
  c.publicEDKey = bundle.infoString(std::string(kPublicEDKeyInfoKey));
  // Without a bundle version the host counts as 0, so an item of build 1 or above is an update.
  c.hostVersion = bundle.infoString("CFBundleVersion").value_or("0");
  fs::path cache;
  // Only an absolute path is accepted; a relative or empty value falls back to .cache in the home
  // directory.
  if (const char* env = std::getenv("XDG_CACHE_HOME"); env && *env == '/') cache = env;
  else cache = StandardFolders::homeDirectory() / ".cache";
  c.downloadDirectory = cache / bundle.identifier().value_or("app.kelmar.Kelmar") / "updates";
  return c;
}

// MARK: - The standard updater

namespace {

// A file name from the package address that cannot leave its folder.
std::string packageFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  // Refusing a leading dot rules out "..", and the character test below rules out separators and
  // escapes such as %20. A refused name becomes "update".
  bool ok = !name.empty() && name.size() <= 100 && name.front() != '.';
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') ok = false;
  }
  return ok ? name : "update";
}

// Packages of earlier runs (the application ended while one waited) are downloaded
// again when still current; keeping them only fills the disk.
void removeLeftoverDownloads(const fs::path& directory) {
  std::error_code ec;
  // Errors are passed over: a directory that does not exist yet simply means there is nothing to
  // remove.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    // Must stay the prefix that foundUpdate gives to mkdtemp, or old folders would pile up.
    if (it->path().filename().string().starts_with("update-")) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

class StandardUpdater final : public Updater {
 public:
  StandardUpdater(UpdaterDelegate& delegate, UserDriverDelegate& userDriver, Configuration configuration)
      : core_(std::make_shared<Core>(delegate, userDriver, std::move(configuration))) {}

  ~StandardUpdater() override {
    // The stop comes first, so a running transfer aborts and results still on their way to the
    // main thread are dropped.
    core_->stop.request_stop();
    core_->dropReady();
  }

  void setAutomaticallyChecksForUpdates(bool value) override { core_->automaticChecks = value; }
  void setAutomaticallyDownloadsUpdates(bool value) override { core_->automaticDownloads = value; }
  void setUpdateCheckInterval(async::Seconds interval) override { core_->interval = interval; }

  void start() override {
    if (core_->started) return;
    if (!core_->configuration.publicEDKey || core_->configuration.publicEDKey->empty()) {
      throw SelfUpdateError::missingPublicKey();
    }
    // Called only for its throw: a bad key fails here, before started is set, rather than after a
    // download. start() can then be called again.
    decodePublicKey(*core_->configuration.publicEDKey);
    core_->started = true;
    // Runs before the first cycle can create a folder of its own, so it removes only earlier ones.
    removeLeftoverDownloads(core_->configuration.downloadDirectory);
    // The first check comes one interval after the start, not at once. The timer chain begins only
    // here, so automatic checks must be turned on before start().
    if (core_->automaticChecks) Core::scheduleCheck(core_);
  }

  void checkForUpdatesInBackground() override { Core::beginCycle(core_); }

  void applicationWillTerminate() override {
    // Stops any transfer and pending result; the installation below then runs on the calling
    // thread, as nothing posted later would be handled.
    core_->stop.request_stop();
    if (!core_->ready) return;
    std::exception_ptr error;
    try {
      // The key can be dereferenced because ready is set only by a cycle, and a cycle needs the
      // start() that checked the key.
      installUpdate(*core_->ready, *core_->configuration.publicEDKey);
    } catch (...) {
      error = std::current_exception();
    }
    core_->dropReady();
    core_->delegate.didFinishUpdateCycle(error);
  }

 private:
  // Held by shared_ptr so that callbacks can keep weak references: one that arrives after the
  // updater is gone finds nothing to lock and does nothing.
  struct Core {
    Core(UpdaterDelegate& d, UserDriverDelegate& u, Configuration c)
        : delegate(d), userDriver(u), configuration(std::move(c)) {}

    // Plain references, so both delegates must outlive the updater.
    UpdaterDelegate& delegate;
    UserDriverDelegate& userDriver;
    const Configuration configuration;
    bool automaticChecks = false;
    bool automaticDownloads = false;
    async::Seconds interval{3600};
    bool started = false;
    bool inCycle = false;
    // The verified package waiting to be installed. While it is set, beginCycle starts nothing
    // new.
    std::optional<ReadyUpdate> ready;
    std::stop_source stop;

    void dropReady() {
      if (!ready) return;
      std::error_code ec;
      // Removes the parent folder, not just the file; this relies on each package lying alone in
      // its own mkdtemp folder.
      fs::remove_all(ready->package.parent_path(), ec);
      ready.reset();
    }

    // Runs `work` on a worker, then `then` with its result (or error) on the main
    // thread, unless the updater is gone by then.
    template <class Result>
    static void offMain(const std::shared_ptr<Core>& core, std::function<Result(std::stop_token)> work,
                        std::function<void(Core&, std::optional<Result>, std::exception_ptr)> then) {
      std::weak_ptr<Core> weak = core;
      std::stop_token stop = core->stop.get_token();
      // The worker captures the weak reference and the stop token, not Core itself, so a long
      // download does not keep a discarded updater alive.
      async::WorkerPool::shared().detach(async::Priority::utility, [weak, stop, work = std::move(work), then = std::move(then)] {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
          result = work(stop);
        } catch (...) {
          error = std::current_exception();
        }
        async::mainThread().post([weak, then, result = std::move(result), error] {
          // The lock keeps Core alive while `then` runs. The stop is tested as well, because
          // applicationWillTerminate stops the work while Core still exists.
          if (auto core = weak.lock(); core && !core->stop.stop_requested()) then(*core, result, error);
        });
      });
    }

    static void scheduleCheck(const std::shared_ptr<Core>& core) {
      std::weak_ptr<Core> weak = core;
      // Rounding up keeps a positive interval below one millisecond from becoming zero.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(core->interval);
      async::mainThread().postAfter(ms, [weak] {
        auto core = weak.lock();
        // Returning here ends the chain, since the next timer is set only below.
        if (!core || core->stop.stop_requested() || !core->automaticChecks) return;
        beginCycle(core);
        scheduleCheck(core);
      });
    }

    void endCycle(std::exception_ptr error) {
      // Cleared before the delegate is told, so the delegate can begin a new cycle from within
      // that call.
      inCycle = false;
      delegate.didFinishUpdateCycle(error);
    }

    static void beginCycle(const std::shared_ptr<Core>& core) {
      if (!core->started || core->inCycle || core->ready || core->stop.stop_requested()) return;
      // Set before the delegate is asked for the address, so a check it requests during that call
      // does not start a second cycle.
      core->inCycle = true;
      const std::string url = core->delegate.feedURLString();
      const std::string hostVersion = core->configuration.hostVersion;
      offMain<std::optional<AppcastItem>>(
          core,
          [url, hostVersion](std::stop_token stop) {
            return bestUpdate(parseAppcast(fetch(url, stop)), hostVersion);
          },
          [weak = std::weak_ptr<Core>(core)](Core& self, std::optional<std::optional<AppcastItem>> found,
                                             std::exception_ptr error) {
            // The outer optional is empty when the work threw, the inner one when no item is
            // newer. In the second case error is null, so the delegate hears of a normal end.
            if (error || !found || !*found) return self.endCycle(error);
            if (auto strong = weak.lock()) foundUpdate(strong, **found);
          });
    }

    static void foundUpdate(const std::shared_ptr<Core>& core, const AppcastItem& item) {
      core->delegate.didFindValidUpdate(item);
      if (!item.fileURL || !core->automaticDownloads) {
        // No window of our own: the application is told and the cycle ends.
        const bool handle = core->userDriver.standardShouldHandleShowingScheduledUpdate(item, false);
        core->userDriver.standardWillHandleShowingUpdate(handle, item);
        return core->endCycle(nullptr);
      }
      // Checked before any download, as a package without a signature could not be installed
      // anyway.
      if (!item.edSignature) return core->endCycle(std::make_exception_ptr(SelfUpdateError::missingSignature()));
      const Configuration configuration = core->configuration;
      offMain<ReadyUpdate>(
          core,
          [item, configuration](std::stop_token stop) {
            std::error_code ec;
            fs::create_directories(configuration.downloadDirectory, ec);
            // mkdtemp replaces the six X with characters that make the name unique and creates the
            // folder for this user only, so two downloads never share one.
            std::string pattern = (configuration.downloadDirectory / "update-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
              throw SelfUpdateError::transportFailed("cannot create a download folder in " +
                                                     configuration.downloadDirectory.string() + ": " +
                                                     std::strerror(errno));
            }
            const fs::path folder = pattern;
            ReadyUpdate update{item, folder / packageFileName(*item.fileURL)};
            try {
              download(*item.fileURL, update.package, stop);
              if (!verifySignature(update.package, *item.edSignature, *configuration.publicEDKey)) {
                throw SelfUpdateError::signatureInvalid();
              }
            } catch (...) {
              // Deletes the folder on any failure, cancellation included, and passes the first
              // error on; ec swallows an error of the removal itself.
              fs::remove_all(folder, ec);
              throw;
            }
            return update;
          },
          [weak = std::weak_ptr<Core>(core)](Core& self, std::optional<ReadyUpdate> update, std::exception_ptr error) {
            if (error || !update) return self.endCycle(error);
            // From here ready takes over from inCycle in holding back new cycles. The delegate is
            // not told that the cycle has ended until the package is installed or fails to
            // install.
            self.ready = std::move(*update);
            self.inCycle = false;
            std::function<void()> installNow = [weak] {
              if (auto core = weak.lock()) installImmediately(core);
            };
            // Either way the update waits for the quit; the answer only says who tells the user.
            self.delegate.willInstallUpdateOnQuit(self.ready->item, installNow);
          });
    }

    static void installImmediately(const std::shared_ptr<Core>& core) {
      if (!core->ready) return;
      // Copies go to the worker, because the main thread may drop ready while the installation
      // runs.
      const ReadyUpdate update = *core->ready;
      const std::string key = *core->configuration.publicEDKey;
      // offMain needs a result type that an optional can hold, so the work returns a bool that
      // nobody reads.
      offMain<bool>(
          core,
          [update, key](std::stop_token) {
            installUpdate(update, key);
            return true;
          },
          [](Core& self, std::optional<bool>, std::exception_ptr error) {
            // Only a failed installation comes back: a successful one relaunches.
            self.dropReady();
            self.delegate.didFinishUpdateCycle(error);
          });
    }
  };

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Updater> makeStandardUpdater(UpdaterDelegate& delegate, UserDriverDelegate& userDriver,
                                             Configuration configuration) {
  return std::make_unique<StandardUpdater>(delegate, userDriver, std::move(configuration));
}

}  // namespace kelmar::platform::SelfUpdate
