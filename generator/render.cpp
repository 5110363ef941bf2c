#include "render.h"

#include <cmath>
#include <vector>

#include "colour_map.h"
#include "decode.h"
#include "failure.h"
#include "file_ops.h"
#include "image.h"
#include "labels.h"
#include "png_writer.h"
#include "spectra.h"
#include "text.h"

#ifndef VORL_VERSION
#define VORL_VERSION "0"
#endif

namespace vorl {

namespace {

// Shares of the run each stage reports within.
constexpr double decoded_share = 0.94;
constexpr double rendered_share = 0.97;

void fail_without_samples(const std::string& input, const stream_facts& facts, const decode_summary& summary)
{
    // Data that should have held audio but yielded none is damage; a
    // stream that is empty by its own account simply has no samples.
    if (summary.damaged_packets > 0 || summary.packets > 0 || facts.duration_s > 0.001)
        throw failure(vorl_damaged, quoted_input(input) + " is damaged: none of its audio could be decoded");
    throw failure(vorl_no_samples, quoted_input(input) + " contains no audio samples");
}

} // namespace

render_report render_spectrogram(const std::string& input, const std::string& output, const render_options& options,
                        progress_reporter& progress)
{
    progress.report(0.0);
    // Before anything is read: whatever the input holds, it must survive.
    if (same_file(input, output)) throw output_is_the_input(input, output);
    const input_source source(input);
    audio_decoder decoder(source);
    text_renderer text(find_font_file());
    temporary_output target(output);
    const stream_facts& facts = decoder.facts();
    const progress_span decoding(progress, 0.0, decoded_share);

    const sample_format* first = decoder.format();
    if (!first) fail_without_samples(input, facts, decoder.run({}, {}));
    const sample_format format = *first;
    const int channels = static_cast<int>(format.channel_names.size());
    const image_layout layout = make_layout(channels);
    const auto expected = facts.duration_s > 0
                              ? static_cast<std::int64_t>(std::ceil(facts.duration_s * format.sample_rate))
                              : 0;
    const analysis_plan plan =
        make_analysis_plan(format.sample_rate, channels, layout.pane_height, expected, layout.plot_width);
    const file_analysis analysis = analyse_file(decoder, source, plan, decoding, options.analysis);
    const decode_summary& summary = analysis.summary;
    if (summary.samples == 0) fail_without_samples(input, facts, summary);
    progress.report(decoded_share);

    const double duration = static_cast<double>(summary.samples) / format.sample_rate;
    const std::vector<float> columns = analysis.bins.columns(layout.plot_width, summary.samples);
    image_content content;
    const std::string name = is_standard_stream(input) ? "standard input" : file_name_of(input);
    content.title = name;
    content.facts = facts_line(facts, format, duration);
    content.pane_labels = format.channel_names;
    content.sample_rate = format.sample_rate;
    content.duration_s = duration;
    content.columns = &columns;
    const rendered_image image = render_image(layout, content, text, make_colour_map());
    progress.report(rendered_share);

    std::vector<text_chunk> texts;
    texts.push_back({"Software", std::string("vorl ") + VORL_VERSION});
    texts.push_back({"Source", name});
    for (const plot_area& area : image.areas) texts.push_back({"Plot area", plot_area_text(area)});
    // The last point to stop at: from here the image goes out, and to
    // standard output irrevocably.
    progress.check();
    std::string problem;
    if (!write_png(target, image.picture, texts, problem)) {
        target.check_written();
        throw failure(vorl_internal_error, "cannot encode the image for " + quoted_output(output) + ": " + problem);
    }
    target.commit();
    progress.finish();
    return {analysis.method, analysis.workers};
}

} // namespace vorl
