#include "spectrum/window.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorl {

namespace {

double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarter_square = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= quarter_square / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

} // namespace

std::vector<float> kaiser_window(int size, double beta)
{
    // Periodic, peaking at size / 2: the sample a frame is centred on.
    std::vector<float> window(static_cast<std::size_t>(size));
    const double half = size / 2.0;
    const double norm = bessel_i0(beta);
    for (int n = 0; n < size; ++n) {
        const double x = (n - half) / half;
        window[static_cast<std::size_t>(n)] =
            static_cast<float>(bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / norm);
    }
    return window;
}

std::vector<float> make_window(window_kind kind, int size)
{
    if (kind == window_kind::kaiser) return kaiser_window(size, kaiser_beta);
    // Cosine sums, periodic, peaking at size / 2.
    const std::vector<double> terms = kind == window_kind::hann
                                          ? std::vector<double>{0.5, 0.5}
                                          : std::vector<double>{0.35875, 0.48829, 0.14128, 0.01168};
    std::vector<float> window(static_cast<std::size_t>(size));
    constexpr double pi = 3.14159265358979323846;
    for (int n = 0; n < size; ++n) {
        double value = 0;
        for (std::size_t k = 0; k < terms.size(); ++k)
            value += (k % 2 ? -1.0 : 1.0) * terms[k] * std::cos(2.0 * pi * static_cast<double>(k) * n / size);
        window[static_cast<std::size_t>(n)] = static_cast<float>(value);
    }
    return window;
}

double sine_power_scale(const std::vector<float>& window)
{
    double sum = 0;
    for (float w : window) sum += w;
    // A sine of amplitude 1 peaks at |X| = sum / 2.
    return 4.0 / (sum * sum);
}

// The window is even about size / 2, so its spectrum there is a real sum of
// cosines, taken by Chebyshev's recurrence rather than a cosine a term.
double window_power_at(const std::vector<float>& window, double bins)
{
    const int size = static_cast<int>(window.size());
    const int half = size / 2;
    constexpr double pi = 3.14159265358979323846;
    const double step = 2.0 * pi * bins / size;
    const double twice_cos = 2.0 * std::cos(step);
    double sum = window[static_cast<std::size_t>(half)];
    double before = 1.0;           // cos(0)
    double now = std::cos(step);   // cos(step)
    for (int m = 1; m < half; ++m) {
        sum += now * (static_cast<double>(window[static_cast<std::size_t>(half + m)]) +
                      window[static_cast<std::size_t>(half - m)]);
        const double next = twice_cos * now - before;
        before = now;
        now = next;
    }
    sum += now * window[0]; // m = half
    return sum * sum;
}

} // namespace vorl
