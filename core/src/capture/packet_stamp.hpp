#pragma once
// What a capture packet's flags and performance-counter position say about its
// timing. Platform-neutral so that a replay of a capture trace reads packets
// exactly as the capture did.

#include <cstdint>

#include "capture/packet_chunker.hpp"

namespace kestrune {

// WASAPI's packet flags (AUDCLNT_BUFFERFLAGS_*), with the values it gives them.
inline constexpr std::uint32_t PACKET_DATA_DISCONTINUITY = 0x1;
inline constexpr std::uint32_t PACKET_SILENT = 0x2;
inline constexpr std::uint32_t PACKET_TIMESTAMP_ERROR = 0x4;

// qpc_position is the performance counter in 100-ns units, the counter the
// processor's clock reads; 0 or a flagged error means the stream could not
// tell, and the chunk then follows on from the last. read_ns: when the
// packet was read, on the same clock.
[[nodiscard]] PacketStamp stamp_of_packet(std::uint32_t flags, std::uint64_t qpc_position,
                                          std::int64_t read_ns);

}  // namespace kestrune
