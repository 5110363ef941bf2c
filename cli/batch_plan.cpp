#include "batch_plan.h"

#include <algorithm>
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
#include "input_list.h"
#include "option_parser.h"
#include "path_text.h"
#include "picture_record.h"
#include "shards.h"
#include "system.h"
#include "system/file_ops.h"

#ifndef VORL_VERSION
#define VORL_VERSION "0"
#endif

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

// The extension of the last component, lower case; empty when it has none.
std::string extension_of(const std::string& path)
{
    const std::string name = path.substr(name_start(path));
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    return vorl::ascii_lower(name.substr(dot + 1));
}

bool has_audio_name(const std::string& path)
{
    const std::string extension = extension_of(path);
    return std::find(audio_extensions.begin(), audio_extensions.end(), extension) != audio_extensions.end();
}

// What vorl writes: a PNG under a .png name, or standard output.
bool is_picture_name(const std::string& path) { return path == "-" || extension_of(path) == "png"; }

void refuse_unless_picture_name(const std::string& path, const std::string& how_named)
{
    if (is_picture_name(path)) return;
    throw usage_error(how_named + vorl::quoted(path) +
                      " is not a PNG name: vorl writes PNG pictures only, so the picture's name ends in .png (or is - "
                      "for standard output)");
}

bool is_folder(const std::string& path)
{
    std::error_code ignored;
    return fs::is_directory(path_of(path), ignored);
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path_of(path), ignored));
}

// A second path that can only have been meant as the output, which the
// library then refuses in its own words: the input itself (a file it would
// destroy), a folder, or something that is no file to read (a device, a
// pipe).
bool meant_as_output(const std::string& input, const std::string& second)
{
    std::error_code error;
    if (input == "-" ? standard_input_is(second) : fs::equivalent(path_of(input), path_of(second), error)) return true;
    const fs::file_status status = fs::status(path_of(second), error);
    return !error && fs::exists(status) && !fs::is_regular_file(status);
}

void validate_picture_options(const command_request& request)
{
    const std::vector<std::string_view> entries(request.picture_arguments.begin(), request.picture_arguments.end());
    try {
        vorl::parse_options(entries);
    } catch (const vorl::failure& e) {
        throw usage_error(e.what());
    }
}

// Whether `path` (canonical) lies in the folder `top` (canonical) or under it.
bool lies_under(const fs::path& path, const fs::path& top)
{
    auto part = path.begin();
    for (auto step = top.begin(); step != top.end(); ++step, ++part)
        if (part == path.end() || *part != *step) return false;
    return true;
}

struct found_input {
    std::string input;
    fs::path relative; // its path under the folder for the pictures
    std::string key;   // its path as its shard is chosen by
};

struct batch_builder {
    const command_request& request;
    std::optional<fs::path> folder; // -o DIR
    std::optional<shard> share;
    std::vector<found_input> found;
    batch_plan plan;
    std::vector<fs::path> trees;   // the folders given, canonical
    std::set<fs::path> walked;     // the folders gone into, canonical: a loop of links is gone round once

    // `key`: the path relative to the folder the file was found in, or as
    // given, so that every run over the library names it alike.
    void add(const std::string& input, const fs::path& relative, const std::string& key)
    {
        found.push_back({input, relative, shard_key(key)});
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
        std::vector<fs::directory_entry> listed;
        for (const fs::directory_entry& entry : entries) listed.push_back(entry);
        std::sort(listed.begin(), listed.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const fs::directory_entry& entry : listed) {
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
                add(text_of(entry.path()), entry.path().lexically_relative(top),
                    text_of(entry.path().lexically_relative(top)));
        }
    }

    // Each input's picture: its name with .png, or, where two inputs would
    // share that (take.flac, take.mp3), the whole name with .png for each of
    // them, so that the names do not depend on which file came first.
    void name_pictures()
    {
        // Over the whole library, before it is shared out, so that every
        // shard names a picture alike and no two write the same one.
        const auto picture_of = [&](const found_input& input, bool whole_name) {
            fs::path output = folder ? *folder / input.relative : path_of(input.input);
            if (whole_name)
                output += ".png";
            else
                output.replace_extension(".png");
            // A report names its pictures after the whole path, so two files
            // of one name in different folders cannot meet; the analysis
            // alone on standard output draws none.
            if (request.report)
                (output = path_of(*request.report) / path_of(report_picture_name(input.input))).make_preferred();
            return request.json_to_standard_output() ? std::string("-") : text_of(output);
        };
        std::map<std::string, int> sharing;
        for (const auto& input : found) ++sharing[picture_of(input, false)];
        const std::string record = record_of(request);
        std::map<std::string, std::string> input_of_output;
        for (const auto& input : found) {
            std::string output = picture_of(input, false);
            if (output != "-" && sharing[output] > 1) output = picture_of(input, true);
            const auto [earlier, fresh] = input_of_output.emplace(output, input.input);
            const bool ours = !share || shard_for(input.key, share->count) == share->index;
            if (!ours) {
                ++plan.other_shards;
                continue;
            }
            if (!fresh && output != "-") {
                plan.failures.push_back(vorl::quoted(input.input) + " would be drawn to " + vorl::quoted(output) +
                                        ", the picture of " + vorl::quoted(earlier->second) + ": left out");
                continue;
            }
            render_job job{input.input, output};
            std::error_code error;
            job.size = fs::file_size(path_of(job.input), error);
            if (error) job.size = 0;
            if (output != "-") job.reason = why_draw(job, record, request.force);
            // With the analysis gathered, its lines decide too.
            if (!job.reason && !request.gathers_json())
                ++plan.up_to_date;
            else
                plan.to_render.push_back(std::move(job));
        }
    }
};

batch_plan batch_of(const command_request& request)
{
    batch_builder builder{request, std::nullopt, shard_of_request(request), {}, {}, {}, {}};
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
            builder.add(path, path_of(path).filename(), path);
        }
    }
    builder.name_pictures();
    if (builder.share)
        builder.plan.share = "shard " + std::to_string(builder.share->index) + " of " +
                             std::to_string(builder.share->count);
    return std::move(builder.plan);
}

void refuse_a_terminal(const std::string& output)
{
    if (output == "-" && output_goes_to_terminal())
        throw usage_error("a picture is not written to a terminal: send standard output to a file or a pipe "
                          "(vorl INPUT - > picture.png), or name the picture");
}

batch_plan single_of(const command_request& request, const std::optional<std::string>& second)
{
    const std::string& input = request.paths[0];
    std::string output;
    if (request.output) {
        output = *request.output;
        // -o DIR with one input: the picture goes in that folder.
        if (output != "-" && is_folder(output) && input != "-")
            output = text_of(path_of(output) / path_of(picture_beside(input)).filename());
        else
            refuse_unless_picture_name(output, "-o ");
    } else if (second) {
        output = *second;
    } else if (input == "-") {
        throw usage_error("reading standard input, the picture needs a name: -o PATH, or -o - for standard output");
    } else {
        output = picture_beside(input);
    }
    refuse_a_terminal(output);
    batch_plan plan;
    plan.single = true;
    plan.to_render.push_back({input, output});
    return plan;
}

} // namespace

// A dot counts only after the first character of the name: `dir/x.flac` gives `dir/x.png`,
// `a.b/song` gives `a.b/song.png` and `.flac` gives `.flac.png`.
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

std::string record_of(const command_request& request)
{
    const std::vector<std::string_view> entries(request.picture_arguments.begin(), request.picture_arguments.end());
    return vorl::options_record(vorl::parse_options(entries));
}

std::optional<draw_reason> why_draw(const render_job& job, const std::string& record, bool force)
{
    std::error_code error;
    if (!fs::is_regular_file(path_of(job.output), error)) return draw_reason::new_picture;
    if (force) return draw_reason::forced;
    const auto texts = picture_texts(job.output);
    if (!texts) return draw_reason::other_version;
    const auto software = texts->find("Software");
    if (software == texts->end() || software->second != "vorl " VORL_VERSION) return draw_reason::other_version;
    const auto picture = last_written(job.output);
    const auto input = last_written(job.input);
    if (!picture || !input || !(*picture > *input)) return draw_reason::input_changed;
    const auto options = texts->find("Options");
    if (options == texts->end() || options->second != record) return draw_reason::options_changed;
    return std::nullopt;
}

batch_plan make_plan(const command_request& given)
{
    // The inputs a list names come after those on the command line.
    command_request request = given;
    if (request.files_from) {
        for (std::string& name : read_input_list(*request.files_from, request.null_separated))
            request.paths.push_back(std::move(name));
    } else if (request.null_separated) {
        throw usage_error("--null tells how the names of --files-from are separated: give --files-from=FILE too");
    }
    batch_plan plan = plan_of(request);
    if (request.jsonl) refuse_analysis_over_files(plan, "--jsonl", *request.jsonl);
    if (request.json && !request.json_to_standard_output()) refuse_analysis_over_files(plan, "--json", *request.json);
    return plan;
}

namespace {

batch_plan plan_of(const command_request& request)
{
    const bool page_only = request.report && request.paths.empty() && !request.files_from;
    if (request.paths.empty() && !page_only) {
        if (request.files_from)
            throw usage_error("--files-from " + vorl::quoted(*request.files_from) + " names no file");
        throw usage_error("usage: vorl [OPTIONS] INPUT [OUTPUT]: no input was given");
    }
    // A value no file could take is refused before any file is looked at;
    // what is left for the library to refuse depends on the file.
    validate_picture_options(request);
    shard_of_request(request);
    if (request.json && request.jsonl)
        throw usage_error("--json and --jsonl both name where the analysis goes: give one of them");
    if (request.report) {
        if (request.output) throw usage_error("--report=DIR puts the pictures in DIR: -o is not needed");
        if (request.json)
            throw usage_error("--report=DIR keeps the analysis in DIR/analysis.jsonl: --json is not needed");
        if (request.report->empty()) throw usage_error("--report names an empty folder");
        if (request.shard && !request.jsonl)
            throw usage_error("with --shard, each shard keeps its lines apart: --jsonl=" + *request.report +
                              "/part-K.jsonl, then vorl merge-jsonl " + *request.report +
                              "/analysis.jsonl PART... and vorl --report=" + *request.report + " for the page");
        std::error_code error;
        if (fs::exists(path_of(*request.report), error) && !fs::is_directory(path_of(*request.report), error))
            throw usage_error("--report " + vorl::quoted(*request.report) + " is not a folder");
        if (page_only) {
            if (!fs::is_regular_file(path_of(*request.report) / "analysis.jsonl", error))
                throw usage_error("no input was given, and " + vorl::quoted(*request.report) +
                                  " holds no analysis.jsonl to make its page from");
            batch_plan plan;
            plan.page_only = true;
            return plan;
        }
        fs::create_directories(path_of(*request.report) / "images", error);
        if (error)
            throw usage_error("cannot make the folder " + vorl::quoted(*request.report) + " for the report: " +
                              error.message());
        return batch_of(request);
    }
    // A shard or a list is a share of a library, however many files it holds.
    const bool listed = request.shard || request.files_from;
    if (request.json_to_standard_output()) {
        if (request.output)
            throw usage_error("--json alone prints the analysis and draws no picture: -o is not needed (--json=PATH "
                              "writes the analysis beside the picture)");
        if (request.paths.size() == 1 && !request.recursive && !listed) {
            batch_plan plan;
            plan.single = true;
            plan.to_render.push_back({request.paths[0], "-"});
            return plan;
        }
        for (const std::string& path : request.paths)
            if (path == "-") throw usage_error("standard input ('-') can only be analysed alone");
        return batch_of(request);
    }

    // Without -o a last path is the picture only where it can be one: two
    // paths, the second a PNG name or '-'.  Anything else is an input, drawn
    // beside itself, so an audio file is never written over.
    const std::vector<std::string>& paths = request.paths;
    std::optional<std::string> second;
    bool batch = request.recursive || listed || (request.output && paths.size() > 1);
    if (!batch && !request.output && paths.size() >= 2) {
        const std::string& last = paths.back();
        if (paths.size() == 2 && (is_picture_name(last) || meant_as_output(paths[0], last))) {
            second = last;
        } else if (paths.size() == 2 && !exists(last) && !has_audio_name(last)) {
            refuse_unless_picture_name(last, "");
        } else {
            if (is_picture_name(last) && last != "-")
                throw usage_error(vorl::quoted(last) + " is a picture's name, but an OUTPUT is for one input: with "
                                                       "several, each picture goes beside its file, or under -o DIR");
            batch = true;
        }
    }
    if (batch && request.json)
        throw usage_error("--json=PATH holds the analysis of one file: for several, --jsonl=PATH writes a line for "
                          "each (or --json alone prints them)");
    if (!batch) return single_of(request, second);
    return batch_of(request);
}

} // namespace

} // namespace vorl_cli
