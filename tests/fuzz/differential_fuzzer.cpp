// The differential fuzzer: damaged files rendered in segments against the
// same files in one pass.  A long file is cut into segments that workers
// decode apart, each placed by the file's timestamps and seek table; one
// pass decodes it from start to end.  Whatever a broken download or a bad
// tagger has done to the file, the two must agree: the same result and
// message, the same plot areas (and so the same length), the same analysis,
// and pixels no further apart than equal pictures already are.
//
//   differential_fuzzer --seeds DIR --seconds N [--findings DIR] [--seed S]
//   differential_fuzzer --seeds DIR --replay CASE...
//
// Seeds are audio files (tests/fuzz/make_differential_seeds.sh makes them).
// A mutant is a seed with a few edits of the kinds such damage leaves:
// bytes deleted, a stretch duplicated, a block repeated, a header field
// changed, bits flipped.  A mutant that renders differently is written to
// the findings folder as a case: the seed's name and the edits, a few lines
// of text that rebuild it from the seed.  Kept cases
// (tests/fuzz/differential/) are replayed by the test suite.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "failure.h"
#include "png_reader.h"
#include "progress.h"
#include "render.h"

namespace fs = std::filesystem;

namespace {

// One edit; offsets are into the file as the edits before left it.
struct edit {
    enum kind { remove, duplicate, repeat, overwrite, flip } what = remove;
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // bytes removed, duplicated or repeated; bits: the bit's index
    int times = 0;            // how often a block is repeated
    std::vector<std::uint8_t> bytes; // written over the file at offset
};

const char* name_of(edit::kind kind)
{
    switch (kind) {
    case edit::remove: return "remove";
    case edit::duplicate: return "duplicate";
    case edit::repeat: return "repeat";
    case edit::overwrite: return "overwrite";
    case edit::flip: return "flip";
    }
    return "?";
}

std::string text_of(const edit& e)
{
    std::ostringstream out;
    out << name_of(e.what) << ' ' << e.offset;
    switch (e.what) {
    case edit::remove:
    case edit::duplicate: out << ' ' << e.length; break;
    case edit::repeat: out << ' ' << e.length << ' ' << e.times; break;
    case edit::flip: out << ' ' << e.length; break;
    case edit::overwrite:
        for (const std::uint8_t b : e.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            out << hex;
        }
        break;
    }
    return out.str();
}

std::optional<edit> parse_edit(const std::string& line)
{
    std::istringstream in(line);
    std::string kind;
    edit e;
    if (!(in >> kind >> e.offset)) return std::nullopt;
    if (kind == "remove" || kind == "duplicate" || kind == "flip") {
        e.what = kind == "remove" ? edit::remove : kind == "duplicate" ? edit::duplicate : edit::flip;
        if (!(in >> e.length)) return std::nullopt;
    } else if (kind == "repeat") {
        e.what = edit::repeat;
        if (!(in >> e.length >> e.times)) return std::nullopt;
    } else if (kind == "overwrite") {
        e.what = edit::overwrite;
        std::string hex;
        while (in >> hex) e.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
        if (e.bytes.empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return e;
}

void apply_edit(const edit& e, std::vector<std::uint8_t>& file)
{
    const std::uint64_t size = file.size();
    const std::uint64_t at = std::min(e.offset, size);
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at);
    switch (e.what) {
    case edit::remove:
        file.erase(begin, begin + static_cast<std::ptrdiff_t>(std::min(e.length, size - at)));
        break;
    case edit::duplicate:
    case edit::repeat: {
        const std::vector<std::uint8_t> block(begin, begin + static_cast<std::ptrdiff_t>(std::min(e.length, size - at)));
        const int copies = e.what == edit::duplicate ? 1 : e.times;
        for (int k = 0; k < copies; ++k)
            file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
        break;
    }
    case edit::overwrite:
        for (std::size_t i = 0; i < e.bytes.size() && at + i < size; ++i) file[at + i] = e.bytes[i];
        break;
    case edit::flip:
        if (at < size) file[at] = static_cast<std::uint8_t>(file[at] ^ (1u << (e.length % 8)));
        break;
    }
}

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Where the formats keep the fields segments lean on: the edits of header
// fields go near these as often as anywhere in the file's first kilobytes.
const char* const landmarks[] = {"fLaC", "RIFF", "WAVE", "fmt ", "data", "LIST", "Xing", "Info", "VBRI", "LAME",
                                 "ID3",  "moov", "mdat", "stts", "stsz", "stco", "OggS", "vorbis", "OpusHead",
                                 "wvpk", "TTA1", "MPCK", "MAC ", "riff", "SEEKTABLE"};

std::vector<std::uint64_t> landmark_offsets(const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint64_t> found;
    const std::size_t window = std::min<std::size_t>(file.size(), 1 << 20);
    for (const char* mark : landmarks) {
        const std::size_t length = std::strlen(mark);
        for (std::size_t at = 0; at + length <= window && found.size() < 4096; ++at)
            if (std::memcmp(file.data() + at, mark, length) == 0) found.push_back(at);
    }
    // The tail too: an MP3's ID3v1 tag and a WavPack or APE file's tags.
    if (file.size() > 256) found.push_back(file.size() - 128);
    return found;
}

edit random_edit(std::mt19937_64& random, const std::vector<std::uint8_t>& file)
{
    const std::uint64_t size = std::max<std::uint64_t>(1, file.size());
    const auto pick = [&](std::uint64_t below) { return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random); };
    // Small damage (a few bytes), a block of a sector or a few, or a large stretch.
    const auto length = [&] {
        switch (pick(3)) {
        case 0: return 1 + pick(8);
        case 1: return 512 * (1 + pick(16));
        default: return 1 + pick(std::max<std::uint64_t>(1, size / 50));
        }
    };
    edit e;
    switch (pick(6)) {
    case 0: e.what = edit::remove; e.offset = pick(size); e.length = length(); break;
    case 1: e.what = edit::duplicate; e.offset = pick(size); e.length = length(); break;
    case 2: e.what = edit::repeat; e.offset = pick(size); e.length = 512 * (1 + pick(16)); e.times = 2 + static_cast<int>(pick(3)); break;
    case 3:
    case 4: {
        e.what = edit::overwrite;
        const std::vector<std::uint64_t> marks = landmark_offsets(file);
        if (!marks.empty() && pick(2) == 0)
            e.offset = marks[pick(marks.size())] + pick(48);
        else
            e.offset = pick(std::min<std::uint64_t>(size, 8192));
        const std::uint64_t count = 1 + pick(4);
        for (std::uint64_t i = 0; i < count; ++i) {
            // A field set to zero, to all ones, or to something else.
            const std::uint64_t choice = pick(4);
            e.bytes.push_back(choice == 0 ? 0 : choice == 1 ? 0xff : static_cast<std::uint8_t>(pick(256)));
        }
        break;
    }
    default: e.what = edit::flip; e.offset = pick(size); e.length = pick(8); break;
    }
    return e;
}

struct rendering {
    int result = -1;
    std::string message;
    vorl::pass_method method = vorl::pass_method::one_pass;
    std::optional<read_image> image;
};

rendering render(const fs::path& input, const fs::path& output, int workers)
{
    rendering r;
    vorl::render_options options;
    options.passes.workers = workers;
    // Segments from a second long, so that files of minutes are cut at
    // many places, as hour-long ones are at the usual length.
    options.passes.minimum_segment_s = 1.0;
    options.picture.plot_width = 400;
    options.picture.pane_height = 128;
    std::error_code ignored;
    fs::remove(output, ignored);
    try {
        vorl::progress_reporter progress(nullptr, nullptr);
        r.method = vorl::render_spectrogram(input.string(), output.string(), options, progress).method;
        r.result = vorl_ok;
        r.image = read_image::load(output.string());
    } catch (const vorl::failure& f) {
        r.result = f.code();
        r.message = f.what();
    } catch (const std::bad_alloc&) {
        r.result = vorl_out_of_memory;
    }
    fs::remove(output, ignored);
    return r;
}

// Empty when the two agree; else what differs.
std::string difference(const rendering& one, const rendering& many, int workers)
{
    const std::string at = " with " + std::to_string(workers) + " workers";
    if (one.result != many.result)
        return "result " + std::to_string(many.result) + at + ", " + std::to_string(one.result) + " in one pass (" +
               (many.message.empty() ? one.message : many.message) + ")";
    if (one.message != many.message) return "message '" + many.message + "'" + at + ", '" + one.message + "' in one pass";
    if (one.result != vorl_ok) return {};
    if (!one.image || !many.image) return "a picture that does not read back";
    const picture_difference d = compare_pictures(*one.image, *many.image);
    if (!d.same_layout) {
        const auto end = [](const rendering& r) {
            return r.image->areas.empty() ? std::string("?") : std::to_string(r.image->areas.front().end_s);
        };
        return "the size or the plot areas (" + end(many) + " s" + at + ", " + end(one) + " s in one pass)";
    }
    if (one.image->value_of("Analysis") != many.image->value_of("Analysis"))
        return "the analysis: '" + many.image->value_of("Analysis").value_or("") + "'" + at + ", '" +
               one.image->value_of("Analysis").value_or("") + "' in one pass";
    if (d.worst > 2 || d.other_pixels_changed > 0)
        return "pixels" + at + ": " + std::to_string(d.worst) + " levels apart at worst, " +
               std::to_string(d.beyond_2) + " plot pixels beyond 2, " + std::to_string(d.other_pixels_changed) +
               " pixels outside the plots";
    return {};
}

const int worker_counts[] = {2, 5, 15, 32};

struct verdict {
    std::string problem; // empty: all agree
    bool split = false;  // some run used segments
};

verdict judge(const fs::path& mutant, const fs::path& scratch)
{
    const fs::path output = scratch / "picture.png";
    const rendering one = render(mutant, output, 1);
    verdict v;
    for (const int workers : worker_counts) {
        const rendering many = render(mutant, output, workers);
        v.split = v.split || many.method == vorl::pass_method::segments;
        v.problem = difference(one, many, workers);
        if (!v.problem.empty()) return v;
    }
    return v;
}

struct fuzz_case {
    std::string seed;
    std::vector<edit> edits;
};

std::optional<fuzz_case> read_case(const fs::path& path, std::string& problem)
{
    std::ifstream in(path);
    fuzz_case c;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("seed ", 0) == 0) {
            c.seed = line.substr(5);
            continue;
        }
        const auto e = parse_edit(line);
        if (!e) {
            problem = "a line that is no edit: '" + line + "'";
            return std::nullopt;
        }
        c.edits.push_back(*e);
    }
    if (c.seed.empty()) {
        problem = "no seed named";
        return std::nullopt;
    }
    return c;
}

void write_case(const fs::path& path, const fuzz_case& c, const std::string& problem)
{
    std::ofstream out(path);
    out << "# Found differing: " << problem << "\n";
    out << "seed " << c.seed << "\n";
    for (const edit& e : c.edits) out << text_of(e) << "\n";
}

fs::path make_scratch()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorl-differential-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("differential_fuzzer: mkdtemp");
        std::exit(2);
    }
    return pattern;
}

int replay(const fs::path& seeds, const std::vector<std::string>& cases)
{
    const fs::path scratch = make_scratch();
    int failed = 0;
    for (const std::string& name : cases) {
        std::string problem;
        const auto c = read_case(name, problem);
        if (!c) {
            std::cout << name << ": " << problem << "\n";
            ++failed;
            continue;
        }
        std::vector<std::uint8_t> file = read_bytes(seeds / c->seed);
        if (file.empty()) {
            std::cout << name << ": the seed " << (seeds / c->seed) << " is missing\n";
            ++failed;
            continue;
        }
        for (const edit& e : c->edits) apply_edit(e, file);
        const fs::path mutant = scratch / ("mutant" + fs::path(c->seed).extension().string());
        write_bytes(mutant, file);
        const verdict v = judge(mutant, scratch);
        std::cout << name << ": " << (v.problem.empty() ? "the same" : v.problem) << "\n";
        if (!v.problem.empty()) ++failed;
        fs::remove(mutant);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return failed ? 1 : 0;
}

int fuzz(const fs::path& seeds, double seconds, const fs::path& findings, std::uint64_t start)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(seeds))
        if (entry.is_regular_file() && entry.path().extension() != ".done") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::cerr << "differential_fuzzer: no seeds in " << seeds << "\n";
        return 2;
    }
    std::mt19937_64 random(start);
    std::cout << "differential fuzzing for " << seconds << " s over " << files.size() << " seeds (--seed " << start
              << ")" << std::endl;
    const fs::path scratch = make_scratch();
    std::map<std::string, int> tried, split;
    int found = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::map<fs::path, std::vector<std::uint8_t>> loaded;
    while (std::chrono::steady_clock::now() < until) {
        const fs::path& seed = files[std::uniform_int_distribution<std::size_t>(0, files.size() - 1)(random)];
        auto& original = loaded[seed];
        if (original.empty()) original = read_bytes(seed);
        fuzz_case c{seed.filename().string(), {}};
        std::vector<std::uint8_t> file = original;
        const int count = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < count; ++k) {
            c.edits.push_back(random_edit(random, file));
            apply_edit(c.edits.back(), file);
        }
        const std::string extension = seed.extension().string();
        const fs::path mutant = scratch / ("mutant" + extension);
        write_bytes(mutant, file);
        const verdict v = judge(mutant, scratch);
        ++tried[extension];
        if (v.split) ++split[extension];
        if (!v.problem.empty()) {
            ++found;
            fs::create_directories(findings);
            const fs::path where = findings / ("case-" + std::to_string(start) + "-" + std::to_string(found) + ".case");
            write_case(where, c, v.problem);
            std::cout << "differs: " << where.string() << ": " << v.problem << std::endl;
        }
        fs::remove(mutant);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    std::cout << "mutants tried, and of them cut into segments, by format:";
    for (const auto& [extension, n] : tried) std::cout << " " << extension << " " << n << " (" << split[extension] << ")";
    std::cout << "\n" << found << " differed\n";
    return found ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path seeds, findings = "differential-findings";
    double seconds = 30;
    std::uint64_t start = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::vector<std::string> cases;
    bool replaying = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "differential_fuzzer: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seeds") seeds = value();
        else if (a == "--seconds") seconds = std::stod(value());
        else if (a == "--findings") findings = value();
        else if (a == "--seed") start = std::stoull(value());
        else if (a == "--replay") replaying = true;
        else if (replaying) cases.push_back(a);
        else {
            std::cerr << "usage: differential_fuzzer --seeds DIR [--seconds N] [--findings DIR] [--seed S]\n"
                         "       differential_fuzzer --seeds DIR --replay CASE...\n";
            return 2;
        }
    }
    if (seeds.empty()) {
        std::cerr << "differential_fuzzer: --seeds DIR is needed\n";
        return 2;
    }
    return replaying ? replay(seeds, cases) : fuzz(seeds, seconds, findings, start);
}
