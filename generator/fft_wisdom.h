// FFTW's measured plans kept between runs: the planner's wisdom in the
// user's cache folder ($XDG_CACHE_HOME/vorl, else ~/.cache/vorl; on Windows
// %LOCALAPPDATA%\vorl), read once a process and written after a size is
// first measured.  A file that cannot be read, is damaged or comes from
// another FFTW is ignored and made anew; one that cannot be written leaves
// the plans measured for this process only.
#pragma once

#include <string>

namespace vorl {

// Where the wisdom is kept; empty when no folder for it is known.
std::string fft_wisdom_path();

// Both under the planner's lock.  Loading happens once a process; it also
// bounds how long a size's measuring may take.
void load_fft_wisdom();
void save_fft_wisdom();

} // namespace vorl
