// What the fault tests feed the programs: a sample of each format the
// dialog offers, and bytes that are no format at all.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FAULTS_FAULT_INPUTS_H
#define VORL_TESTS_FAULTS_FAULT_INPUTS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct format_sample {
    std::string extension;  // ".flac"
    std::string path;       // empty when the shared sample is not here
    std::size_t header_cut; // a length that ends inside the file's header
};
// Formats as the dialog offers them, each with a sample to damage.
std::vector<format_sample> every_format();
// Calls `check` with each format whose sample is here and its place in
// every_format() (from 1), then notes the shared samples that are not.
void for_each_format(const std::function<void(const format_sample&, int index)>& check);

std::string random_bytes(std::size_t count, unsigned seed);

#endif
