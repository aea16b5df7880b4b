// The URL parser, and the URLs built from a parsed one: each is itself a URL that
// parses back to the same parts.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "net/URL.h"

using kelmar::net::URL;

namespace {

void checkReparses(const URL& url) {
  // Taking everything from a bare "?" or "#" leaves the empty text, which is no URL.
  if (url.absoluteString().empty()) return;
  const auto again = URL::parse(url.absoluteString());
  KELMAR_FUZZ_CHECK(again.has_value());
  KELMAR_FUZZ_CHECK(again->scheme() == url.scheme() && again->host() == url.host() && again->user() == url.user() &&
                    again->password() == url.password() && again->port() == url.port() &&
                    again->path() == url.path() && again->query() == url.query() &&
                    again->fragment() == url.fragment());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto component = input.ConsumeRandomLengthString(32);
  const auto name = input.ConsumeRandomLengthString(16);
  const auto value = input.ConsumeRandomLengthString(16);
  const auto text = input.ConsumeRemainingBytesAsString();
  const bool directory = component.size() % 2 == 1;

  const auto url = URL::parse(text);
  if (!url) return 0;
  KELMAR_FUZZ_CHECK(url->absoluteString() == text);
  checkReparses(*url);
  checkReparses(url->appendingPathComponent(component, directory));
  const auto replaced = url->replacingQueryItems({{name, value}, {"kelmar", component}});
  checkReparses(replaced);
  KELMAR_FUZZ_CHECK(replaced.query().has_value());
  const auto bare = url->removingQueryAndFragment();
  checkReparses(bare);
  KELMAR_FUZZ_CHECK(!bare.query() && !bare.fragment());
  return 0;
}
