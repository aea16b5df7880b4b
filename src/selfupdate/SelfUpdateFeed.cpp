// The appcast: reading the feed and choosing the update.
#include "selfupdate/SelfUpdate.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/Text.h"

namespace kelmar::selfupdate::SelfUpdate {
namespace fs = std::filesystem;

namespace {

const std::string kNS = std::string(kAppcastNamespace) + "|";

struct AppcastParser {
  struct Pending {
    AppcastItem item;
    std::string elementVersion, elementShortVersion, enclosureVersion, enclosureShortVersion;
  };
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // element names from the root
  std::string text;
  std::optional<Pending> current;
  std::vector<AppcastItem> items;
  bool sawRoot = false;
  std::string failure;

  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<AppcastParser*>(data);
    std::string element = name;
    if (self->path.empty()) {
      self->sawRoot = true;
      if (element != "rss") {
        self->failure = "the document is not an RSS feed";
        XML_StopParser(self->parser, XML_FALSE);
        return;
      }
    }
    self->path.push_back(element);
    self->text.clear();
    const size_t depth = self->path.size();
    if (depth == 3 && self->path[1] == "channel" && element == "item") {
      self->current.emplace();
    } else if (self->current && depth == 4 && element == "enclosure") {
      auto& p = *self->current;
      for (const XML_Char** a = attributes; a && *a; a += 2) {
        std::string key = a[0];
        std::string value = Text::trimmed(a[1]);
        if (key == "url") {
          if (!value.empty()) p.item.fileURL = value;
        } else if (key == "length") {
          if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 20) {
            p.item.contentLength = std::stoull(value);
          }
        } else if (key == kNS + "version") {
          p.enclosureVersion = value;
        } else if (key == kNS + "shortVersionString") {
          p.enclosureShortVersion = value;
        } else if (key == kNS + "edSignature") {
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
      if (element == "title") p.item.title = Text::trimmed(self->text);
      else if (element == "link") {
        std::string link = Text::trimmed(self->text);
        if (!link.empty()) p.item.infoURL = link;
      } else if (element == kNS + "version") p.elementVersion = Text::trimmed(self->text);
      else if (element == kNS + "shortVersionString") p.elementShortVersion = Text::trimmed(self->text);
    } else if (self->current && depth == 3) {
      auto& p = *self->current;
      p.item.versionString = !p.elementVersion.empty() ? p.elementVersion : p.enclosureVersion;
      p.item.displayVersionString = !p.elementShortVersion.empty() ? p.elementShortVersion : p.enclosureShortVersion;
      if (p.item.displayVersionString.empty()) p.item.displayVersionString = p.item.versionString;
      // An item without a build cannot be compared with the running one.
      if (!p.item.versionString.empty()) self->items.push_back(std::move(p.item));
      self->current.reset();
    }
    self->path.pop_back();
    self->text.clear();
  }

  static void onText(void* data, const XML_Char* s, int len) {
    auto* self = static_cast<AppcastParser*>(data);
    if (self->current && self->path.size() == 4) self->text.append(s, static_cast<size_t>(len));
  }
};

}  // namespace

std::vector<AppcastItem> parseAppcast(std::string_view xml) {
  AppcastParser state;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  if (!parser) throw SelfUpdateError::malformedFeed("no XML parser");
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, &AppcastParser::onStart, &AppcastParser::onEnd);
  XML_SetCharacterDataHandler(parser, &AppcastParser::onText);
  const auto status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  std::string error;
  if (status != XML_STATUS_OK) {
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

int compareVersions(std::string_view a, std::string_view b) {
  auto part = [](std::string_view s, size_t index) -> std::string_view {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
      size_t dot = s.find('.', start);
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
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, std::string_view currentVersion) {
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    if (compareVersions(item.versionString, currentVersion) <= 0) continue;
    if (!best || compareVersions(item.versionString, best->versionString) > 0) best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace kelmar::selfupdate::SelfUpdate
