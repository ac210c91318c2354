#include <optional>

#include "base/thread.hpp"
#include "config/app_context.hpp"

int main() {
  // The context is built on a thread with a large stack of its own, and waited for.
  std::optional<qv::ApplicationContext> context;
  const auto built = qv::run_on_thread_with_stack("qv-config", 8u << 20, [&] {
    context.emplace(qv::build_app_context(qv::embedded_starter_assets()));
  });
  if (!built) qv::report_fault(built.error());
  return 0;
}
