// The command-line tool's framer on arbitrary input: whatever came over the line, findReply never
// reads past it, and a reply it accepts is a frame with a good CRC, taken from what came, that
// answers the request.

#include "FuzzCheck.h"

#include "rtu/Rtu.h"
#include "transport/ModbusMaster.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || size > 1024)
        return 0;
    // First byte: station (0 is the broadcast the window uses) and the function to ask with;
    // next two: the register or value.
    const std::uint8_t station = static_cast<std::uint8_t>(data[0] % 3);
    const bool write = (data[0] & 0x80) != 0;
    const rtu::Frame request =
        write ? rtu::writeRequest(station, data[1],
                                  static_cast<std::uint16_t>((data[2] << 8) | data[3]))
              : rtu::readRequest(station, data[1]);

    const std::span<const std::uint8_t> received(data + 4, size - 4);
    const transport::ReplySearch s = transport::findReply(request, received);
    if (s.state != transport::ReplySearch::State::Found || s.error != transport::Error::None)
        return 0;
    const rtu::Frame &f = s.frame;
    FUZZ_CHECK(f.size() >= 5);
    FUZZ_CHECK(std::search(received.begin(), received.end(), f.begin(), f.end()) != received.end());
    FUZZ_CHECK(rtu::crcOk(f));
    FUZZ_CHECK(station == 0 || f[0] == station);
    FUZZ_CHECK(f[1] == request[1]);
    if (write) // an echo; to a broadcast, from whichever station answered
        FUZZ_CHECK(f.size() == 8 && std::equal(f.begin() + 1, f.begin() + 6, request.begin() + 1));
    else
        FUZZ_CHECK(f.size() == 7 && f[2] == 2);
    return 0;
}
