/*
 * Wraps a libpq connection loaded at run time. connect builds the connection and turns a refusal
 * into a Failure with a hint, and open adds the schema check. exec runs a statement with text
 * parameters and copies its rows. Each statement failure goes through failureOf, which sorts
 * SQLSTATEs into lost connection, missing permission or other.
 */
#include "Database.h"

#include "Libpq.h"
#include "Schema.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace records {

namespace {

// Installed after each connect and reset, so server notices are dropped rather than printed.
void ignoreNotice(void *, const char *) {}

// libpq's message without its line ends and the "connection to server at ... failed: " prefix,
// which the caller's own words replace.
std::string reasonOf(const char *message)
{
    // The prefix up to the first "failed: " is cut, then everything from the first line end, then
    // a leading FATAL: and spaces. Traced: "...port 5432 failed: FATAL:  password authentication
    // failed" keeps only "password authentication failed".
    std::string text = message ? message : "";
    if (const auto failed = text.find("failed: "); failed != std::string::npos)
        text.erase(0, failed + 8);
    if (const auto line = text.find('\n'); line != std::string::npos)
        text.resize(line);
    if (text.rfind("FATAL:", 0) == 0)
        text.erase(0, 6);
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    return text.empty() ? "no reason given" : text;
}

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

std::string orNone(const char *text)
{
    return text ? text : "";
}

} // namespace

std::string arrayElement(const std::string &text)
{
    // Wraps one element of an array literal in quotes, putting a backslash before each quote or
    // backslash so neither ends the element early.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::string stationHost()
{
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
    // cuts it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

std::unique_ptr<Database> Database::connect(const std::string &conninfo, Failure &failure)
{
    failure = {};
    std::string error;
    const Libpq *pq = libpq(error);
    if (!pq) {
        failure = {Problem::Unavailable, error};
        return nullptr;
    }
    // A host that drops packets would keep a station waiting for minutes: 10 s, unless the
    // connection string or PGCONNECT_TIMEOUT says otherwise.
    const bool ownTimeout =
        has(conninfo, "connect_timeout") || std::getenv("PGCONNECT_TIMEOUT") != nullptr;
    // libpq reads keyword/value pairs up to the first null keyword. When the caller sets its own
    // timeout, the third keyword is null, so 10 is never passed. An expand_dbname of 1 lets the
    // dbname value be a whole connection string.
    const char *keywords[] = {"dbname", "fallback_application_name",
                              ownTimeout ? nullptr : "connect_timeout", nullptr};
    const char *values[] = {conninfo.c_str(), "tmx27k-cli", "10", nullptr};
    pg_conn *conn = pq->connectdbParams(keywords, values, 1);
    if (!conn) {
        failure = {Problem::Other, "records database: out of memory while connecting"};
        return nullptr;
    }
    // Owned from here even on failure, so the destructor finishes the connection on every return
    // below, while where() and user() still read it.
    std::unique_ptr<Database> db(new Database(*pq, conn));
    if (pq->status(conn) == CONNECTION_OK) {
        pq->setNoticeProcessor(conn, ignoreNotice, nullptr);
        return db;
    }
    const std::string raw = orNone(pq->errorMessage(conn));
    const std::string reason = reasonOf(raw.c_str());
    const std::string where = db->where();
    // The causes are told apart only by the password flag and the message text; anything
    // unrecognised counts as unreachable.
    if (pq->connectionNeedsPassword(conn) || has(raw, "password authentication failed") ||
        has(raw, "authentication failed") || (has(raw, "role \"") && has(raw, "does not exist")))
        failure = {Problem::Credentials,
                   "records database at " + where + " refused user " + db->user() + " (" + reason +
                       "): put the password in ~/.pgpass, PGPASSFILE or a service file (never on "
                       "the command line), or correct the user in --db"};
    else if (has(raw, "database \"") && has(raw, "does not exist"))
        failure = {Problem::MissingDatabase, "records database \"" + orNone(pq->db(conn)) +
                                                 "\" does not exist at " + where +
                                                 ": create it (createdb " + orNone(pq->db(conn)) +
                                                 ") or name another one in --db"};
    else
        failure = {Problem::Unreachable,
                   "records database at " + where + " is unreachable (" + reason +
                       "): start its server, or correct the host and port in --db"};
    return nullptr;
}

std::unique_ptr<Database> Database::open(const std::string &conninfo, Failure &failure)
{
    std::unique_ptr<Database> db = connect(conninfo, failure);
    // A failed schema check also drops the connection, so a database is returned only when both
    // steps succeeded.
    if (db)
        failure = ensureSchema(*db);
    if (failure)
        db.reset();
    return db;
}

Database::~Database()
{
    m_pq.finish(m_conn);
}

Failure Database::exec(const std::string &sql, const std::vector<Field> &params,
                       std::vector<Row> *rows)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const Field &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    pg_result *result = params.empty()
                            ? m_pq.exec(m_conn, sql.c_str())
                            : m_pq.execParams(m_conn, sql.c_str(), static_cast<int>(values.size()),
                                              nullptr, values.data(), nullptr, nullptr, 0);
    if (!result)
        return failureOf(nullptr, orNone(m_pq.errorMessage(m_conn)));
    const ExecStatusType status = m_pq.resultStatus(result);
    Failure failure;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char *primary = m_pq.resultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        failure = failureOf(m_pq.resultErrorField(result, PG_DIAG_SQLSTATE),
                            primary ? primary : orNone(m_pq.resultErrorMessage(result)));
    } else if (rows) {
        rows->clear();
        const int n = m_pq.ntuples(result), columns = m_pq.nfields(result);
        rows->reserve(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) {
            Row &row = rows->emplace_back();
            for (int c = 0; c < columns; ++c)
                row.push_back(m_pq.getisnull(result, r, c) ? Field()
                                                           : Field(m_pq.getvalue(result, r, c)));
        }
    }
    m_pq.clear(result);
    return failure;
}

Failure Database::failureOf(const char *sqlState, const std::string &text) const
{
    const std::string state = orNone(sqlState);
    const std::string reason = reasonOf(text.c_str());
    // No state: the server went away (libpq's own error); class 08 and a server shutting down
    // (57P01-57P03) likewise.
    if (lost() || state.empty() || state.rfind("08", 0) == 0 || state.rfind("57P0", 0) == 0)
        return {Problem::Lost,
                "records database at " + where() + ": connection lost (" + reason + ")"};
    // 42501 is SQLSTATE insufficient_privilege.
    if (state == "42501")
        return {Problem::Permission,
                "records database at " + where() + ": " + reason + " (user " + user() +
                    "): have the database's owner grant it SELECT, INSERT and UPDATE on the "
                    "records tables and USAGE on their sequences (docs/production.md)"};
    return {Problem::Other, "records database at " + where() + ": " + reason};
}

bool Database::lost() const
{
    return m_pq.status(m_conn) != CONNECTION_OK;
}

bool Database::reconnect()
{
    // Reopens with the connection's own parameters, then silences notices again, as connect does.
    m_pq.reset(m_conn);
    if (lost())
        return false;
    m_pq.setNoticeProcessor(m_conn, ignoreNotice, nullptr);
    return true;
}

std::string Database::where() const
{
    // An empty host reads "local socket", and the port is added when known: h:5432 or local
    // socket:5432.
    const std::string host = orNone(m_pq.host(m_conn)), port = orNone(m_pq.port(m_conn));
    return (host.empty() ? std::string("local socket") : host) + (port.empty() ? "" : ":" + port);
}

std::string Database::user() const
{
    return orNone(m_pq.user(m_conn));
}

} // namespace records
