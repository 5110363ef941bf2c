// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "fault_checks.h"

namespace fs = std::filesystem;

// Gives the fault checks their view of a run's leftovers: the names in a folder, the temporaries
// among them, and the end time recorded in a picture. A folder that cannot be opened yields an
// empty set.
std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> temporaries_among(const std::set<std::string>& names, const std::string& image_name)
{
    std::vector<std::string> found;
    for (const std::string& name : names) {
        // For "a.png" the front is ".a.png.", 7 characters, so a match such as
        // ".a.png.0123456789ab.tmp" has 7 + 12 + 4 = 23.
        const std::string front = "." + image_name.substr(0, 200) + ".";
        if (name.size() == front.size() + 16 && name.compare(0, front.size(), front) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            name.find_first_not_of("0123456789abcdef", front.size()) == name.size() - 4)
            found.push_back(name);
    }
    return found;
}

double plotted_seconds(const read_image& image) { return image.areas.empty() ? -1 : image.areas.front().end_s; }

double plotted_seconds(const std::string& image_path)
{
    const auto image = read_image::load(image_path);
    return image ? plotted_seconds(*image) : -1;
}
