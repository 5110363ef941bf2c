#include "spectrum/long_term_spectrum.h"

#include "machine_code.h"

namespace vorl {

VORL_WIDE_VECTORS void add_split_powers(const float* powers, int bins, double scale, double* first, double* second,
                                        double* third, double* held)
{
    // Adding 1.5 * 2^52 units rounds to a multiple of the unit.  One loop
    // with the peak hold and one without, each of which vectorises.
    constexpr double round_first = 0x1.8p22, round_second = 0x1.8p-9, round_third = 0x1.8p-40;
    const auto split = [&](int k, double x) {
        const double high = (x + round_first) - round_first;
        const double rest = x - high;
        const double middle = (rest + round_second) - round_second;
        const double low = ((rest - middle) + round_third) - round_third;
        first[k] += high;
        second[k] += middle;
        third[k] += low;
    };
    if (held) {
        for (int k = 0; k < bins; ++k) {
            const double x = static_cast<double>(powers[k]) * scale;
            split(k, x);
            held[k] = std::max(held[k], x);
        }
    } else {
        for (int k = 0; k < bins; ++k) split(k, static_cast<double>(powers[k]) * scale);
    }
}

} // namespace vorl
