// vorl as a user installs it: this build installed into a temporary prefix,
// a C program built against it through pkg-config, and the .deb that cpack
// makes, unpacked into a temporary root.  Nothing is installed into the
// system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "fixtures.h"
#include "png_reader.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// Must be relative: it is joined to the prefix with "/", and an absolute path would replace the
// prefix there.
const std::string library_dir = VORL_INSTALL_LIBDIR;
const std::string version = VORL_PROJECT_VERSION;

// A DESTDIR in the caller's environment would send the install elsewhere.
const environment_changes no_destination = {{"DESTDIR", std::nullopt}};

child_result run(const std::vector<std::string>& command, const environment_changes& environment = {},
                 const std::string& folder = {})
{
    environment_changes changes = no_destination;
    // Applied after the default, so an entry of the caller's with the same name wins, even one for
    // DESTDIR.
    for (const auto& [name, value] : environment) changes[name] = value;
    return run_child(command, started_in(folder, changes), 120);
}

// For commands that need the shell's own expansion, such as $(pkg-config ...); run passes its
// arguments on without a shell.
child_result shell(const std::string& script, const environment_changes& environment = {})
{
    return run({"/bin/sh", "-c", script}, environment);
}

// Every file under `root`, relative to it and sorted; a link as
// "name -> target".
std::vector<std::string> files_under(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_directory follows links, so the link check comes first; otherwise a link to a
        // directory would be dropped instead of listed. Empty directories leave no trace in the
        // result.
        if (!entry.is_symlink() && entry.is_directory()) continue;
        // Works on the text of the path alone. fs::relative would resolve a link and report its
        // target's name.
        std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) name += " -> " + fs::read_symlink(entry.path()).string();
        files.push_back(name);
    }
    // Directory iteration has no defined order, and the result is compared element by element with
    // expected_files.
    std::sort(files.begin(), files.end());
    return files;
}

// What an install puts under `prefix` (given with its trailing slash, or empty).
std::vector<std::string> expected_files(const std::string& prefix)
{
    // The library is a chain: libvorl.so for linking leads to libvorl.so.1 for loading, which
    // leads to the file with the full version. The 1 is written out here and in the SONAME check,
    // so both change together.
    std::vector<std::string> files = {
        prefix + "bin/vorl",
        prefix + "include/vorl.h",
        prefix + library_dir + "/libvorl.so -> libvorl.so.1",
        prefix + library_dir + "/libvorl.so." + version,
        prefix + library_dir + "/libvorl.so.1 -> libvorl.so." + version,
        prefix + library_dir + "/pkgconfig/vorl.pc",
        prefix + "share/bash-completion/completions/vorl",
        prefix + "share/doc/vorl/copyright",
        prefix + "share/man/man1/vorl.1",
    };
    // Where the library's names sort depends on library_dir and version, so the order cannot be
    // written down by hand.
    std::sort(files.begin(), files.end());
    return files;
}

// The entries of kind `tag` (NEEDED, SONAME, RUNPATH) in an ELF file's
// dynamic section.
std::vector<std::string> dynamic_entries(const fs::path& file, const std::string& tag)
{
    // A line of readelf's output ends like "(NEEDED) Shared library: [libx.so.1]"; the tag is
    // matched with its parentheses and the text between the brackets, libx.so.1, is the value.
    const child_result r = run({"/usr/bin/readelf", "-d", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> values;
    for (const std::string& line : split_lines(r.out)) {
        if (line.find("(" + tag + ")") == std::string::npos) continue;
        const auto open = line.find('['), close = line.rfind(']');
        if (open != std::string::npos && close > open) values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

std::vector<std::string> exported_functions(const fs::path& library)
{
    // -D reads the dynamic symbol table, which is what other programs can link to, and
    // --defined-only leaves out symbols the library imports. A defined symbol's line has an
    // address, a type and a name.
    const child_result r = run({"/usr/bin/nm", "-D", "--defined-only", library.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const std::string& line : split_lines(r.out)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.push_back(name);
    }
    return names;
}

// The tone fixture's picture: 3 kHz brightest in the left pane, 5 kHz in the right.
void expect_tone_picture(const fs::path& path)
{
    std::string problem;
    const auto image = read_image::load(path.string(), &problem);
    // Fatal because the image is dereferenced next. It ends this helper only; the calling test
    // carries on.
    ASSERT_TRUE(image) << path << ": " << problem;
    ASSERT_EQ(image->areas.size(), 2u);
    const double tones[] = {3000, 5000};
    for (std::size_t pane = 0; pane < 2; ++pane) {
        const read_plot_area& area = image->areas[pane];
        // Searches the pane's full width for its brightest row and converts that row to a
        // frequency. The tolerance is two rows: at 40 Hz a row, the left pane passes from 2920 to
        // 3080 Hz.
        const double hz = area.hz_of_row(image->brightest_row(area, 0, area.width));
        EXPECT_NEAR(hz, tones[pane], 2 * area.row_hz()) << "pane " << pane;
    }
}

bool on_path(const std::string& program)
{
    // getenv returns null for an unset PATH, which is treated like an empty one: nothing is found.
    // Empty entries between colons are skipped too.
    const char* path = getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// Each test gets an installation of its own in a fresh folder, so one may move or change it
// without affecting another.
class install : public ::testing::Test {
protected:
    temporary_folder folder;
    // Initialised from folder, which therefore has to be declared first.
    fs::path prefix = folder / "prefix";

    void SetUp() override
    {
        const child_result r = run({VORL_CMAKE, "--install", VORL_BUILD_DIR, "--prefix", prefix.string()});
        // A fatal failure in SetUp keeps the test body from running, so no test starts on an
        // incomplete prefix.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
};

} // namespace

TEST_F(install, puts_every_file_in_its_place_and_its_vorl_renders_from_anywhere)
{
    EXPECT_EQ(files_under(prefix), expected_files(""));
    // The installed header must equal the source header byte for byte.
    EXPECT_EQ(read_file((prefix / "include/vorl.h").string()),
              read_file(VORL_SOURCE_DIR "/generator/include/vorl.h"));

    const fs::path library = prefix / library_dir / ("libvorl.so." + version);
    // The linker copies this name into programs that use the library, and the loader then looks
    // for a file so called, so it must match the libvorl.so.1 link.
    EXPECT_EQ(dynamic_entries(library, "SONAME"), std::vector<std::string>{"libvorl.so.1"});
    // The list is compared whole: any further symbol that becomes visible fails here, not just a
    // missing entry.
    EXPECT_EQ(exported_functions(library), std::vector<std::string>{"vorl_generate_spectrogram"});

    const fs::path program = prefix / "bin/vorl";
    const auto needed = dynamic_entries(program, "NEEDED");
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libvorl.so.1"), needed.end());
    EXPECT_EQ(std::find(needed.begin(), needed.end(), "vorl.dll"), needed.end());
    // The loader replaces $ORIGIN with the folder of the program, so the path leads from bin to
    // the library folder wherever the prefix stands. It is compared as literal text.
    EXPECT_EQ(dynamic_entries(program, "RUNPATH"), std::vector<std::string>{"$ORIGIN/../" + library_dir});

    // The prefix moved elsewhere still finds its library.
    const fs::path moved = folder / "moved";
    // Both names lie in the same temporary folder, so a rename is enough. From here on prefix,
    // library and program name paths that no longer exist.
    fs::rename(prefix, moved);
    const fs::path picture = folder / "tone.png";
    // LD_LIBRARY_PATH is removed because a value inherited from the caller could supply the
    // library and hide a wrong RUNPATH.
    const child_result r =
        run({(moved / "bin/vorl").string(), fixture("tone.flac").string(), picture.string()},
            {{"LD_LIBRARY_PATH", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_tone_picture(picture);
}

TEST_F(install, a_c_program_built_with_pkg_config_renders_through_the_entry)
{
    // pkg-config searches these folders before its default ones, so this prefix's vorl.pc is used
    // even if another is installed in the system.
    const environment_changes pkg_config = {
        {"PKG_CONFIG_PATH", (prefix / library_dir / "pkgconfig").string()}};
    const child_result modversion = run({"/usr/bin/pkg-config", "--modversion", "vorl"}, pkg_config);
    EXPECT_EQ(modversion.status, 0) << modversion.err;
    EXPECT_EQ(modversion.out, version + "\n");

    const fs::path source = folder / "render.c";
    // The program passes NULL for the progress callback and for the error context, and returns the
    // entry's result as its exit status. 99 marks a wrong argument count, so it is not mistaken
    // for a result checked below.
    write_file(source.string(),
               "#include <stdio.h>\n"
               "#include <vorl.h>\n"
               "static void on_error(const char* message, void* context)\n"
               "{\n"
               "    (void)context;\n"
               "    fprintf(stderr, \"%s\\n\", message);\n"
               "}\n"
               "int main(int argc, char** argv)\n"
               "{\n"
               "    char* arguments[3];\n"
               "    int steps = 10;\n"
               "    if (argc != 3) return 99;\n"
               "    arguments[0] = argv[0];\n"
               "    arguments[1] = argv[1];\n"
               "    arguments[2] = argv[2];\n"
               "    return vorl_generate_spectrogram(3, arguments, NULL, &steps, on_error, NULL);\n"
               "}\n");
    const fs::path program = folder / "render";
    // Strict C99 with -Werror makes anything in vorl.h that is not plain C, or that draws a
    // warning, fail the build. The pkg-config flags come after the source because a linker that
    // drops unneeded libraries must see the references first.
    const child_result build = shell(std::string(VORL_C_COMPILER) + " -std=c99 -Wall -Wextra -pedantic -Werror " +
                                         VORL_SANITIZE_FLAGS + " '" + source.string() + "' -o '" + program.string() +
                                         "' $(pkg-config --cflags --libs vorl)",
                                     pkg_config);
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    const auto needed = dynamic_entries(program, "NEEDED");
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libvorl.so.1"), needed.end());

    // The program lies outside the prefix, so the loader is told where the library is.
    const environment_changes library = {{"LD_LIBRARY_PATH", (prefix / library_dir).string()}};
    const fs::path picture = folder / "tone.png";
    const child_result rendered = run({program.string(), fixture("tone.flac").string(), picture.string()}, library);
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    // on_error writes to stderr, so an empty stderr also shows that a successful render reported
    // no error.
    EXPECT_EQ(rendered.err, "");
    expect_tone_picture(picture);

    const fs::path missing = folder / "missing.flac";
    const child_result failed = run({program.string(), missing.string(), (folder / "x.png").string()}, library);
    // This is the entry's own result, passed through main; the message, printed by on_error, has
    // to name the missing input.
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find(missing.string()), std::string::npos) << failed.err;
}

TEST(package, the_deb_declares_its_dependencies_and_its_vorl_runs)
{
    // Both tools are looked for before any work, so a machine without them skips the test instead
    // of failing at the packing step.
    if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    if (!on_path("dpkg-shlibdeps"))
        GTEST_SKIP() << "dpkg-shlibdeps (Debian's dpkg-dev) is not installed; cpack needs it for the dependencies";
    temporary_folder folder;
    // -B sends the package and cpack's working files to the temporary folder, while the
    // configuration is read from the build folder.
    const child_result packed = run({VORL_CPACK, "-G", "DEB", "-B", (folder / "deb").string(), "--config",
                                     VORL_BUILD_DIR "/CPackConfig.cmake"},
                                    {}, VORL_BUILD_DIR);
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    std::vector<fs::path> packages;
    // cpack leaves its staging folder beside the package, so entries are chosen by extension, and
    // subfolders are not searched.
    for (const auto& entry : fs::directory_iterator(folder / "deb"))
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u) << packed.out;
    const std::string deb = packages[0].string();
    // Debian file names have the form name_version_architecture.deb. Matching up to the second
    // underscore leaves the architecture open.
    EXPECT_TRUE(packages[0].filename().string().starts_with("vorl_" + version + "_")) << deb;

    auto field = [&](const std::string& name) {
        const child_result r = run({"/usr/bin/dpkg-deb", "--field", deb, name});
        EXPECT_EQ(r.status, 0) << r.err;
        // dpkg-deb prints a single requested field as its bare value and a newline, which is cut
        // off here.
        return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
    };
    EXPECT_EQ(field("Package"), "vorl");
    EXPECT_EQ(field("Version"), version);
    EXPECT_EQ(field("Section"), "sound");
    EXPECT_EQ(field("Maintainer"), "vorl authors");

    // Every dependency is a package of this Debian, installed here.
    std::set<std::string> depends;
    std::istringstream list(field("Depends"));
    for (std::string item; std::getline(list, item, ',');) {
        // Extraction skips the space after the comma and stops before a version condition: "liba
        // (>= 2), libb" gives liba and libb. Of alternatives joined by "|" the first is taken.
        std::istringstream words(item);
        std::string name;
        words >> name;
        depends.insert(name);
        const child_result status = run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Abbrev}", name});
        // The abbreviation "ii" means that the package is wanted and is installed. For an unknown
        // name the output is empty, and the comparison fails without throwing.
        EXPECT_EQ(status.out.substr(0, 2), "ii") << name << " is not an installed package";
    }
    // Matched as prefixes, because Debian library packages add the library's own version to the
    // name, as in libpng16-16.
    for (const std::string wanted : {"libfftw3-single",
                                     "libpng16", "libfreetype", "libfontconfig", "fonts-dejavu-core"}) {
        EXPECT_TRUE(std::any_of(depends.begin(), depends.end(),
                                [&](const std::string& name) { return name.starts_with(wanted); }))
            << "no " << wanted << " in Depends: " << field("Depends");
    }

    const fs::path root = folder / "root";
    // -x only unpacks the files: no maintainer scripts run and the package is not registered with
    // the system.
    const child_result extracted = run({"/usr/bin/dpkg-deb", "-x", deb, root.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(files_under(root), expected_files("usr/"));
    // In /usr the system's own search finds the library.
    EXPECT_EQ(dynamic_entries(root / "usr/bin/vorl", "RUNPATH"), std::vector<std::string>{});
    // The file must name the place the package installs to, not the temporary root it is unpacked
    // in here.
    EXPECT_EQ(split_lines(read_file((root / "usr" / library_dir / "pkgconfig/vorl.pc").string())).at(0),
              "prefix=/usr");

    // The program carries no RUNPATH and the library is not in the system's folders, so both runs
    // below need this variable to load it.
    const std::pair<std::string, std::string> unpacked_library = {"LD_LIBRARY_PATH",
                                                                  (root / "usr" / library_dir).string()};
    const child_result version_run = run({(root / "usr/bin/vorl").string(), "--version"}, {unpacked_library});
    EXPECT_EQ(version_run.status, 0) << version_run.err;
    // Compares just the first line; --version may print more after it.
    EXPECT_TRUE(version_run.out.starts_with("vorl " + version + "\n")) << version_run.out;
    const fs::path picture = folder / "tone.png";
    const child_result r =
        run({(root / "usr/bin/vorl").string(), fixture("tone.flac").string(), picture.string()}, {unpacked_library});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_tone_picture(picture);
}
