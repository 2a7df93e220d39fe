// The command-line tool's framer on arbitrary input: whatever came over the line, findReply never
// reads past it, and a reply it accepts is a frame with a good CRC, taken from what came, that
// answers the request.

#include "FuzzCheck.h"

#include "codec/CodecQt.h"
#include "transport/ModbusMaster.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || size > 1024)
        return 0;
    // First byte: station (0 is the broadcast the window uses) and the function to ask with;
    // next two: the register or value.
    const quint8 station = static_cast<quint8>(data[0] % 3);
    const bool write = (data[0] & 0x80) != 0;
    QByteArray request;
    request.append(static_cast<char>(station));
    request.append(static_cast<char>(write ? 0x06 : 0x03));
    request.append(static_cast<char>(0));
    request.append(static_cast<char>(data[1]));
    request.append(static_cast<char>(write ? data[2] : 0));
    request.append(static_cast<char>(write ? data[3] : 1));
    request = codec::withCrc(request);

    const QByteArray received = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 4),
                                                        static_cast<qsizetype>(size - 4));
    const transport::ReplySearch s = transport::findReply(request, received);
    if (s.state != transport::ReplySearch::State::Found || s.error != transport::Error::None)
        return 0;
    FUZZ_CHECK(s.frame.size() >= 5);
    FUZZ_CHECK(received.contains(s.frame));
    FUZZ_CHECK(codec::CheckCRC(s.frame, static_cast<qint16>(s.frame.size())));
    FUZZ_CHECK(station == 0 || static_cast<quint8>(s.frame[0]) == station);
    FUZZ_CHECK(s.frame[1] == request[1]);
    if (write) // an echo; to a broadcast, from whichever station answered
        FUZZ_CHECK(s.frame.size() == 8 && s.frame.mid(1, 5) == request.mid(1, 5));
    else
        FUZZ_CHECK(s.frame.size() == 7 && s.frame[2] == 2);
    return 0;
}
