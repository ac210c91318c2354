// Links the page sends out of the program: web, mail and telephone addresses in the default browser.
#pragma once

#include <cstddef>

namespace qv {

struct App;
struct Url;

// The longest `url` value the external-link route takes, in bytes after decoding.
inline constexpr std::size_t EXTERNAL_URL_MAX_BYTES = 4096;

// Whether the external-link route opens this address: tel, mailto and http always, https unless it
// is a service address, nothing else.
bool is_openable_external_url(const Url& url);

// The external-link route: opens its `url` value when it is an openable address of at most
// EXTERNAL_URL_MAX_BYTES bytes; other values are dropped without a message. Main thread.
void handle_external_link_route(App& app, const Url& url);

}  // namespace qv
