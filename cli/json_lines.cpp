#include "json_lines.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "failure.h"
#include "path_text.h"

namespace fs = std::filesystem;

namespace vorl_cli {

namespace {

// The file's "file", or empty when the line is not a whole object naming one.
std::string file_of(const std::string& line)
{
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return {};
    const auto file = object.find("file");
    if (file == object.end() || !file->is_string()) return {};
    return file->get<std::string>();
}

struct split_file {
    std::vector<std::string> whole;  // lines that parse, without their newline
    std::vector<std::string> files;  // their "file", alongside
    int broken = 0;                  // other lines, the last one cut short among them
};

split_file split(const std::string& path)
{
    split_file result;
    std::error_code error;
    if (!fs::exists(path_of(path), error)) return result;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the JSON lines " + vorl::quoted(path) + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        // The last line without its newline was cut short, whatever it holds.
        if (end == std::string::npos) {
            ++result.broken;
            break;
        }
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string file = file_of(line);
        if (file.empty()) {
            ++result.broken;
            continue;
        }
        result.whole.push_back(std::move(line));
        result.files.push_back(std::move(file));
    }
    return result;
}

// `lines` as the whole of `path`, or `path` as it was.
void rewrite(const std::string& path, const std::vector<std::string>& lines)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) out << line << '\n';
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(path_of(temporary), ignored);
            throw std::runtime_error("cannot repair the JSON lines " + vorl::quoted(path) + ": writing " +
                                     vorl::quoted(temporary) + " failed");
        }
    }
    std::error_code error;
    fs::rename(path_of(temporary), path_of(path), error);
    if (error) {
        std::error_code ignored;
        fs::remove(path_of(temporary), ignored);
        throw std::runtime_error("cannot repair the JSON lines " + vorl::quoted(path) + ": " + error.message());
    }
}

} // namespace

std::string as_json_text(const std::string& text)
{
    const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

json_lines_state open_json_lines(const std::string& path, const std::set<std::string>& forget)
{
    split_file found = split(path);
    json_lines_state state;
    std::vector<std::string> kept;
    bool dropped = false;
    for (std::size_t i = 0; i < found.whole.size(); ++i) {
        if (forget.count(found.files[i])) {
            dropped = true;
            continue;
        }
        kept.push_back(found.whole[i]);
        state.files.insert(found.files[i]);
    }
    if (found.broken || dropped) rewrite(path, kept);
    state.repaired = found.broken;
    return state;
}

std::vector<std::string> read_json_lines(const std::string& path) { return split(path).whole; }

json_lines_writer::json_lines_writer(const std::string& path) : path_(path)
{
    if (path == "-") {
        file_ = stdout;
        return;
    }
    // Appending: every write lands at the end, whoever else has the file open.
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) throw std::runtime_error("cannot open the JSON lines " + vorl::quoted(path) + ": " + std::strerror(errno));
    own_ = true;
}

json_lines_writer::~json_lines_writer()
{
    if (own_ && file_) std::fclose(file_);
}

bool json_lines_writer::append(std::string line, std::string& problem)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line += '\n';
    std::lock_guard lock(mutex_);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        problem = "cannot write to the JSON lines " + (path_ == "-" ? std::string("on standard output") : vorl::quoted(path_)) +
                  ": " + std::strerror(errno);
        std::clearerr(file_);
        return false;
    }
    return true;
}

} // namespace vorl_cli
