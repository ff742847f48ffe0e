/*
 * Turns a packet's flags and counter position into a PacketStamp whose read time is always set.
 */
#include "capture/packet_stamp.hpp"

namespace kestrune {

PacketStamp stamp_of_packet(std::uint32_t flags, std::uint64_t qpc_position, std::int64_t read_ns) {
    PacketStamp stamp;
    stamp.read = std::chrono::nanoseconds(read_ns);
    stamp.discontinuity = (flags & PACKET_DATA_DISCONTINUITY) != 0;
    // Multiplying by 100 turns 100-ns units into nanoseconds, so 7 becomes 700.
    if ((flags & PACKET_TIMESTAMP_ERROR) == 0 && qpc_position != 0)
        stamp.time = std::chrono::nanoseconds(static_cast<long long>(qpc_position) * 100);
    return stamp;
}

}  // namespace kestrune
