#include "Libpq.h"

#include <dlfcn.h>

namespace records {

namespace {

template <typename F> bool bind(void *handle, const char *name, F &function)
{
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

struct Loaded
{
    Libpq api{};
    std::string error;
};

Loaded load()
{
    Loaded l;
    // Lazy binding: libpq brings some twenty libraries (TLS, Kerberos, LDAP) whose functions we
    // mostly never call; resolving them all up front cost about 4 of the 16 ms of loading here.
    // Every function we call is looked up below, so a missing one is still found now.
    void *handle = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        l.error = std::string("cannot load libpq (") + ::dlerror() +
                  "): install the package libpq5 to use --db";
        return l;
    }
    Libpq &a = l.api;
    const bool all =
        bind(handle, "PQconnectdbParams", a.connectdbParams) &&
        bind(handle, "PQstatus", a.status) && bind(handle, "PQerrorMessage", a.errorMessage) &&
        bind(handle, "PQfinish", a.finish) && bind(handle, "PQreset", a.reset) &&
        bind(handle, "PQhost", a.host) && bind(handle, "PQport", a.port) &&
        bind(handle, "PQdb", a.db) && bind(handle, "PQuser", a.user) &&
        bind(handle, "PQconnectionNeedsPassword", a.connectionNeedsPassword) &&
        bind(handle, "PQconnectionUsedPassword", a.connectionUsedPassword) &&
        bind(handle, "PQsetNoticeProcessor", a.setNoticeProcessor) &&
        bind(handle, "PQexec", a.exec) && bind(handle, "PQexecParams", a.execParams) &&
        bind(handle, "PQresultStatus", a.resultStatus) &&
        bind(handle, "PQresultErrorField", a.resultErrorField) &&
        bind(handle, "PQresultErrorMessage", a.resultErrorMessage) &&
        bind(handle, "PQclear", a.clear) && bind(handle, "PQntuples", a.ntuples) &&
        bind(handle, "PQnfields", a.nfields) && bind(handle, "PQgetvalue", a.getvalue) &&
        bind(handle, "PQgetisnull", a.getisnull);
    if (!all)
        l.error = std::string("libpq.so.5 lacks a function this tool needs (") + ::dlerror() +
                  "): install libpq5 from PostgreSQL 10 or later";
    return l;
}

} // namespace

const Libpq *libpq(std::string &error)
{
    // Loaded once and kept: libpq stays in the process for its connections' lifetime anyway.
    static const Loaded loaded = load();
    error = loaded.error;
    return loaded.error.empty() ? &loaded.api : nullptr;
}

} // namespace records
