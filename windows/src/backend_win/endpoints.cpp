// The property keys are defined here, once for the program.
#include <initguid.h>

#include "backend_win/endpoints.hpp"

#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <span>

#include "capture/device_names.hpp"
#include "common/com.hpp"
#include "common/wide.hpp"
#include "common/win_error.hpp"

namespace kestrune::win {
namespace {

// PKEY_Device_ContainerId, which mingw-w64's headers leave out: the physical
// device an endpoint belongs to, the same through every USB port.
const PROPERTYKEY CONTAINER_ID_KEY = {
    {0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};

}  // namespace

// CLSCTX_ALL lets the enumerator run in whatever server context the system offers; a failure comes
// back as the step's text from hr_text, naming CoCreateInstance.
StepValue<ComPtr<IMMDeviceEnumerator>> create_enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          IID_PPV_ARGS(&enumerator));
    if (FAILED(hr))
        return std::unexpected(hr_text("CoCreateInstance", hr));
    return enumerator;
}

// flow is used only when id is absent. A given id is widened from UTF-8 for GetDevice, so it must
// be the exact string endpoint_id produced for that endpoint.
StepValue<ComPtr<IMMDevice>> open_endpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow,
                                           const std::optional<std::string>& id) {
    ComPtr<IMMDevice> device;
    const HRESULT hr = id ? enumerator->GetDevice(to_wide(*id).c_str(), &device)
                          : enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device);
    if (FAILED(hr))
        return std::unexpected(hr_text("GetDevice/GetDefaultAudioEndpoint", hr));
    return device;
}

// Any failure gives no name: the store, the property, or a value that is not a non-null wide
// string. list_endpoints treats a missing name as a reason to skip the endpoint altogether.
std::optional<std::string> friendly_name(IMMDevice* device) {
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store)))
        return std::nullopt;
    PropVariant value;
    if (FAILED(store->GetValue(PKEY_Device_FriendlyName, value.put())))
        return std::nullopt;
    if (value.get().vt != VT_LPWSTR || value.get().pwszVal == nullptr)
        return std::nullopt;
    return to_utf8(value.get().pwszVal);
}

// StringFromGUID2 needs room for the 38-character braced form plus its terminator, so 40 wide
// characters are enough. Its zero return for a buffer too small, like every earlier failure, gives
// the empty string.
std::string container_id(IMMDevice* device) {
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store)))
        return {};
    PropVariant value;
    if (FAILED(store->GetValue(CONTAINER_ID_KEY, value.put())))
        return {};
    if (value.get().vt != VT_CLSID || value.get().puuid == nullptr)
        return {};
    wchar_t text[40] = {};
    if (::StringFromGUID2(*value.get().puuid, text, 40) == 0)
        return {};
    return to_utf8(text);
}

// A failed GetId (nullopt) is kept apart from a successful call that yields no string (empty
// identifier). list_endpoints skips the first but keeps the second.
std::optional<std::string> endpoint_id(IMMDevice* device) {
    CoTaskMemPtr<wchar_t> id;
    if (FAILED(device->GetId(id.put())))
        return std::nullopt;
    if (!id)
        return std::string();
    return to_utf8(id.get());
}

// The property's blob is handed to device_format_from_blob as raw bytes with its own byte count. A
// value that is not a blob, or has no data, gives nothing.
std::optional<OutputFormat> read_device_format(IMMDevice* device) {
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store)))
        return std::nullopt;
    PropVariant value;
    if (FAILED(store->GetValue(PKEY_AudioEngine_DeviceFormat, value.put())))
        return std::nullopt;
    if (value.get().vt != VT_BLOB || value.get().blob.pBlobData == nullptr)
        return std::nullopt;
    return device_format_from_blob(
        std::span<const std::uint8_t>(value.get().blob.pBlobData, value.get().blob.cbSize));
}

// The interface pointer is written straight into client through GetAddressOf, so client holds the
// reference when Activate succeeds.
StepValue<ComPtr<IAudioClient>> activate_audio_client(IMMDevice* device) {
    ComPtr<IAudioClient> client;
    const HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(client.GetAddressOf()));
    if (FAILED(hr))
        return std::unexpected(hr_text("Activate", hr));
    return client;
}

// The whole structure is copied, extension included. cbSize counts the bytes after WAVEFORMATEX,
// so an extensible format with cbSize 22 gives 18 + 22 = 40 bytes. This keeps the bytes with
// MixFormat, apart from the buffer GetMixFormat returned.
StepValue<MixFormat> read_mix_format(IAudioClient* client) {
    CoTaskMemPtr<WAVEFORMATEX> format;
    const HRESULT hr = client->GetMixFormat(format.put());
    if (FAILED(hr))
        return std::unexpected(hr_text("GetMixFormat", hr));
    // A success that leaves the pointer null is reported as E_POINTER under the same step name.
    if (!format)
        return std::unexpected(hr_text("GetMixFormat", E_POINTER));
    const std::size_t size = sizeof(WAVEFORMATEX) + format->cbSize;
    const auto* first = reinterpret_cast<const std::uint8_t*>(format.get());
    MixFormat mix;
    mix.bytes.assign(first, first + size);
    mix.info = *parse_wave_format(mix.bytes);
    return mix;
}

// Any failure before the loop returns the list while it is still empty. Within the loop an
// endpoint that cannot be fetched, named or identified is skipped and never counted when names are
// numbered.
std::vector<EndpointInfo> list_endpoints(EDataFlow flow, bool with_mix) {
    std::vector<EndpointInfo> list;
    auto enumerator = create_enumerator();
    if (!enumerator)
        return list;
    ComPtr<IMMDeviceCollection> collection;
    if (FAILED((*enumerator)->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection)))
        return list;
    UINT count = 0;
    if (FAILED(collection->GetCount(&count)))
        return list;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        if (FAILED(collection->Item(i, &device)))
            continue;
        std::optional<std::string> name = friendly_name(device.Get());
        if (!name)
            continue;
        std::optional<std::string> id = endpoint_id(device.Get());
        if (!id)
            continue;
        // Braced initialisation runs left to right, so the name is copied into name before it is
        // moved into friendly. name is replaced later by its distinct form, while friendly stays
        // as the system gave it.
        EndpointInfo info{*name, std::move(*id), std::nullopt, std::move(*name),
                          container_id(device.Get())};
        // An unreadable mix format does not drop the endpoint yet: it must still take part in the
        // numbering below.
        if (with_mix) {
            if (auto client = activate_audio_client(device.Get())) {
                if (auto mix = read_mix_format(client->Get()))
                    info.mix = std::move(*mix);
            }
        }
        list.push_back(std::move(info));
    }
    // Named before any is left out, so that numbering never depends on with_mix.
    std::vector<std::string> names;
    for (const EndpointInfo& e : list)
        names.push_back(e.name);
    // The loop below indexes names by list position, so it relies on distinct_device_names
    // returning one name per input, in the same order.
    names = distinct_device_names(names);
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].name = std::move(names[i]);
    // Endpoints without a mix are dropped only now, after every endpoint has been numbered.
    if (with_mix)
        std::erase_if(list, [](const EndpointInfo& e) { return !e.mix; });
    return list;
}

}  // namespace kestrune::win

namespace kestrune::win {

// The list is read without mix formats, and identifiers are compared exactly, so an empty left_out
// keeps every active output endpoint.
std::vector<EndpointInfo> render_endpoints_except(const std::vector<std::string>& left_out) {
    std::vector<EndpointInfo> list = list_endpoints(eRender, false);
    std::erase_if(list, [&](const EndpointInfo& e) {
        return std::find(left_out.begin(), left_out.end(), e.id) != left_out.end();
    });
    return list;
}

namespace {

// Enumerator and endpoint failures give nullopt. A default endpoint whose GetId succeeds with a
// null string gives an empty identifier.
std::optional<std::string> default_id_of(EDataFlow flow) {
    auto enumerator = create_enumerator();
    if (!enumerator)
        return std::nullopt;
    auto device = open_endpoint(enumerator->Get(), flow, std::nullopt);
    if (!device)
        return std::nullopt;
    return endpoint_id(device->Get());
}

}  // namespace

std::optional<std::string> default_render_now() {
    return default_id_of(eRender);
}

std::optional<std::string> default_capture_id() {
    return default_id_of(eCapture);
}

// The default is found by identifier in the full capture list, so its name carries the same
// numbering as in any other list. If it was skipped there for an unreadable name, the result is
// nullopt.
std::optional<std::string> default_capture_name() {
    const std::optional<std::string> id = default_capture_id();
    if (!id)
        return std::nullopt;
    for (EndpointInfo& e : list_endpoints(eCapture, false))
        if (e.id == *id)
            return std::move(e.name);
    return std::nullopt;
}

// The default identifier is read before listing. When it cannot be read, nothing is removed and
// the default stays in the list. with_mix is true, so every entry returned has its mix set.
std::vector<EndpointInfo> input_endpoints() {
    const std::optional<std::string> default_id = default_capture_id();
    std::vector<EndpointInfo> list = list_endpoints(eCapture, true);
    // Only the default endpoint itself: another that bears its name is a
    // device of its own, listed as "name (2)".
    if (default_id)
        std::erase_if(list, [&](const EndpointInfo& e) { return e.id == *default_id; });
    return list;
}

}  // namespace kestrune::win
