#pragma once
// Builds small Windows minidumps for the tests: a header, a stream directory, and the
// exception, module list and misc info streams in the layout the format defines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::diagnostics::testdumps {

struct DumpModuleSpec {
  std::uint64_t base = 0;
  std::uint32_t size = 0;
  std::string name;
};

struct DumpStreamSpec {
  DumpStreamSpec(std::uint32_t type, std::string bytes, std::optional<std::uint32_t> offset = std::nullopt,
                 std::optional<std::uint32_t> size = std::nullopt)
      : type(type), bytes(std::move(bytes)), offset(offset), size(size) {}
  std::uint32_t type = 0;
  std::string bytes;
  // Placed at this offset instead of after the previous stream, when set.
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> size;  // declared size, when it differs from the bytes'
};

inline void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}
inline void set32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((value >> (8 * i)) & 0xFF);
}

inline std::string exceptionStream(std::uint32_t code, std::uint64_t address) {
  std::string bytes(168, '\0');
  set32(bytes, 8, code);
  set32(bytes, 24, std::uint32_t(address));
  set32(bytes, 28, std::uint32_t(address >> 32));
  return bytes;
}

inline std::string miscInfoStream(std::uint32_t flags, std::uint32_t processCreateTime) {
  std::string bytes(24, '\0');
  set32(bytes, 0, 24);
  set32(bytes, 4, flags);
  set32(bytes, 12, processCreateTime);
  return bytes;
}

// Module names are written after all streams; the table refers to them by offset.
struct Minidump {
  std::uint32_t timestamp = 0;
  std::vector<DumpStreamSpec> streams;
  std::vector<DumpModuleSpec> modules;  // the module list stream, when not empty
  std::uint32_t declaredModuleCount = UINT32_MAX;  // the table's own count, when set

  std::string build() const {
    std::vector<DumpStreamSpec> all = streams;
    std::size_t moduleStream = SIZE_MAX;
    if (!modules.empty()) {
      moduleStream = all.size();
      all.push_back({4, std::string(4 + 108 * modules.size(), '\0')});
    }
    std::string out;
    put32(out, 0x504D444D);
    put32(out, 0xA793);
    put32(out, std::uint32_t(all.size()));
    put32(out, 32);
    put32(out, 0);
    put32(out, timestamp);
    put32(out, 0);
    put32(out, 0);
    const std::size_t directory = out.size();
    out.append(12 * all.size(), '\0');
    std::vector<std::uint32_t> offsets;
    for (const auto& stream : all) {
      const std::uint32_t at = stream.offset.value_or(std::uint32_t(out.size()));
      offsets.push_back(at);
      if (!stream.offset) out += stream.bytes;
    }
    if (moduleStream != SIZE_MAX) {
      std::string& table = out;
      const std::size_t start = offsets[moduleStream];
      set32(table, start, declaredModuleCount == UINT32_MAX ? std::uint32_t(modules.size()) : declaredModuleCount);
      for (std::size_t i = 0; i < modules.size(); ++i) {
        const std::size_t entry = start + 4 + 108 * i;
        set32(table, entry, std::uint32_t(modules[i].base));
        set32(table, entry + 4, std::uint32_t(modules[i].base >> 32));
        set32(table, entry + 8, modules[i].size);
        set32(table, entry + 20, std::uint32_t(out.size()));
        std::string name;
        for (const char c : modules[i].name) {
          name.push_back(c);
          name.push_back('\0');
        }
        put32(out, std::uint32_t(name.size()));
        out += name;
      }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      set32(out, directory + 12 * i, all[i].type);
      set32(out, directory + 12 * i + 4, all[i].size.value_or(std::uint32_t(all[i].bytes.size())));
      set32(out, directory + 12 * i + 8, offsets[i]);
    }
    return out;
  }
};

}  // namespace kelmar::diagnostics::testdumps
