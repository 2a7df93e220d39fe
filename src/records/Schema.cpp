#include "Schema.h"

#include <iterator>
#include <string>

namespace records {

namespace {

// Each version's step. A step, once shipped, is never changed: databases made by it exist.
constexpr const char *kSteps[] = {
    // 1: the first tables.
    R"(CREATE TABLE schema_version (
         version integer NOT NULL,
         upgraded_at timestamptz NOT NULL DEFAULT now());
       CREATE TABLE programming_results (
         id bigserial PRIMARY KEY,
         recorded_at timestamptz NOT NULL,
         station_host text NOT NULL,
         port text NOT NULL,
         kind text NOT NULL CHECK (kind IN ('apply', 'commission')),
         batch text,
         module_id integer CHECK (module_id BETWEEN 0 AND 65535),
         station_address integer CHECK (station_address BETWEEN 0 AND 247),
         result text NOT NULL CHECK (result IN ('pass', 'fail')),
         reason text NOT NULL DEFAULT '');
       CREATE INDEX programming_results_time ON programming_results (recorded_at);
       CREATE INDEX programming_results_batch ON programming_results (batch, recorded_at);
       CREATE TABLE result_registers (
         result_id bigint NOT NULL REFERENCES programming_results (id) ON DELETE CASCADE,
         ordinal integer NOT NULL,
         register text NOT NULL,
         written text NOT NULL,
         read_back text NOT NULL,
         PRIMARY KEY (result_id, ordinal));
       CREATE TABLE address_assignments (
         batch text NOT NULL,
         address integer NOT NULL CHECK (address BETWEEN 1 AND 247),
         module_id integer NOT NULL CHECK (module_id BETWEEN 0 AND 65535),
         assigned_at timestamptz NOT NULL DEFAULT now(),
         station_host text NOT NULL,
         port text NOT NULL,
         state text NOT NULL CONSTRAINT address_state CHECK (state IN ('given', 'verified', 'failed')),
         UNIQUE (batch, address));
       CREATE TABLE bus_readings (
         read_at timestamptz NOT NULL,
         station_host text NOT NULL,
         port text NOT NULL,
         station integer NOT NULL,
         value double precision,
         round_trip_ms double precision,
         status text NOT NULL);
       CREATE INDEX bus_readings_time ON bus_readings (read_at);)",
    // 2: an address is held while its module is being commissioned (pending), before the
    // station knows how it ended; the time of the last change; a module's rows found by its id.
    R"(ALTER TABLE address_assignments DROP CONSTRAINT address_state,
         ADD CONSTRAINT address_state CHECK (state IN ('pending', 'given', 'verified', 'failed')),
         ADD COLUMN updated_at timestamptz NOT NULL DEFAULT now();
       CREATE INDEX address_assignments_module ON address_assignments (batch, module_id);)",
};
static_assert(std::size(kSteps) == kSchemaVersion);

// Any number that other programs sharing the database are unlikely to lock.
constexpr const char *kUpgradeKey = "2027270001";

Failure newer(Database &db, int found)
{
    return {Problem::NewerSchema,
            "records database at " + db.where() + " holds tables of schema version " +
                std::to_string(found) + ", newer than this tool's " +
                std::to_string(kSchemaVersion) +
                ": update tmx27k-cli on this station to the version the other stations run"};
}

} // namespace

Failure schemaVersion(Database &db, int &version)
{
    std::vector<Row> rows;
    if (Failure f = db.exec("SELECT to_regclass('schema_version') IS NOT NULL", {}, &rows))
        return f;
    version = 0;
    if (rows.empty() || rows[0][0] != "t")
        return {};
    if (Failure f = db.exec("SELECT coalesce(max(version), 0) FROM schema_version", {}, &rows))
        return f;
    version = std::stoi(rows.at(0).at(0).value_or("0"));
    return {};
}

Failure ensureSchema(Database &db, int version)
{
    int found = 0;
    if (Failure f = schemaVersion(db, found))
        return f;
    if (found > kSchemaVersion)
        return newer(db, found);
    if (found >= version)
        return {};
    // Held for the session, and taken before the transaction begins: a transaction that started
    // before another station's upgrade committed may go on seeing the tables missing (the server
    // caches "no such table" for the transaction), and would then create them a second time. A
    // transaction begun after the lock is granted sees what the holder made.
    if (Failure f = db.exec(std::string("SELECT pg_advisory_lock(") + kUpgradeKey + ")"))
        return f;
    const Failure result = db.transaction([&]() -> Failure {
        // Another station may have upgraded while this one waited for the lock.
        if (Failure f = schemaVersion(db, found))
            return f;
        if (found > kSchemaVersion)
            return newer(db, found);
        if (found >= version)
            return {};
        for (int v = found + 1; v <= version; ++v)
            if (Failure f = db.exec(kSteps[v - 1]))
                return f;
        if (Failure f = db.exec("DELETE FROM schema_version"))
            return f;
        return db.exec("INSERT INTO schema_version (version) VALUES ($1)",
                       {std::to_string(version)});
    });
    // A lost connection has let go of it already.
    db.exec(std::string("SELECT pg_advisory_unlock(") + kUpgradeKey + ")");
    return result;
}

} // namespace records
