// The process under a German locale while it lives, as the toolkit sets it from LANG: the C
// locale's numbers from de_DE.UTF-8 (decimal comma; scripts/setup generates it) and a global C++
// locale with a decimal comma for streams.
#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace qv::test {

struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

struct GermanNumbers {
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  std::string previous_c = std::setlocale(LC_ALL, nullptr);
  // Whether the C locale writes a decimal comma now.
  bool active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::localeconv()->decimal_point == std::string(",");

  GermanNumbers() = default;
  GermanNumbers(const GermanNumbers&) = delete;
  GermanNumbers& operator=(const GermanNumbers&) = delete;
  ~GermanNumbers() {
    std::locale::global(previous);
    std::setlocale(LC_ALL, previous_c.c_str());
  }
};

}  // namespace qv::test
