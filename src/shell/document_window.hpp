// The document window: printable reports of the service in a window of their own, which loads
// nothing but report documents and about:blank.
#pragma once

#include <string_view>

#include "platform/webviews.hpp"

namespace qv {

struct App;
struct Url;

inline constexpr std::string_view document_window_label = "document";

// A service address with the path "/auswertungen-druck/", a query pair trelvin_reports_pdf=1 and a
// first pv_reports_pdf_token value of exactly 32 ASCII letters and digits.
bool is_report_document_url(const Url& url);

// The document window's navigation decision: report documents and about:blank load; an address with
// the bridge secret's key is cancelled unopened; a subframe's is cancelled; an unknown frame's https
// address loads (the engine asks again as top at the response); web, mail and telephone addresses of
// the top frame, or of an unknown frame with the user's gesture, go to the default browser; everything
// else is cancelled.
bool document_window_navigation_policy(const platform::NavigationRequest& request);

// The document route: a report address in `url` is shown in the document window, which is built when
// it does not exist. Main thread.
void handle_document_route(App& app, const Url& url);

// Queues the build of the document window to the main thread; a refused task drops the pending address.
void open_document_window(App& app);

}  // namespace qv
