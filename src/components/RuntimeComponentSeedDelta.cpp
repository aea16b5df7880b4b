#include "components/RuntimeComponentSeedDelta.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // the stable output buffer
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "async/Cancellation.h"
#include "base/ProcessorCount.h"
#include "components/RuntimeComponentByteCounts.h"
#include "components/RuntimeComponentStoreError.h"
#include "core/KelmarLog.h"
#include "base/FileDescriptor.h"
#include "base/Sha256.h"
#include "base/Text.h"

namespace fs = std::filesystem;

namespace {

using kelmar::FileDescriptor;

// The few libzstd and liblzma entry points the rebuild uses, gathered in one place.
struct CompressionLibraries {
  decltype(&ZSTD_createDCtx) createDCtx = &ZSTD_createDCtx;
  decltype(&ZSTD_freeDCtx) freeDCtx = &ZSTD_freeDCtx;
  decltype(&ZSTD_DCtx_setParameter) setParameter = &ZSTD_DCtx_setParameter;
  decltype(&ZSTD_DCtx_refPrefix) refPrefix = &ZSTD_DCtx_refPrefix;
  decltype(&ZSTD_getFrameContentSize) frameContentSize = &ZSTD_getFrameContentSize;
  decltype(&ZSTD_decompressStream) decompressStream = &ZSTD_decompressStream;
  decltype(&ZSTD_isError) isError = &ZSTD_isError;
  decltype(&lzma_stream_decoder_mt) streamDecoderMt = &lzma_stream_decoder_mt;
  decltype(&lzma_code) code = &lzma_code;
  decltype(&lzma_end) end = &lzma_end;
};

const CompressionLibraries& libraries() {
  static const CompressionLibraries& libs = *new CompressionLibraries();
  return libs;
}

constexpr int64_t kProgressStride = 16 * 1024 * 1024;
constexpr size_t kReadChunk = 1024 * 1024;
constexpr size_t kDecodeBuffer = 1024 * 1024;
constexpr size_t kDecodeBuffers = 4;
constexpr unsigned kDecodeThreads = 8;
constexpr uint64_t kDecodeThreadsMemory = 256ull << 20;
constexpr int64_t kSpaceMargin = 268435456;


bool takesDeltas(kelmar::components::RuntimeComponentID id) {
  return id == kelmar::components::RuntimeComponentID::steamBaselineSeed ||
         id == kelmar::components::RuntimeComponentID::nwjs;
}

// The platform's generic file-write failure (NSCocoaErrorDomain 512).
kelmar::Error fileWriteUnknown(const fs::path& path) {
  return kelmar::Error("NSCocoaErrorDomain", 512, "The file “" + path.filename().string() + "” couldn’t be saved.");
}

// Runs the removal at scope exit whatever happens.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};


void writeAll(int fd, const uint8_t* data, size_t size, const fs::path& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw kelmar::PosixError(errno, "write " + path.string());
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string lzmaMessage(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "unsupported xz options";
    case LZMA_DATA_ERROR: return "corrupt xz data";
    case LZMA_BUF_ERROR: return "truncated xz stream";
    default: return "xz decoder error " + std::to_string(static_cast<int>(ret));
  }
}

// A SHA-256 taken on a thread of its own, so the bytes are hashed while the next ones are
// decoded and written. Pieces are hashed in the order given; a piece's bytes must stay
// unchanged until waitForHashed() has passed its end. Pieces that follow one another in
// memory are taken as one.
class DigestThread {
 public:
  DigestThread() : thread_([this] { run(); }) {}
  // Without finishHex(), what is still queued is dropped: the rebuild failed or was
  // cancelled, and the bytes may be about to go away.
  ~DigestThread() { close(true); }
  DigestThread(const DigestThread&) = delete;
  DigestThread& operator=(const DigestThread&) = delete;

  void add(const uint8_t* data, size_t size) {
    if (size == 0) return;
    {
      std::lock_guard lock(mutex_);
      if (!pieces_.empty() && pieces_.back().first + pieces_.back().second == data) {
        pieces_.back().second += size;
      } else {
        pieces_.emplace_back(data, size);
      }
    }
    wake_.notify_all();
  }
  // Waits until the first `bytes` bytes given are hashed.
  void waitForHashed(uint64_t bytes) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return hashed_ >= bytes; });
  }
  // Hashes what is left and answers the lower-case digest of every byte given.
  std::string finishHex() {
    close(false);
    return digest_.finishHex();
  }

 private:
  // Slices short enough that a writer waiting for its buffer waits for little.
  static constexpr size_t kSlice = 256 * 1024;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || !pieces_.empty(); });
      if (abandoned_ || pieces_.empty()) return;
      auto& [data, size] = pieces_.front();
      const size_t n = std::min(size, kSlice);
      const uint8_t* at = data;
      lock.unlock();
      digest_.update(at, n);
      lock.lock();
      if (abandoned_) return;
      // The front piece may have grown meanwhile; only its start moves here.
      auto& front = pieces_.front();
      front.first += n;
      front.second -= n;
      if (front.second == 0) pieces_.pop_front();
      hashed_ += n;
      done_.notify_all();
    }
  }
  void close(bool abandon) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      abandoned_ = abandoned_ || abandon;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  kelmar::Sha256 digest_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::pair<const uint8_t*, size_t>> pieces_;
  uint64_t hashed_ = 0;
  bool closing_ = false;
  bool abandoned_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

extern "C" void* kelmar_map_read(const char* path, size_t* size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* mapping = nullptr;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    *size = static_cast<size_t>(st.st_size);
    void* m = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) mapping = m;
  }
  ::close(fd);
  return mapping;
}

namespace {

// The rebuild's output is written once, front to back: it is hashed on a second thread
// right behind the decoder, while it is still in the processor's cache, instead of being
// read back from the disk afterwards or taking turns with the decoding.
constexpr size_t kPatchInputStep = 2048;               // patch bytes per decoder call
constexpr uint64_t kWritebackStride = 32ull << 20;     // written bytes between writeback starts

// kelmar_zstd_apply_patch's work; with `digestHex`, the output's bytes are hashed as they
// are written, the digest lands there on success, and `progress` hears how many bytes
// are written. -4 when `stop` fired.
int applyPatch(const char* basePath, const char* patchPath, const char* outputPath, uint64_t expectedSize,
               std::string* digestHex, const std::function<void(int64_t)>& progress, std::stop_token stop) {
  if (expectedSize == 0) return -2;
  const CompressionLibraries& z = libraries();
  size_t baseSize = 0;
  size_t patchSize = 0;
  void* base = kelmar_map_read(basePath, &baseSize);
  void* patch = kelmar_map_read(patchPath, &patchSize);
  int fd = -1;
  void* out = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  // Ended before the output's mapping goes away, on every way out.
  std::optional<DigestThread> digest;
  int result = 0;
  do {
    if (!base || !patch) {
      result = -1;
      break;
    }
    unsigned long long declared = z.frameContentSize(patch, patchSize);
    if (declared == ZSTD_CONTENTSIZE_ERROR) {
      result = -3;
      break;
    }
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared != expectedSize) {
      result = -2;
      break;
    }
    fd = ::open(outputPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(expectedSize)) != 0) {
      result = -1;
      break;
    }
    void* m = ::mmap(nullptr, expectedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      result = -1;
      break;
    }
    out = m;
    (void)::madvise(out, expectedSize, MADV_SEQUENTIAL);
    (void)::madvise(patch, patchSize, MADV_SEQUENTIAL);
    dctx = z.createDCtx();
    // The output's own room serves as the decoder's window (a stable output buffer),
    // so streaming adds no window-sized buffer of its own.
    if (!dctx || z.isError(z.setParameter(dctx, ZSTD_d_windowLogMax, 31)) ||
        z.isError(z.setParameter(dctx, ZSTD_d_stableOutBuffer, 1)) || z.isError(z.refPrefix(dctx, base, baseSize))) {
      result = -3;
      break;
    }
    if (digestHex) digest.emplace();
    ZSTD_outBuffer output{out, static_cast<size_t>(expectedSize), 0};
    ZSTD_inBuffer input{patch, 0, 0};
    size_t written = 0;
    uint64_t flushedTo = 0;
    int64_t lastReported = 0;
    size_t remaining = 1;  // what the decoder still wants; 0 once the frame ended
    while (input.pos < patchSize || input.size < patchSize) {
      input.size = std::min(patchSize, input.pos + kPatchInputStep);
      remaining = z.decompressStream(dctx, &output, &input);
      if (z.isError(remaining)) {
        result = -3;
        break;
      }
      if (output.pos > written) {
        if (digest) digest->add(static_cast<const uint8_t*>(out) + written, output.pos - written);
        written = output.pos;
      }
      if (written - flushedTo >= kWritebackStride) {
        // Starts the disk's work on what is done, so the flush at the end waits for
        // little; the flush itself stays.
        (void)::sync_file_range(fd, static_cast<off_t>(flushedTo), static_cast<off_t>(written - flushedTo),
                                SYNC_FILE_RANGE_WRITE);
        flushedTo = written;
      }
      if (stop.stop_requested()) {
        result = -4;
        break;
      }
      if (progress && static_cast<int64_t>(written) - lastReported >= kProgressStride) {
        lastReported = static_cast<int64_t>(written);
        progress(lastReported);
      }
      if (remaining == 0) break;
    }
    if (result != 0) break;
    // A cut frame, bytes after the frame, or a frame shorter than it declared.
    if (remaining != 0 || input.pos != patchSize || output.pos != expectedSize) {
      result = -3;
      break;
    }
    // The digest's last pieces are taken while the flush waits for the disk.
    if (::msync(out, expectedSize, MS_SYNC) != 0) {
      result = -1;
      break;
    }
    if (digest) *digestHex = digest->finishHex();
    if (progress) progress(static_cast<int64_t>(written));
  } while (false);
  digest.reset();
  if (dctx) z.freeDCtx(dctx);
  if (out) ::munmap(out, expectedSize);
  if (fd >= 0) ::close(fd);
  if (patch) ::munmap(patch, patchSize);
  if (base) ::munmap(base, baseSize);
  return result;
}

}  // namespace

extern "C" int kelmar_zstd_apply_patch(const char* basePath, const char* patchPath, const char* outputPath,
                                       uint64_t expectedSize) {
  return applyPatch(basePath, patchPath, outputPath, expectedSize, nullptr, {}, {});
}

namespace kelmar::components {

ZstdPatchError::ZstdPatchError(int32_t code) : Error("Kelmar.RuntimeComponentStore.ZstdPatchError", code), code_(code) {}

std::string ZstdPatchError::description() const { return "ZstdPatchError(code: " + std::to_string(code_) + ")"; }

SeedDeltaUnusable::SeedDeltaUnusable(std::string reason)
    : Error("Kelmar.RuntimeComponentStore.SeedDeltaUnusable", 0), reason_(std::move(reason)) {}

std::optional<uint64_t> availableSpaceForImportantUsage(const SeedDeltaPath& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

std::string decodeXZ(const SeedDeltaPath& source, const SeedDeltaPath& destination,
                     const std::function<void(int64_t)>& progress, std::stop_token stop) {
  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) throw fileWriteUnknown(destination);
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw PosixError(errno, "open " + source.string());

  const CompressionLibraries& x = libraries();
  lzma_stream stream = LZMA_STREAM_INIT;
  // An archive of several blocks (as `xz -T` writes them) is decoded on several
  // processors; one of a single block is decoded as before, on this thread. The
  // threads' memory is bounded: past it, the decoder falls back to one thread.
  lzma_mt threading{};
  threading.flags = LZMA_CONCATENATED;
  threading.threads = processorBoundThreads(kDecodeThreads);
  threading.memlimit_threading = kDecodeThreadsMemory;
  threading.memlimit_stop = UINT64_MAX;
  lzma_ret ret = x.streamDecoderMt(&stream, &threading);
  if (ret != LZMA_OK) throw Error(kGenericErrorDomain, ret, lzmaMessage(ret));
  struct EndStream {
    const CompressionLibraries& x;
    lzma_stream* s;
    ~EndStream() { x.end(s); }
  } endStream{x, &stream};

  // The decoded bytes go round a few buffers: while one is written, the digest thread
  // hashes it and the decoder fills the next; a buffer is filled again only once hashed.
  std::vector<uint8_t> input(kReadChunk);
  std::vector<uint8_t> output(kDecodeBuffer * kDecodeBuffers);
  DigestThread digest;  // after the buffers: it stops before they go
  int64_t written = 0;
  int64_t lastReported = 0;
  size_t buffer = 0;
  // Where each buffer's last bytes end in the decoded stream, for the wait before reuse.
  std::array<uint64_t, kDecodeBuffers> handedEnd{};

  // Drains the decoder with `action` until it wants more input (or ends).
  auto pump = [&](lzma_action action) {
    for (;;) {
      uint8_t* room = output.data() + buffer * kDecodeBuffer;
      digest.waitForHashed(handedEnd[buffer]);
      stream.next_out = room;
      stream.avail_out = kDecodeBuffer;
      lzma_ret r = x.code(&stream, action);
      size_t produced = kDecodeBuffer - stream.avail_out;
      if (produced > 0) {
        digest.add(room, produced);
        writeAll(out.get(), room, produced, destination);
        written += static_cast<int64_t>(produced);
        handedEnd[buffer] = static_cast<uint64_t>(written);
        buffer = (buffer + 1) % kDecodeBuffers;
        if (written - lastReported >= kProgressStride) {
          lastReported = written;
          if (progress) progress(written);
        }
      }
      if (r == LZMA_STREAM_END) return true;
      // The threaded decoder may have taken the whole archive in already.
      async::throwIfCancelled(stop);
      // A truncated stream ends in LZMA_BUF_ERROR once no progress is possible.
      if (r != LZMA_OK) throw Error(kGenericErrorDomain, r, lzmaMessage(r));
      if (action == LZMA_RUN && stream.avail_in == 0 && stream.avail_out != 0) return false;
    }
  };

  bool ended = false;
  for (;;) {
    ssize_t n = ::read(in.get(), input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PosixError(errno, "read " + source.string());
    }
    if (n == 0) break;
    async::throwIfCancelled(stop);
    stream.next_in = input.data();
    stream.avail_in = static_cast<size_t>(n);
    if (pump(LZMA_RUN)) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    pump(LZMA_FINISH);
  }
  if (progress) progress(written);
  return digest.finishHex();
}

void applyZstdPatch(const SeedDeltaPath& base, const SeedDeltaPath& patch, const SeedDeltaPath& output,
                    uint64_t expectedSize) {
  int result = kelmar_zstd_apply_patch(base.c_str(), patch.c_str(), output.c_str(), expectedSize);
  if (result != 0) throw ZstdPatchError(result);
}

std::string applyZstdPatchHashing(const SeedDeltaPath& base, const SeedDeltaPath& patch, const SeedDeltaPath& output,
                                  uint64_t expectedSize, const std::function<void(int64_t)>& progress,
                                  std::stop_token stop) {
  std::string digest;
  const int result = applyPatch(base.c_str(), patch.c_str(), output.c_str(), expectedSize, &digest, progress, stop);
  if (result == -4) throw CancellationError();
  if (result != 0) throw ZstdPatchError(result);
  return digest;
}

std::optional<SeedDeltaPath> rebuildSeedFromDelta(const RuntimeComponentCachePlanItem& item,
                                                  const std::optional<RuntimeComponentLockEntry>& previous,
                                                  const SeedDeltaDownload& download,
                                                  const SeedDeltaVerifying& verifying, std::stop_token stop,
                                                  const SeedDeltaAvailableSpace& availableSpace) {
  const RuntimeComponentRelease& release = item.release;
  if (!takesDeltas(release.componentID)) return std::nullopt;
  if (!release.contentSHA256 || !release.contentSizeBytes || *release.contentSizeBytes < 1) return std::nullopt;
  std::error_code ec;
  if (!previous || !fs::exists(previous->localPath, ec)) return std::nullopt;
  if (fs::exists(RuntimeComponentStore::partialDownloadURL(item), ec)) return std::nullopt;

  const bool previousIsTar = previous->cachedFileSHA256.has_value();
  const std::string previousDigest = kelmar::Text::asciiLowercased(previous->fileSHA256());
  const RuntimeComponentSeedDelta* delta = nullptr;
  for (const RuntimeComponentSeedDelta& candidate : release.deltas) {
    if (kelmar::Text::asciiLowercased(previousIsTar ? candidate.fromContentSHA256 : candidate.fromChecksumSHA256) == previousDigest) {
      delta = &candidate;
      break;
    }
  }
  if (!delta) return std::nullopt;

  // The delta's file is named after its key, like every cached file: a key that names
  // no file is a delta we cannot fetch, not a failure of the run.
  const std::string deltaName = RuntimeComponentStore::sanitizedPathComponent(delta->artifactKey);
  if (deltaName.empty() || deltaName == "." || deltaName == "..") {
    throw SeedDeltaUnusable("patch artifact key \"" + delta->artifactKey + "\" names no file");
  }

  const fs::path folder = item.targetURL.parent_path();
  fs::create_directories(folder);

  const int64_t contentSize = *release.contentSizeBytes;
  const int64_t required = ByteCounts::add(
      ByteCounts::add(ByteCounts::multiply(contentSize, previousIsTar ? 1 : 2), std::max<int64_t>(delta->sizeBytes, 0)),
      kSpaceMargin);
  std::optional<uint64_t> available =
      availableSpace ? availableSpace(folder) : availableSpaceForImportantUsage(folder);
  if (available && *available < static_cast<uint64_t>(required)) {
    throw SeedDeltaUnusable(std::to_string(required) + " bytes of free disk space needed, " +
                            std::to_string(*available) + " available");
  }

  RuntimeComponentRelease deltaRelease;
  deltaRelease.componentID = release.componentID;
  deltaRelease.version = release.version;
  deltaRelease.runtimeSchemaVersion = release.runtimeSchemaVersion;
  deltaRelease.artifactKey = delta->artifactKey;
  {
    std::string url = release.downloadURL;
    size_t cut = url.find_first_of("?#");
    std::string tail = cut == std::string::npos ? std::string() : url.substr(cut);
    std::string head = url.substr(0, cut);
    size_t slash = head.rfind('/');
    deltaRelease.downloadURL = (slash == std::string::npos ? std::string() : head.substr(0, slash + 1)) +
                               delta->artifactKey + tail;
  }
  deltaRelease.sizeBytes = delta->sizeBytes;
  deltaRelease.checksumSHA256 = kelmar::Text::asciiLowercased(delta->checksumSHA256);
  RuntimeComponentCachePlanItem deltaItem;
  deltaItem.release = deltaRelease;
  deltaItem.targetURL = folder / ("." + deltaName);

  // Declared in reverse so that they run as output, base tar, delta file.
  RemoveOnExit removeDelta(deltaItem.targetURL);
  fs::path deltaFile;
  try {
    deltaFile = download(deltaItem);
  } catch (const RuntimeComponentStoreError& error) {
    if (error.kase() == RuntimeComponentStoreError::Case::artifactNotFound) {
      throw SeedDeltaUnusable("patch " + delta->artifactKey + " HTTP " + std::to_string(error.status()));
    }
    if (error.kase() == RuntimeComponentStoreError::Case::checksumMismatch) {
      throw SeedDeltaUnusable("patch " + delta->artifactKey + " failed checksum verification");
    }
    throw;
  }
  // The download may answer a path other than its target; that file is ours too.
  RemoveOnExit removeDownloaded(deltaFile);

  const fs::path baseTarPath = folder / ("." + RuntimeComponentStore::sanitizedPathComponent(kelmar::Text::asciiLowercased(delta->fromContentSHA256)) + ".base.tar");
  RemoveOnExit removeBase(baseTarPath);
  const double total = 2.0 * static_cast<double>(contentSize);
  auto baseProgress = [&](int64_t n) {
    if (verifying) verifying(delta->sizeBytes, std::min(static_cast<double>(n) / total, 0.5));
  };
  auto outputProgress = [&](int64_t n) {
    if (verifying) verifying(delta->sizeBytes, std::min(static_cast<double>(n) / total, 0.5) + 0.5);
  };

  const std::string expectedBase = kelmar::Text::asciiLowercased(delta->fromContentSHA256);
  fs::path base;
  if (previousIsTar) {
    base = previous->localPath;
    if (RuntimeComponentStore::sha256Hex(base, baseProgress, stop) != expectedBase) {
      throw SeedDeltaUnusable("cached seed tar does not match the delta base");
    }
  } else {
    base = baseTarPath;
    std::string decoded;
    try {
      decoded = decodeXZ(previous->localPath, base, baseProgress, stop);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      throw SeedDeltaUnusable(std::string("cached seed archive did not decode: ") + error.what());
    }
    if (decoded != expectedBase) throw SeedDeltaUnusable("decoded seed archive does not match the delta base");
  }

  const fs::path outputPath = folder / ("." + RuntimeComponentStore::sanitizedPathComponent(*release.contentSHA256) + ".tar.part");
  RemoveOnExit removeOutput(outputPath);
  std::string rebuiltDigest;
  try {
    rebuiltDigest = applyZstdPatchHashing(base, deltaFile, outputPath, static_cast<uint64_t>(contentSize),
                                          outputProgress, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    throw SeedDeltaUnusable("patch " + delta->artifactKey + " did not apply: " + error.what());
  }
  if (rebuiltDigest != *release.contentSHA256) {
    throw SeedDeltaUnusable("rebuilt seed tar does not match contentSHA256");
  }
  async::throwIfCancelled(stop);

  const fs::path result = RuntimeComponentStore::rawTarURL(item.targetURL);
  fs::remove(result, ec);
  fs::rename(outputPath, result);
  core::KelmarLog::info("seed rebuilt from delta", delta->artifactKey + " (" + std::to_string(delta->sizeBytes) +
                                                       " bytes) \u2192 " + release.version);
  return result;
}

std::pair<SeedDeltaPath, std::optional<std::string>> downloadPreferringSeedDelta(
    const RuntimeComponentStore& store, const RuntimeComponentCachePlanItem& item,
    const std::optional<RuntimeComponentLockEntry>& previous, int componentIndex, int componentTotal,
    int downloadIndex, int downloadTotal, int64_t completedBytesBeforeDownload, int64_t totalBytesExpected,
    const RuntimeComponentProgressCallback& progress, std::stop_token stop,
    const SeedDeltaAvailableSpace& availableSpace) {
  auto download = [&](const RuntimeComponentCachePlanItem& planItem) {
    return store.downloadToCache(planItem, componentIndex, componentTotal, downloadIndex, downloadTotal,
                                 completedBytesBeforeDownload, totalBytesExpected, progress, stop);
  };
  auto verifying = [&](int64_t deltaBytes, double fraction) {
    if (!progress) return;
    const int64_t full = item.release.sizeBytes;
    const int64_t remaining = std::max<int64_t>(ByteCounts::subtract(full, deltaBytes), 0);
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int64_t bytes = std::min(ByteCounts::add(deltaBytes, ByteCounts::part(remaining, fraction)), full);
    RuntimeComponentUpdateProgress report;
    report.phase = RuntimeComponentUpdatePhase::verifying;
    report.release = item.release;
    report.componentIndex = componentIndex;
    report.componentTotal = componentTotal;
    report.downloadIndex = downloadIndex;
    report.downloadTotal = downloadTotal;
    report.bytesWritten = bytes;
    report.bytesExpected = full;
    report.totalBytesWritten = ByteCounts::add(completedBytesBeforeDownload, bytes);
    report.totalBytesExpected = totalBytesExpected;
    progress(report);
  };
  try {
    if (auto rebuilt = rebuildSeedFromDelta(item, previous, download, verifying, stop, availableSpace)) {
      return {*rebuilt, item.release.contentSHA256};
    }
  } catch (const SeedDeltaUnusable& unusable) {
    core::KelmarLog::info("seed delta unusable, downloading the full archive", unusable.reason());
  }
  return {download(item), std::nullopt};
}

}  // namespace kelmar::components
