#pragma once
// The one way the system writes a whole document: a temporary file in the same
// folder, flushed to disk, then renamed over the destination.
#include <chrono>
#include <filesystem>
#include <string_view>

// A writer killed mid-write leaves the old document whole and its own temporary, which
// it held locked; the next write of that document removes every temporary no writer
// holds, so crashes leave no growing litter beside a store.
namespace kelmar::AtomicFile {

// Writes `bytes` to `path` atomically. Creates no folders. Throws PosixError (with the
// path in its text) when any step fails; the destination is then left as it was.
void write(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` in place (created or truncated), for files whose name a
// reader expects while they are written, such as temporary files handed to a tool.
// Throws PosixError when any step fails.
void writeInPlace(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; throws PosixError when it cannot be read.
std::string read(const std::filesystem::path& path);

// Where a document that cannot be decoded is kept when it is set aside at `at`:
// "<path>.unreadable-<YYYYMMDDTHHMMSSZ>" (UTC).
std::filesystem::path setAsideName(const std::filesystem::path& path, std::chrono::system_clock::time_point at);

// Moves an undecodable document to its set-aside name (with "-2", "-3", ... when that
// is taken), keeping its bytes, so the next write does not replace what may still be
// recovered. Returns where it went; throws PosixError when it cannot be moved.
std::filesystem::path setAside(const std::filesystem::path& path);

}  // namespace kelmar::AtomicFile
