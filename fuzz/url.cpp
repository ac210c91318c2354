// The URL parser on any text, alone and against a base, and its serialiser: the address a parse
// gives serialises to a text that parses to the same address.
#include "base/url.hpp"
#include "fuzz_support.hpp"

namespace {

using qv::Url;
using qv::fuzz::expect;

bool same_address(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.opaque_path == b.opaque_path && a.query == b.query &&
         a.fragment == b.fragment;
}

void round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = qv::parse_url(href);
  expect(again.has_value(), "a serialised address parses");
  expect(same_address(url, *again), "a serialised address parses to the same address");
  expect(again->href() == href, "serialising is stable");
  // The parts the shell reads must not throw or trip a sanitizer either.
  (void)url.origin();
  (void)url.host_and_port();
  (void)url.pathname();
  (void)url.search();
  (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qv::fuzz::bytes(data, size);
  const auto alone = qv::parse_url(input);
  if (alone) round_trip(*alone);

  static const Url base = *qv::parse_url("https://quentoriva.de/kurse/a/b?q=1#f");
  static const Url opaque_base = *qv::parse_url("mailto:info@example.org");
  if (const auto resolved = qv::parse_url(input, &base)) round_trip(*resolved);
  if (const auto resolved = qv::parse_url(input, &opaque_base)) round_trip(*resolved);
  return 0;
}
