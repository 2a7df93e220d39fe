// Every reply decoder on arbitrary bytes: none may read past the reply, and what a decoder
// reports must be something a field can show.

#include "FuzzCheck.h"

#include "device/CommandTable.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    // Every code the window can wait for, and two that have no decoder; the first byte picks one.
    static const QSet<qint32> codes = [] {
        QSet<qint32> all;
        for (const device::Command &c : device::commands())
            all.insert(c.pendingCmd);
        return all;
    }();
    static const QList<qint32> tried = [] {
        QList<qint32> list = codes.values();
        std::sort(list.begin(), list.end());
        list << -2 << 60;
        return list;
    }();
    const qint32 code = tried[data[0] % tried.size()];
    // Exactly the reply, without a terminator behind it: ASan sees any read past the end.
    const QByteArray reply = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1),
                                                     static_cast<qsizetype>(size - 1));
    {
        const std::optional<device::Decoded> d = device::decode(code, reply);
        if (!d)
            return 0;
        FUZZ_CHECK(codes.contains(code));
        FUZZ_CHECK(!device::exceptionCode(reply)); // an exception's bytes are never a value
        using Kind = device::Decoded::Kind;
        switch (d->kind) {
        case Kind::Text:
            FUZZ_CHECK(!d->field.isEmpty() && !d->text.isEmpty() && reply.size() >= 5);
            break;
        case Kind::ListPosition:
            FUZZ_CHECK(!d->field.isEmpty() && d->position >= 0 && d->position <= 255);
            break;
        case Kind::Color:
            FUZZ_CHECK(!d->field.isEmpty() && d->color <= 255U * 255U);
            break;
        case Kind::ResetCheck:
            FUZZ_CHECK(!d->resetConfirmed || reply.size() >= 6);
            break;
        }
    }
    return 0;
}
