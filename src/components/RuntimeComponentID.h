#pragma once
// The runtime components the service publishes. The raw value is a component's name
// everywhere outside memory: in the feed, in ticket requests, in the lock file, as its
// folder in the cache and in error texts.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::components {

class RuntimeComponentID {
 public:
  // Declaration order is the order of allCases(); every derived list keeps it.
  enum Value : uint8_t {
    steamBaselineSeed,
    gstreamer,
    dxmt,
    dxvk,
    nwjs,
    mesagl,
    winemono,
    winemetalgl,
    webview2Runtime,
  };

  constexpr RuntimeComponentID(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // Absent for a text that is not exactly one of the raw values.
  static std::optional<RuntimeComponentID> fromRawValue(std::string_view raw);
  std::string rawValue() const;

  // May be missing from a complete set; an update run may skip it.
  bool isOptional() const;
  // Never bootstrapped; fetched when something asks for it.
  bool isOnDemand() const;
  // The hosts an artifact may come from directly (and redirects may lead to); absent
  // for every component downloaded through a service ticket.
  std::optional<std::set<std::string>> vendorDownloadHosts() const;

  static std::vector<RuntimeComponentID> allCases();
  // allCases() without the on-demand component and without mesagl.
  static std::vector<RuntimeComponentID> bootstrapCases();
  // bootstrapCases() without the optional ones; a set is complete when it holds these.
  static std::vector<RuntimeComponentID> requiredCases();

 private:
  Value value_;
};

// The name shown for a component; product names, not translated.
std::string displayName(RuntimeComponentID id);

}  // namespace kelmar::components

// JSON form: the raw value as a string; an unknown raw value fails to decode. (An
// adapter, because the type has no default value for nlohmann's get<T>().)
namespace nlohmann {
template <>
struct adl_serializer<kelmar::components::RuntimeComponentID> {
  static kelmar::components::RuntimeComponentID from_json(const json& in);
  static void to_json(json& out, const kelmar::components::RuntimeComponentID& id);
};
}  // namespace nlohmann
