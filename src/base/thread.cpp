/*
 * Starts threads, names them and runs their bodies under run_guarded, so an escaping exception
 * becomes a reported fault. Both ways of starting a thread return a start failure as German text.
 * A fault on either kind of thread ends in report_fault, which loads the shared handler, calls it,
 * writes the message and ends the process.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/output.hpp"

namespace qv {
namespace {

// Atomic, so a handler can be installed on one thread while another reports a fault.
std::atomic<FaultHandler> fault_handler{nullptr};

void name_current_thread(const std::string& name) {
  const std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

// Lives on the stack of run_on_thread_with_stack. The new thread reads it through a pointer, so
// the caller must join before returning.
struct StackThreadStart {
  std::string name;
  std::function<void()> body;
};

void* stack_thread_main(void* argument) {
  auto* start = static_cast<StackThreadStart*>(argument);
  name_current_thread(start->name);
  run_guarded(start->name, start->body);
  return nullptr;
}

}  // namespace

void set_fault_handler(FaultHandler handler) noexcept { fault_handler.store(handler); }

void report_fault(std::string_view description, std::source_location where) noexcept {
  if (const FaultHandler handler = fault_handler.load()) handler(FaultReport{description, where});
  // Building the message can throw, and an exception leaving this noexcept function would call
  // std::terminate instead of ending with the fault code.
  try {
    err_line(std::string("QuenToriva: Interner Fehler: ") + std::string(description));
  } catch (...) {
  }
  std::_Exit(fault_exit_code);
}

std::expected<std::jthread, std::string> spawn_thread(std::string name, std::function<void(std::stop_token)> body) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
      name_current_thread(name);
      run_guarded(name, [&] { body(stop); });
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("Der Thread konnte nicht gestartet werden: ") + error.what());
  }
}

std::expected<void, std::string> run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                                          std::function<void()> body) {
  StackThreadStart start{std::string(name), std::move(body)};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected(std::string("Der Thread konnte nicht gestartet werden."));
  // pthread calls return their error code instead of setting errno, so `result` carries the first
  // failure to strerror.
  int result = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (result == 0) result = pthread_create(&thread, &attributes, stack_thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    return std::unexpected(std::string("Der Thread konnte nicht gestartet werden: ") + std::strerror(result));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qv
