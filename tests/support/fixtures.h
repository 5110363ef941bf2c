// The audio every suite reads: made once per build by make_fixtures.sh
// (the ctest step "fixtures") from known signals with Debian's encoders,
// and the few samples no Debian encoder makes, read where the project's
// shared folder keeps them.
#ifndef VORL_TESTS_FIXTURES_H
#define VORL_TESTS_FIXTURES_H

#include <filesystem>
#include <string>

// The path of a made fixture.  Throws, naming the step that makes them,
// when it is not there.
std::filesystem::path fixture(const std::string& name);

// The length of every tone.* fixture.
constexpr double tone_seconds = 3.0;

// The path of a shared sample; absent on some machines, so callers check
// and skip with a message.
std::filesystem::path shared_fixture(const std::string& name);

#endif
