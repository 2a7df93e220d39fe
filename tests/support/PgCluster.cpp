/*
 * Builds a private PostgreSQL cluster step by step: find the server binaries, make a temporary
 * folder, fork a shell watchdog, run initdb, then start the server on a free loopback port. Each
 * failing step records its reason in m_error and returns, leaving the cluster not running. Server
 * commands go through asServerUser, which wraps them in su to postgres when the process is root.
 * The watchdog blocks reading a pipe. When this process closes its write end, the watchdog stops
 * the server at once and deletes the folder.
 */
#include "PgCluster.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A port nobody listens on now (the kernel's choice for a socket bound to port 0).
int freePort()
{
    // Binding to port 0 makes the kernel pick an unused loopback port. The socket is closed right
    // after, and 0 is returned if bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string serverBinaries()
{
    namespace fs = std::filesystem;
    // The fixed path is tried first. Otherwise the first folder under /usr/lib/postgresql holding
    // bin/initdb is used, and an empty string means none was found.
    if (fs::exists("/usr/lib/postgresql/15/bin/initdb"))
        return "/usr/lib/postgresql/15/bin";
    // With an error code, a missing /usr/lib/postgresql yields an empty iteration instead of an
    // exception.
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator("/usr/lib/postgresql", ignored))
        if (fs::exists(entry.path() / "bin/initdb"))
            return (entry.path() / "bin").string();
    return {};
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string shellQuoted(const std::string &text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

PgCluster::PgCluster()
{
    m_bin = serverBinaries();
    if (m_bin.empty()) {
        m_error = "no PostgreSQL server binaries in /usr/lib/postgresql: run scripts/deps.sh";
        return;
    }
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/tmx-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
        m_error = "cannot make a temporary folder";
        return;
    }
    m_dir = pattern;
    // As root, the folder is handed to postgres so that initdb and the server, both run through
    // su, can write in it.
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw || ::chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            m_error = "no user postgres to run the server as: install postgresql";
            return;
        }
    }
    // The watchdog waits for the end of this pipe, which closes when this process ends however
    // it ends; the descriptor is not inherited by the programs run below (the server above all).
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = "cannot make the watchdog's pipe";
        return;
    }
    // The trap keeps INT, TERM and HUP from ending the watchdog before its cleanup. cat returns
    // only at end of file on standard input, that is, once no write end of the pipe is open.
    const std::string cleanup =
        std::string("trap '' INT TERM HUP; cat >/dev/null; ") +
        (::geteuid() == 0 ? "su postgres -s /bin/sh -c " : "sh -c ") +
        shellQuoted(m_bin + "/pg_ctl -D " + m_dir + "/data stop -m immediate") +
        " >/dev/null 2>&1; rm -rf " + shellQuoted(m_dir);
    const pid_t pid = ::fork();
    // Both pipe ends carry O_CLOEXEC, so after exec the shell holds only the read end duplicated
    // onto descriptor 0. Only this process keeps the write end.
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::execl("/bin/sh", "sh", "-c", cleanup.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    m_watchdogPid = pid;
    m_watchdogPipe = fds[1];

    // The port is chosen before initdb because start() puts it on the server's command line.
    m_port = freePort();
    // Trust authentication with superuser tmx lets conninfo() connect without a password. The
    // output goes to initdb.log so it can be quoted in m_error.
    if (!asServerUser(m_bin + "/initdb -D " + m_dir + "/data -A trust -U tmx -E UTF8 " +
                      "--locale=C -N >" + m_dir + "/initdb.log 2>&1")) {
        m_error = "initdb failed: " + readAll(m_dir + "/initdb.log");
        return;
    }
    start();
}

// Closing the write end gives the watchdog end of file. waitpid then waits until it has stopped
// the server and removed the folder.
PgCluster::~PgCluster()
{
    if (m_watchdogPipe >= 0)
        ::close(m_watchdogPipe);
    if (m_watchdogPid > 0)
        ::waitpid(m_watchdogPid, nullptr, 0);
}

PgCluster &PgCluster::shared()
{
    // Built on first call and destroyed at program exit, and that destruction sets the watchdog's
    // cleanup off.
    static PgCluster cluster;
    return cluster;
}

bool PgCluster::asServerUser(const std::string &command) const
{
    const std::string line =
        ::geteuid() == 0 ? "su postgres -s /bin/sh -c " + shellQuoted(command) : command;
    const int status = std::system(line.c_str());
    // std::system gives -1 when no shell could be started. Otherwise success means a normal exit
    // with status 0.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PgCluster::start()
{
    // A server for tests: nothing of it needs to survive a power cut.
    const std::string options = "-k " + m_dir + " -c listen_addresses=127.0.0.1 -p " +
                                std::to_string(m_port) +
                                " -c fsync=off -c full_page_writes=off -c synchronous_commit=off";
    // -w with -t 60 makes pg_ctl wait up to 60 s for the server to accept connections, and -k puts
    // its Unix socket in the temporary folder.
    m_running = asServerUser(m_bin + "/pg_ctl -D " + m_dir + "/data -w -t 60 -o " +
                             shellQuoted(options) + " -l " + m_dir + "/log start >/dev/null 2>&1");
    if (!m_running)
        m_error = "pg_ctl start failed: " + readAll(m_dir + "/log");
    return m_running;
}

bool PgCluster::stop()
{
    // m_running stays true only when the fast stop command fails.
    m_running =
        !asServerUser(m_bin + "/pg_ctl -D " + m_dir + "/data -w stop -m fast" + " >/dev/null 2>&1");
    return !m_running;
}

std::string PgCluster::conninfo(const std::string &database) const
{
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " user=tmx dbname=" + database;
}

bool PgCluster::sql(const std::string &database, const std::string &statements) const
{
    // -X skips any psqlrc, and ON_ERROR_STOP makes psql exit non-zero at the first failing
    // statement.
    const std::string command = m_bin + "/psql -X -q -v ON_ERROR_STOP=1 " +
                                shellQuoted(conninfo(database)) + " -c " + shellQuoted(statements) +
                                " >/dev/null";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PgCluster::freshDatabase()
{
    // The counter is incremented first, so the first call creates db1.
    const std::string name = "db" + std::to_string(++m_databases);
    sql("postgres", "CREATE DATABASE " + name);
    return conninfo(name);
}
