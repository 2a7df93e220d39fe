// The Telnet COM-port-control session on whatever a server (or something posing as one) sends:
// the bytes are cut where the input says, and however they are cut the serial data, the answers
// and the acknowledged settings come out the same. Data never grows beyond what came, and the
// answers are whole three-byte commands, never more than one for each command that came.

#include "FuzzCheck.h"

#include "serial/Rfc2217.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::size_t step = 1 + data[0] % 16; // segment size of the second pass
    const std::uint8_t *stream = data + 1;
    const std::size_t n = size - 1;

    serial::Rfc2217Session whole;
    whole.start();
    std::string data1;
    std::string reply1;
    whole.receive(stream, n, data1, reply1);

    serial::Rfc2217Session cut;
    cut.start();
    std::string data2;
    std::string reply2;
    for (std::size_t at = 0; at < n; at += step)
        cut.receive(stream + at, std::min(step, n - at), data2, reply2);

    FUZZ_CHECK(data1 == data2);
    FUZZ_CHECK(reply1 == reply2);
    FUZZ_CHECK(data1.size() <= n);
    FUZZ_CHECK(reply1.size() % 3 == 0);
    FUZZ_CHECK(reply1.size() <= n);
    for (std::size_t i = 0; i < reply1.size(); i += 3)
        FUZZ_CHECK(static_cast<std::uint8_t>(reply1[i]) == 255);
    FUZZ_CHECK(whole.comPortAccepted() == cut.comPortAccepted());
    FUZZ_CHECK(whole.acks().baud == cut.acks().baud);
    FUZZ_CHECK(whole.acks().parity == cut.acks().parity);
    return 0;
}
