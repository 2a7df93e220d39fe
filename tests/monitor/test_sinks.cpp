// Where readings go besides standard output: alarms that start and end once, the Prometheus page
// and its small server, the broker's address, the alarm program, and the chart's file.

#include "../production/TempFolder.h"

#include "device/RegisterMap.h"
#include "monitor/Alarms.h"
#include "monitor/LineMonitor.h"
#include "monitor/Metrics.h"
#include "rtu/Rtu.h"
#ifdef TMX_HAVE_SERVICE
#include "monitor/AlarmExec.h"
#include "monitor/MetricsServer.h"
#include "monitor/Mqtt.h"
#endif

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace monitor;
using transport::Error;

namespace {

// A reply of `station`: the temperature in tenths, or the error.
transport::Reply reply(std::uint8_t station, std::optional<std::int16_t> tenths,
                       Error error = Error::NoReply, int roundTripUs = 3000)
{
    transport::Reply r;
    if (!tenths) {
        r.error = error;
        return r;
    }
    r.frame = rtu::readReply(station, {static_cast<std::uint16_t>(*tenths)});
    r.roundTrip = std::chrono::microseconds(roundTripUs);
    return r;
}

struct Line
{
    PortLog port;
    Line(std::string name, std::initializer_list<std::uint8_t> stations)
    {
        port.portText = std::move(name);
        for (const std::uint8_t s : stations)
            port.stations.emplace_back(s);
    }
    Reading reading(std::size_t station, const transport::Reply &r) const
    {
        return Reading{port, port.stations[station], r, "2026-05-01T14:03:07.123", true};
    }
};

} // namespace

// Each alarm is said when it starts and when it ends, never again while it lasts; a failed read
// or a sensor error says nothing of the temperature.
TEST(Alarms, StartAndEndOnceEach)
{
    struct Step
    {
        double at;
        std::optional<std::int16_t> tenths; // none: no reply
        const char *said;                   // what is said after this reading, "" for nothing
    };
    const Step steps[] = {
        {0, 250, ""},
        {1, 310, "COM1 station 1: alarm above 30 °C started (31.0 °C)"},
        {2, 320, ""},
        {3, std::nullopt, ""},
        {4, device::kSensorError, ""},
        {5, 300, "COM1 station 1: alarm above 30 °C ended (30.0 °C)"},
        {6, 90, "COM1 station 1: alarm below 10 °C started (9.0 °C)"},
        {7, std::nullopt, ""},
        {9, std::nullopt, "COM1 station 1: alarm silent 3 s started (no good reading for 3.0 s)"},
        {10, std::nullopt, ""},
        {11, 200,
         "COM1 station 1: alarm silent 3 s ended|COM1 station 1: alarm below 10 °C ended "
         "(20.0 °C)"},
    };
    std::vector<std::string> said;
    std::vector<AlarmEvent> events;
    Alarms alarms({30.0, 10.0, 3.0}, [&](const AlarmEvent &e) {
        said.push_back(Alarms::describe(e));
        events.push_back(e);
    });
    const Line line("COM1", {1});
    for (const Step &s : steps) {
        said.clear();
        alarms.reading(line.reading(0, reply(1, s.tenths)), s.at);
        std::string all;
        for (const std::string &text : said)
            all += (all.empty() ? "" : "|") + text;
        // Both ends at 11 in either order.
        if (all != s.said && said.size() == 2)
            all = said[1] + "|" + said[0];
        EXPECT_EQ(all, s.said) << "at " << s.at;
    }
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, AlarmEvent::Kind::Above);
    EXPECT_TRUE(events[0].active);
    EXPECT_EQ(events[0].port, "COM1");
    EXPECT_EQ(events[0].station, 1);
    EXPECT_DOUBLE_EQ(events[0].value, 31.0);
}

TEST(Alarms, AStationThatNeverAnswersGoesSilentFromTheStart)
{
    std::vector<std::string> said;
    Alarms alarms({std::nullopt, std::nullopt, 2.0},
                  [&](const AlarmEvent &e) { said.push_back(Alarms::describe(e)); });
    const Line line("COM1", {1, 2});
    for (double t = 0; t < 3; t += 0.5) {
        alarms.reading(line.reading(0, reply(1, std::nullopt)), t);
        alarms.reading(line.reading(1, reply(2, 215)), t);
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "COM1 station 1: alarm silent 2 s started (no good reading for 2.0 s)");
}

// The page: a failing station's temperature is absent (not stale) while its timeouts count, the
// histogram's buckets add up, a lost port is down, and a port name cannot break a label.
TEST(Metrics, ThePageFollowsTheReadings)
{
    Metrics m;
    const Line line("COM\"1\\", {1, 2});
    m.reading(line.reading(0, reply(1, 253, Error::None, 3000)));
    m.reading(line.reading(1, reply(2, 199, Error::None, 15000)));
    m.reading(line.reading(1, reply(2, 201, Error::None, 250000)));
    const std::string labels1 = R"(port="COM\"1\\",station="1")";
    const std::string labels2 = R"(port="COM\"1\\",station="2")";
    std::string page = m.page();
    for (const std::string &expected :
         {"tmx27k_temperature_celsius{" + labels1 + "} 25.3\n",
          "tmx27k_temperature_celsius{" + labels2 + "} 20.1\n",
          "tmx27k_replies_total{" + labels2 + ",status=\"ok\"} 2\n",
          "tmx27k_round_trip_seconds_bucket{" + labels2 + ",le=\"0.01\"} 0\n",
          "tmx27k_round_trip_seconds_bucket{" + labels2 + ",le=\"0.02\"} 1\n",
          "tmx27k_round_trip_seconds_bucket{" + labels2 + ",le=\"0.2\"} 1\n",
          "tmx27k_round_trip_seconds_bucket{" + labels2 + ",le=\"0.5\"} 2\n",
          "tmx27k_round_trip_seconds_bucket{" + labels2 + ",le=\"+Inf\"} 2\n",
          "tmx27k_round_trip_seconds_sum{" + labels2 + "} 0.265\n",
          "tmx27k_round_trip_seconds_count{" + labels2 + "} 2\n",
          std::string("tmx27k_up{port=\"COM\\\"1\\\\\"} 1\n"),
          std::string("# TYPE tmx27k_round_trip_seconds histogram\n")})
        EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;

    m.reading(line.reading(0, reply(1, std::nullopt, Error::NoReply)));
    m.reading(line.reading(1, reply(2, device::kSensorError)));
    m.alarm({AlarmEvent::Kind::Silent, true, line.port.portText, 1, 5, 6, ""});
    page = m.page();
    EXPECT_EQ(page.find("tmx27k_temperature_celsius{"), std::string::npos) << page;
    for (const std::string &expected :
         {"tmx27k_replies_total{" + labels1 + ",status=\"timeout\"} 1\n",
          "tmx27k_replies_total{" + labels1 + ",status=\"ok\"} 1\n",
          "tmx27k_replies_total{" + labels2 + ",status=\"sensor-error\"} 1\n",
          "tmx27k_alarm{" + labels1 + ",alarm=\"silent\"} 1\n"})
        EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;

    m.reading(line.reading(0, reply(1, std::nullopt, Error::PortFailed)));
    EXPECT_NE(m.page().find("tmx27k_up{port=\"COM\\\"1\\\\\"} 0\n"), std::string::npos);
}

// A link put in the chart's place while monitoring is replaced itself; the file it points to
// stays as it was. A link the user gave at the start is followed.
TEST(LineMonitor, AChartNeverWritesThroughALinkPutInItsPlace)
{
    TempFolder dir;
    const std::string victim = dir.write("victim.txt", "keep me");
    const std::string real = dir.write("real.svg", "");
    const std::string given = dir.path("given.svg");
    ASSERT_EQ(::symlink(real.c_str(), given.c_str()), 0);
    std::vector<PortLog> ports;
    MonitorSetup setup;
    setup.bus = true;
    setup.plot = given;
    LineMonitor m(setup, ports);
    std::string error;
    ASSERT_TRUE(m.writePlot(true, &error)) << error;
    ASSERT_TRUE(m.writePlot(false, &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(given));
    EXPECT_NE(TempFolder::read(real).find("</svg>"), std::string::npos);

    std::filesystem::remove(real);
    ASSERT_EQ(::symlink(victim.c_str(), real.c_str()), 0);
    ASSERT_TRUE(m.writePlot(false, &error)) << error;
    EXPECT_EQ(TempFolder::read(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(real));
    EXPECT_NE(TempFolder::read(real).find("</svg>"), std::string::npos);
}

#ifdef TMX_HAVE_SERVICE

namespace {

// One request to 127.0.0.1:port; the whole answer.
std::string ask(int port, const std::string &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

} // namespace

// GET /metrics gets the page; anything else 404; clients that connect and say nothing hold a
// place for a few seconds at most, and never the page from the others for longer.
TEST(MetricsServer, ServesOnlyTheMetricsPage)
{
    std::string error;
    auto server = MetricsServer::start(
        "127.0.0.1:0", [] { return std::string("x 1\n"); }, error);
    ASSERT_TRUE(server) << error;
    const int port = server->port();
    const std::string ok = ask(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
    EXPECT_NE(ok.find("text/plain; version=0.0.4"), std::string::npos) << ok;
    EXPECT_TRUE(ok.ends_with("\r\n\r\nx 1\n")) << ok;
    for (const char *other : {"GET / HTTP/1.1\r\n\r\n", "POST /metrics HTTP/1.1\r\n\r\n",
                              "GET /metricsX HTTP/1.1\r\n\r\n"})
        EXPECT_EQ(ask(port, other).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << other;

    // More silent clients than places: a scrape still gets through once they time out.
    std::vector<int> silent;
    for (int i = 0; i < MetricsServer::kConnections + 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    EXPECT_EQ(ask(port, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
    for (const int fd : silent)
        ::close(fd);

    EXPECT_FALSE(MetricsServer::start("127.0.0.1:" + std::to_string(port), {}, error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST(Mqtt, AddressesAndTopics)
{
    struct Case
    {
        const char *text;
        const char *shown; // nullptr: refused
        const char *password;
    };
    const Case cases[] = {
        {"mqtt://broker/plant/line1", "mqtt://broker:1883/plant/line1", ""},
        {"mqtt://logger:s3cret@10.0.0.5:1884/p/", "mqtt://logger@10.0.0.5:1884/p", "s3cret"},
        {"mqtt://logger@[::1]:1884/p", "mqtt://logger@::1:1884/p", ""},
        {"mqtt://broker", nullptr, ""},
        {"mqtt://broker/", nullptr, ""},
        {"mqtt://broker/a/#", nullptr, ""},
        {"mqtt://broker:0/p", nullptr, ""},
        {"mqtt://:pw@broker/p", nullptr, ""},
        {"http://broker/p", nullptr, ""},
    };
    for (const Case &c : cases) {
        std::string error;
        const auto a = parseMqttAddress(c.text, error);
        ASSERT_EQ(a.has_value(), c.shown != nullptr) << c.text;
        if (!a)
            continue;
        EXPECT_EQ(shownAddress(*a), c.shown);
        EXPECT_EQ(a->password, c.password);
    }
    EXPECT_EQ(topicLevel("/dev/pts/5"), "_dev_pts_5");
    EXPECT_EQ(topicLevel("COM1"), "COM1");
}

// The program gets the details in its environment and no shell ever sees them.
TEST(AlarmExec, RunsTheProgramWithTheDetailsInItsEnvironment)
{
    TempFolder dir;
    const std::string out = dir.path("env.txt");
    const std::string program =
        dir.write("alarm.sh", "#!/bin/sh\nenv | grep ^TMX27K_ | sort > '" + out + "'\nexit 3\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    std::vector<std::string> said;
    AlarmExec exec(program, [&](const std::string &line) { said.push_back(line); });
    exec.alarm({AlarmEvent::Kind::Above, true, "$(touch " + dir.path("pwned") + ")", 3, 30, 31.25,
                "2026-05-01T14:03:07.123"});
    std::string summary;
    EXPECT_TRUE(exec.finish(summary));
    EXPECT_EQ(TempFolder::read(out),
              "TMX27K_ALARM=above\nTMX27K_ALARM_STATE=start\n"
              "TMX27K_LIMIT=30\nTMX27K_PORT=$(touch " +
                  dir.path("pwned") +
                  ")\nTMX27K_STATION=3\n"
                  "TMX27K_TIME=2026-05-01T14:03:07.123\nTMX27K_VALUE=31.3\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("pwned")));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "tmx27k-cli: " + program + " failed (exit 3)");

    AlarmExec missing(dir.path("nothing"), [&](const std::string &line) { said.push_back(line); });
    missing.alarm({});
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1],
              "tmx27k-cli: cannot run " + dir.path("nothing") + ": No such file or directory");
}

#endif
