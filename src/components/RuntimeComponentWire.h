#pragma once
// The component service's feed and ticket answers as they arrive on the wire.
#include <string>
#include <string_view>

#include "components/RuntimeComponentFetching.h"
#include "components/RuntimeComponentID.h"

namespace kelmar::components {

// A short-lived permission to download one artifact.
struct RuntimeComponentDownloadTicket {
  RuntimeComponentID componentID = RuntimeComponentID::steamBaselineSeed;
  std::string artifactKey;
  std::string downloadURL;
  // ISO 8601 internet date-time, with or without fraction; kept as sent.
  std::string expiresAt;

  bool operator==(const RuntimeComponentDownloadTicket&) const = default;
};

// The feed and ticket wire formats.
namespace RuntimeComponentWire {
// Decodes a feed answer and flattens it into releases. Throws Json::DecodingError for
// a missing or mistyped required key, an unknown component identifier, a download URL
// that is no URL, a "metadata" value that is not an object, or malformed NW.js facts;
// the other metadata keys are read leniently.
RuntimeComponentFeed decodeFeed(std::string_view body);
// Decodes a ticket answer's "ticket".
RuntimeComponentDownloadTicket decodeTicketResponse(std::string_view body);
}  // namespace RuntimeComponentWire

}  // namespace kelmar::components
