// The contract of the diagnostics facilities: package family name, local folders, programs with
// captured output, the folder opener, memory and the network profile. Each answers from any thread,
// and the same from the main thread and another.
#include "contract.hpp"
#include "platform/opener.hpp"
#include "platform/os_facts.hpp"

#include <cstdlib>

namespace qv::contract {
namespace {

// Puts each facility's answer to a yes-or-no question and checks it twice: once handed to the main
// thread through on_main, once called directly on the test's own thread. A row holds the call and
// the bool it must give, so a mismatch names the row and the thread it happened on. The last test
// compares the values themselves where no fixed one can be expected, because they depend on the
// machine.
struct Case {
  std::string name;
  std::function<bool()> call;
  bool expected;
};
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// The sizes matter: a reader that drains standard output to its end before touching standard error
// would hang, because the helper blocks on the full error pipe and never closes its output.
bool captured_both_pipes() {
  // Far more than a pipe holds, on standard error first.
  const auto ran = platform::run_captured({QV_OUTPUT_HELPER, "300000", "300000", "3"});
  // The first operand guards the dereferences when the program could not be run. Comparing whole
  // strings also catches lost bytes and bytes that landed in the wrong pipe.
  return ran && ran->exit_code == 3 && ran->out == std::string(300000, 'o') && ran->err == std::string(300000, 'e');
}

std::vector<Case> cases() {
  return {
      {"package_family_name_none", [] { return !platform::package_family_name().has_value(); }, true},
      {"usable_local_app_data_unset", [] { return platform::usable_local_app_data(nullptr).has_value(); }, false},
      {"usable_local_app_data_empty", [] { return platform::usable_local_app_data("").has_value(); }, false},
      {"usable_local_app_data_relative", [] { return platform::usable_local_app_data("AppData/Local").has_value(); }, false},
      {"usable_local_app_data_absolute", [] { return platform::usable_local_app_data("/home/u/local") == "/home/u/local"; }, true},
      {"local_app_data_folder_follows_the_rule",
       [] { return platform::local_app_data_folder() == platform::usable_local_app_data(std::getenv("LOCALAPPDATA")); }, true},
      {"local_data_folder_refuses_a_path_as_identifier",
       [] { return platform::local_data_folder("a/b").has_value(); }, false},
      {"run_captured_reads_both_pipes", captured_both_pipes, true},
      {"run_captured_missing_program",
       [] { return kind_of(platform::run_captured({"/nonexistent/qv-no-such-program"})) == ErrorKind::not_found; }, true},
      {"run_captured_empty_vector",
       [] { return kind_of(platform::run_captured({})) == ErrorKind::invalid_argument; }, true},
      {"open_folder_relative", [] { return platform::open_folder("logs").has_value(); }, false},
      {"total_physical_memory_is_positive_when_known",
       [] { return platform::total_physical_memory().value_or(1) > 0; }, true},
  };
}

struct Diagnostics : ::testing::TestWithParam<Case> {};

TEST_P(Diagnostics, AnswersAsTheContractSaysFromBothThreads) {
  const Case& row = GetParam();
  // The outer result is empty when the main thread gave no answer, so it is asserted before being
  // dereferenced.
  const auto on_main_thread = on_main(row.call);
  ASSERT_TRUE(on_main_thread);
  judge(row.name + "_main_thread", *on_main_thread == row.expected);
  judge(row.name + "_other_thread", row.call() == row.expected);
}

INSTANTIATE_TEST_SUITE_P(Contract, Diagnostics, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Diagnostics, MemoryAndNetworkAnswerTheSameFromEitherThread) {
  const auto memory = on_main([] { return platform::total_physical_memory(); });
  // This asserts only that the main thread answered; the size itself may still be absent, which
  // the next comparison includes.
  ASSERT_TRUE(memory);
  EXPECT_EQ(*memory, platform::total_physical_memory());
  const auto profile = on_main([] { return platform::internet_connection_profile(); });
  ASSERT_TRUE(profile);
  EXPECT_EQ(*profile, platform::internet_connection_profile());
}

}  // namespace
}  // namespace qv::contract
