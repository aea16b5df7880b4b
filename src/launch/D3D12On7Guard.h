#pragma once
// The Direct3D 12 on 7 guard's records and stateless rules. Some games ship the
// Direct3D 12 on 7 library as `12on7\d3d12.dll` beside their executable; one known
// build of it must not load under Wine. When a game ships exactly that build and Wine
// presents Windows 10 or later, the launch wrapper adds a per-path DLL override (an
// empty string value in HKCU\Software\Wine\DllOverrides named after the file's Windows
// path without ".dll"). The application decides; the wrapper writes the registry; the
// manifest `.kelmar-d3d12on7.json` in the bottle records which of those values the
// system owns, so they can be taken away again when the file changes or goes.
//
// Here: the messages of the `d3d12on7-requests` folder, the manifest and its strict
// decoder, the Windows path checks and their mapping into the bottle, the digests, the
// decision table, the manifest updates, the file identity test and the runtime marker
// test. Every manifest is passed in and out explicitly; nothing keeps state.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace kelmar::launch {

class D3D12On7GuardFailure : public Error {
 public:
  enum class Case {
    invalidState,  // the manifest or the guard's records cannot be trusted
    unsafePath,    // a path failed a link or containment check
  };
  static D3D12On7GuardFailure invalidState() { return D3D12On7GuardFailure(Case::invalidState); }
  static D3D12On7GuardFailure unsafePath() { return D3D12On7GuardFailure(Case::unsafePath); }
  Case kase() const { return case_; }
  std::string description() const override;  // localised at call time
  bool operator==(const D3D12On7GuardFailure& other) const { return case_ == other.case_; }

 private:
  explicit D3D12On7GuardFailure(Case c);
  Case case_;
};

namespace D3D12On7Guard {

using Failure = D3D12On7GuardFailure;

inline constexpr std::string_view kRequestsFolder = "d3d12on7-requests";
inline constexpr std::string_view kManifestName = ".kelmar-d3d12on7.json";
// The runtime carries this text (as UTF-16LE) in both of its kernelbase.dll files
// when its loader runs the wrapper's prepare mode.
inline constexpr std::string_view kRuntimeMarker = "KELMAR_D3D12ON7_GUARD_V1";
inline constexpr std::size_t kMaximumRequestBytes = 131'072;
// A manifest of this size or more is refused.
inline constexpr std::uint64_t kManifestSizeLimit = 1'048'576;
inline constexpr std::size_t kMaximumEntries = 1024;
// The largest DLL file that is hashed (this size itself is).
inline constexpr std::uint64_t kMaximumDLLBytes = 16'777'216;
// UTF-16 code units a Windows path may hold.
inline constexpr std::size_t kMaximumPathUnits = 32'759;

// The SHA-256 of the one d3d12.dll build the guard acts on, as the build was configured
// with it (the wrapper is built with the same setting). Empty when the build names no
// such file: then no file is ever the known one and no override is ever asked for.
std::string_view pinnedDigest();

// The state of one override value as the wrapper reads it.
enum class Value {
  absent,    // no value of that name
  disabled,  // REG_SZ of two bytes holding only NUL: the empty string the guard writes
  other,     // any other type or data
  error,     // the value could not be read
};
std::string_view rawValue(Value value);
std::optional<Value> valueFromRaw(std::string_view text);

enum class Action { add, remove, pass };
std::string_view rawValue(Action action);
std::optional<Action> actionFromRaw(std::string_view text);

struct Request {
  std::string nonce;
  std::uint64_t appID = 0;
  std::string sha256;  // of the DLL as the wrapper read it
  Value value = Value::absent;
  std::string executable;        // exactly as received
  std::string workingDirectory;  // exactly as received
  std::string dll;               // as normalizedPath returned it
  bool windows10 = false;

  // The override value's name: `dll` without its ".dll".
  std::string valueName() const;
  // The known file on Windows 10 or later.
  bool requiresOverride(std::string_view pinned = pinnedDigest()) const;
  bool operator==(const Request&) const = default;
};

struct Entry {
  std::string valueName;  // in the letter case of the request that created it
  bool confirmed = false;
  bool relinquished = false;
  Action operation = Action::pass;  // the action awaiting its receipt, pass when none
  std::string nonce;
  std::string receiptDigest;
  bool operator==(const Entry&) const = default;
};

struct Manifest {
  std::int64_t schemaVersion = 1;
  std::map<std::string, Entry> entries;  // keyed by the lower-cased value name
  bool operator==(const Manifest&) const = default;
};

enum class FileIdentity {
  known,       // a regular file whose SHA-256 is the pinned digest
  foreign,     // something is there, but not that file
  missing,     // nothing is there
  unreadable,  // any other error
};

// A Windows path as the guard accepts it: "/" read as "\", then an ASCII drive letter,
// ":" and "\", at most kMaximumPathUnits UTF-16 units, no NUL or line break, and no
// piece after the drive that is "." or "..", ends with a dot or a space, or holds ":"
// or '"'. Letter case and empty pieces are kept. Absent otherwise.
std::optional<std::string> normalizedPath(std::string_view path);

// The file a checked Windows path names inside the bottle: C: is `drive_c`, any other
// drive its `dosdevices/<x>:` link (which must be a link) with the link resolved; empty
// pieces are skipped. Nothing else needs to exist. Absent otherwise.
std::optional<std::filesystem::path> hostURL(std::string_view path, const std::filesystem::path& prefix);

// Both paths with every link resolved and "." and ".." removed are the same text.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Exactly `count` bytes, each 0-9 or a-f.
bool validHex(std::string_view text, std::size_t count);

// SHA-256 as 64 lower-case hex characters.
std::string digest(std::string_view bytes);

// digest(token + "\n" + nonce): a receipt counts only when its token and nonce give the
// digest its entry recorded.
std::string receiptDigest(std::string_view token, std::string_view nonce);

// A request body: nine lines, each ended by a line feed (token, nonce, app ID, DLL
// digest, override state, executable, working folder, DLL path, Windows 10 flag), at
// most kMaximumRequestBytes, no carriage return or NUL, the DLL path being the
// executable's folder's `12on7\d3d12.dll` (ignoring letter case). Absent otherwise.
std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token);

// The decision table: leave relinquished values and values of another kind alone; add
// the override for the known file when it is absent; remove an owned override when the
// file no longer calls for one; pass otherwise.
Action action(bool hashMatches, Value value, const Entry* entry);
inline Action action(bool hashMatches, Value value, const std::optional<Entry>& entry) {
  return action(hashMatches, value, entry ? &*entry : nullptr);
}

// Brings the entry of `name` in line with what the registry holds: an absent value ends
// the entry, a value of another kind relinquishes it. Whether the manifest changed.
bool observe(Value value, std::string_view name, Manifest& manifest);

// Records the answer about to be written: the request's entry, replacing any other under
// its key, awaits the receipt of this exchange.
void recordIntent(Action action, const Request& request, std::string_view token, Manifest& manifest);

// Applies a receipt (token, nonce, result) to the entry its nonce and digest name.
// Whether it was consumed; the manifest changes only when it was.
bool consumeReceipt(std::string_view body, Manifest& manifest);

// Whether the file is the known build. Never throws.
FileIdentity fileIdentity(const std::filesystem::path& file, std::string_view pinned = pinnedDigest());
// The SHA-256 of a regular file of at most kMaximumDLLBytes, read without following a
// link and without blocking; absent for anything else, errno then telling why as
// OutsideFile::open does (or the read's own error).
std::optional<std::string> libraryDigest(const std::filesystem::path& file);

std::filesystem::path manifestURL(const std::filesystem::path& prefix);

// The bottle's manifest: a new one when there is none. Throws Failure::invalidState for
// a file that is not a regular file, is a link, is 1 MiB or more, or whose contents break
// a rule of the manifest; Json::DecodingError when it does not decode; the file
// system's error when it cannot be read.
Manifest load(const std::filesystem::path& prefix);

// The manifest's document, exactly as save() writes it; load() reads it back as the
// same manifest. Writers that need no durability (the fuzz target, which writes
// thousands of throwaway manifests) write it themselves without flushing.
std::string encoded(const Manifest& manifest);

// Writes the manifest whole and atomically with permissions 0600 and flushes it. Throws
// Failure::unsafePath, writing nothing, when the manifest's path is a link; the file
// system's error otherwise.
void save(const Manifest& manifest, const std::filesystem::path& prefix);

// Whether the runtime whose `wine` program this is (`<root>/bin/wine`) carries `marker`
// as UTF-16LE text, without terminator, in both `lib/wine/i386-windows/kernelbase.dll`
// and `lib/wine/x86_64-windows/kernelbase.dll`. False when either cannot be read.
bool supports(const std::filesystem::path& runtimeBinary, std::string_view marker = kRuntimeMarker);

}  // namespace D3D12On7Guard
}  // namespace kelmar::launch
