/*
 * Keeps the one installed judge behind a lock and puts page commands to it, with the origin
 * derived here from the document's address.
 */
#include "platform/page_commands.hpp"

#include "base/guarded.hpp"
#include "base/url.hpp"

#include <memory>
#include <utility>

namespace qv::platform {

namespace {

Guarded<std::shared_ptr<const PageCommandJudge>>& installed_judge() {
  static Guarded<std::shared_ptr<const PageCommandJudge>> judge;
  return judge;
}

}  // namespace

PageOrigin page_origin(std::string_view document_address) {
  const auto url = parse_url(document_address);
  return url && url->scheme == local_asset_scheme ? PageOrigin::local : PageOrigin::remote;
}

void set_page_command_judge(PageCommandJudge judge) {
  // An empty function is stored as null, so invoke_page_command refuses; calling an empty
  // std::function would throw.
  auto shared = judge ? std::make_shared<const PageCommandJudge>(std::move(judge)) : nullptr;
  installed_judge().change([&](auto& current) { current = std::move(shared); });
}

bool invoke_page_command(const PageCommandCall& call) {
  // Taken out of the lock so that a judge may itself use the channel.
  const auto judge = installed_judge().snapshot_or(nullptr);
  if (!judge) return false;
  PageCommandCall judged = call;
  judged.origin = page_origin(call.document_address);
  // The local pointer shares ownership, so a judge replaced during this call lives until it
  // returns.
  return (*judge)(judged);
}

}  // namespace qv::platform
