#pragma once
// A URL as the platform's URL type holds it: the text as written, split into its RFC
// 3986 parts without normalising them (host letters keep their case, an empty query
// or fragment is kept as present). Texts that are not URI references are rejected.
// Characters are judged as ASCII bytes, never through the process locale.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmar::net {

class URL {
 public:
  // Absent when `text` is empty or not a URI reference (white space, characters outside the
  // URI set, a malformed percent escape, scheme or port, a port above 65535, an IP
  // literal that is neither an IPv6 address nor an IPvFuture).
  static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  const std::optional<std::string>& scheme() const { return scheme_; }
  // The host as written, without the brackets of an IP literal; absent when the URL has
  // no authority or an empty host.
  std::optional<std::string> host() const;
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  // The port text, absent when there is none or it is empty.
  std::optional<std::string> port() const;
  // Percent-encoded as written.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // `relative` appended to the path with exactly one "/" between the two; characters a
  // path may not hold are percent-encoded. A directory gets a trailing "/".
  URL appendingPathComponent(std::string_view relative, bool isDirectory = false) const;
  // The same URL with its query replaced by `items` (percent-encoded), in order.
  URL replacingQueryItems(const std::vector<std::pair<std::string, std::string>>& items) const;
  URL removingQueryAndFragment() const;

  // The same endpoint as `other`: schemes and hosts equal without regard to ASCII case
  // (both absent counts as equal), paths equal exactly, ports equal. User, query and
  // fragment are not compared.
  bool sameEndpoint(const URL& other) const;
  // The host is a DNS name: dot-separated labels of ASCII letters, digits and inner
  // hyphens, no percent escapes, no IP literal.
  bool hasDNSHost() const;

  // A query or fragment split at "&" into items in order; an item without "=" has no
  // value. Names and values stay percent-encoded.
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
  };
  static std::vector<QueryItem> splitQueryItems(std::string_view text);
  // Well-formed percent escapes decoded to their bytes; anything else stays as written.
  static std::string percentDecoded(std::string_view text);

  bool operator==(const URL& other) const { return text_ == other.text_; }
  bool operator!=(const URL& other) const { return !(*this == other); }

 private:
  URL() = default;
  void rebuild();

  std::string text_;
  std::optional<std::string> scheme_;
  bool hasAuthority_ = false;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string host_;
  std::optional<std::string> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace kelmar::net
