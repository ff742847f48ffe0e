/*
 * Starts and runs a recording: a slot is made for every source the backend knows (system audio,
 * the default microphone, and each input device or render endpoint when such devices are asked
 * for), the wanted ones are started together, time zero is awaited, the output format is chosen
 * and the session's files are handed to the processor thread. While it runs, the window's calls
 * reach the processor through atomics and lists they share, with the running captures kept in a
 * CaptureList under its mutex. stop sets the stop flag and blocks on the status channel for the
 * file list; discard then removes those files as well.
 */
#include "recorder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "capture/capture_list.hpp"
#include "io/console.hpp"
#include "processor/error_slot.hpp"
#include "processor/late_sources.hpp"
#include "processor/loss_log.hpp"
#include "processor/processor.hpp"
#include "processor/status_channel.hpp"
#include "session/marker_log.hpp"
#include "session/session.hpp"
#include "session/session_names.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

// The native format assumed for a slot whose probe failed and for every slot added while
// recording.
constexpr OutputFormat FALLBACK_NATIVE_FORMAT{44100, 2, 16, false};

// One per known source, started or not; its index is the source's index in the processor's inputs,
// targets and outputs, and slots are never removed.
struct SourceSlot {
    SourceSpec spec;
    std::shared_ptr<SampleBuffer> buffer;        // shared with the capture and the processor
    std::shared_ptr<std::atomic<bool>> enabled;  // shared with the processor
    OutputFormat native_format;
    std::uint32_t channel_mask = 0;
};

// Lexicographic: the sample rate decides first, then channels, then float over integer, then
// depth; so 48000 Hz mono beats 44100 Hz stereo.
bool greater_format(const OutputFormat& a, const OutputFormat& b) {
    return std::tuple(a.sample_rate, a.channels, a.is_float, a.bits_per_sample) >
           std::tuple(b.sample_rate, b.channels, b.is_float, b.bits_per_sample);
}

// A clock set before the epoch gives 0 rather than wrapping the unsigned count.
std::uint64_t seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// The writer takes 16- and 24-bit integers: a device depth between them keeps
// its precision at 24, a deeper one as float, a shallower one becomes 16.
OutputFormat writable_depth(OutputFormat f) {
    // For example 20 bits becomes 24, 32-bit integer becomes 32-bit float, and 8 bits becomes 16.
    if (f.bits_per_sample > 24) {
        f.is_float = true;
        f.bits_per_sample = 32;
    } else {
        f.bits_per_sample = f.bits_per_sample > 16 ? 24 : 16;
    }
    return f;
}

// What a failed start must not leave behind: files that never held audio.
void remove_session_files(const Session& session, RecordingMode mode) {
    // Failures are ignored through the error code. In single-file mode only the main file goes;
    // otherwise the folder holding the first output, with everything in it.
    std::error_code ec;
    if (mode == RecordingMode::SingleFile) {
        std::filesystem::remove(session.main_file, ec);
    } else if (!session.outputs.empty()) {
        std::filesystem::remove_all(session.outputs.front().base_path.parent_path(), ec);
    }
    // Only a folder the session itself created is removed, and remove leaves it in place unless it
    // is empty.
    if (session.created)
        std::filesystem::remove(session.output_dir, ec);
}

}  // namespace

// Everything a Recorder owns, held behind a pointer so that a move leaves the shared objects where
// they are; a moved-from or stopped Recorder has no State.
struct Recorder::State {
    std::optional<StatusReceiver> status;
    std::vector<SourceSlot> slots;
    std::filesystem::path output_dir;
    std::filesystem::path target;
    std::vector<std::string> warnings;
    std::shared_ptr<CaptureList> captures;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<ErrorSlot> error_slot;
    std::shared_ptr<LateSources> late;  // shared with the processor
    std::filesystem::path stem_dir;     // the session folder of the stem modes
    std::shared_ptr<LevelMeters> levels;
    std::shared_ptr<std::atomic<std::int64_t>> end_at;  // shared with the processor
    std::shared_ptr<RecordingControl> control;          // shared with the processor
    std::shared_ptr<LossLog> losses;                    // shared with the processor
    mutable std::mutex started_mutex;
    // Slots started during start or through attach_source; starts that return late are counted in
    // late_started instead.
    std::set<std::size_t> started;
    OutputFormat format;
    // Slots whose captures, now stopped, had gaps; the list forgets them.
    std::set<std::size_t> gapped;
    bool created = false;
    RecordingMode mode = RecordingMode::SingleFile;
    // The sources asked for at the start, and whether each is no longer
    // awaited (its start failed, or it was switched off while starting);
    // shared with starts that return late.
    struct Armed {
        std::size_t slot = 0;
        std::shared_ptr<std::atomic<bool>> given_up;
    };
    std::vector<Armed> armed;
    std::shared_ptr<std::atomic<std::size_t>> late_started;  // shared with late starts
    Session leftovers;                                       // what discard removes

    // Marks every armed entry of the slot, so a start still under way is dropped when it returns.
    void give_up(std::size_t slot) {
        for (const Armed& a : armed)
            if (a.slot == slot)
                a.given_up->store(true);
    }

    // A start that returns after the recording began joins it, placed where
    // its audio comes; one that returns after the recording ended is released.
    LateStartSink late_start_sink(const std::vector<std::string>& prefixes) {
        // Slot specs, enabled flags and given-up flags are copied into the sink so it does not
        // refer to State, which stop may already have destroyed when a late start returns.
        std::vector<std::pair<SourceSpec, std::shared_ptr<std::atomic<bool>>>> by_slot;
        for (const SourceSlot& slot : slots)
            by_slot.emplace_back(slot.spec, slot.enabled);
        std::vector<std::shared_ptr<std::atomic<bool>>> given_up(slots.size());
        for (const Armed& a : armed)
            given_up[a.slot] = a.given_up;
        return [captures = captures, stop = stop, started = late_started, by_slot, given_up,
                prefixes](std::size_t slot, StartResult result) {
            if (!result) {
                given_up[slot]->store(true);
                write_stderr_line(prefixes[slot] + result.error());
                return;
            }
            // disable_source gives up under this lock too.
            std::lock_guard lock(captures->mutex);
            // Checked under the captures lock so that neither a stop nor disable_source can come
            // between the check and the capture being listed; on return the unlisted capture is
            // released.
            if (stop->load() || given_up[slot]->load())
                return;
            by_slot[slot].second->exchange(true);
            captures->entries.push_back(
                {by_slot[slot].first, std::move(result->capture), std::move(result->health)});
            started->fetch_add(1);
        };
    }

    // A new slot starts switched off, with a buffer of its own; its index is its place in slots.
    std::size_t add_slot(SourceSpec spec, OutputFormat native) {
        slots.push_back({std::move(spec), std::make_shared<SampleBuffer>(),
                         std::make_shared<std::atomic<bool>>(false), native, 0});
        return slots.size() - 1;
    }

    // A failure becomes a warning; success makes the slot a running source.
    void take_start(std::size_t index, StartResult result, const std::string& failure_prefix) {
        SourceSlot& slot = slots[index];
        if (!result) {
            const std::string text = failure_prefix + result.error();
            write_stderr_line(text);
            warnings.push_back(text);
            return;
        }
        // The format the started stream reports replaces the one probed when the slot was made.
        slot.native_format = result->native_format;
        slot.channel_mask = result->channel_mask;
        // The slot is switched on before its capture is listed.
        slot.enabled->exchange(true);
        {
            std::lock_guard lock(captures->mutex);
            captures->entries.push_back(
                {slot.spec, std::move(result->capture), std::move(result->health)});
        }
        std::lock_guard lock(started_mutex);
        started.insert(index);
    }

    void release_captures() {
        std::vector<CaptureSource> stopping;
        {
            std::lock_guard lock(captures->mutex);
            // The entries are swapped out under the lock and destroyed after it is released.
            stopping.swap(captures->entries);
        }
        stopping.clear();
    }
};

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
// The recording this Recorder still holds is stopped first, and its StopResult is dropped.
Recorder& Recorder::operator=(Recorder&& other) noexcept {
    if (this != &other) {
        if (state_)
            (void)std::move(*this).stop();
        state_ = std::move(other.state_);
    }
    return *this;
}
// A Recorder that still holds its State stops its recording here, waiting for the processor's file
// list.
Recorder::~Recorder() {
    if (state_)
        (void)std::move(*this).stop();
}

Result<Recorder> Recorder::start(const RecordOptions& options, RecorderServices services) {
    CaptureBackend& backend = services.backend;
    auto st = std::make_unique<State>();
    st->captures = std::make_shared<CaptureList>();
    st->stop = std::make_shared<std::atomic<bool>>(false);
    st->error_slot = std::make_shared<ErrorSlot>();
    st->late = std::make_shared<LateSources>();
    st->end_at = std::make_shared<std::atomic<std::int64_t>>(NO_END);
    st->control = std::make_shared<RecordingControl>();
    st->late_started = std::make_shared<std::atomic<std::size_t>>(0);
    st->losses = std::make_shared<LossLog>();
    st->mode = options.mode;
    // This clock measures both the press and the arming wait, so zero - pressed is the time the
    // start took.
    const std::unique_ptr<CycleClock> clock = make_system_cycle_clock();
    const std::chrono::nanoseconds pressed = clock->now();

    // Starts outlive this call when a device is slow to open.
    std::shared_ptr<CaptureBackend> starter =
        services.backend_owner ? services.backend_owner
                               : std::shared_ptr<CaptureBackend>(&backend, [](CaptureBackend*) {});
    std::vector<ArmedStart> starts;
    std::vector<std::string> prefixes;
    // Queues one start per wanted slot, bound to the slot's buffer; prefixes grows with the slots
    // so prefixes[i] exists.
    const auto ask =
        [&](std::size_t i, std::string prefix,
            std::function<StartResult(CaptureBackend&, std::shared_ptr<SampleBuffer>)> call) {
            starts.push_back({i, st->slots[i].buffer,
                              [starter, call = std::move(call), buffer = st->slots[i].buffer] {
                                  return call(*starter, buffer);
                              }});
            prefixes.resize(st->slots.size());
            prefixes[i] = std::move(prefix);
        };

    {
        // The system audio slot is always made, even when loopback is not asked for, so it is
        // always slot 0 and slots.front() below exists.
        auto probed = backend.probe_loopback_format(std::nullopt);
        const std::size_t i =
            st->add_slot(SourceSpec::system_audio(), probed ? *probed : FALLBACK_NATIVE_FORMAT);
        if (options.loopback) {
            ask(i, "System audio (loopback) failed to start: ", [](CaptureBackend& b, auto buf) {
                return b.start_loopback(std::nullopt, std::move(buf));
            });
        }
    }
    // A microphone slot exists only when there is a default input.
    if (const std::optional<std::string> mic = backend.default_input_name()) {
        const std::size_t i =
            st->add_slot(SourceSpec::default_microphone(),
                         backend.probe_input_format(*mic).value_or(FALLBACK_NATIVE_FORMAT));
        if (options.mic) {
            ask(i, "Microphone failed to start: ", [](CaptureBackend& b, auto buf) {
                return b.start_default_input(std::move(buf));
            });
        }
    }
    const auto wanted = [&options](const std::string& name) {
        return std::find(options.devices.begin(), options.devices.end(), name) !=
               options.devices.end();
    };
    // Input devices are listed only when some entry is not a loopback entry; each device gets a
    // slot, but only the named ones are started.
    if (std::any_of(options.devices.begin(), options.devices.end(),
                    [](const std::string& e) { return !is_loopback_entry(e); })) {
        for (const InputDeviceEntry& device : backend.list_input_devices()) {
            const std::size_t i = st->add_slot(
                SourceSpec::input_device(device.name),
                backend.probe_input_format(device.name).value_or(FALLBACK_NATIVE_FORMAT));
            if (wanted(device.name)) {
                ask(i, "Input \"" + device.name + "\" failed to start: ",
                    [name = device.name](CaptureBackend& b, auto buf) {
                        return b.start_named_input(name, std::move(buf));
                    });
            }
        }
    }
    if (std::any_of(options.devices.begin(), options.devices.end(),
                    [](const std::string& e) { return is_loopback_entry(e); })) {
        for (const RenderEndpointEntry& endpoint : backend.list_render_endpoints()) {
            // The prefix makes the name match the loopback entries of options.devices.
            const std::string name = std::string(LOOPBACK_PREFIX) + endpoint.friendly_name;
            auto probed = backend.probe_loopback_format(endpoint.id);
            const std::size_t i = st->add_slot(SourceSpec::loopback_device(name),
                                               probed ? *probed : FALLBACK_NATIVE_FORMAT);
            if (wanted(name)) {
                ask(i, "Loopback \"" + endpoint.friendly_name + "\" failed to start: ",
                    [id = endpoint.id](CaptureBackend& b, auto buf) {
                        return b.start_loopback(id, std::move(buf));
                    });
            }
        }
    }
    // Covers the slots made after the last ask; armed follows the order of starts, each with a
    // fresh given-up flag.
    prefixes.resize(st->slots.size());
    for (const ArmedStart& s : starts)
        st->armed.push_back({s.slot, std::make_shared<std::atomic<bool>>(false)});

    // Every source starts at once; time zero is when they have all delivered,
    // or when the wait gives up on the ones still silent.
    SourceArming arming(std::move(starts));
    // Time zero: when every started source has delivered, or when the wait gives up or is
    // cancelled.
    const std::chrono::nanoseconds zero =
        arming.wait(*clock, services.arm_wait, services.cancel.get());
    const auto cancelled = [&services] { return services.cancel && services.cancel->load(); };
    // Only the starts that finished during the wait; the others are handed to the late-start sink
    // once the processor runs.
    for (SettledStart& settled : arming.take_settled()) {
        if (!settled.result)
            st->give_up(settled.slot);
        st->take_start(settled.slot, std::move(settled.result), prefixes[settled.slot]);
    }
    // On cancel only the captures are released: nothing is on disk yet.
    if (cancelled()) {
        st->release_captures();
        return fail(ErrorKind::Other, START_CANCELLED);
    }
    // Said on standard error, which is how the time a start takes is measured.
    std::string waiting;
    // Armed sources still starting and not yet delivering are named.
    for (const State::Armed& a : st->armed) {
        if (!a.given_up->load() && !st->slots[a.slot].buffer->delivered())
            waiting += (waiting.empty() ? "; not delivering yet: " : ", ") +
                       stem_label(st->slots[a.slot].spec);
    }
    // The difference is clamped at 0, so a zero before the press prints 0 ms.
    write_stderr_line("Time zero " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::max(zero - pressed, std::chrono::nanoseconds(0)))
                                         .count()) +
                      " ms after the start" + waiting);

    // An explicit format wins; otherwise the greatest native format over every slot, started or
    // not, so slots of 48000 Hz stereo and 44100 Hz six-channel give 48000 Hz stereo.
    if (options.format) {
        st->format = *options.format;
    } else {
        st->format = st->slots.front().native_format;
        for (const SourceSlot& slot : st->slots)
            if (greater_format(slot.native_format, st->format))
                st->format = slot.native_format;
    }
    // Float is always written at 32 bits, while an explicitly chosen integer format keeps its
    // depth.
    if (st->format.is_float)
        st->format.bits_per_sample = 32;
    else if (!options.format)
        st->format = writable_depth(st->format);

    SessionRequest request;
    request.requested_dir = options.output_dir;
    request.mode = options.mode;
    request.timestamp = session_timestamp(seconds_now());
    // One label, format and on-or-off state per slot, in slot order.
    for (const SourceSlot& slot : st->slots) {
        request.labels.push_back(stem_label(slot.spec));
        request.formats.push_back(st->format);
        request.enabled.push_back(slot.enabled->load());
    }
    Result<Session> session = setup_session(request, services.locations, services.writer);
    if (!session) {
        st->release_captures();
        return std::unexpected(std::move(session.error()));
    }
    // The session's warning is listed first.
    if (session->warning)
        st->warnings.insert(st->warnings.begin(), *session->warning);
    st->output_dir = session->output_dir;
    st->created = session->created;
    // The stem folder is kept for add_slot, which places the stems of sources added later in it.
    if (is_stems(options.mode) && !session->outputs.empty())
        st->stem_dir = session->outputs.front().base_path.parent_path();
    st->target = options.mode == RecordingMode::SingleFile || session->outputs.empty()
                     ? session->main_file
                     : session->outputs.front().base_path.parent_path();

    // The receiver stays here for stop; the sender goes to the processor.
    auto [sender, receiver] = make_status_channel();
    st->status.emplace(std::move(receiver));
    ProcessorSetup setup;
    setup.status = std::move(sender);
    setup.losses = st->losses;
    // Inputs follow slot order, every source with the recording's format as its target.
    for (const SourceSlot& slot : st->slots) {
        setup.inputs.push_back({slot.buffer, slot.enabled, slot.native_format.sample_rate,
                                slot.native_format.channels, slot.channel_mask,
                                slot.spec.describe()});
        setup.targets.push_back(st->format);
    }
    // Kept for cleaning up should the thread not start; the writers move on.
    Session leftovers;
    leftovers.main_file = session->main_file;
    leftovers.output_dir = session->output_dir;
    leftovers.created = session->created;
    for (const OutputSlot& slot : session->outputs)
        leftovers.outputs.push_back({slot.base_path, slot.format, std::nullopt, 1, false});

    setup.outputs = std::move(session->outputs);
    setup.files = std::move(session->files);
    setup.session_dir = session->output_dir;
    setup.instructions = std::move(session->instructions);
    setup.stop = st->stop;
    setup.captures = st->captures;
    setup.error_slot = st->error_slot;
    // Sized to at least LEVEL_METER_ROOM.
    st->levels = std::make_shared<LevelMeters>(std::max(st->slots.size(), LEVEL_METER_ROOM));
    setup.levels = st->levels;
    // The count of all slots, at least 1, whether or not they were started.
    setup.mix_divisor = std::max<std::uint64_t>(st->slots.size(), 1);
    setup.late = st->late;
    setup.mode = options.mode;
    setup.writer = services.writer;
    setup.end_at = st->end_at;
    setup.control = st->control;
    // The marker log goes beside the stem folder in the stem modes, otherwise beside the main
    // file.
    setup.markers_path = marker_log_path(
        options.mode,
        is_stems(options.mode) && !st->stem_dir.empty() ? st->stem_dir : session->main_file);
    setup.zero = zero;
    // If the thread cannot start, captures and the session's files are removed before the error is
    // returned.
    if (Result<void> started = start_processor_thread(std::move(setup)); !started) {
        st->release_captures();
        remove_session_files(leftovers, options.mode);
        return std::unexpected(std::move(started.error()));
    }
    st->leftovers = std::move(leftovers);
    // Starts still under way join the recording from now on, through the sink.
    arming.hand_over(st->late_start_sink(prefixes));
    return Recorder(std::move(st));
}

std::optional<std::string> Recorder::last_error() const {
    return state_->error_slot->get();
}

std::optional<std::size_t> Recorder::source_index(const SourceSpec& spec) const {
    for (std::size_t i = 0; i < state_->slots.size(); ++i)
        if (state_->slots[i].spec == spec)
            return i;
    return std::nullopt;
}

// Switching off comes first, so the processor stops taking from the buffer even before the capture
// is gone.
void Recorder::disable_source(const SourceSpec& spec) {
    const std::optional<std::size_t> index = source_index(spec);
    if (!index)
        return;
    state_->slots[*index].enabled->exchange(false);
    // The capture is stopped while the lock is held, so nobody sees it listed
    // once it is gone.
    std::lock_guard lock(state_->captures->mutex);
    // A start still under way is released when it returns.
    state_->give_up(*index);
    auto& entries = state_->captures->entries;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&spec](const CaptureSource& c) { return c.spec == spec; });
    if (it != entries.end()) {
        // Its gaps are remembered here, since the list forgets the entry.
        if (it->health && it->health->gaps.load() > 0)
            state_->gapped.insert(*index);
        entries.erase(it);
    }
}

// Sources whose captures report their stream lost, in slot order, each once.
std::vector<SourceSpec> Recorder::lost_sources() const {
    std::vector<bool> lost(state_->slots.size(), false);
    {
        std::lock_guard lock(state_->captures->mutex);
        for (const CaptureSource& c : state_->captures->entries)
            if (c.health && c.health->lost.load())
                if (const auto i = source_index(c.spec))
                    lost[*i] = true;
    }
    std::vector<SourceSpec> specs;
    for (std::size_t i = 0; i < lost.size(); ++i)
        if (lost[i])
            specs.push_back(state_->slots[i].spec);
    return specs;
}

bool Recorder::is_source_running(const SourceSpec& spec) const {
    std::lock_guard lock(state_->captures->mutex);
    const auto& entries = state_->captures->entries;
    return std::any_of(entries.begin(), entries.end(),
                       [&spec](const CaptureSource& c) { return c.spec == spec; });
}

// A known spec returns its slot; a new one becomes a slot and is queued for the processor to
// adopt, with a stem path in stem modes and an empty path otherwise.
std::size_t Recorder::add_slot(const SourceSpec& spec) {
    if (const std::optional<std::size_t> index = source_index(spec))
        return *index;
    const std::size_t index = state_->add_slot(spec, FALLBACK_NATIVE_FORMAT);
    const SourceSlot& slot = state_->slots[index];
    OutputSlot output{{}, state_->format, std::nullopt, 1, false};
    if (is_stems(state_->mode)) {
        std::filesystem::path name = path_from_utf8(stem_label(spec));
        name += ".recpart";
        output.base_path = state_->stem_dir / name;
    }
    std::lock_guard lock(state_->late->mutex);
    state_->late->added.push_back({slot.buffer, slot.enabled, std::move(output), spec.describe()});
    return index;
}

std::optional<std::string> Recorder::attach_source(
    std::size_t index, std::expected<CaptureSource, std::string> result) {
    if (!result) {
        // A source already running counts as success with nothing to do.
        if (result.error() == "already active")
            return std::nullopt;
        return result.error();
    }
    // An out-of-range index still lists the capture, but switches no slot on.
    if (index < state_->slots.size())
        state_->slots[index].enabled->exchange(true);
    {
        std::lock_guard lock(state_->captures->mutex);
        state_->captures->entries.push_back(std::move(*result));
    }
    std::lock_guard lock(state_->started_mutex);
    state_->started.insert(index);
    return std::nullopt;
}

// The length is measured on the timeline from its zero; the processor reads it each cycle.
void Recorder::end_after(std::chrono::nanoseconds length) {
    state_->end_at->store(length.count());
}

void Recorder::set_paused(bool paused) {
    state_->control->paused.store(paused);
}

bool Recorder::is_paused() const {
    return state_->control->paused.load();
}

std::string Recorder::add_marker() {
    // fetch_add returns the previous count, so the first marker is "Marker 1", the same number the
    // processor gives it.
    return "Marker " + std::to_string(state_->control->markers_requested.fetch_add(1) + 1);
}

std::chrono::nanoseconds Recorder::recorded_time() const {
    return std::chrono::nanoseconds(state_->control->recorded_ns.load());
}

StopResult Recorder::stop() && {
    // Taking the state leaves this Recorder empty, so its destructor does not stop it again.
    std::unique_ptr<State> st = std::move(state_);
    StopResult result;
    {
        std::lock_guard lock(st->started_mutex);
        // Sources started at the start or attached, plus those that joined through the late-start
        // sink.
        result.used_sources = st->started.size() + st->late_started->load();
    }
    result.total_sources = st->slots.size();
    result.output_dir = st->output_dir;
    result.created = st->created;
    result.stems = is_stems(st->mode);
    {
        std::lock_guard lock(st->captures->mutex);
        // Gaps are gathered while the captures are still listed; after the processor finishes they
        // are gone.
        for (const CaptureSource& c : st->captures->entries) {
            if (!c.health || c.health->gaps.load() == 0)
                continue;
            for (std::size_t i = 0; i < st->slots.size(); ++i)
                if (st->slots[i].spec == c.spec)
                    st->gapped.insert(i);
        }
    }
    for (std::size_t i : st->gapped)
        result.gapped.push_back(st->slots[i].spec);
    // The processor holds the other reference and drains what the captures
    // delivered before it lets them go.
    st->captures.reset();
    st->stop->exchange(true);
    // Blocks until the processor has drained the captures, finished its files and sent their list.
    std::optional<FileList> files = st->status->receive();
    // Read only now: the final drain and the last header rewrites can fail too.
    result.error = st->error_slot->get();
    result.jumped = std::chrono::nanoseconds(st->control->jumped_ns.load());
    {
        std::lock_guard lock(st->losses->mutex);
        for (const AudioLoss& loss : st->losses->losses) {
            if (loss.source < st->slots.size())
                result.losses.push_back({st->slots[loss.source].spec, loss.at, loss.length});
        }
    }
    if (files) {
        result.files = std::move(*files);
    } else if (!result.error) {
        result.error = "processor thread stopped without reporting status";
    }
    return result;
}

void Recorder::discard() && {
    // Taken before stop, which consumes the state.
    const Session leftovers = std::move(state_->leftovers);
    const RecordingMode mode = state_->mode;
    StopResult stopped = std::move(*this).stop();
    std::error_code ec;
    // The files the processor reported, then the session's own files and folder.
    for (const auto& file : stopped.files)
        std::filesystem::remove(file, ec);
    remove_session_files(leftovers, mode);
}

// Armed sources neither given up nor delivering yet.
std::vector<SourceSpec> Recorder::starting_sources() const {
    std::vector<SourceSpec> starting;
    for (const State::Armed& a : state_->armed) {
        const SourceSlot& slot = state_->slots[a.slot];
        if (!a.given_up->load() && !slot.buffer->delivered())
            starting.push_back(slot.spec);
    }
    return starting;
}

const std::vector<std::string>& Recorder::warnings() const {
    return state_->warnings;
}
const std::filesystem::path& Recorder::output_dir() const {
    return state_->output_dir;
}
const std::filesystem::path& Recorder::target() const {
    return state_->target;
}
const OutputFormat& Recorder::output_format() const {
    return state_->format;
}
std::size_t Recorder::total_sources() const {
    return state_->slots.size();
}

const SourceSpec& Recorder::source_spec(std::size_t index) const {
    // Throws std::out_of_range for an unknown index.
    return state_->slots.at(index).spec;
}

// An index past the slots reads as switched off.
bool Recorder::is_source_enabled(std::size_t index) const {
    return index < state_->slots.size() && state_->slots[index].enabled->load();
}

LevelMeters& Recorder::level_meters() const {
    return *state_->levels;
}

// A null pointer for an index past the slots.
std::shared_ptr<SampleBuffer> Recorder::source_buffer(std::size_t index) const {
    if (index >= state_->slots.size())
        return nullptr;
    return state_->slots[index].buffer;
}

}  // namespace kestrune
