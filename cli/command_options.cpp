/*
 * Turns the arguments of a vorl run into a command_request, or into a status to end with once
 * help, versions or a refusal has been printed. The program's own options are bound straight to
 * fields of the request, while the library's picture options are read from its table, kept as text
 * and handed on as --name=VALUE. The steps keep a fixed order: the arguments are reversed and
 * normalised, unknown long options are compared with the known names, CLI11 parses, and then the
 * values are checked and copied. The formatter at the top shapes what --help prints.
 */
#include "command_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "failure.h"
#include "options.h"
#include "versions.h"
#include "vorl.h"

namespace vorl_cli {

namespace {

// The usage lines first, then what the program does; each option's words
// wrapped beside its name so that the list reads in 80 columns.
class help_formatter : public CLI::Formatter {
public:
    // Empty, because make_usage prints the description below the usage lines; given here too it
    // would appear twice.
    std::string make_description(const CLI::App*) const override { return {}; }

    std::string make_usage(const CLI::App* app, std::string) const override
    {
        return "Usage: vorl [OPTIONS] INPUT [OUTPUT]\n"
               "       vorl [OPTIONS] INPUT...\n"
               "       vorl [OPTIONS] -o DIR INPUT...\n"
               "       vorl [OPTIONS] -r [-o DIR] INPUT...\n"
               "       vorl --json [OPTIONS] INPUT...\n"
               "       vorl --report=DIR [OPTIONS] INPUT...\n"
               "       vorl --shard=K/N --jsonl=PART [OPTIONS] -r [-o DIR] INPUT...\n"
               "       vorl merge-jsonl OUT PART...\n"
               "       vorl --report=DIR\n\n" +
               app->get_description() + "\n";
    }

    // Lays out one option: its name and value, then its words from the column on, broken between
    // words so that a line keeps to 79 characters unless a single word does not fit beside the
    // column.
    std::string make_option(const CLI::Option* option, bool positional) const override
    {
        constexpr std::size_t line_width = 79;
        const std::size_t column = get_column_width();
        std::string text = "  " + make_option_name(option, positional) + make_option_opts(option);
        // With the column at 30, a name of 28 characters gets two spaces after it; one of 29 moves
        // the words to the next line.
        std::string line = text.size() + 1 < column ? text + std::string(column - text.size(), ' ')
                                                    : text + "\n" + std::string(column, ' ');
        std::string out;
        std::istringstream words(make_option_desc(option));
        std::string word;
        // Characters on the last line so far. Without a line break rfind gives npos, and the
        // unsigned arithmetic wraps round to line.size(), so one expression serves both layouts.
        std::size_t length = line.size() - line.rfind('\n') - 1;
        bool first = true;
        // `first` is cleared only after a word has been placed, so the first word gets neither a
        // space nor a line break before it.
        for (; words >> word; first = false) {
            // The 1 is the space before the word: from 69 characters a word of 9 ends at 79 and
            // stays, one of 10 would end at 80 and wraps.
            if (!first && length + 1 + word.size() > line_width) {
                line += "\n" + std::string(column, ' ');
                length = column;
            } else if (!first) {
                line += ' ';
                ++length;
            }
            line += word;
            length += word.size();
        }
        return line + "\n";
    }
};

const char* const description =
    "Draws the spectrogram of an audio file as a PNG picture.\n\n"
    "One INPUT: the picture goes to OUTPUT (a name ending in .png, or -) or\n"
    "-o PATH, else beside the input under its name with .png; '-' reads\n"
    "standard input, -o - writes the picture to standard output (never to a\n"
    "terminal).  Several inputs, or folders with -r: one picture per file\n"
    "under -o DIR (the folders' structure kept), else beside each file, named\n"
    "after the whole name (ten.flac.png, ten.mp3.png) where two would meet.\n"
    "Files run side by side (-j), the longest first, their work shared out\n"
    "over the cores; a picture drawn from the same input with the same\n"
    "options by this version is left as it is unless --force, and the summary\n"
    "says why the others were drawn.  A file that cannot take an option fails\n"
    "alone; a --max-freq above its half rate draws it up to there.  In\n"
    "folders, files with the names of audio files are taken; hidden ones are\n"
    "not.\n\n"
    "The analysis of each file (format, band limit, true peak, clipping,\n"
    "loudness, bits in use) as JSON: --json prints one object per file on\n"
    "standard output, a line each (JSON lines), and draws no picture;\n"
    "--json=PATH writes the one file's object beside its picture; --jsonl=PATH\n"
    "appends a line per file and, run again, skips the files it holds.\n"
    "--report=DIR draws every file (folders are gone into) into DIR and writes\n"
    "DIR/index.html, a page with a row per file; with no INPUT it writes the\n"
    "page from DIR/analysis.jsonl.\n\n"
    "Over many machines (a cluster's job array): --shard=K/N draws only the\n"
    "files a hash of their paths gives to run K of N (--shard=slurm and\n"
    "--shard=k8s read K and N from the scheduler); each run writes its own\n"
    "--jsonl=PART, resumed when run again, and its pictures under one -o DIR\n"
    "or --report=DIR; vorl merge-jsonl OUT PART... joins the parts, and\n"
    "vorl --report=DIR makes the page from them.  --files-from=FILE lists\n"
    "more inputs, one a line or NUL-separated with --null.";

// Plain text printed below the options as the footer. Nothing ties the numbers to the status
// constants, so a change to either has to be made in both.
const char* const statuses =
    "Exit status:\n"
    "  0   the picture was written; with several files: every picture was\n"
    "      written or was already up to date\n"
    "  1   the command line is wrong: an unknown option, a bad value, no input\n"
    "  with one file, why it failed:\n"
    "  2   the input does not exist          10  reading the input failed\n"
    "  3   the input may not be read         11  the output's folder does not exist\n"
    "  4   the input is a folder or device   12  the output may not be written\n"
    "  5   the input is empty                13  no room for the picture\n"
    "  6   not an audio file, or refused     14  no font for the labels\n"
    "  7   no audio in the file              15  memory ran out\n"
    "  8   none of the audio decodes         16  anything else (the message says)\n"
    "  9   the audio holds no samples\n"
    "  with several files:\n"
    "  20  some files failed (each is named on its own line)";

std::string described(const vorl::option_entry& entry)
{
    std::string text(entry.help);
    text += " [default: ";
    text += entry.default_text;
    if (!entry.range_text.empty()) {
        text += "; ";
        text += entry.range_text;
    }
    return text + "]";
}

// CLI11 takes the names as one string, "-x,--name"; an entry whose short name is zero gives the
// long one alone.
std::string option_names(const vorl::option_entry& entry)
{
    std::string names;
    if (entry.short_name) names = std::string("-") + entry.short_name + ",";
    return names + "--" + std::string(entry.name);
}

// Edits (a letter put in, taken out, changed, or two swapped) from one
// word to the other.
std::size_t edits_between(const std::string& a, const std::string& b)
{
    // d[i][j] holds the edits from the first i letters of a to the first j of b; the extra row and
    // column stand for the empty beginnings, whose cost is the length of the other.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of dropping a letter of a, putting in one of b, or going on from both,
            // which is free when the two letters are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours swapped count once: for josn and json, d[3][3] becomes d[1][1] + 1 =
            // 1 instead of 2. Both indices must be above 1, or the look back would leave the
            // table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option `typed` (without its dashes) was most likely meant to be,
// or empty when none is near enough to suggest.
std::string nearest_option(const std::string& typed, const std::vector<std::string>& names)
{
    std::string best;
    // One more than the edits allowed, as a score has to be below it: names of up to 5 letters
    // allow one edit (5 / 3 = 1), longer ones two.
    std::size_t fewest = std::max<std::size_t>(1, std::min<std::size_t>(2, typed.size() / 3)) + 1;
    for (const std::string& name : names) {
        const std::size_t edits = edits_between(typed, name);
        // A prefix of one option alone is what it was begun as.
        const bool begun = name.rfind(typed, 0) == 0 && typed.size() >= 3;
        // A word broken off early would count each missing letter as an edit: rep is 3 edits from
        // report, yet scores 1 and is suggested.
        const std::size_t score = begun ? 1 : edits;
        if (score < fewest) {
            fewest = score;
            best = name;
        }
    }
    return best;
}

} // namespace

// Gives a request only when there is work to carry out; help, versions and refusals are printed
// here and come back as a status without one. The options are bound by reference to locals of this
// function, which are filled during app.parse and not before.
parse_outcome parse_command_line(int count, char** argv)
{
    CLI::App app(description, "vorl");
    app.formatter(std::make_shared<help_formatter>());
    app.get_formatter()->column_width(30);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.footer(statuses);

    command_request request;
    bool show_version = false;
    app.add_option("-o", request.output,
                   "the picture; with several inputs or -r, the folder for the pictures (made if missing)")
        ->type_name("PATH");
    app.add_flag("-r", request.recursive, "go into folders and their sub-folders");
    app.add_flag("-L", request.follow_links,
                 "in folders, follow links to files and folders outside the folders given (as find -L); without "
                 "it, only links to files inside them are taken");
    // The range check's own description is emptied, as CLI11 would otherwise put it beside the N
    // in the help, where the words already give the range.
    app.add_option("-j", request.jobs, "files rendered side by side [default: one per usable core; 1 to 1024]")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
    app.add_flag("--force", request.force, "draw again pictures that are up to date");
    app.add_flag("-q", request.quiet, "print nothing but errors");
    app.add_flag("--version", show_version, "print the versions of vorl and of the libraries it uses");
    app.add_option("--json", request.json,
                   "the analysis as JSON: alone, one object per file on standard output (one line each) and "
                   "no picture; =PATH, the one file's object to PATH beside its picture")
        ->type_name("[=PATH]");
    app.add_option("--jsonl", request.jsonl,
                   "appends each file's analysis to PATH as one JSON line, the pictures drawn as usual; run again, "
                   "files PATH holds are skipped and a line cut short is repaired")
        ->type_name("PATH");
    app.add_option("--report", request.report,
                   "draws every file (going into folders) into DIR and writes the page DIR/index.html of their "
                   "analysis; run again, files already in it are skipped")
        ->type_name("DIR");
    app.add_option("--files-from", request.files_from,
                   "more inputs, listed in FILE one per line (- for standard input); names are taken as bytes")
        ->type_name("FILE");
    app.add_flag("--null", request.null_separated,
                 "the names in --files-from are separated by NUL bytes, as find -print0 writes them");
    app.add_option("--shard", request.shard,
                   "draw only this run's share of the files, chosen by a hash of each file's path: K/N (0 <= K < "
                   "N), slurm (from SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT) or k8s (from "
                   "JOB_COMPLETION_INDEX, with --shard-count)")
        ->type_name("K/N|slurm|k8s");
    app.add_option("--shard-count", request.shard_count,
                   "the number of shards for --shard=k8s; with --shard=slurm, for tasks of an array run again "
                   "(sbatch --array=2,5), whose numbers are then the shards [1 to 1000000]")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000).description(""));
    // Takes the arguments that belong to no option; the empty group keeps it out of the help's
    // list.
    app.add_option("INPUT", request.paths, "audio files (and folders, with -r); then OUTPUT")->group("");

    // Every picture option, kept as text: the library checks the values.
    std::map<std::string, std::string> values;
    // CLI11 keeps references to the mapped values until it parses, and a map's elements stay where
    // they are while more are added.
    std::map<std::string, bool> flags;
    for (const vorl::option_entry& entry : vorl::option_table()) {
        const std::string name(entry.name);
        if (name == "json") continue; // the command line's own, above
        if (entry.value_name.empty())
            app.add_flag(option_names(entry), flags[name], described(entry))->group("Picture options");
        else
            app.add_option(option_names(entry), values[name], described(entry))
                ->type_name(std::string(entry.value_name))
                ->group("Picture options");
    }

    // --json alone means standard output; its value comes only after '=',
    // so that `vorl --json FILE` reads FILE.
    // An empty value is an error of its own, never a cue to take the next
    // argument as the value (`--jsonl= song.wav` once wrote over song.wav).
    const auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "vorl: %s (see vorl --help)\n", why.c_str());
        return parse_outcome{std::nullopt, vorl_usage};
    };
    std::vector<std::string> arguments;
    // CLI11's parse of a vector expects the arguments last first, without the program's name; the
    // loops below go through it backwards to meet them as typed.
    for (int i = count - 1; i >= 1; --i) arguments.emplace_back(argv[i]);
    bool options_end = false;
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        if (*argument == "--") options_end = true;
        if (options_end) continue;
        if (*argument == "--json") *argument = "--json=-";
        if (argument->starts_with("--") && argument->back() == '=')
            return refuse(vorl::quoted(*argument) + " has an empty value");
    }
    // An unknown long option near a known one is named with it.
    std::vector<std::string> long_names;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) long_names.push_back(name);
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        if (*argument == "--") break;
        if (argument->size() < 3 || argument->rfind("--", 0) != 0) continue;
        // The name ends before '=': --jsn=x gives jsn (5 - 2 = 3 letters). Without '=', npos - 2
        // is still larger than any argument, and the rest is taken.
        const std::string name = argument->substr(2, argument->find('=') - 2);
        if (std::find(long_names.begin(), long_names.end(), name) != long_names.end()) continue;
        const std::string meant = nearest_option(name, long_names);
        if (meant.empty()) continue;
        std::fprintf(stderr, "vorl: unknown option '%s': did you mean --%s? (see vorl --help)\n",
                     vorl::quoted(*argument).substr(1, vorl::quoted(*argument).size() - 2).c_str(), meant.c_str());
        return {std::nullopt, vorl_usage};
    }
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so its handler has to stand first; otherwise --help
        // would end as a wrong command line.
        std::fputs(app.help().c_str(), stdout);
        return {std::nullopt, vorl_ok};
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "vorl: %s (see vorl --help)\n", e.what());
        return {std::nullopt, vorl_usage};
    }
    if (show_version) {
        std::fputs(version_text().c_str(), stdout);
        return {std::nullopt, vorl_ok};
    }
    // The check before parsing sees only --name= in one piece; a value given as an empty argument
    // of its own, as in -o "", arrives here.
    const std::pair<const char*, const std::optional<std::string>*> paths[] = {
        {"-o", &request.output}, {"--json", &request.json}, {"--jsonl", &request.jsonl}, {"--report", &request.report}};
    for (const auto& [name, value] : paths)
        if (*value && (*value)->empty()) return refuse(std::string(name) + " has an empty value");

    // Goes by the table and not by the command line, so the arguments come out in the same order
    // however they were typed, and options that were not given are left out.
    for (const vorl::option_entry& entry : vorl::option_table()) {
        const std::string name(entry.name);
        if (name == "json" || app.count("--" + name) == 0) continue;
        // --light=no is a flag given and turned off again.
        if (entry.value_name.empty()) {
            if (flags[name]) request.picture_arguments.push_back("--" + name);
        } else {
            if (values[name].empty()) return refuse("--" + name + " has an empty value");
            request.picture_arguments.push_back("--" + name + "=" + values[name]);
        }
        // The bound is shared out between files at once, each file's no
        // more than this, and a --threads given is each file's most; a
        // value that is no number is the library's to refuse.
        if (name == "threads") {
            // At most five digits, so stoi cannot overflow: 4 gives 4, while a word or a six-digit
            // number leaves threads at 0 and still reaches the library as text.
            const std::string& value = values[name];
            if (!value.empty() && value.size() < 6 &&
                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                request.threads = std::stoi(value);
        }
        // 0 stands for not given or not a size; the text itself has already been handed on above.
        if (name == "memory") request.memory = vorl::memory_size(values[name]).value_or(0);
    }
    return {std::move(request), vorl_ok};
}

} // namespace vorl_cli
