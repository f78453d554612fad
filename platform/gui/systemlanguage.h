// The language identifier of the system's default locale, in Windows' numbering
// (1033 English, United States; 2052 Chinese, People's Republic of China).
#pragma once

namespace platform {

constexpr int kLangEnglishUS = 1033;
constexpr int kLangChinesePRC = 2052;

int systemDefaultLangId();

}  // namespace platform
