/*
 * Implements CaptureBackend over WASAPI, exposed only through make_wasapi_backend. Each method
 * sets up COM for its own call, finds endpoints through the enumerator helpers, and reports an
 * OutputFormat that native_format builds from the stream's rate and channels and the device
 * format's sample type. Starting a capture passes the endpoint identifier, a display name, the
 * sample buffer and a fresh CaptureHealth to start_input_capture or start_loopback_capture. The
 * running capture is then bundled with its format and channel mask. Whenever the default output's
 * identifier is read here it is stored, so render listings can leave it out.
 */
#include "backend_win/wasapi_backend.hpp"

#include <utility>

#include "backend_win/capture_threads.hpp"
#include "backend_win/default_render_id.hpp"
#include "backend_win/endpoints.hpp"
#include "capture/capture_texts.hpp"
#include "common/com.hpp"

namespace kestrune::win {
namespace {

// The stream's own rate and channels, so that the engine resamples from what
// the samples are in; bits and float from the device format.
OutputFormat native_format(const WaveFormatInfo& mix, IMMDevice* device) {
    // Without a device or a readable device format, this falls back to 16-bit integer. For
    // example, a 48000 Hz stereo mix on a device whose format is 24-bit integer gives 48000, 2,
    // 24, false.
    OutputFormat f{mix.sample_rate, mix.channels, 16, false};
    if (device != nullptr) {
        if (auto d = read_device_format(device)) {
            f.bits_per_sample = d->bits_per_sample;
            f.is_float = d->is_float;
        }
    }
    return f;
}

// Every failure collapses to null, so callers learn only whether the endpoint was found.
ComPtr<IMMDevice> endpoint_by_id(EDataFlow flow, const std::optional<std::string>& id) {
    auto enumerator = create_enumerator();
    if (!enumerator)
        return nullptr;
    auto device = open_endpoint(enumerator->Get(), flow, id);
    return device ? *device : nullptr;
}

// id and name: the named device; none: the default, followed as it moves.
StartResult start_input(const std::optional<std::string>& id, std::string name,
                        const WaveFormatInfo& mix, std::shared_ptr<SampleBuffer> buffer) {
    // The same CaptureHealth goes to the capture and into the returned StartedCapture, which lets
    // the caller read what the capture records.
    auto health = std::make_shared<CaptureHealth>();
    auto capture = start_input_capture(id, std::move(name), std::move(buffer), health);
    if (!capture)
        return std::unexpected(capture.error());
    // The endpoint is opened again only for its device format, after the capture has started. With
    // no id this is whichever capture endpoint is the default at that moment, and a failure falls
    // back to 16 bits.
    const ComPtr<IMMDevice> device = endpoint_by_id(eCapture, id);
    return StartedCapture{std::move(*capture), native_format(mix, device.Get()), mix.channel_mask,
                          std::move(health)};
}

// The native format of an output endpoint and its mix format's channel mask.
std::expected<std::pair<OutputFormat, std::uint32_t>, std::string> probe_loopback(
    const std::optional<std::string>& endpoint_id) {
    // start_loopback calls this without a ComInit of its own, so the probe sets up COM for itself.
    ComInit com;
    auto enumerator = create_enumerator();
    if (!enumerator)
        return std::unexpected(enumerator.error());
    auto device = open_endpoint(enumerator->Get(), eRender, endpoint_id);
    if (!device)
        return std::unexpected(device.error());
    // When probing the default output and no identifier is stored yet, the default's identifier is
    // remembered here.
    if (!endpoint_id && !default_render_id()) {
        if (auto id = win::endpoint_id(device->Get()))
            store_default_render_id(std::move(*id));
    }
    auto client = activate_audio_client(device->Get());
    if (!client)
        return std::unexpected(client.error());
    auto mix = read_mix_format(client->Get());
    if (!mix)
        return std::unexpected(mix.error());
    return std::pair(native_format(mix->info, device->Get()), mix->info.channel_mask);
}

class WasapiBackend final : public CaptureBackend {
public:
    std::optional<std::string> default_input_name() override {
        ComInit com;
        return default_capture_name();
    }

    // Matches the displayed name over every active capture endpoint, and the first match decides.
    // The format comes from the mix format where it can be read, otherwise from the device format
    // alone. A name not listed gives nullopt.
    std::optional<OutputFormat> probe_input_format(const std::string& name) override {
        ComInit com;
        for (const EndpointInfo& e : list_endpoints(eCapture, false)) {
            if (e.name != name)
                continue;
            const ComPtr<IMMDevice> device = endpoint_by_id(eCapture, e.id);
            if (!device)
                return std::nullopt;
            if (auto client = activate_audio_client(device.Get())) {
                if (auto mix = read_mix_format(client->Get()))
                    return native_format(mix->info, device.Get());
            }
            return read_device_format(device.Get());
        }
        return std::nullopt;
    }

    std::expected<OutputFormat, std::string> probe_loopback_format(
        const std::optional<std::string>& endpoint_id) override {
        auto probed = probe_loopback(endpoint_id);
        if (!probed)
            return std::unexpected(probed.error());
        return probed->first;
    }

    // The mix format is read in an inner block, so the enumerator, device and client are released
    // before the capture starts. start_input then follows the default on its own. An enumerator
    // failure and a missing default endpoint both report no default input device.
    StartResult start_default_input(std::shared_ptr<SampleBuffer> buffer) override {
        ComInit com;
        WaveFormatInfo mix;
        {
            auto enumerator = create_enumerator();
            if (!enumerator)
                return std::unexpected(std::string("No default input device"));
            auto device = open_endpoint(enumerator->Get(), eCapture, std::nullopt);
            if (!device)
                return std::unexpected(std::string("No default input device"));
            auto client = activate_audio_client(device->Get());
            if (!client)
                return std::unexpected("default_input_config: " + client.error());
            auto format = read_mix_format(client->Get());
            if (!format)
                return std::unexpected("default_input_config: " + format.error());
            mix = format->info;
        }
        return start_input(std::nullopt, {}, mix, std::move(buffer));
    }

    StartResult start_named_input(const std::string& name,
                                  std::shared_ptr<SampleBuffer> buffer) override {
        ComInit com;
        // input_endpoints leaves out the default capture endpoint, so its name is reported as not
        // found here. Every entry it returns has a mix, which e.mix relies on.
        for (const EndpointInfo& e : input_endpoints()) {
            if (e.name == name)
                return start_input(e.id, e.name, e.mix->info, std::move(buffer));
        }
        return std::unexpected(name + ": input device not found");
    }

    StartResult start_loopback(const std::optional<std::string>& endpoint_id,
                               std::shared_ptr<SampleBuffer> buffer) override {
        // The probe runs first, so an endpoint that cannot be opened or read starts nothing. name
        // stays empty for the default output and for an identifier not in the list.
        auto probed = probe_loopback(endpoint_id);
        if (!probed)
            return std::unexpected(probed.error());
        std::string name;
        if (endpoint_id) {
            ComInit com;
            for (EndpointInfo& e : list_endpoints(eRender, false))
                if (e.id == *endpoint_id)
                    name = std::move(e.name);
        }
        auto health = std::make_shared<CaptureHealth>();
        return StartedCapture{
            start_loopback_capture(endpoint_id, std::move(name), std::move(buffer), health),
            probed->first, probed->second, health};
    }

    // Only names are passed on, taken from input_endpoints, so the default capture endpoint is
    // never listed.
    std::vector<InputDeviceEntry> list_input_devices() override {
        ComInit com;
        std::vector<InputDeviceEntry> list;
        for (EndpointInfo& e : input_endpoints())
            list.push_back({std::move(e.name)});
        return list;
    }

    std::vector<RenderEndpointEntry> list_render_endpoints() override {
        ComInit com;
        // The default output is system audio; listed again it could be recorded
        // twice, with two silent streams keeping it running. Whichever it is
        // now is left out, even before anything has opened it.
        std::vector<std::string> left_out;
        // The current default is preferred and stored. The stored identifier is used only when the
        // current one cannot be read.
        if (std::optional<std::string> now = default_render_now()) {
            store_default_render_id(*now);
            left_out.push_back(std::move(*now));
        } else if (std::optional<std::string> stored = default_render_id()) {
            left_out.push_back(std::move(*stored));
        }
        std::vector<RenderEndpointEntry> list;
        for (EndpointInfo& e : render_endpoints_except(left_out))
            list.push_back({std::move(e.name), std::move(e.id)});
        return list;
    }
};

}  // namespace

std::unique_ptr<CaptureBackend> make_wasapi_backend() {
    return std::make_unique<WasapiBackend>();
}

}  // namespace kestrune::win
