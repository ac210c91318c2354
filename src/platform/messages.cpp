/*
 * Builds the shared message texts, putting the caller's operation, label or address into fixed
 * German sentences.
 */
#include "platform/messages.hpp"

namespace qv::platform {

std::string not_on_main_thread(std::string_view operation) {
  return std::string(operation) + " darf nur auf dem Hauptthread aufgerufen werden.";
}
std::string no_window(std::string_view label) { return "Es gibt kein Fenster \"" + std::string(label) + "\"."; }
std::string no_webview(std::string_view label) { return "Es gibt keine Webansicht \"" + std::string(label) + "\"."; }
std::string bad_start_address(std::string_view url) {
  return "Die Startadresse \"" + std::string(url.substr(0, url.find_first_of("?#"))) + "\" ist ungültig.";
}
std::string loop_ended() { return "Die Ereignisschleife ist schon beendet."; }

}  // namespace qv::platform
