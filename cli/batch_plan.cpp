#include "batch_plan.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "ascii.h"
#include "audio_names.h"
#include "failure.h"
#include "html_report.h"
#include "path_text.h"
#include "system.h"
#include "system/file_ops.h"

namespace fs = std::filesystem;

namespace vorl_cli {

namespace {

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the last component of a path starts.
std::size_t name_start(const std::string& path)
{
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return at;
}

bool has_audio_name(const std::string& path)
{
    const std::string name = path.substr(name_start(path));
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = vorl::ascii_lower(name.substr(dot + 1));
    return std::find(audio_extensions.begin(), audio_extensions.end(), extension) != audio_extensions.end();
}

bool is_folder(const std::string& path)
{
    std::error_code ignored;
    return fs::is_directory(path_of(path), ignored);
}

// The picture is older than its input, or missing, or --force asks again.
bool up_to_date(const render_job& job)
{
    std::error_code error;
    if (!fs::is_regular_file(path_of(job.output), error)) return false;
    const auto picture = fs::last_write_time(path_of(job.output), error);
    if (error) return false;
    const auto input = fs::last_write_time(path_of(job.input), error);
    return !error && picture > input;
}

// Whether `path` (canonical) lies in the folder `top` (canonical) or under it.
bool lies_under(const fs::path& path, const fs::path& top)
{
    auto part = path.begin();
    for (auto step = top.begin(); step != top.end(); ++step, ++part)
        if (part == path.end() || *part != *step) return false;
    return true;
}

struct batch_builder {
    const command_request& request;
    std::optional<fs::path> folder; // -o DIR
    batch_plan plan;
    std::map<std::string, std::string> input_of_output;
    std::vector<fs::path> trees;   // the folders given, canonical
    std::set<fs::path> walked;     // the folders gone into, canonical: a loop of links is gone round once

    void add(const std::string& input, const fs::path& relative)
    {
        fs::path output = folder ? *folder / relative : path_of(input);
        output.replace_extension(".png");
        // A report names its pictures after the whole path, so two files of
        // one name in different folders cannot meet; the analysis alone on
        // standard output draws none.
        if (request.report) (output = path_of(*request.report) / path_of(report_picture_name(input))).make_preferred();
        const std::string output_text = request.json_to_standard_output() ? "-" : text_of(output);
        const auto [earlier, fresh] = input_of_output.emplace(output_text, input);
        if (!fresh && output_text != "-") {
            plan.failures.push_back(vorl::quoted(input) + " would be drawn to " + vorl::quoted(output_text) +
                                    ", the picture of " + vorl::quoted(earlier->second) + ": left out");
            return;
        }
        render_job job{input, output_text};
        // With the analysis gathered, what is done is what its lines hold.
        if (!request.force && !request.gathers_json() && up_to_date(job))
            ++plan.up_to_date;
        else
            plan.to_render.push_back(std::move(job));
    }

    bool in_the_trees(const fs::path& target) const
    {
        return std::any_of(trees.begin(), trees.end(), [&](const fs::path& top) { return lies_under(target, top); });
    }

    // The audio files under `top`, hidden ones left out, in name order.  A
    // link to a file is taken when the file lies in the folders given, and
    // a linked folder is not gone into: a tree someone else may write cannot
    // lead the run to files outside it (a root run would draw a file only
    // root may read into a picture anyone may).  -L follows links anywhere,
    // as find -L does; each folder is gone into once, so a loop cannot trap
    // the walk.
    void walk(const fs::path& top, const fs::path& here)
    {
        std::error_code error;
        if (const fs::path real = fs::canonical(here, error); !error && !walked.insert(real).second) return;
        fs::directory_iterator entries(here, error);
        if (error) {
            plan.failures.push_back("cannot read the folder " + vorl::quoted(text_of(here)) + ": " + error.message());
            return;
        }
        std::vector<fs::directory_entry> found;
        for (const fs::directory_entry& entry : entries) found.push_back(entry);
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const fs::directory_entry& entry : found) {
            const std::string name = text_of(entry.path().filename());
            if (name.empty() || name[0] == '.') continue;
            std::error_code kind_error;
            if (entry.is_symlink(kind_error)) {
                const fs::path target = fs::canonical(entry.path(), kind_error);
                if (kind_error) continue; // dangling
                if (!request.follow_links && (entry.is_directory(kind_error) || !in_the_trees(target))) continue;
            }
            if (entry.is_directory(kind_error))
                walk(top, entry.path());
            else if (has_audio_name(name) && entry.is_regular_file(kind_error))
                add(text_of(entry.path()), entry.path().lexically_relative(top));
        }
    }
};

batch_plan batch_of(const command_request& request)
{
    batch_builder builder{request, std::nullopt, {}, {}, {}, {}};
    for (const std::string& path : request.paths) {
        std::error_code error;
        if (is_folder(path))
            if (const fs::path real = fs::canonical(path_of(path), error); !error) builder.trees.push_back(real);
    }
    for (const std::string& path : request.paths) {
        if (path == "-") throw usage_error("standard input ('-') can only be rendered alone");
        if (path.empty()) throw usage_error("an input is an empty name");
    }
    if (request.output) {
        if (*request.output == "-")
            throw usage_error("several pictures cannot all go to standard output (-o -): name a folder with -o DIR");
        std::error_code error;
        if (fs::exists(path_of(*request.output), error) && !fs::is_directory(path_of(*request.output), error))
            throw usage_error("-o " + vorl::quoted(*request.output) +
                              " is not a folder: with several inputs or -r, -o names the folder for the pictures");
        fs::create_directories(path_of(*request.output), error);
        if (error)
            throw usage_error("cannot make the folder " + vorl::quoted(*request.output) + " for the pictures: " +
                              error.message());
        builder.folder = path_of(*request.output);
    }
    for (const std::string& path : request.paths) {
        if (is_folder(path)) {
            if (request.recursive || request.report)
                builder.walk(path_of(path), path_of(path));
            else
                builder.plan.failures.push_back(vorl::quoted(path) + " is a folder: give -r to render the files in it");
        } else {
            builder.add(path, path_of(path).filename());
        }
    }
    return std::move(builder.plan);
}

batch_plan single_of(const command_request& request)
{
    const std::string& input = request.paths[0];
    std::string output;
    if (request.output) {
        output = *request.output;
        // -o DIR with one input: the picture goes in that folder.
        if (output != "-" && is_folder(output) && input != "-")
            output = text_of(path_of(output) / path_of(picture_beside(input)).filename());
    } else if (request.paths.size() == 2) {
        output = request.paths[1];
    } else if (input == "-") {
        throw usage_error("reading standard input, the picture needs a name: -o PATH, or -o - for standard output");
    } else {
        output = picture_beside(input);
    }
    // `vorl a.wav b.wav` once overwrote b.wav with a picture.  The input
    // itself as the output is the library's to refuse, with its own words.
    std::error_code error;
    const bool is_the_input =
        input == "-" ? standard_input_is(output) : fs::equivalent(path_of(input), path_of(output), error);
    if (output != "-" && !is_the_input && has_audio_name(output) && fs::is_regular_file(path_of(output), error))
        throw usage_error(vorl::quoted(output) + " is an audio file: it is not replaced by a picture (to render several "
                                           "files, name a folder for the pictures: vorl -o DIR INPUT...)");
    batch_plan plan;
    plan.single = true;
    plan.to_render.push_back({input, output});
    return plan;
}

} // namespace

std::string picture_beside(const std::string& input)
{
    const std::size_t start = name_start(input);
    const std::size_t dot = input.find_last_of('.');
    const bool has_extension = dot != std::string::npos && dot > start;
    return input.substr(0, has_extension ? dot : input.size()) + ".png";
}

namespace {

// Whether `a` and `b` name one file: the same one through any links, or
// the same name for one that is not there yet.
bool same_place(const std::string& a, const std::string& b)
{
    if (a == "-" || b == "-") return false;
    if (vorl::same_file(a, b)) return true;
    std::error_code error_a, error_b;
    const fs::path one = fs::weakly_canonical(path_of(a), error_a), other = fs::weakly_canonical(path_of(b), error_b);
    return !error_a && !error_b && one == other;
}

// The analysis' own file is never one the run reads or draws: it would
// replace the audio or the picture, or they it.
void refuse_analysis_over_files(const batch_plan& plan, const std::string& option, const std::string& path)
{
    for (const render_job& job : plan.to_render) {
        if (same_place(path, job.input))
            throw usage_error(option + " " + vorl::quoted(path) + " names the input " + vorl::quoted(job.input) +
                              ": the analysis would replace the audio");
        if (same_place(path, job.output))
            throw usage_error(option + " " + vorl::quoted(path) + " names the picture of " + vorl::quoted(job.input) +
                              ": give the analysis a file of its own");
    }
}

batch_plan plan_of(const command_request& request);

} // namespace

batch_plan make_plan(const command_request& request)
{
    batch_plan plan = plan_of(request);
    if (request.jsonl) refuse_analysis_over_files(plan, "--jsonl", *request.jsonl);
    if (request.json && !request.json_to_standard_output()) refuse_analysis_over_files(plan, "--json", *request.json);
    return plan;
}

namespace {

batch_plan plan_of(const command_request& request)
{
    if (request.paths.empty())
        throw usage_error("usage: vorl [OPTIONS] INPUT [OUTPUT]: no input was given");
    if (request.json && request.jsonl)
        throw usage_error("--json and --jsonl both name where the analysis goes: give one of them");
    if (request.report) {
        if (request.output) throw usage_error("--report=DIR puts the pictures in DIR: -o is not needed");
        if (request.json || request.jsonl)
            throw usage_error("--report=DIR keeps the analysis in DIR/analysis.jsonl: --json and --jsonl are not needed");
        if (request.report->empty()) throw usage_error("--report names an empty folder");
        std::error_code error;
        if (fs::exists(path_of(*request.report), error) && !fs::is_directory(path_of(*request.report), error))
            throw usage_error("--report " + vorl::quoted(*request.report) + " is not a folder");
        fs::create_directories(path_of(*request.report) / "images", error);
        if (error)
            throw usage_error("cannot make the folder " + vorl::quoted(*request.report) + " for the report: " +
                              error.message());
        return batch_of(request);
    }
    if (request.json_to_standard_output()) {
        if (request.output)
            throw usage_error("--json alone prints the analysis and draws no picture: -o is not needed (--json=PATH "
                              "writes the analysis beside the picture)");
        if (request.paths.size() == 1 && !request.recursive) {
            batch_plan plan;
            plan.single = true;
            plan.to_render.push_back({request.paths[0], "-"});
            return plan;
        }
        for (const std::string& path : request.paths)
            if (path == "-") throw usage_error("standard input ('-') can only be analysed alone");
        return batch_of(request);
    }
    const bool batch = request.recursive || (request.output ? request.paths.size() > 1 : request.paths.size() > 2);
    if (batch && request.json)
        throw usage_error("--json=PATH holds the analysis of one file: for several, --jsonl=PATH writes a line for "
                          "each (or --json alone prints them)");
    if (!batch) return single_of(request);
    if (!request.output && !request.recursive)
        throw usage_error("several inputs need a folder for their pictures: vorl -o DIR INPUT... (or -r to put "
                          "each picture beside its file)");
    return batch_of(request);
}

} // namespace

} // namespace vorl_cli
