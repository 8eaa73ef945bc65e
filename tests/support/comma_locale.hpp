#pragma once
// A locale whose decimal mark is a comma, built into the test tree (see
// tests/CMakeLists.txt, tesk_comma_locale), as hosts often run with one.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace testing_support {

// Switches the whole process to it for the scope's lifetime, back to "C" after.
class CommaLocale {
  public:
    CommaLocale() {
#ifdef _WIN32
        // The C runtime's own German locale.
        active = std::setlocale(LC_ALL, "German_Germany.1252") != nullptr &&
                 std::strcmp(std::localeconv()->decimal_point, ",") == 0;
#else
        setenv("LOCPATH", COMMA_LOCALE_PATH, 1);
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
                 std::strcmp(std::localeconv()->decimal_point, ",") == 0;
#endif
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active = false;
};

} // namespace testing_support

// Fails the test when the locale cannot be loaded.
#define ENTER_COMMA_LOCALE(name)                                                                   \
    testing_support::CommaLocale name;                                                             \
    ASSERT_TRUE(name.active) << "the de_DE.UTF-8 locale built into " COMMA_LOCALE_PATH             \
                                " could not be loaded"
