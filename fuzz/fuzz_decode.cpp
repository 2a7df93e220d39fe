// Every reply decoder on arbitrary bytes: none may read past the reply, and what a decoder
// reports must be something a field can show.

#include "FuzzCheck.h"

#include "device/CommandTable.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    // Every code the window can wait for, and two that have no decoder; the first byte picks one.
    static const std::set<std::int32_t> codes = [] {
        std::set<std::int32_t> all;
        for (const device::Command &c : device::commands())
            all.insert(c.pendingCmd);
        return all;
    }();
    static const std::vector<std::int32_t> tried = [] {
        std::vector<std::int32_t> list(codes.begin(), codes.end());
        list.push_back(-2);
        list.push_back(60);
        return list;
    }();
    const std::int32_t code = tried[data[0] % tried.size()];
    // Exactly the reply, without a terminator behind it: ASan sees any read past the end.
    const std::span<const std::uint8_t> reply(data + 1, size - 1);
    {
        const std::optional<device::Decoded> d = device::decode(code, reply);
        if (!d)
            return 0;
        FUZZ_CHECK(codes.count(code) == 1);
        FUZZ_CHECK(!device::exceptionCode(reply)); // an exception's bytes are never a value
        using Kind = device::Decoded::Kind;
        switch (d->kind) {
        case Kind::Text:
            FUZZ_CHECK(!d->field.empty() && !d->text.empty() && reply.size() >= 5);
            break;
        case Kind::ListPosition:
            FUZZ_CHECK(!d->field.empty() && d->position >= 0 && d->position <= 255);
            break;
        case Kind::Color:
            FUZZ_CHECK(!d->field.empty() && d->color <= 255U * 255U);
            break;
        case Kind::ResetCheck:
            FUZZ_CHECK(!d->resetConfirmed || reply.size() >= 6);
            break;
        }
    }
    return 0;
}
