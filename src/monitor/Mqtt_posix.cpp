/*
 * Sends monitor readings and alarms to an MQTT broker through libmosquitto, which is opened at run
 * time with dlopen; one State is shared by the sink's callers and the library's network thread.
 * start binds the library once, then sets the login, the will and the reconnect pacing before
 * starting an asynchronous connect and the loop thread. reading and alarm build a topic and
 * compact JSON and hand them to publish, which sends at once or appends to a bounded queue. The
 * connect, disconnect and publish callbacks update State under its mutex and wake finish. finish
 * drains the queue, writes the offline status and tears the client down.
 */
#include "Mqtt.h"

#include "cliutil/Json.h"

#include <mosquitto.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace monitor {

namespace {

// libmosquitto, loaded on first use: linking it would load it (and its TLS libraries) on every
// start of the command line, which only a monitor given --mqtt needs.
struct Mosquitto
{
    decltype(&mosquitto_lib_init) libInit;
    decltype(&mosquitto_new) create;
    decltype(&mosquitto_destroy) destroy;
    decltype(&mosquitto_username_pw_set) usernamePwSet;
    decltype(&mosquitto_will_set) willSet;
    decltype(&mosquitto_reconnect_delay_set) reconnectDelaySet;
    decltype(&mosquitto_connect_callback_set) connectCallbackSet;
    decltype(&mosquitto_disconnect_callback_set) disconnectCallbackSet;
    decltype(&mosquitto_publish_callback_set) publishCallbackSet;
    decltype(&mosquitto_connect_async) connectAsync;
    decltype(&mosquitto_loop_start) loopStart;
    decltype(&mosquitto_loop_stop) loopStop;
    decltype(&mosquitto_publish) publish;
    decltype(&mosquitto_disconnect) disconnect;
    decltype(&mosquitto_strerror) strerror;
    decltype(&mosquitto_connack_string) connackString;
};

// Looks the symbol up with dlsym and stores it cast to the pointer type F. It returns false when
// the library lacks the symbol, which leaves dlerror set for the message.
template <typename F> bool bind(void *handle, const char *name, F &function)
{
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

const Mosquitto *mosquitto(std::string &error)
{
    struct Loaded
    {
        Mosquitto api{};
        std::string error;
    };
    // The static local is initialised on the first call only. Its result, the bound library or an
    // error, is kept for every later call and every sink.
    static const Loaded loaded = [] {
        Loaded l;
        // RTLD_LOCAL keeps libmosquitto's symbols out of the global namespace. No dlclose follows,
        // so the bound functions stay usable.
        void *handle = ::dlopen("libmosquitto.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            l.error = std::string("cannot load libmosquitto (") + ::dlerror() +
                      "): install the package libmosquitto1 to use --mqtt";
            return l;
        }
        Mosquitto &a = l.api;
        // The && chain stops at the first missing symbol, so dlerror in the message below names
        // that one.
        const bool all =
            bind(handle, "mosquitto_lib_init", a.libInit) &&
            bind(handle, "mosquitto_new", a.create) &&
            bind(handle, "mosquitto_destroy", a.destroy) &&
            bind(handle, "mosquitto_username_pw_set", a.usernamePwSet) &&
            bind(handle, "mosquitto_will_set", a.willSet) &&
            bind(handle, "mosquitto_reconnect_delay_set", a.reconnectDelaySet) &&
            bind(handle, "mosquitto_connect_callback_set", a.connectCallbackSet) &&
            bind(handle, "mosquitto_disconnect_callback_set", a.disconnectCallbackSet) &&
            bind(handle, "mosquitto_publish_callback_set", a.publishCallbackSet) &&
            bind(handle, "mosquitto_connect_async", a.connectAsync) &&
            bind(handle, "mosquitto_loop_start", a.loopStart) &&
            bind(handle, "mosquitto_loop_stop", a.loopStop) &&
            bind(handle, "mosquitto_publish", a.publish) &&
            bind(handle, "mosquitto_disconnect", a.disconnect) &&
            bind(handle, "mosquitto_strerror", a.strerror) &&
            bind(handle, "mosquitto_connack_string", a.connackString);
        // libInit runs only when every function bound, and only once, as part of the single
        // initialisation.
        if (!all)
            l.error = std::string("libmosquitto.so.1 lacks a function this tool needs (") +
                      ::dlerror() + "): install libmosquitto1 1.6 or later";
        else
            a.libInit();
        return l;
    }();
    // Each caller gets the kept error, empty on success, and a null pointer when loading failed.
    error = loaded.error;
    return loaded.error.empty() ? &loaded.api : nullptr;
}

} // namespace

std::optional<MqttAddress> parseMqttAddress(const std::string &text, std::string &error)
{
    const std::string scheme = "mqtt://";
    error = "--mqtt: expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC-PREFIX";
    if (text.rfind(scheme, 0) != 0)
        return std::nullopt;
    std::string rest = text.substr(scheme.size());
    const auto slash = rest.find('/');
    // The first slash after the scheme ends the host part. A slash with nothing after it means
    // there is no prefix.
    if (slash == std::string::npos || slash + 1 >= rest.size())
        return std::nullopt;
    MqttAddress a;
    a.prefix = rest.substr(slash + 1);
    // Trailing slashes are trimmed. Inner ones stay, so a prefix may span several topic levels,
    // but the wildcards + and # are refused.
    while (!a.prefix.empty() && a.prefix.back() == '/')
        a.prefix.pop_back();
    if (a.prefix.empty() || a.prefix.find_first_of("+#") != std::string::npos)
        return std::nullopt;
    rest.resize(slash);
    // The last @ separates the login from the host. The first colon of the login separates user
    // from password, so a password may hold colons. A login without a user is refused.
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        const std::string who = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const auto colon = who.find(':');
        a.user = who.substr(0, colon);
        if (colon != std::string::npos)
            a.password = who.substr(colon + 1);
        if (a.user.empty())
            return std::nullopt;
    }
    // A colon with no ] after it starts a port. For [::1] alone, the last colon lies inside the
    // brackets, so the default 1883 stays. The port must be all digits and between 1 and 65535.
    if (const auto colon = rest.rfind(':');
        colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        int p = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
            return std::nullopt;
        a.port = p;
        rest.resize(colon);
    }
    // Brackets around an IPv6 host are removed when something lies between them.
    if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    if (rest.empty())
        return std::nullopt;
    a.host = rest;
    error.clear();
    return a;
}

// The port is always written, even the default; the password never is.
std::string shownAddress(const MqttAddress &a)
{
    return "mqtt://" + (a.user.empty() ? std::string() : a.user + "@") + a.host + ':' +
           std::to_string(a.port) + '/' + a.prefix;
}

// For example, /dev/ttyUSB0 becomes _dev_ttyUSB0. An empty name becomes _, so the topic keeps its
// number of levels.
std::string topicLevel(const std::string &text)
{
    std::string level = text;
    for (char &ch : level)
        if (ch == '/' || ch == '+' || ch == '#')
            ch = '_';
    return level.empty() ? "_" : level;
}

// The library's callbacks receive this object's address as userdata. The fields from lock on are
// guarded by it.
struct MqttSink::State
{
    const Mosquitto *api = nullptr;
    struct mosquitto *client = nullptr;
    std::string prefix;
    std::function<void(const std::string &)> say;
    // Always at least 1, because start turns a buffer of 0 into 1.
    std::size_t capacity = 0;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<std::string, std::string>> waiting; // while the broker is away
    bool connected = false;
    // everConnected and lostSaid make the "back" line appear only after a loss that was reported.
    // droppedSaid is the drop count already reported, so each "back" line gives only the new
    // drops.
    bool everConnected = false;
    bool lostSaid = false;
    // published counts messages the client accepted, and acknowledged counts publish callbacks;
    // finish waits until they match.
    std::uint64_t published = 0, acknowledged = 0, dropped = 0, droppedSaid = 0;

    // Under `lock`. False when the client does not take it now (not connected).
    bool send(const std::string &topic, const std::string &payload)
    {
        if (!connected)
            return false;
        // Every message here goes at QoS 1 and retained. The message id is not needed, so a null
        // pointer is passed for it.
        const int rc = api->publish(client, nullptr, topic.c_str(),
                                    static_cast<int>(payload.size()), payload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return false;
        ++published;
        return true;
    }
    void keep(std::string topic, std::string payload)
    {
        // When the queue is full, the oldest entry goes. For example, with capacity 2 holding a
        // and b, keeping c leaves b and c and adds 1 to dropped.
        if (waiting.size() >= capacity) {
            waiting.pop_front();
            ++dropped;
        }
        waiting.emplace_back(std::move(topic), std::move(payload));
    }
    void flush()
    {
        // Sends from the front and stops at the first refusal, so the rest keep their order for a
        // later flush.
        while (!waiting.empty() && send(waiting.front().first, waiting.front().second))
            waiting.pop_front();
    }
};

namespace {

MqttSink::State &stateOf(void *object)
{
    return *static_cast<MqttSink::State *>(object);
}

void onConnect(struct mosquitto *, void *object, int rc)
{
    MqttSink::State &s = stateOf(object);
    std::string line;
    {
        const std::lock_guard lock(s.lock);
        if (rc != 0) {
            line = "MQTT broker refused the connection: " + std::string(s.api->connackString(rc));
        } else {
            s.connected = true;
            const std::string online = "online";
            // The status is queued before the waiting readings, so online goes out first.
            s.send(s.prefix + "/status", online);
            // Taken before flush, so the line counts what was waiting at the moment of
            // reconnection.
            const std::size_t waited = s.waiting.size();
            s.flush();
            // Only a loss that was reported gets a "back" line. A first connection is never one,
            // even after start's "does not answer yet" line, because everConnected is still false.
            if (s.everConnected && s.lostSaid) {
                line = "MQTT broker is back; " + std::to_string(waited) + " waiting readings sent";
                if (s.dropped > s.droppedSaid)
                    line += ", " + std::to_string(s.dropped - s.droppedSaid) +
                            " dropped (buffer of " + std::to_string(s.capacity) + " full)";
                s.droppedSaid = s.dropped;
            }
            s.everConnected = true;
            s.lostSaid = false;
        }
    }
    // The waiter is woken and say is called outside the lock, so a slow say does not hold up
    // publishers.
    s.changed.notify_all();
    if (!line.empty())
        s.say(line);
}

void onDisconnect(struct mosquitto *, void *object, int rc)
{
    MqttSink::State &s = stateOf(object);
    bool say = false;
    {
        const std::lock_guard lock(s.lock);
        s.connected = false;
        // rc 0 follows the client's own disconnect in finish. Only an unexpected loss is reported,
        // and only once until a connection succeeds again.
        say = rc != 0 && !s.lostSaid;
        s.lostSaid = s.lostSaid || rc != 0;
    }
    s.changed.notify_all();
    if (say)
        s.say("MQTT broker lost; readings wait in a buffer and the connection is tried again");
}

void onPublish(struct mosquitto *, void *object, int)
{
    MqttSink::State &s = stateOf(object);
    {
        const std::lock_guard lock(s.lock);
        // One count for each completed publish; at QoS 1 this follows the broker's
        // acknowledgement.
        ++s.acknowledged;
    }
    s.changed.notify_all();
}

} // namespace

std::unique_ptr<MqttSink> MqttSink::start(const MqttAddress &address, std::size_t buffer,
                                          std::function<void(const std::string &)> say,
                                          std::string &error)
{
    const Mosquitto *api = mosquitto(error);
    if (!api)
        return nullptr;
    auto s = std::make_shared<State>();
    s->api = api;
    s->prefix = address.prefix;
    s->say = std::move(say);
    s->capacity = buffer ? buffer : 1;
    // The process id in the client id keeps two loggers on one host apart. true asks for a clean
    // session.
    const std::string id = "tmx27k-" + std::to_string(::getpid());
    s->client = api->create(id.c_str(), true, s.get());
    if (!s->client) {
        error = "cannot make an MQTT client";
        return nullptr;
    }
    // Reports the error, with the address shown without its password, and frees the client; the
    // State is released with its shared_ptr.
    auto fail = [&](int rc) {
        error = shownAddress(address) + ": " + api->strerror(rc);
        api->destroy(s->client);
        return nullptr;
    };
    if (!address.user.empty())
        if (const int rc =
                api->usernamePwSet(s->client, address.user.c_str(),
                                   address.password.empty() ? nullptr : address.password.c_str());
            rc != MOSQ_ERR_SUCCESS)
            return fail(rc);
    const std::string offline = "offline";
    const std::string status = address.prefix + "/status";
    // The will, offline retained at QoS 1, is what the broker publishes on the status topic if the
    // connection breaks without a proper disconnect.
    if (const int rc = api->willSet(s->client, status.c_str(), static_cast<int>(offline.size()),
                                    offline.data(), 1, true);
        rc != MOSQ_ERR_SUCCESS)
        return fail(rc);
    // Retries wait 1 s at first, growing exponentially up to 30 s.
    api->reconnectDelaySet(s->client, 1, 30, true);
    api->connectCallbackSet(s->client, onConnect);
    api->disconnectCallbackSet(s->client, onDisconnect);
    api->publishCallbackSet(s->client, onPublish);
    // A broker that is not there yet is tried again like one that went away.
    const int rc = api->connectAsync(s->client, address.host.c_str(), address.port, 30);
    // MOSQ_ERR_ERRNO, a system error such as an unreachable broker, does not stop start, because
    // the loop thread retries; any other error ends start.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO)
        return fail(rc);
    // Setting lostSaid keeps onDisconnect from reporting a loss before the first connection.
    if (rc == MOSQ_ERR_ERRNO) {
        s->lostSaid = true;
        s->say("MQTT broker " + shownAddress(address) +
               " does not answer yet; readings wait in a buffer and the connection is tried again");
    }
    // The network thread, which runs the callbacks and reconnects, starts only now, after every
    // callback is set.
    if (const int started = api->loopStart(s->client); started != MOSQ_ERR_SUCCESS)
        return fail(started);
    return std::unique_ptr<MqttSink>(new MqttSink(s));
}

MqttSink::MqttSink(std::shared_ptr<State> state) : m_state(std::move(state)) {}

MqttSink::~MqttSink()
{
    std::string ignored;
    // The summary is discarded. After an explicit finish, client is already null and this call
    // returns at once.
    finish(ignored);
}

void MqttSink::publish(std::string topic, std::string payload)
{
    State &s = *m_state;
    const std::lock_guard lock(s.lock);
    // In order: what waits goes first.
    s.flush();
    // A message is queued when older ones still wait, so order is kept, or when the client will
    // not take it now.
    if (!s.waiting.empty() || !s.send(topic, payload))
        s.keep(std::move(topic), std::move(payload));
}

void MqttSink::reading(const Reading &r)
{
    // The topic is PREFIX/<port level>/<station address>, and the payload is the same object
    // readingJson gives any other output.
    publish(m_state->prefix + '/' + topicLevel(r.port.portText) + '/' +
                std::to_string(r.station.address()),
            cliutil::json::compact(readingJson(r)));
}

void MqttSink::alarm(const AlarmEvent &e)
{
    const cliutil::json::Object json{{"time", e.time},       {"port", e.port},
                                     {"station", e.station}, {"alarm", alarmName(e.kind)},
                                     {"active", e.active},   {"limit", e.limit},
                                     {"value", e.value}};
    // Alarms go one level below the station's reading topic, under alarm, retained like readings.
    publish(m_state->prefix + '/' + topicLevel(e.port) + '/' + std::to_string(e.station) + "/alarm",
            cliutil::json::compact(json));
}

bool MqttSink::finish(std::string &summary)
{
    State &s = *m_state;
    // A null client means finish has already run.
    if (!s.client) {
        summary.clear();
        return true;
    }
    std::unique_lock lock(s.lock);
    // What waits is sent once the broker takes it, and acknowledged; a broker that does not come
    // back within a few seconds leaves it unsent, said below.
    s.changed.wait_for(lock, std::chrono::seconds(3), [&s] {
        // The predicate runs under the lock at each wake-up (from a connect, disconnect or
        // acknowledgement) and retries the queue each time. The whole wait lasts at most 3 s.
        s.flush();
        return s.waiting.empty() && s.acknowledged >= s.published;
    });
    // Counted before the offline status is sent, so the summary's count includes the online
    // statuses but not that message.
    const std::uint64_t unsent = s.waiting.size();
    const bool lost = unsent > 0 || s.dropped > 0;
    summary = "mqtt: " + std::to_string(s.acknowledged) + " messages sent";
    if (s.dropped)
        summary += ", " + std::to_string(s.dropped) + " dropped (buffer of " +
                   std::to_string(s.capacity) + " full while the broker was away)";
    if (unsent)
        summary +=
            ", " + std::to_string(unsent) + " not sent (the broker did not come back in time)";
    // Only on a live connection is offline published, with at most 1 s to wait for its
    // acknowledgement.
    if (s.connected) {
        const std::string offline = "offline";
        s.send(s.prefix + "/status", offline);
        s.changed.wait_for(lock, std::chrono::seconds(1),
                           [&s] { return s.acknowledged >= s.published; });
    }
    // The lock is released first because onDisconnect takes it on the loop thread, which loopStop
    // waits for.
    lock.unlock();
    // Disconnecting before a loopStop without force lets the loop thread end; the client is then
    // freed and nulled.
    s.api->disconnect(s.client);
    s.api->loopStop(s.client, false);
    s.api->destroy(s.client);
    s.client = nullptr;
    // False when anything was dropped or left unsent.
    return !lost;
}

} // namespace monitor
