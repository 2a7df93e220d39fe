// Modbus TCP framing: each request gets the next transaction identifier, and only an ADU that
// carries it is the reply. An ADU with another identifier answers an earlier request (one that
// timed out, or was cut off by Ctrl-C in another run over a gateway that queues) and is skipped as
// stale, never taken for this request's answer.

#include "rtu/Mbap.h"
#include "transport/Framing.h"

namespace transport {

namespace {

class MbapFraming final : public Framing
{
public:
    rtu::Frame wrap(const rtu::Frame &request) override
    {
        ++m_transaction;
        // The RTU frame without its CRC is the unit identifier and the PDU.
        const std::size_t size = request.size() >= 2 ? request.size() - 2 : 0;
        return mbap::wrap(m_transaction, std::span(request).first(size));
    }

    ReplySearch find(std::span<const std::uint8_t> request,
                     std::span<const std::uint8_t> received) const override
    {
        ReplySearch result;
        std::size_t at = 0;
        for (;;) {
            const mbap::Adu adu = mbap::parse(received.subspan(at));
            if (adu.state == mbap::Adu::State::Bad) {
                result.state = ReplySearch::State::Garbage;
                break;
            }
            if (adu.state == mbap::Adu::State::NeedMore) {
                result.end = at;
                break;
            }
            if (adu.transaction != m_transaction) {
                at += adu.size; // stale: another request's reply
                continue;
            }
            // Judged as the RTU frame it stands for, so that every check is the one RTU has.
            const rtu::Frame frame = rtu::withCrc(adu.unitAndPdu);
            result = findReply(request, frame);
            if (result.state != ReplySearch::State::Found) {
                // A whole ADU whose PDU is no whole reply (a byte count that disagrees with the
                // header's length).
                result.state = ReplySearch::State::Found;
                result.error = Error::WrongLength;
                result.frame = frame;
            }
            result.end = at + adu.size;
            return result;
        }
        result.frame.assign(received.begin(), received.end());
        return result;
    }

    Micros gap(const serial::LineSettings &) const override { return Micros::zero(); }
    Micros wireTime(const serial::LineSettings &, std::size_t) const override
    {
        return Micros::zero();
    }
    bool numbersReplies() const override { return true; }

private:
    std::uint16_t m_transaction = 0;
};

} // namespace

std::unique_ptr<Framing> mbapFraming()
{
    return std::make_unique<MbapFraming>();
}

} // namespace transport
