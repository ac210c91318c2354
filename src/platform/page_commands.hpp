// The channel through which a page calls one of the framework's page-callable commands. Every call
// is put to the judge the application installs; with no judge every call is refused. The GTK
// backend registers no script message handler, so only the headless backend's tests call in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::platform {

// The scheme under which the framework would serve the application's own local assets. Only a
// document of this scheme is local content; every other document (service pages, about:blank,
// data:, blob:, file:) is remote.
inline constexpr std::string_view local_asset_scheme = "quentoriva-asset";

enum class PageOrigin { local, remote };

struct PageCommandCall {
  std::string command_key;       // "plugin:window|title"
  std::string window_label;      // the window that holds the calling web view
  std::string webview_label;     // the calling web view
  std::string document_address;  // the calling document's address as the engine reports it
  // Set by the channel from document_address before the judge sees the call; a value the caller
  // puts here is replaced.
  PageOrigin origin = PageOrigin::remote;
};

using PageCommandJudge = std::function<bool(const PageCommandCall&)>;

// Local only for a document address that parses and has the local asset scheme.
PageOrigin page_origin(std::string_view document_address);

// Installs the judge (an empty function removes it). From any thread.
void set_page_command_judge(PageCommandJudge judge);

// Whether the command would run: the judge's answer for the call with its origin set; false when no
// judge is installed. From any thread; the judge runs on the calling thread.
bool invoke_page_command(const PageCommandCall& call);

}  // namespace qv::platform
