/*
 * Builds font test data in memory and serves it over HTTP: installed DejaVu files are read as byte
 * strings, packed into zips or wrapped as collections, and handed to a FontService under a request
 * path. Its request handler looks the path up in a map shared with the test thread under one
 * mutex, so answers can be set or replaced while the server runs. A stalled answer holds its
 * handler until release() is called or the client goes away, which lets a test act in
 * mid-transfer.
 */
#pragma once
// Fixtures of the font tests: real fonts from Debian's DejaVu package, zip archives and
// font collections made from them in the test, and a loopback stand-in for the
// service's font mirror and the upstream publisher.
#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Sha256.h"
#include "support/LoopbackServer.h"

namespace kelmar::host::test {

namespace fs = std::filesystem;

inline fs::path dejaVu(const std::string& file) { return fs::path("/usr/share/fonts/truetype/dejavu") / file; }
inline std::string dejaVuBytes(const std::string& file) { return AtomicFile::read(dejaVu(file)); }

struct ZipEntry {
  std::string name;
  std::string bytes;
  std::string linkTarget;  // a symbolic link when not empty
};

// A zip archive with the entries as given (names are not cleaned: tests need hostile ones).
inline std::string makeZip(const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // 64 << 20 is 64 MiB, the limit for a finished archive: libarchive writes into this fixed buffer
  // and reports the bytes filled through used.
  std::vector<char> buffer(64 << 20);
  size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open_memory");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // A link target wins over a trailing slash in the name, and bytes decide nothing about the
    // kind of entry.
    if (!e.linkTarget.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.linkTarget.c_str());
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_size(entry, 0);
    } else if (!e.name.empty() && e.name.back() == '/') {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
    }
    archive_write_header(a, entry);
    if (!e.bytes.empty()) archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory and brings used to its final value, so the string
  // must be cut from the buffer after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Writes the most significant byte first, the order of sfnt numbers: 0x0110 becomes 00 00 01 10.
// It overwrites four bytes that must already exist.
inline void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}
inline uint32_t get32(std::string_view s, size_t at) {
  uint32_t v = 0;
  // Without the uint8_t cast, a byte such as 0xF0 would widen to a negative number where char is
  // signed and set all the higher bits.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline uint16_t get16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// A one-font collection ("ttcf" 1.0) around a TrueType font: its table offsets move by
// the 16 header bytes.
inline std::string makeTTC(const std::string& font) {
  std::string header = "ttcf";
  // Version 1.0, then one font, then its offset 16. The explicit lengths are needed because the
  // literals contain zero bytes, at which a plain conversion would stop.
  header += std::string("\x00\x01\x00\x00", 4);
  header += std::string("\x00\x00\x00\x01", 4);
  header += std::string("\x00\x00\x00\x10", 4);
  std::string body = font;
  const uint16_t tables = get16(body, 4);
  // Offsets in a collection count from the start of the whole file. Table records start at byte
  // 12, take 16 bytes each and hold the offset at byte 8, so record 1 has it at 12 + 16 + 8 = 36,
  // where 300 becomes 316.
  for (size_t i = 0; i < tables; ++i) put32(body, 12 + 16 * i + 8, get32(body, 12 + 16 * i + 8) + 16);
  return header + body;
}

// The mirror (/api/v1/app/fonts/<file>) and the upstream (/upstream/<file>) on one
// loopback server. Each path answers its status and bytes; unknown paths answer 404.
class FontService {
 public:
  struct Answer {
    int status = 200;
    std::string bytes;
    // Sends the first chunk, then waits until released (a transfer to cancel midway).
    bool stallAfterFirstChunk = false;
  };

  FontService() {
    server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.start();
  }
  ~FontService() {
    // Must come before stop(), which waits for running handlers: a stalled one would otherwise
    // hold it up for as long as its client stays connected.
    release();
    server_.stop();
  }

  std::string apiBaseURL() const { return server_.baseURL() + "api/"; }
  std::string upstreamURL(const std::string& file) const { return server_.baseURL() + "upstream/" + file; }

  // The key is the whole request path with its leading slash, such as "/upstream/a.zip". A second
  // call for the same path replaces the answer.
  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  int totalRequests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : counts_) total += count;
    return total;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // Stays true for the object's life, so later stalling answers run through without a pause.
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so requests that get a 404 count too.
      counts_[req.path] += 1;
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      // A copy, so the lock is not held while sending and a later set() cannot change this
      // response.
      answer = it->second;
    }
    res.status = answer.status;
    if (!answer.stallAfterFirstChunk) {
      res.set_content(answer.bytes, "application/octet-stream");
      return;
    }
    // The provider runs after serve() has returned and answer is gone, so it shares ownership of
    // the bytes.
    auto bytes = std::make_shared<std::string>(answer.bytes);
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [this, bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t chunk = std::min<size_t>(length, 16 * 1024);
                               if (offset > 0) {
                                 std::unique_lock lock(mutex_);
                                 while (!released_) {
                                   // The short timeout lets the loop notice a client that hung up;
                                   // returning false then ends the transfer without release().
                                   cv_.wait_for(lock, std::chrono::milliseconds(50));
                                   if (!sink.is_writable()) return false;
                                 }
                               }
                               return sink.write(bytes->data() + offset, chunk);
                             });
  }

  testing::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  bool released_ = false;
};

}  // namespace kelmar::host::test
