// Writes vorl's bash completion from its template, filling in the options
// of the library's table, so the completion offers exactly what the
// program takes.
// Usage: make_completion TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "audio_names.h"
#include "options.h"

namespace {

// Value names such as "linear|log|mel" list the values; "each|mix|LIST"
// lists two and names a free form, which is left to the user.
std::string choices_of(std::string_view value_name)
{
    std::string choices;
    if (value_name.find('|') == std::string_view::npos) return choices;
    std::size_t start = 0;
    while (start <= value_name.size()) {
        std::size_t end = value_name.find('|', start);
        if (end == std::string_view::npos) end = value_name.size();
        const std::string_view choice = value_name.substr(start, end - start);
        bool lower = !choice.empty();
        // "NAME", "LIST": a free form, not a value.
        for (char c : choice) lower = lower && !(c >= 'A' && c <= 'Z');
        if (lower) choices += (choices.empty() ? "" : "\n") + std::string(choice);
        start = end + 1;
    }
    return choices;
}

std::string pattern_of(const vorl::option_entry& option)
{
    std::string pattern = "--" + std::string(option.name);
    if (option.short_name) pattern += std::string("|-") + option.short_name;
    return pattern;
}

void replace(std::string& text, std::string_view placeholder, const std::string& by)
{
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) throw std::runtime_error("the template has no " + std::string(placeholder));
    text.replace(at, placeholder.size(), by);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_completion TEMPLATE OUTPUT\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    if (!in) {
        std::cerr << "make_completion: cannot read the template '" << argv[1] << "'\n";
        return 1;
    }
    std::string text = read.str();

    std::string long_options, value_pattern, choice_cases;
    for (const vorl::option_entry& option : vorl::option_table()) {
        const bool takes_value = !option.value_name.empty();
        long_options += "--" + std::string(option.name) + (takes_value ? "=" : "") + "\n";
        // The command line takes --json alone too, so the next word after it is an input.
        if (!takes_value || option.name == std::string_view("json")) continue;
        value_pattern += (value_pattern.empty() ? "" : "|") + pattern_of(option);
        // Values named by one word ("NAME") are listed apart, in `choices`.
        const std::string choices = choices_of(option.choices.empty() ? option.value_name : option.choices);
        if (!choices.empty())
            choice_cases += "            " + pattern_of(option) + ") choices='" + choices + "' ;;\n";
    }
    long_options.pop_back();
    // The names the command line takes from folders, as typed in either case.
    std::string audio_pattern;
    for (const std::string_view extension : vorl_cli::audio_extensions) {
        std::string upper(extension);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        audio_pattern += (audio_pattern.empty() ? "" : "|") + std::string(extension) + "|" + upper;
    }
    if (!choice_cases.empty()) choice_cases.pop_back();
    try {
        replace(text, "@LONG_OPTIONS@", long_options);
        replace(text, "@VALUE_PATTERN@", value_pattern);
        replace(text, "@CHOICE_CASES@", choice_cases);
        replace(text, "@AUDIO_PATTERN@", audio_pattern);
    } catch (const std::exception& e) {
        std::cerr << "make_completion: " << e.what() << " in '" << argv[1] << "'\n";
        return 1;
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "make_completion: cannot write '" << argv[2] << "'\n";
        return 1;
    }
    return 0;
}
