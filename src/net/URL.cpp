/*
 * Splits a URI text into its RFC 3986 parts and builds changed copies from them. parse takes the
 * scheme off the front, then the fragment and the query off the end, then the authority, and what
 * remains is the path. Parts with a restricted character set are checked before they are stored,
 * still percent-encoded, and one bad part rejects the whole text. text_ holds the serialised form
 * that equality compares, so rebuild has to run after a part changes; the methods that return a
 * modified copy do this last.
 */
#include "net/URL.h"

#include <arpa/inet.h>

#include <string>

namespace kelmar::net {
namespace {

// ASCII classes: the <cctype> functions follow the process locale and would let
// non-ASCII bytes through under a Latin-1 locale.
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlnum(unsigned char c) { return isAlpha(c) || isDigit(c); }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isUnreserved(unsigned char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every byte is in `allowed` or starts a well-formed percent escape.
template <class Allowed>
bool validEncoded(std::string_view text, Allowed allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both hex digits must be present, so a text ending in "%4" is refused.
      if (i + 2 >= text.size() || !isHex(static_cast<unsigned char>(text[i + 1])) ||
          !isHex(static_cast<unsigned char>(text[i + 2])))
        return false;
      i += 2;
      continue;
    }
    if (!allowed(c)) return false;
  }
  return true;
}

// None of the sets built on this one holds '%', '#', brackets, spaces or bytes from 0x80 up, so
// such characters pass only as percent escapes.
bool pchar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool pathChar(unsigned char c) { return pchar(c) || c == '/'; }
bool queryChar(unsigned char c) { return pchar(c) || c == '/' || c == '?'; }
// ':' is missing because it separates the user from the password; parse allows it again for the
// password alone.
bool userChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c); }
bool regNameChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c); }

// Takes unencoded text: '%' is in none of the sets passed here, so "%20" becomes "%2520". It works
// byte by byte, "é" giving "%C3%A9".
std::string percentEncode(std::string_view text, bool (*allowed)(unsigned char)) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned, or those from 0x80 up would give a negative index into `hex`.
  for (unsigned char c : text) {
    if (allowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// A query item's name or value: "&", "=", "+" and "#" are encoded so they keep their
// meaning for the server.
bool queryItemChar(unsigned char c) { return queryChar(c) && c != '&' && c != '=' && c != '+'; }
bool pathComponentChar(unsigned char c) { return pathChar(c) && c != '?' && c != '#'; }

// IP-literal = "[" ( IPv6address / IPvFuture ) "]"
bool validIPLiteral(std::string_view literal) {
  if (literal.empty()) return false;
  if (literal[0] == 'v' || literal[0] == 'V') {
    size_t dot = literal.find('.');
    // A dot at index 2 or later leaves room for at least one hex digit after the 'v': "v1.x"
    // passes, "v.x" does not.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) return false;
    for (size_t i = 1; i < dot; ++i)
      if (!isHex(static_cast<unsigned char>(literal[i]))) return false;
    for (unsigned char c : literal.substr(dot + 1))
      if (!(isUnreserved(c) || isSubDelim(c) || c == ':')) return false;
    return true;
  }
  // This check also refuses a zone suffix such as "%25en0", and a NUL byte, at which c_str() would
  // seem to end.
  for (unsigned char c : literal)
    if (!(isHex(c) || c == ':' || c == '.')) return false;
  unsigned char address[16];
  return inet_pton(AF_INET6, std::string(literal).c_str(), address) == 1;
}

// Absent stays absent rather than becoming empty, so sameEndpoint can tell the two apart.
std::optional<std::string> asciiLowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = *text;
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  URL url;
  std::string_view rest = text;

  // scheme ":" (RFC 3986 appendix B: up to the first of ":/?#", ending in ":")
  size_t stop = rest.find_first_of(":/?#");
  // Only a ':' that comes before '/', '?' and '#' ends a scheme, so "a/b:c" is a relative path.
  if (stop != std::string_view::npos && rest[stop] == ':' && stop > 0) {
    std::string_view scheme = rest.substr(0, stop);
    // A bad scheme rejects the text instead of making it a path: "1a:b" is refused.
    if (!isAlpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (unsigned char c : scheme)
      if (!(isAlnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme_ = std::string(scheme);
    rest.remove_prefix(stop + 1);
  } else if (stop != std::string_view::npos && rest[stop] == ':') {
    return std::nullopt;  // ":..." has an empty scheme
  }

  // fragment and query
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment must be cut off before the query because it may itself hold a '?': "a#b?c" has
    // the fragment "b?c" and no query.
    std::string_view fragment = rest.substr(hash + 1);
    if (!validEncoded(fragment, queryChar)) return std::nullopt;
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  // The first '?' starts the query and later ones belong to it, so "a?b?c" has the query "b?c".
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!validEncoded(query, queryChar)) return std::nullopt;
    url.query_ = std::string(query);
    rest = rest.substr(0, question);
  }

  // "//" authority
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // The query and fragment are already gone, so only a '/' can end the authority here.
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    url.hasAuthority_ = true;
    // Splitting at the last '@' leaves an earlier one in the user information, where no set allows
    // it, so "a@b@c" is refused.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      // The first colon splits: "u:p:q" gives the user "u" and the password "p:q".
      size_t colon = userinfo.find(':');
      std::string_view user = userinfo.substr(0, colon);
      if (!validEncoded(user, userChar)) return std::nullopt;
      url.user_ = std::string(user);
      if (colon != std::string_view::npos) {
        std::string_view password = userinfo.substr(colon + 1);
        if (!validEncoded(password, [](unsigned char c) { return userChar(c) || c == ':'; })) return std::nullopt;
        url.password_ = std::string(password);
      }
    }
    std::string_view hostPort = authority;
    if (!hostPort.empty() && hostPort[0] == '[') {
      size_t close = hostPort.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (!validIPLiteral(hostPort.substr(1, close - 1))) return std::nullopt;
      // The brackets stay in host_ so that rebuild can write them and hasDNSHost can recognise an
      // IP literal; host() strips them.
      url.host_ = std::string(hostPort.substr(0, close + 1));
      hostPort.remove_prefix(close + 1);
      if (!hostPort.empty() && hostPort[0] != ':') return std::nullopt;
    } else {
      size_t colon = hostPort.find(':');
      std::string_view host = hostPort.substr(0, colon);
      if (!validEncoded(host, regNameChar)) return std::nullopt;
      url.host_ = std::string(host);
      hostPort = colon == std::string_view::npos ? std::string_view{} : hostPort.substr(colon);
    }
    // In both branches above, what is left is empty or starts with ':'.
    if (!hostPort.empty()) {
      std::string_view port = hostPort.substr(1);
      unsigned long value = 0;
      for (unsigned char c : port) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking inside the loop keeps `value` from overflowing on a long run of digits.
        if (value > 65535) return std::nullopt;
      }
      // Kept as text, leading zeros included. A bare ':' stores an empty port, which rebuild
      // writes back but port() reports as absent.
      url.port_ = std::string(port);
    }
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
  }

  if (!validEncoded(rest, pathChar)) return std::nullopt;
  url.path_ = std::string(rest);
  url.rebuild();
  // Keep the text exactly as given (it re-serialises to itself).
  if (url.text_ != text) url.text_ = std::string(text);
  return url;
}

std::optional<std::string> URL::host() const {
  if (!hasAuthority_ || host_.empty()) return std::nullopt;
  if (host_.front() == '[' && host_.back() == ']') return host_.substr(1, host_.size() - 2);
  return host_;
}

std::optional<std::string> URL::port() const {
  if (!port_ || port_->empty()) return std::nullopt;
  return port_;
}

bool URL::sameEndpoint(const URL& other) const {
  return asciiLowered(scheme_) == asciiLowered(other.scheme_) && asciiLowered(host()) == asciiLowered(other.host()) &&
         path_ == other.path_ && port() == other.port();
}

bool URL::hasDNSHost() const {
  auto name = host();
  // A present host() means host_ is not empty, so front() is valid. The bracket has to be looked
  // for in host_ because host() has removed it.
  if (!name || name->size() > 253 || host_.front() == '[') return false;
  size_t start = 0;
  // "<=" gives a trailing dot one more round with an empty label, so "a." is refused.
  while (start <= name->size()) {
    size_t dot = name->find('.', start);
    if (dot == std::string::npos) dot = name->size();
    std::string_view label = std::string_view(*name).substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!(isAlnum(c) || c == '-')) return false;
    start = dot + 1;
  }
  return true;
}

std::vector<URL::QueryItem> URL::splitQueryItems(std::string_view text) {
  std::vector<QueryItem> items;
  size_t start = 0;
  // "<=" keeps the empty item after a trailing '&': "a=1&" gives two items, and an empty text
  // gives one with an empty name and no value.
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view item = text.substr(start, amp - start);
    // Only the first '=' separates, so "a=b=c" has the value "b=c".
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) items.push_back({std::string(item), std::nullopt});
    else items.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
    start = amp + 1;
  }
  return items;
}

// Parts that are present but empty still get their delimiter, which keeps "a?" distinct from "a".
void URL::rebuild() {
  std::string out;
  if (scheme_) out += *scheme_ + ":";
  if (hasAuthority_) {
    out += "//";
    if (user_) {
      out += *user_;
      if (password_) out += ":" + *password_;
      out += "@";
    }
    out += host_;
    if (port_) out += ":" + *port_;
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  text_ = std::move(out);
}

URL URL::appendingPathComponent(std::string_view relative, bool isDirectory) const {
  URL copy = *this;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  // `relative` is expected unencoded, and its inner slashes stay separators: "a b/c%" becomes
  // "a%20b/c%25".
  std::string encoded = percentEncode(relative, pathComponentChar);
  std::string path = copy.path_;
  if (path.empty() || path.back() != '/') path += "/";
  path += encoded;
  if (isDirectory && (path.empty() || path.back() != '/')) path += "/";
  copy.path_ = std::move(path);
  copy.rebuild();
  return copy;
}

URL URL::replacingQueryItems(const std::vector<std::pair<std::string, std::string>>& items) const {
  URL copy = *this;
  std::string query;
  for (const auto& [name, value] : items) {
    // After the first item the query holds at least "=", so this test finds each later item even
    // when names and values are empty.
    if (!query.empty()) query += "&";
    query += percentEncode(name, queryItemChar) + "=" + percentEncode(value, queryItemChar);
  }
  // Without items the query is present but empty, so the text ends its path with a '?'.
  copy.query_ = std::move(query);
  copy.rebuild();
  return copy;
}

URL URL::removingQueryAndFragment() const {
  URL copy = *this;
  // Resetting, rather than emptying, makes rebuild drop the '?' and '#' as well.
  copy.query_.reset();
  copy.fragment_.reset();
  copy.rebuild();
  return copy;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '+' stays a plus, and the
// resulting bytes need not be valid UTF-8.
std::string URL::percentDecoded(std::string_view text) {
  auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kelmar::net
