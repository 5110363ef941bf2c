/*
 * Runs one render from start to end: checks that the outputs do not collide with the input or each
 * other, opens the decoder, settles panes, frequency axis, stretch and worker count, then passes
 * the audio into columns, draws them and writes the PNG, the JSON or both. The helpers turn
 * options into choices the file can satisfy, and throw a usage failure that quotes the option and
 * what the file does hold. The order matters: whatever can be refused is refused before the long
 * pass, and the temporary outputs are committed only after everything has been written. Progress
 * runs through fixed shares, and completion is reported after the commits.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/file_figures.h"
#include "ascii.h"
#include "analysis/stretch_figures.h"
#include "decode/decode.h"
#include "failure.h"
#include "memory_bound.h"
#include "option_parser.h"
#include "output/analysis_line.h"
#include "output/json_object.h"
#include "output/plot_area_text.h"
#include "output/png_writer.h"
#include "passes/run_passes.h"
#include "passes/work_pool.h"
#include "picture/colour_map.h"
#include "picture/image.h"
#include "picture/header_line.h"
#include "picture/number_text.h"
#include "picture/text/font_lookup.h"
#include "picture/text/text_renderer.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/transform_plan.h"
#include "system/file_ops.h"

#ifndef VORL_VERSION
// Used when the build defines no version; the text ends up in the PNG's Software chunk.
#define VORL_VERSION "0"
#endif

namespace vorl {

namespace {

// Shares of the run each stage reports within.
constexpr double decoded_share = 0.94;
// What lies above this share is encoding and writing, which report nothing until finish(). A
// stage's end may pass silently: with 10 steps 0.94 and 0.97 both fall on step 9, so the caller
// hears of it once.
constexpr double rendered_share = 0.97;

// Throws on both paths, so callers rely on it not returning. Damage is tested first: one packet
// seen without samples is enough, and so is a declared length above a millisecond that is not a
// guess.
void fail_without_samples(const std::string& input, const stream_facts& facts, const decode_summary& summary)
{
    // Data that should have held audio but yielded none is damage; a
    // stream that is empty by its own account simply has no samples.  A
    // length guessed from the file's size counts its header as audio, and
    // says nothing.
    if (summary.damaged_packets > 0 || summary.packets > 0 || (facts.duration_s > 0.001 && !facts.duration_guessed))
        throw failure(vorl_damaged, quoted_input(input) + " is damaged: none of its audio could be decoded");
    throw failure(vorl_no_samples, quoted_input(input) + " contains no audio samples");
}

// When channels is not empty, its entries and the labels run in parallel, one of each per pane.
// When it is empty, the labels are the channel names and the pane count has to come from the
// format.
struct pane_choice {
    std::vector<std::vector<int>> channels; // summed into each pane; empty: one per channel
    std::vector<std::string> labels;
};

// A list gives one pane per item, in the order asked for, and a channel named twice gets two
// panes. Mixing gives a single pane holding every channel index.
pane_choice choose_panes(const picture_options& picture, const sample_format& format, const std::string& input)
{
    const auto count = static_cast<int>(format.channel_names.size());
    if (picture.channels == channel_mode::each) return {{}, format.channel_names};
    if (picture.channels == channel_mode::mix) {
        std::vector<int> all;
        for (int c = 0; c < count; ++c) all.push_back(c);
        return {{all}, {"all channels (power sum)"}};
    }
    pane_choice choice;
    std::vector<std::string> unknown;
    for (const std::string& item : picture.channel_list) {
        int found = -1;
        // An item made of digits alone is taken as a channel number counted from 1, never as an
        // id.
        if (std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // Six digits at most keep the conversion within range; a longer number becomes 0,
            // which the range test below rejects like any other number the file lacks.
            const long number = item.size() <= 6 ? std::stol(item) : 0;
            if (number >= 1 && number <= count) found = static_cast<int>(number) - 1;
        } else {
            // Ids are compared without regard to ASCII case. A channel without an id is skipped
            // here and can be picked by number only. Should two channels share an id, the later
            // one is taken.
            for (int c = 0; c < count; ++c)
                if (!format.channel_ids[static_cast<std::size_t>(c)].empty() &&
                    ascii_lower(format.channel_ids[static_cast<std::size_t>(c)]) == ascii_lower(item))
                    found = c;
        }
        // Unknown items are gathered rather than thrown at once, so that one message names them
        // all.
        if (found < 0) {
            unknown.push_back(item);
            continue;
        }
        choice.channels.push_back({found});
        choice.labels.push_back(format.channel_names[static_cast<std::size_t>(found)]);
    }
    if (!unknown.empty()) {
        std::string given, missing, present;
        for (const std::string& item : picture.channel_list) given += (given.empty() ? "" : ",") + item;
        for (const std::string& item : unknown) missing += (missing.empty() ? "" : ", ") + item;
        // Lists what could have been asked for, number first: ids FL and FR read as "1 FL, 2 FR",
        // and a channel without an id shows its number alone.
        for (int c = 0; c < count; ++c) {
            const std::string& id = format.channel_ids[static_cast<std::size_t>(c)];
            present += (c ? ", " : "") + std::to_string(c + 1) + (id.empty() ? "" : " " + id);
        }
        throw failure(vorl_usage, "bad option " + quoted("--channels=" + given) + ": " + quoted(input) + " has no channel" +
                                      (unknown.size() > 1 ? "s " : " ") + escaped(missing) + "; its channels are " +
                                      present);
    }
    return choice;
}

std::string hz_text(double hz) { return trimmed_number(hz, 3) + " Hz"; }

// Settles both ends of the axis. Without options it runs up to half the sample rate, from 0 on a
// linear scale and from 20 Hz on the others.
frequency_axis choose_axis(const picture_options& picture, int sample_rate, const std::string& input)
{
    const double nyquist = sample_rate / 2.0;
    frequency_axis axis{picture.scale, picture.scale == frequency_scale::linear ? 0.0 : 20.0, nyquist};
    if (picture.max_hz) {
        if (*picture.max_hz > nyquist && !picture.fit_max_hz)
            throw failure(vorl_usage, "bad option '--max-freq=" + trimmed_number(*picture.max_hz, 3) + "': " +
                                          quoted(input) + " holds frequencies up to " + hz_text(nyquist) +
                                          " (half its sample rate)");
        // Goes past half the sample rate only when fitting was allowed: 24000 Hz asked of a 44100
        // Hz file then becomes 22050 Hz.
        axis.max_hz = std::min(*picture.max_hz, nyquist);
    }
    if (picture.min_hz) axis.min_hz = *picture.min_hz;
    // Tested once both ends are settled, so that a top lowered to fit the file counts: a lower end
    // of 23000 Hz fails against 22050 Hz.
    if (axis.min_hz >= axis.max_hz)
        throw failure(vorl_usage, "bad option '--min-freq=" + trimmed_number(axis.min_hz, 3) +
                                      "': the frequencies shown of " + quoted(input) + " end at " +
                                      hz_text(axis.max_hz));
    return axis;
}

// `length` is negative when the file does not tell it.
[[noreturn]] void fail_start_beyond_end(const std::string& input, double start, double length)
{
    const std::string option = "bad option '--start=" + trimmed_number(start, 3) + "': " + quoted(input);
    if (length < 0) throw failure(vorl_usage, option + " ends before the start asked for");
    throw failure(vorl_usage, option + " lasts " + duration_text(length) + ", so nothing lies after the start asked for");
}

} // namespace

render_report render_spectrogram(const std::string& input, const std::string& output, const render_options& options,
                        progress_reporter& progress)
{
    // Beside the other renders of this process, which share its cores.
    const render_in_pool in_pool;
    // Sends step 0 and is the first chance to stop, before any file is touched.
    progress.report(0.0);
    const output_options& wanted = options.output;
    // Before anything is read: whatever the input holds, it must survive.
    // Without an image the output argument is not even looked at.
    if (wanted.image && same_file(input, output)) throw output_is_the_input(input, output);
    if (wanted.json_path && same_file(input, *wanted.json_path)) throw output_is_the_input(input, *wanted.json_path);
    if (wanted.image && wanted.json_path && (*wanted.json_path == output || same_file(output, *wanted.json_path)))
        throw failure(vorl_usage, "the JSON " + quoted_output(*wanted.json_path) + " is the image " +
                                      quoted_output(output) + " itself: give each a name of its own");
    const input_source source(input, &progress);
    audio_decoder decoder(source);
    text_renderer text(find_font_file());
    std::optional<temporary_output> target;
    if (wanted.image) target.emplace(output);
    std::optional<temporary_output> json_target;
    if (wanted.json_path) json_target.emplace(*wanted.json_path);
    // A copy, taken before restrict_to, so that it goes on describing the whole file. The start
    // check, the facts line and the JSON use it; the facts fetched again later serve the stretch.
    const stream_facts file_facts = decoder.facts();
    const picture_options& picture = options.picture;
    const progress_span decoding(progress, 0.0, decoded_share);

    const sample_format* first = decoder.format();
    // Without a format there is nothing to plan for. The decoder is still run, with nothing to
    // receive its output, because its summary decides between damage and an empty stream.
    if (!first) fail_without_samples(input, file_facts, decoder.run({}, {}));
    const sample_format format = *first;
    const pane_choice panes = choose_panes(picture, format, input);
    const frequency_axis axis = choose_axis(picture, format.sample_rate, input);
    const std::optional<colour_table> colours = palette_table(picture.palette);
    if (!colours) throw failure(vorl_usage, "bad option " + quoted("--palette=" + picture.palette) + ": no such palette");
    const int channels = static_cast<int>(format.channel_names.size());
    // An empty channel list means a pane for each channel: six channels give six panes, while a
    // mix of them gives one.
    const int pane_count = panes.channels.empty() ? channels : static_cast<int>(panes.channels.size());
    const image_layout layout = make_layout(pane_count, picture);

    // Only the stretch asked for is decoded, and times count from its start.
    const bool stretch = picture.start_s > 0 || picture.end_s.has_value();
    if (stretch) {
        // Possible only when the length is known. Otherwise a start past the end shows up after
        // the pass, as a stretch without samples.
        if (file_facts.duration_s > 0 && picture.start_s >= file_facts.duration_s)
            fail_start_beyond_end(input, picture.start_s, file_facts.duration_s);
        // Seconds are rounded to the nearest sample: 1.5 s at 44100 Hz is sample 66150. The start
        // time shown later is derived with the same rounding, so the two agree.
        const auto first_sample = static_cast<std::int64_t>(std::llround(picture.start_s * format.sample_rate));
        const std::int64_t end_sample =
            picture.end_s ? static_cast<std::int64_t>(std::llround(*picture.end_s * format.sample_rate))
                          : std::numeric_limits<std::int64_t>::max();
        // Half a transform before the start and after the end too, so that
        // the frames at either edge see the sound around them, as in the
        // whole file, rather than silence.
        const std::int64_t lead = transform_size(format.sample_rate, layout.pane_height, axis, picture.fft_size) / 2;
        // The lead is given to both sides; a transform of 4096 points asks for 2048 extra samples
        // before and after.
        if (!decoder.restrict_to(first_sample, end_sample, lead, lead))
            throw failure(vorl_read_failed, "cannot find the stretch asked for in " + quoted(input));
    }
    const stream_facts& facts = decoder.facts();
    // Rounded up so that a part of a sample still counts: 2.5001 s at 44100 Hz is 110254.41, hence
    // 110255. Zero stands for an unknown length.
    const auto expected = facts.duration_s > 0
                              ? static_cast<std::int64_t>(std::ceil(facts.duration_s * format.sample_rate))
                              : 0;
    plan_choices choices;
    choices.window = picture.window;
    choices.fft_size = picture.fft_size;
    choices.axis = axis;
    choices.floor_db = picture.min_db;
    choices.panes = panes.channels;
    choices.columns = picture.columns;
    // Handed to the pass as well, so that it can plan for a sample count other than the expected
    // one. It captures by reference, so the choices and the layout must outlive the pass and stay
    // unchanged.
    const auto plan_for = [&](std::int64_t samples) {
        return make_transform_plan(format.sample_rate, channels, layout.pane_height, samples, layout.plot_width,
                                  choices);
    };
    figure_plan figure_wants{integer_bits(file_facts), format.sample_rate, format.channel_ids};
    figure_wants.channel_ids.resize(format.channel_names.size());
    const figure_gathering gathering(figure_wants);
    pass_wants wants;
    if (wanted.analysis) {
        // The size 0 leaves the choice to the band plan: 44100 Hz over 11 Hz bins wants about 4009
        // points and gets 4096, with frames 2048 samples apart.
        wants.band = make_band_spectrum_plan(format.sample_rate, channels, 0, integer_bits(file_facts));
        wants.gathering = &gathering;
    }
    wants.cut_grid = gathering.cut_grid();
    const transform_plan first_plan = plan_for(expected);
    // Before anything is drawn: what the picture and its workers will take
    // must fit the bound, with fewer workers if need be.
    pass_options passes = options.passes;
    // Beside other renders of this process, without a count given, the
    // pool's cores are shared with them (run_passes).
    passes.crowded = passes.workers == 0 && render_in_pool::crowded();
    passes.workers = passes.workers > 0 ? passes.workers : usable_cores();
    // A bound of 0 switches the check off.
    const std::uint64_t bound = memory_bound(options.passes.memory);
    const memory_need need = estimate_memory(layout, pane_count, first_plan.fft_size, channels, wanted.image);
    if (bound > 0 && need.with(passes.workers) > bound) {
        if (need.with(1) > bound)
            throw failure(vorl_out_of_memory,
                          "the picture of " + quoted_input(input) + " would take about " + memory_text(need.with(1)) +
                              " of memory, more than the " + memory_text(bound) +
                              (options.passes.memory ? std::string(" that --memory allows")
                                                     : " allowed (half of the machine's " +
                                                           memory_text(machine_memory()) +
                                                           "; --memory=SIZE sets another bound)") +
                              ": draw it smaller (--width, --height, fewer --channels)");
        // Takes the need as a fixed part plus a part per worker: 100 MB fixed and 50 MB each under
        // a bound of 320 MB leave room for 4. One worker is known to fit by now, so the
        // subtraction cannot wrap below zero.
        passes.workers = static_cast<int>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(passes.workers), (bound - need.fixed) / need.per_worker));
    }
    const columns_pass exact = pass_into_columns(decoder, source, first_plan, plan_for, layout.plot_width, decoding,
                                                 passes, wants);
    const pass_result& pass = exact.pass;
    const decode_summary& summary = pass.summary;
    // Packets without samples in a stretch mean that there was audio, but none from the start
    // asked for; that is the caller's option, not damage, so it is tested first.
    if (summary.samples == 0) {
        if (stretch && summary.packets > 0) fail_start_beyond_end(input, picture.start_s, file_facts.duration_s);
        fail_without_samples(input, facts, summary);
    }
    progress.report(decoded_share);

    // Counted from the samples decoded, not taken from the header, so the time axis matches the
    // columns.
    const double duration = static_cast<double>(summary.samples) / format.sample_rate;
    const std::vector<float>& columns = exact.columns;
    // The start after rounding to a sample, not as typed: 0.1 s at 11025 Hz is sample 1103, or
    // about 0.10005 s.
    const double start_time =
        stretch ? static_cast<double>(std::llround(picture.start_s * format.sample_rate)) / format.sample_rate : 0.0;
    std::optional<file_figures> figures;
    // The length the header declares for what was decoded, where it
    // declares one rather than a guess from the file's size.
    std::optional<double> declared;
    if (facts.declared_s > 0) declared = facts.declared_s;
    if (wanted.analysis)
        figures = make_file_figures(&dynamic_cast<const stretch_figures&>(*pass.gathered), pass.spectrum,
                                    wants.band.fft_size, file_facts, format, start_time, declared);
    // For a stretch, the facts line and the JSON give the whole file's length where it is known,
    // while the time axis keeps the length of the stretch.
    const double shown_duration = stretch && file_facts.duration_s > 0 ? file_facts.duration_s : duration;
    image_content content;
    const std::string name = is_standard_stream(input) ? "standard input" : file_name_of(input);
    content.title = picture.title.value_or(name);
    content.facts = facts_line(file_facts, format, shown_duration);
    content.pane_labels = panes.labels;
    content.sample_rate = format.sample_rate;
    content.start_s = start_time;
    content.duration_s = duration;
    content.axis = axis;
    content.min_db = picture.min_db;
    content.max_db = picture.max_db;
    content.light = picture.light;
    // Only a pointer is stored, so the columns must live until the image has been drawn.
    content.columns = &columns;
    content.column_values = picture.columns;
    if (figures) {
        content.analysis = analysis_line(*figures);
        // Every pane gets a list, even an empty one, so that lists and panes share an index. A
        // pane summing two channels that both cut off at 16000 Hz gets one mark; 16000 and 16010
        // Hz remain two, as only equal values are merged.
        for (int p = 0; p < pane_count; ++p) {
            std::vector<double> marks;
            const std::vector<int> sources =
                panes.channels.empty() ? std::vector<int>{p} : panes.channels[static_cast<std::size_t>(p)];
            for (const int c : sources) {
                const auto& band = figures->channels[static_cast<std::size_t>(c)].band;
                if (band && band->cutoff_hz && band->verdict != band_verdict::full_band &&
                    std::find(marks.begin(), marks.end(), *band->cutoff_hz) == marks.end())
                    marks.push_back(*band->cutoff_hz);
            }
            content.cutoff_marks_hz.push_back(std::move(marks));
        }
    }
    // Without an image nothing is drawn: the JSON then has no geometry either.
    const rendered_image image =
        wanted.image ? render_image(layout, content, text, *colours) : rendered_image{canvas(1, 1, rgb{}), {}};
    progress.report(rendered_share);
    std::string json_text;
    // The text is built in full before any output is written, so a failure here comes before the
    // image goes out.
    if (json_target) {
        const json_image shape{image.picture.width(), image.picture.height(), image.areas};
        json_text = analysis_json(input, file_facts, format, shown_duration, figures ? &*figures : nullptr,
                                  wanted.image ? &shape : nullptr);
    }

    std::vector<text_chunk> texts;
    texts.push_back({"Software", std::string("vorl ") + VORL_VERSION});
    texts.push_back({"Source", name});
    // Which colour map the levels are drawn with, so that a reader can
    // turn colours back into levels.
    texts.push_back({"Palette", picture.palette});
    // What it was drawn with, for a batch to tell whether it is up to date.
    texts.push_back({"Options", options_record(options)});
    // Each area has a chunk of its own under the same keyword, in the order the image lists them.
    for (const plot_area& area : image.areas) texts.push_back({"Plot area", plot_area_text(area)});
    if (figures) texts.push_back({"Analysis", analysis_chunk_text(*figures)});
    // The last point to stop at: from here the image goes out, and to
    // standard output irrevocably.
    progress.check();
    std::string problem;
    // Beside other renders the picture is deflated on this thread alone,
    // which spends the least processor time; alone, on every worker's core.
    const int threads = passes.crowded ? 1 : passes.workers;
    // On failure the output is asked first, so that a write error is reported as such and the
    // internal error is left for what the encoder itself refused.
    if (target && !write_png(*target, image.picture, texts, problem, threads)) {
        target->check_written();
        throw failure(vorl_internal_error, "cannot encode the image for " + quoted_output(output) + ": " + problem);
    }
    if (json_target) {
        json_target->write(json_text.data(), json_text.size());
        json_target->check_written();
    }
    // Both outputs are written and checked by now, so a JSON that cannot be written leaves the
    // image uncommitted too.
    if (target) target->commit();
    if (json_target) json_target->commit();
    // Comes last, so that a report of 1.0 means the outputs are in place. Unlike report(), it does
    // not look for a stop request, so a late one cannot turn a finished run into an interrupted
    // one.
    progress.finish();
    // The workers are those the pass reports, which need not be the number allowed to it.
    return {pass.method, pass.workers};
}

} // namespace vorl
