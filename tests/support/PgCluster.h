#pragma once

// A throw-away PostgreSQL cluster for tests: made in a temporary folder with initdb (trust
// authentication, superuser tmx), listening on 127.0.0.1 at a free port and on a socket in that
// folder. initdb refuses to run as root, so as root (CI) the server runs as the user postgres.
// A watchdog process stops the server and removes the folder when the test program ends in any
// way, a crash included, so no server outlives its tests.

#include <string>

class PgCluster
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // One cluster for the whole test program, started at first use (about 2 s).
    static PgCluster &shared();

    bool running() const { return m_running; }
    // What went wrong while starting, with the server's log.
    const std::string &error() const { return m_error; }
    int port() const { return m_port; }
    // "host=127.0.0.1 port=N user=tmx dbname=DATABASE"
    std::string conninfo(const std::string &database = "postgres") const;
    // A new empty database (db1, db2, ...): its conninfo.
    std::string freshDatabase();
    // Runs SQL as the superuser with psql; false when it fails.
    bool sql(const std::string &database, const std::string &statements) const;

    // Stopping and starting it again, for tests of a server that goes away mid-run.
    bool stop();
    bool start();

private:
    bool asServerUser(const std::string &command) const;
    std::string m_dir;
    std::string m_bin;
    int m_port = 0;
    int m_watchdogPid = -1;
    int m_watchdogPipe = -1;
    int m_databases = 0;
    bool m_running = false;
    std::string m_error;
};
