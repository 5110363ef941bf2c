// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes, even where a test took its own permissions
// away from some of it.
#ifndef VORL_TESTS_TEMPORARY_FOLDER_H
#define VORL_TESTS_TEMPORARY_FOLDER_H

#include <filesystem>
#include <string>
#include <vector>

class temporary_folder {
public:
    temporary_folder();
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }
    // The names in the folder, sorted, for checking that nothing was left.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

#endif
