/*
 * Joins a fixture's name to one of two folders given as macros; only made fixtures must exist.
 */
#include "fixtures.h"

#include <stdexcept>

namespace fs = std::filesystem;

fs::path fixture(const std::string& name)
{
    const fs::path path = fs::path(VORL_FIXTURES) / name;
    // Checked here, so the test names the step to run.
    if (!fs::exists(path))
        throw std::runtime_error("the fixture " + path.string() +
                                 " is missing: ctest makes it in its step \"fixtures\" "
                                 "(tests/support/make_fixtures.sh)");
    return path;
}

fs::path shared_fixture(const std::string& name) { return fs::path(VORL_SHARED_FIXTURES) / name; }
