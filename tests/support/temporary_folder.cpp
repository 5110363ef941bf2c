#include "temporary_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Gives the owner back what a test took away, folder by folder before
// looking inside, so that an ordinary user can remove it all too.
void make_removable(const fs::path& path)
{
    std::error_code ignored;
    const fs::file_status status = fs::symlink_status(path, ignored);
    if (fs::is_symlink(status)) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    if (!fs::is_directory(status)) return;
    for (const auto& entry : fs::directory_iterator(path, ignored)) make_removable(entry.path());
}

} // namespace

temporary_folder::temporary_folder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorl-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = pattern;
}

temporary_folder::~temporary_folder()
{
    std::error_code ignored;
    make_removable(path_);
    fs::remove_all(path_, ignored);
}

std::vector<std::string> temporary_folder::names() const
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(path_, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
