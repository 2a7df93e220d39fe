#pragma once

// One connection to the records database. `--db` takes what libpq takes: a connection string
// ("host=db1 dbname=line"), a URI ("postgresql://tester@db1:5432/line"), "service=NAME" from a
// service file, or nothing, when the PG* environment (PGHOST, PGDATABASE, ...) says where.
// Passwords come only by libpq's own means (~/.pgpass, PGPASSFILE, the service file), never
// on the command line. Every failure is one line that says what to do.
//
// A connection serves one thread at a time: threads that write at once open one each.

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace records {

struct Libpq;

enum class Problem
{
    None,
    Unavailable,     // libpq itself cannot be loaded
    Unreachable,     // no server at that host and port, or the network refuses
    Credentials,     // wrong or missing password, or no such user
    MissingDatabase, // the server is there, the database is not
    NewerSchema,     // the tables were made by a newer tool
    Permission,      // the user may not read or write a table
    Lost,            // the connection broke during the run
    Other,
};

struct Failure
{
    Problem problem = Problem::None;
    std::string message; // one line, with the fix
    explicit operator bool() const { return problem != Problem::None; }
};

// A value of a result, or a parameter: absent is SQL NULL.
using Field = std::optional<std::string>;
using Row = std::vector<Field>;

class Database
{
public:
    // Connects and makes or upgrades the tables (Schema.h). Null with `failure` set when either
    // fails; the connection is closed again then.
    static std::unique_ptr<Database> open(const std::string &conninfo, Failure &failure);
    // Connects only: the caller looks after the tables (tests of the upgrade).
    static std::unique_ptr<Database> connect(const std::string &conninfo, Failure &failure);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Runs one statement with $1, $2, ... taken from `params`; its rows go to `rows`.
    Failure exec(const std::string &sql, const std::vector<Field> &params = {},
                 std::vector<Row> *rows = nullptr);
    // Runs `work` between BEGIN and COMMIT; a failure in it rolls back and is returned.
    template <typename Work> Failure transaction(Work &&work)
    {
        if (Failure f = exec("BEGIN"))
            return f;
        Failure f = work();
        if (!f)
            f = exec("COMMIT");
        if (f)
            exec("ROLLBACK");
        return f;
    }

    // Runs `work` in a transaction that is always rolled back: what a run is about to write is
    // tried with this user's rights and leaves nothing behind (but unused row numbers). The
    // work's failure, or none.
    template <typename Work> Failure rehearse(Work &&work)
    {
        if (Failure f = exec("BEGIN"))
            return f;
        const Failure f = work();
        exec("ROLLBACK");
        return f;
    }

    // Whether the connection broke; reconnect() tries once to get it back.
    bool lost() const;
    bool reconnect();
    // "host:port" as libpq reached (or tried) it, for messages; and the database's user.
    std::string where() const;
    std::string user() const;

private:
    Database(const Libpq &pq, pg_conn *conn) : m_pq(pq), m_conn(conn) {}
    Failure failureOf(const char *sqlState, const std::string &text) const;
    const Libpq &m_pq;
    pg_conn *m_conn;
};

// `text` as an element of an SQL array literal ({"a","b"}): quoted, \ and " escaped.
std::string arrayElement(const std::string &text);

// This computer's name, as the records name the station.
std::string stationHost();

} // namespace records
