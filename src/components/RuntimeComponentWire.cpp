/*
 * Turns the service's JSON answers into releases and download tickets, key by key. An error in one
 * entry leaves decodeEntry and decodeFeed uncaught, so a feed is accepted whole or not at all. The
 * exceptions are the content digest, content size and deltas, which lenient() reduces to empty
 * values when they do not decode.
 */
#include "components/RuntimeComponentWire.h"

#include "base/Json.h"
#include "base/Text.h"
#include "components/ComponentJson.h"
#include "components/ComponentURL.h"

namespace kelmar::components {

using nlohmann::json;

namespace {

// The metadata keys other than "nwjsRuntime" are read leniently: a malformed value
// counts as absent (or, for the deltas, as none), as the service may add forms later.
template <class F>
auto lenient(F&& read) -> decltype(read()) {
  // The empty value follows the reader's return type: an empty optional for a digest or size, an
  // empty vector for the deltas. Only decoding errors are absorbed; others, such as running out of
  // memory, pass through.
  try {
    return read();
  } catch (const Json::DecodingError&) {
    return {};
  } catch (const json::exception&) {
    return {};
  }
}

RuntimeComponentRelease decodeEntry(const json& entry) {
  RuntimeComponentRelease r;
  r.componentID = Json::required<RuntimeComponentID>(entry, "componentID");
  r.version = Json::required<std::string>(entry, "version");
  r.runtimeSchemaVersion = ComponentJson::requiredInt64(entry, "runtimeSchemaVersion");
  r.artifactKey = Json::required<std::string>(entry, "artifactKey");
  r.downloadURL = Json::required<std::string>(entry, "downloadURL");
  if (!ComponentURL::isURL(r.downloadURL)) throw Json::DecodingError("\"downloadURL\" is not a URL");
  r.sizeBytes = ComponentJson::requiredInt64(entry, "sizeBytes");
  r.checksumSHA256 = Text::lowercased(Json::required<std::string>(entry, "checksumSHA256"));
  r.sourceURL = Json::optional<std::string>(entry, "sourceURL");

  auto metadata = entry.find("metadata");
  // Absent and null metadata mean the same: the release keeps the defaults of its metadata fields.
  if (metadata == entry.end() || metadata->is_null()) return r;
  if (!metadata->is_object()) throw Json::DecodingError("\"metadata\" is not an object");
  const json& m = *metadata;
  if (auto facts = m.find("nwjsRuntime"); facts != m.end() && !facts->is_null()) {
    // Stands outside lenient(), so malformed facts reject the entry and with it the feed.
    r.nwjsRuntime = decodeNWJSRuntimeReleaseMetadata(*facts);
  }
  auto content = lenient([&] { return Json::optional<std::string>(m, "contentSHA256"); });
  if (content) r.contentSHA256 = Text::lowercased(*content);
  r.contentSizeBytes = lenient([&] { return ComponentJson::optionalInt64(m, "contentSizeBytes"); });
  // The deltas are taken all or none. If the second of three fails to decode, the exception leaves
  // the lambda, the one already read is dropped with the local vector, and the release has no
  // deltas.
  r.deltas = lenient([&] {
    std::vector<RuntimeComponentSeedDelta> deltas;
    auto it = m.find("deltas");
    if (it == m.end() || it->is_null()) return deltas;
    if (!it->is_array()) throw Json::DecodingError("\"deltas\" is not an array");
    for (const auto& d : *it) deltas.push_back(decodeSeedDelta(d));
    return deltas;
  });
  return r;
}

}  // namespace

namespace RuntimeComponentWire {

RuntimeComponentFeed decodeFeed(std::string_view body) {
  const json document = Json::parse(body);
  RuntimeComponentFeed feed;
  feed.platform = Json::required<std::string>(document, "platform");
  feed.channel = Json::required<std::string>(document, "channel");
  auto components = document.find("components");
  if (components == document.end() || !components->is_array()) {
    throw Json::DecodingError("\"components\" must be an array");
  }
  // Keeps the feed's order and any repeated identifiers; nothing is merged here.
  for (const auto& entry : *components) feed.components.push_back(decodeEntry(entry));
  return feed;
}

RuntimeComponentDownloadTicket decodeTicketResponse(std::string_view body) {
  const json document = Json::parse(body);
  if (!document.is_object()) throw Json::DecodingError("the ticket answer is not an object");
  auto it = document.find("ticket");
  // A ticket of the wrong type gets the same error as a missing one.
  if (it == document.end() || !it->is_object()) throw Json::DecodingError("missing key \"ticket\"");
  const json& t = *it;
  RuntimeComponentDownloadTicket ticket;
  ticket.componentID = Json::required<RuntimeComponentID>(t, "componentID");
  ticket.artifactKey = Json::required<std::string>(t, "artifactKey");
  ticket.downloadURL = Json::required<std::string>(t, "downloadURL");
  if (!ComponentURL::isURL(ticket.downloadURL)) throw Json::DecodingError("\"downloadURL\" is not a URL");
  ticket.expiresAt = Json::required<std::string>(t, "expiresAt");
  return ticket;
}

}  // namespace RuntimeComponentWire

}  // namespace kelmar::components
