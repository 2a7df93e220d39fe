// The Modbus TCP framing on arbitrary input: whatever a server sent, the search never reads past
// it, a reply it accepts carries the transaction identifier of the request it answers (a reply to
// another transaction is never taken), and the frame it gives back answers the request.

#include "FuzzCheck.h"

#include "rtu/Mbap.h"
#include "rtu/Rtu.h"
#include "transport/Framing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || size > 2048)
        return 0;
    // First byte: unit (0, 1, 2 or 255), the function, and how many requests went before; next
    // three: the register and a value.
    const std::uint8_t unit = (data[0] & 3) == 3 ? 0xFF : static_cast<std::uint8_t>(data[0] & 3);
    const bool write = (data[0] & 0x80) != 0;
    const rtu::Frame request =
        write
            ? rtu::writeRequest(unit, data[1], static_cast<std::uint16_t>((data[2] << 8) | data[3]))
            : rtu::readRequest(unit, data[1]);
    const auto framing = transport::mbapFraming();
    rtu::Frame wire;
    for (int i = 0; i <= ((data[0] >> 2) & 7); ++i)
        wire = framing->wrap(request);
    const std::uint16_t transaction = rtu::wordAt(wire, 0);

    const std::span<const std::uint8_t> received(data + 4, size - 4);
    const transport::ReplySearch s = framing->find(request, received);
    if (s.state != transport::ReplySearch::State::Found)
        return 0;
    FUZZ_CHECK(s.end >= mbap::kHeaderLength && s.end <= received.size());
    // The ADU that ends there carries this request's transaction identifier.
    std::size_t at = 0;
    for (;;) {
        const mbap::Adu adu = mbap::parse(received.subspan(at));
        FUZZ_CHECK(adu.state == mbap::Adu::State::Whole);
        if (at + adu.size == s.end) {
            FUZZ_CHECK(adu.transaction == transaction);
            break;
        }
        FUZZ_CHECK(adu.transaction != transaction);
        at += adu.size;
    }
    if (s.error != transport::Error::None)
        return 0;
    const rtu::Frame &f = s.frame;
    FUZZ_CHECK(rtu::crcOk(f));
    FUZZ_CHECK(unit == 0 || f[0] == unit);
    FUZZ_CHECK(f[1] == request[1]);
    if (write)
        FUZZ_CHECK(f.size() == 8 && std::equal(f.begin() + 1, f.begin() + 6, request.begin() + 1));
    else
        FUZZ_CHECK(f.size() == 7 && f[2] == 2);
    return 0;
}
