#include "passes/passes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "passes/work_pool.h"
#include "spectrum/frame_schedule.h"
#include "spectrum/frame_transform.h"
#include "spectrum/held_samples.h"

namespace vorl {

namespace {

constexpr std::int64_t unbounded = sample_consumer::unbounded;

struct transform_job {
    std::int64_t buffer_start = 0;
    std::vector<std::vector<float>> samples;
    std::int64_t first_centre = 0;
    std::int64_t end_centre = 0;
    std::int64_t hop = 0;
    std::int64_t layout = 0; // of the time bins
    // Frames of the band judgement's spectrum rather than the picture's; the
    // last such job knows where the stream ended.
    bool band = false;
    std::int64_t stream_end = unbounded;
    // Or a stretch of the analysis's figures, to be given the job's samples.
    sample_consumer* figures = nullptr;
};

// Bounded, so that a fast decoder cannot run far ahead of the transforms
// and hold the file in memory.
class job_queue {
public:
    explicit job_queue(std::size_t limit) : limit_(limit) {}

    void push(transform_job job)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < limit_ || closed_; });
        if (closed_) return;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    std::optional<transform_job> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) return std::nullopt;
        transform_job job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
        return job;
    }

    // Lets waiting workers finish once the queue is empty; `discard` drops
    // what is still queued.
    void close(bool discard)
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (discard) jobs_.clear();
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::size_t limit_;
    std::deque<transform_job> jobs_;
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
};

// The pool's side of the stream: the samples kept until the jobs that need
// them are sent, the frames a single pass would transform (and when), cut into
// jobs of one spacing and up to `chunk` samples each; the band spectrum's
// frames in jobs of their own, `band_span` samples of centres each, from
// `band_next` on; and the analysis's figures in stretches of their own, a
// `gathering` grid long each, so that the reader's thread only decodes.
class job_maker final : public sample_consumer {
public:
    // `counted_end`: where a stretch's samples end; the picture's frames
    // read on past it, the band spectrum's and the figures' do not.
    job_maker(const transform_plan& plan, const band_spectrum_plan& band, const stretch_consumers* gathering,
              std::int64_t first, std::int64_t chunk, std::int64_t counted_end, job_queue& queue)
        : plan_(plan), band_(band), gathering_(gathering), queue_(queue), chunk_(chunk), half_(plan.fft_size / 2),
          band_half_(band.fft_size / 2),
          band_span_(band.fft_size > 0 ? std::max<std::int64_t>(4, chunk / band.hop) * band.hop : 0),
          stretch_(gathering ? std::max<std::int64_t>(1, gathering->cut_grid()) : 0), first_(first),
          counted_end_(counted_end), pending_(plan.channels, first), schedule_(plan, 0, counted_end)
    {
        if (gathering_) next_stretch();
    }

    std::int64_t wanted_from() const override { return first_; }
    std::int64_t wanted_to() const override { return unbounded; }
    void push(const sample_block& block) override
    {
        pending_.append(block.planes, static_cast<int>(block.count));
        advance(false);
        advance_band(false);
        advance_figures(false);
    }
    void finish() override
    {
        advance(true);
        send(schedule_.next_centre());
        advance_band(true);
        advance_figures(true);
    }
    void join(sample_consumer&) override {}

    std::int64_t samples_end() const noexcept { return std::min(pending_.end(), counted_end_); }

    // The figures' stretches joined in order; null when none were wanted.
    std::unique_ptr<sample_consumer> joined_figures()
    {
        if (stretches_.empty()) return nullptr;
        std::unique_ptr<sample_consumer> joined = std::move(stretches_.front());
        for (std::size_t k = 1; k < stretches_.size(); ++k) joined->join(*stretches_[k]);
        stretches_.clear();
        return joined;
    }

private:
    std::int64_t keep_from(std::int64_t picture_from) const
    {
        std::int64_t from = picture_from;
        if (band_.fft_size > 0) from = std::min(from, band_next_ - band_half_);
        if (gathering_ && !figures_sent_all_) from = std::min(from, figures_from_);
        return from;
    }

    // The next stretch of the figures: [k, k + 1) stretch lengths.
    void next_stretch()
    {
        const std::size_t k = stretches_.size();
        cuts_.push_back(static_cast<std::int64_t>(k + 1) * stretch_);
        stretches_.push_back(gathering_->make(cuts_, k));
        figures_from_ = std::max(first_, stretches_.back()->wanted_from());
        figures_to_ = stretches_.back()->wanted_to();
    }

    void send_figures(std::int64_t to)
    {
        transform_job job;
        job.figures = stretches_.back().get();
        job.buffer_start = figures_from_;
        to = std::max(to, figures_from_);
        for (int c = 0; c < plan_.channels; ++c) job.samples.push_back(pending_.copy(c, figures_from_, to));
        queue_.push(std::move(job));
    }

    void advance_figures(bool ended)
    {
        if (!gathering_ || figures_sent_all_) return;
        while (samples_end() >= figures_to_ && figures_to_ <= counted_end_) {
            send_figures(figures_to_);
            next_stretch();
        }
        if (ended) {
            // The stretch the stream ended in, or the first of a stream
            // without samples, has what there is.
            if (samples_end() > figures_from_ || stretches_.size() == 1)
                send_figures(samples_end());
            else
                stretches_.pop_back();
            figures_sent_all_ = true;
        }
    }

    void send_band(std::int64_t end_centre, bool ended)
    {
        transform_job job;
        job.band = true;
        job.first_centre = band_next_;
        job.end_centre = end_centre;
        job.stream_end = ended ? samples_end() : unbounded;
        job.buffer_start = std::max(pending_.start(), band_next_ - band_half_);
        const std::int64_t to =
            ended ? samples_end() : std::min(samples_end(), end_centre - band_.hop + band_half_);
        for (int c = 0; c < plan_.channels; ++c) job.samples.push_back(pending_.copy(c, job.buffer_start, to));
        queue_.push(std::move(job));
        band_next_ = end_centre;
    }

    void advance_band(bool ended)
    {
        if (band_.fft_size == 0) return;
        // A job once the samples of its last frame are all in.
        while (samples_end() >= band_next_ + band_span_ - band_.hop + band_half_ &&
               (counted_end_ == unbounded || band_next_ + band_span_ <= counted_end_))
            send_band(band_next_ + band_span_, false);
        if (ended && band_next_ < samples_end()) send_band(samples_end(), true);
    }

    // `keep_centre`: the first frame any later job will hold.
    void send(std::int64_t keep_centre)
    {
        if (job_first_ < 0) return;
        transform_job job;
        job.first_centre = job_first_;
        job.end_centre = job_end_;
        job.hop = job_hop_;
        job.layout = job_layout_;
        job.buffer_start = std::max(pending_.start(), job_first_ - half_);
        const std::int64_t to = std::min(pending_.end(), job_end_ - 1 + half_);
        for (int c = 0; c < plan_.channels; ++c) job.samples.push_back(pending_.copy(c, job.buffer_start, to));
        queue_.push(std::move(job));
        job_first_ = -1;
        pending_.drop_before(keep_from(keep_centre - half_));
    }

    // One job holds frames of one spacing, up to `chunk` samples of them.
    void advance(bool ended)
    {
        while (const auto frames = schedule_.next(pending_.end(), ended)) {
            if (job_first_ >= 0 && job_hop_ != frames->hop) send(frames->first);
            if (job_first_ < 0) {
                job_first_ = frames->first;
                job_hop_ = frames->hop;
            }
            job_end_ = frames->end;
            job_layout_ = frames->layout_samples;
            if (job_end_ - job_first_ >= chunk_) send(schedule_.next_centre());
        }
    }

    const transform_plan& plan_;
    const band_spectrum_plan& band_;
    const stretch_consumers* gathering_;
    job_queue& queue_;
    std::int64_t chunk_, half_, band_half_, band_span_, stretch_;
    std::int64_t first_;
    std::int64_t counted_end_;
    held_samples pending_;
    frame_schedule schedule_;
    // Frames decided on but not yet sent: [job_first_, job_end_), job_hop_ apart.
    std::int64_t job_first_ = -1;
    std::int64_t job_end_ = 0;
    std::int64_t job_hop_ = 0;
    std::int64_t job_layout_ = 0;
    std::int64_t band_next_ = 0;
    // The figures' stretches made so far, the last one not yet sent, and
    // the samples it wants.
    std::vector<std::int64_t> cuts_;
    std::vector<std::unique_ptr<sample_consumer>> stretches_;
    std::int64_t figures_from_ = 0, figures_to_ = 0;
    bool figures_sent_all_ = false;
};

} // namespace

pass_result with_pooled_transforms(audio_decoder& decoder, const transform_plan& plan,
                                   const progress_span& progress, int count, std::int64_t chunk,
                                   const pass_wants& wants)
{
    const band_spectrum_plan& band = wants.band;
    time_bins total(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns);
    long_term_spectrum spectrum_total;
    const std::int64_t stream_first = -decoder.lead_in();
    std::mutex total_mutex;
    job_queue queue(static_cast<std::size_t>(count) + 2);
    std::exception_ptr error;
    std::atomic<bool> failed{false};
    // Everything that may throw before the decoding starts is made before
    // any worker runs: a worker still running cannot be left behind.
    job_maker jobs(plan, band, wants.gathering, stream_first, chunk, decoder.counted_end(), queue);
    sample_feed feed(plan.channels);
    feed.add(jobs);

    // The transforms are the pool's work, beside the other files'; the
    // decoder runs on this thread.
    task_group workers(std::max(0.0, decoder.facts().duration_s), count);
    int started_workers = 0;
    for (int k = 0; k < count; ++k) {
        const bool started = workers.run([&] {
            try {
                frame_transform transform(plan);
                std::optional<band_transform> band_frames;
                if (band.fft_size > 0) band_frames.emplace(band);
                // This worker's band frames, joined once at the end: the
                // sums are exact, so the order jobs came in does not matter.
                long_term_spectrum own_spectrum;
                while (auto job = queue.pop()) {
                    std::vector<const float*> planes;
                    for (const auto& channel : job->samples) planes.push_back(channel.data());
                    const auto length = static_cast<std::int64_t>(job->samples.front().size());
                    if (job->figures) {
                        if (length > 0) job->figures->push({planes.data(), job->buffer_start, length});
                        job->figures->finish();
                        continue;
                    }
                    if (job->band) {
                        band_frames->add_frames(planes.data(), job->buffer_start, length, job->first_centre,
                                               job->end_centre, stream_first, job->stream_end, own_spectrum);
                        continue;
                    }
                    time_bins part = time_bins::part(plan.panes, plan.rows, plan.bin_count, job->layout,
                                                     job->first_centre, job->end_centre, plan.columns);
                    transform.add_frames(planes.data(), job->buffer_start, length, job->first_centre,
                                      job->end_centre, job->hop, part);
                    std::lock_guard lock(total_mutex);
                    total.join(part);
                }
                std::lock_guard lock(total_mutex);
                spectrum_total.join(own_spectrum);
            } catch (...) {
                std::lock_guard lock(total_mutex);
                if (!error) error = std::current_exception();
                failed.store(true);
                queue.close(true);
            }
        });
        if (!started) break;
        ++started_workers;
    }
    // Not one helper thread to be had: the transforms run here, as in a
    // single pass, which gives the same picture.
    if (started_workers == 0) return in_one_pass(decoder, plan, progress, wants);

    decode_summary summary;
    try {
        std::int64_t next = stream_first;
        summary = decoder.run(
            [&](const float* const* planes, int samples, std::int64_t) {
                feed.push({planes, next, samples});
                next += samples;
                return !failed.load(std::memory_order_relaxed);
            },
            [&](double fraction) { progress.report(fraction); });
        feed.finish();
        queue.close(false);
    } catch (...) {
        queue.close(true);
        workers.wait();
        throw;
    }
    workers.wait();
    if (error) std::rethrow_exception(error);
    summary.samples = jobs.samples_end();
    return {std::move(total), summary, pass_method::pooled_transforms, started_workers + 1,
            jobs.joined_figures(), std::move(spectrum_total)};
}

} // namespace vorl
