#pragma once

// Readings to an MQTT broker: one message per reading on PREFIX/<port>/<station>, in the same
// JSON as a line of `monitor --json`, at QoS 1 and retained, so that a subscriber that comes
// later still gets each station's last value. PREFIX/status says "online" while the logger is
// connected and "offline" when it ends; the broker says "offline" for it (the will) when the
// connection breaks. While the broker is away, readings wait in a bounded buffer (the oldest
// dropped first, and counted) and the connection is tried again with a growing pause.
// libmosquitto is loaded when the first sink is made, not when the program starts.

#include "ReadingSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace monitor {

struct MqttAddress
{
    std::string user, password, host;
    int port = 1883;
    std::string prefix;
};

// mqtt://[USER[:PASSWORD]@]HOST[:PORT]/PREFIX; empty with `error` set when it is not one.
std::optional<MqttAddress> parseMqttAddress(const std::string &text, std::string &error);
// The address as it may be shown: the password left out.
std::string shownAddress(const MqttAddress &address);
// A topic level for a port's name: '/', '+' and '#' would split or match topics.
std::string topicLevel(const std::string &text);

class MqttSink : public ReadingSink
{
public:
    static constexpr std::size_t kDefaultBuffer = 10000;
    // `say` gets one line when the connection is lost and when it is back.
    static std::unique_ptr<MqttSink> start(const MqttAddress &address, std::size_t buffer,
                                           std::function<void(const std::string &)> say,
                                           std::string &error);
    ~MqttSink() override;

    void reading(const Reading &reading) override;
    void alarm(const AlarmEvent &event) override;
    bool finish(std::string &summary) override;

    struct State;

private:
    explicit MqttSink(std::shared_ptr<State> state);
    void publish(std::string topic, std::string payload);
    std::shared_ptr<State> m_state;
};

} // namespace monitor
