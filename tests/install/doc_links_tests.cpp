// The documents as a reader follows them: every relative link and picture in
// README.md and docs/*.md leads to a file of the source tree, and a link to a
// heading (page.md#heading) to a heading the page has, by the anchors a
// Markdown viewer such as GitHub's makes of them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path source_dir = VORL_SOURCE_DIR;

std::vector<std::string> lines_of(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool fence(const std::string& line)
{
    const auto first = line.find_first_not_of(' ');
    return first != std::string::npos && line.compare(first, 3, "```") == 0;
}

// The text outside fenced code blocks and inline code spans, a line each.
std::vector<std::string> prose_of(const fs::path& path)
{
    std::vector<std::string> prose;
    bool in_code = false;
    for (const std::string& line : lines_of(path)) {
        if (fence(line)) {
            in_code = !in_code;
            prose.emplace_back();
            continue;
        }
        prose.push_back(in_code ? std::string() : std::regex_replace(line, std::regex("`[^`]*`"), "``"));
    }
    return prose;
}

// A heading's anchor: lower case, spaces to hyphens, punctuation other than
// '-' and '_' left out, letters beyond ASCII kept.
std::string anchor_of(const std::string& heading)
{
    std::string anchor;
    for (unsigned char c : heading) {
        if (std::isalnum(c)) anchor += static_cast<char>(std::tolower(c));
        else if (c == ' ') anchor += '-';
        else if (c == '-' || c == '_' || c >= 0x80) anchor += static_cast<char>(c);
    }
    return anchor;
}

std::set<std::string> anchors_of(const fs::path& page)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool in_code = false;
    for (const std::string& line : lines_of(page)) {
        if (fence(line)) in_code = !in_code;
        if (in_code) continue;
        std::smatch heading;
        if (!std::regex_match(line, heading, std::regex("#{1,6} +(.*?) *#* *"))) continue;
        // Code spans and emphasis read as their text.
        const std::string text = std::regex_replace(heading[1].str(), std::regex("[`*]"), "");
        const std::string anchor = anchor_of(text);
        const int repeat = seen[anchor]++;
        anchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
    }
    return anchors;
}

std::vector<fs::path> pages()
{
    std::vector<fs::path> pages{source_dir / "README.md"};
    for (const auto& entry : fs::directory_iterator(source_dir / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    return pages;
}

} // namespace

TEST(docs, every_relative_link_leads_to_a_file_and_a_heading_that_exist)
{
    const std::regex link(R"(\]\(([^)\s]+)(?:\s+"[^"]*")?\))");
    const std::regex scheme("^[a-zA-Z][a-zA-Z0-9+.-]*:");
    int followed = 0;
    for (const fs::path& page : pages()) {
        const std::vector<std::string> prose = prose_of(page);
        for (std::size_t number = 0; number < prose.size(); ++number) {
            const std::string& line = prose[number];
            for (auto at = std::sregex_iterator(line.begin(), line.end(), link); at != std::sregex_iterator(); ++at) {
                const std::string target = (*at)[1].str();
                if (std::regex_search(target, scheme)) continue;
                const std::string where = page.lexically_relative(source_dir).string() + ":" +
                                          std::to_string(number + 1) + ": " + target;
                const auto hash = target.find('#');
                const std::string file = target.substr(0, hash);
                const fs::path linked = file.empty() ? page : (page.parent_path() / file).lexically_normal();
                ++followed;
                EXPECT_TRUE(fs::exists(linked)) << where << ": no such file";
                if (hash == std::string::npos || !fs::exists(linked)) continue;
                EXPECT_EQ(linked.extension(), ".md") << where << ": a heading of a page that is not Markdown";
                EXPECT_EQ(anchors_of(linked).count(target.substr(hash + 1)), 1u) << where << ": no such heading";
            }
        }
    }
    // The README links every page, so a reader finds something to follow.
    EXPECT_GT(followed, 10);
}

TEST(docs, the_readme_links_every_page_of_docs)
{
    std::ifstream in(source_dir / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    for (const fs::path& page : pages()) {
        if (page.filename() == "README.md") continue;
        const std::string link = "](docs/" + page.filename().string() + ")";
        EXPECT_NE(text.str().find(link), std::string::npos) << "README.md does not link " << page.filename();
    }
}
