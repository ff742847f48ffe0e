/*
 * Starts one capture source through the backend according to its kind and packages the outcome as
 * a report. start_by_kind chooses the backend call for each kind and turns a failed start into
 * text that names what was being started. run_source_start wraps that result with the spec and
 * index and echoes any failure to standard error. The shared sample buffer is moved into at most
 * one backend call; when no loopback endpoint matches, no call receives it.
 */
#include "capture/source_start.hpp"

#include <utility>

#include "io/console.hpp"

namespace kestrune {
namespace {

std::expected<CaptureSource, std::string> start_by_kind(CaptureBackend& backend,
                                                        const SourceSpec& spec,
                                                        std::shared_ptr<SampleBuffer> buffer) {
    // Turns a StartResult into a CaptureSource built from the spec, the capture, its health and
    // the native format, or into the prefix followed by the backend's error text.
    auto started = [&](StartResult r,
                       std::string prefix) -> std::expected<CaptureSource, std::string> {
        if (!r)
            return std::unexpected(std::move(prefix) + r.error());
        return CaptureSource{spec, std::move(r->capture), std::move(r->health), r->native_format};
    };
    switch (spec.kind) {
        case SourceKind::SystemAudio:
            return started(backend.start_loopback(std::nullopt, std::move(buffer)),
                           "Failed to start loopback: ");
        case SourceKind::DefaultMicrophone:
            return started(backend.start_default_input(std::move(buffer)), "Failed to start mic: ");
        case SourceKind::InputDevice:
            return started(backend.start_named_input(spec.name, std::move(buffer)),
                           "Failed to start " + spec.name + ": ");
        // The name may carry the loopback prefix used for listing entries. It is stripped so the
        // rest can be compared with each render endpoint's friendly name: the prefix plus
        // "Speakers" matches the endpoint named "Speakers". The first exact match in listing order
        // wins, so with duplicate names the earlier endpoint is used.
        case SourceKind::LoopbackDevice: {
            std::string_view friendly = spec.name;
            if (is_loopback_entry(friendly))
                friendly.remove_prefix(LOOPBACK_PREFIX.size());
            for (const RenderEndpointEntry& e : backend.list_render_endpoints()) {
                if (e.friendly_name == friendly) {
                    return started(backend.start_loopback(e.id, std::move(buffer)),
                                   "Failed to start loopback " + spec.name + ": ");
                }
            }
            return std::unexpected(spec.name + ": device not found");
        }
    }
    // Reached only when spec.kind holds a value that none of the cases above handles.
    return std::unexpected(spec.name + ": device not found");
}

}  // namespace

SourceStartReport run_source_start(CaptureBackend& backend, const SourceSpec& spec,
                                   std::uint64_t index, std::shared_ptr<SampleBuffer> buffer) {
    // The report's recording number is left at its default of 0 here.
    SourceStartReport report{spec, index, start_by_kind(backend, spec, std::move(buffer))};
    if (!report.result)
        write_stderr_line(report.result.error());
    return report;
}

}  // namespace kestrune
