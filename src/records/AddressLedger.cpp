/*
 * Keeps a batch's address assignments in the address_assignments table. Each ledger is bound to
 * one batch, host and port, and every query filters on the batch. claim picks and inserts the
 * lowest free address in one statement, retrying when another station wins that row. reclaim and
 * claimAt take back a module's own row, setState moves a row between states, and lock/unlock wrap
 * a session advisory lock keyed by the batch's hash.
 */
#include "AddressLedger.h"

#include <vector>

namespace records {

namespace {

// Builds an array literal in the set's ascending order, such as {3,7,9}. An empty set gives {},
// which no address matches in ANY.
std::string intArray(const std::set<int> &values)
{
    std::string text = "{";
    for (const int v : values)
        text += (text.size() > 1 ? "," : "") + std::to_string(v);
    return text + "}";
}

// The free addresses' query, shared by the claim and the check whether any is left.
constexpr const char *kFreeAddress =
    "SELECT a FROM generate_series($2::int, $3::int) AS a "
    "WHERE a <> $4 AND NOT (a = ANY($5::int[])) AND NOT EXISTS "
    "(SELECT 1 FROM address_assignments x WHERE x.batch = $1 AND x.address = a) "
    "ORDER BY a LIMIT 1";

// The advisory lock's first key: any number that other programs sharing the database are
// unlikely to lock; the second is the batch's hash.
constexpr const char *kBatchLockKey = "2027270002";

// Compares the stored text with each state's name; text that matches none reads as Failed.
AddressState stateOf(const std::string &name)
{
    for (const AddressState s :
         {AddressState::Pending, AddressState::Given, AddressState::Verified, AddressState::Failed})
        if (name == stateName(s))
            return s;
    return AddressState::Failed;
}

} // namespace

const char *stateName(AddressState state)
{
    switch (state) {
    case AddressState::Pending:
        return "pending";
    case AddressState::Given:
        return "given";
    case AddressState::Verified:
        return "verified";
    case AddressState::Failed:
        return "failed";
    }
    return "failed";
}

AddressLedger::AddressLedger(Database &db, std::string batch, std::string port, std::string host)
    : m_db(db), m_batch(std::move(batch)), m_port(std::move(port)), m_host(std::move(host))
{}

Failure AddressLedger::addressOf(std::uint16_t id, int &address)
{
    std::vector<Row> rows;
    address = 0;
    // The newest assignment wins, and a tie on time goes to the higher address. With no row, or a
    // NULL address, the result is 0.
    if (Failure f = m_db.exec("SELECT address FROM address_assignments WHERE batch = $1 AND "
                              "module_id = $2 ORDER BY assigned_at DESC, address DESC LIMIT 1",
                              {m_batch, std::to_string(id)}, &rows))
        return f;
    if (!rows.empty())
        address = std::stoi(rows[0][0].value_or("0"));
    return {};
}

Failure AddressLedger::isGiven(int address, bool &given)
{
    std::vector<Row> rows;
    if (Failure f = m_db.exec("SELECT 1 FROM address_assignments WHERE batch = $1 AND address = $2",
                              {m_batch, std::to_string(address)}, &rows))
        return f;
    given = !rows.empty();
    return {};
}

Failure AddressLedger::claim(std::uint16_t id, const AddressRange &range,
                             const std::set<int> &answering, int &address)
{
    address = 0;
    // Order matters: $1-$5 are the free-address query's parameters, which the check below reuses
    // alone, and $6-$8 are the row's module, host and port.
    const std::vector<Field> params = {m_batch,
                                       std::to_string(range.first),
                                       std::to_string(range.last),
                                       std::to_string(range.factoryStation),
                                       intArray(answering),
                                       std::to_string(id),
                                       m_host,
                                       m_port};
    const std::string insert =
        std::string("WITH candidate AS (") + kFreeAddress +
        ") INSERT INTO address_assignments (batch, address, module_id, station_host, port, "
        "state) SELECT $1, a, $6, $7, $8, 'pending' FROM candidate "
        "ON CONFLICT (batch, address) DO NOTHING RETURNING address";
    // Each lost race means another station took an address: at most one try per address.
    for (int tries = 0; tries <= range.last - range.first + 1; ++tries) {
        std::vector<Row> rows;
        // ON CONFLICT DO NOTHING turns a lost race into an empty result instead of an error, so a
        // race is told apart from a database failure.
        if (Failure f = m_db.exec(insert, params, &rows))
            return f;
        if (!rows.empty()) {
            address = std::stoi(rows[0][0].value_or("0"));
            return {};
        }
        // Nothing inserted: either nothing is free, or another station was first.
        const std::vector<Field> freeParams(params.begin(), params.begin() + 5);
        // Empty rows mean no address is free now, which ends the claim with address 0 and no
        // failure. A free address means the race was lost, so the insert runs again.
        if (Failure f = m_db.exec(kFreeAddress, freeParams, &rows))
            return f;
        if (rows.empty())
            return {};
    }
    // Reached only when every try lost a race: the range's size plus one tries, such as 247 for
    // 2..247.
    return {Problem::Other, "records database at " + m_db.where() + ": batch " + m_batch +
                                ": no address could be claimed against the other stations"};
}

Failure AddressLedger::reclaim(std::uint16_t id, int address)
{
    std::vector<Row> rows;
    // Matches only a row this module already holds, moves it to this station's host and port, and
    // uses RETURNING to show whether any row matched.
    if (Failure f = m_db.exec(
            "UPDATE address_assignments SET state = 'pending', station_host = $4, port = $5, "
            "updated_at = now() WHERE batch = $1 AND address = $2 AND module_id = $3 "
            "RETURNING address",
            {m_batch, std::to_string(address), std::to_string(id), m_host, m_port}, &rows))
        return f;
    if (rows.empty())
        return {Problem::Other, "records database at " + m_db.where() + ": batch " + m_batch +
                                    " does not hold address " + std::to_string(address) +
                                    " for module " + std::to_string(id)};
    return {};
}

Failure AddressLedger::setState(int address, AddressState state)
{
    return m_db.exec("UPDATE address_assignments SET state = $3, updated_at = now() "
                     "WHERE batch = $1 AND address = $2",
                     {m_batch, std::to_string(address), stateName(state)});
}

Failure AddressLedger::lock(bool &held)
{
    std::vector<Row> rows;
    held = false;
    // pg_try_advisory_lock does not wait; it answers false at once when another session holds the
    // same key pair. The lock stays with this session until unlock or disconnect.
    if (Failure f = m_db.exec(std::string("SELECT pg_try_advisory_lock(") + kBatchLockKey +
                                  ", hashtext($1))",
                              {m_batch}, &rows))
        return f;
    // Anything but the text t, including no row or NULL, counts as not held.
    held = !rows.empty() && rows[0][0].value_or("f") == "t";
    return {};
}

Failure AddressLedger::unlock()
{
    return m_db.exec(std::string("SELECT pg_advisory_unlock(") + kBatchLockKey + ", hashtext($1))",
                     {m_batch});
}

Failure AddressLedger::assignments(std::vector<Assignment> &out)
{
    std::vector<Row> rows;
    out.clear();
    if (Failure f = m_db.exec("SELECT module_id, address, state FROM address_assignments WHERE "
                              "batch = $1 ORDER BY assigned_at, address",
                              {m_batch}, &rows))
        return f;
    // Values come back as text: NULL reads as 0, and an unknown state reads as Failed.
    for (const Row &r : rows)
        out.push_back({static_cast<std::uint16_t>(std::stoi(r[0].value_or("0"))),
                       std::stoi(r[1].value_or("0")), stateOf(r[2].value_or(""))});
    return {};
}

Failure AddressLedger::claimAt(std::uint16_t id, int address)
{
    std::vector<Row> rows;
    // The upsert's WHERE lets it update only a row of the same module. Another module's row hits
    // the conflict but fails the WHERE, so nothing is returned.
    if (Failure f = m_db.exec(
            "INSERT INTO address_assignments (batch, address, module_id, station_host, port, "
            "state) VALUES ($1, $2, $3, $4, $5, 'pending') ON CONFLICT (batch, address) DO UPDATE "
            "SET state = 'pending', station_host = EXCLUDED.station_host, port = EXCLUDED.port, "
            "updated_at = now() WHERE address_assignments.module_id = EXCLUDED.module_id "
            "RETURNING address",
            {m_batch, std::to_string(address), std::to_string(id), m_host, m_port}, &rows))
        return f;
    if (rows.empty())
        return {Problem::Other, "records database at " + m_db.where() + ": batch " + m_batch +
                                    ": address " + std::to_string(address) +
                                    " was taken by another station meanwhile"};
    return {};
}

Failure AddressLedger::rehearseClaim(Database &db)
{
    // Module 0 at address 1, in a batch named after this host, so the INSERT and UPDATE that
    // commissioning needs are both exercised.
    AddressLedger rehearsal(db, "rehearsal " + stationHost(), "rehearsal");
    return db.rehearse([&] {
        Failure f = rehearsal.claimAt(0, 1);
        return f ? f : rehearsal.setState(1, AddressState::Verified);
    });
}

} // namespace records
