#pragma once

// libpq, loaded on first use. Linking it would load it and what it links (TLS, Kerberos, LDAP:
// about 20 libraries, 6 MiB resident and 20 ms of CPU here) on every start of the command line,
// which most calls never need: only a run given --db loads it.

#include <libpq-fe.h>

#include <string>

namespace records {

struct Libpq
{
    decltype(&PQconnectdbParams) connectdbParams;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQreset) reset;
    decltype(&PQhost) host;
    decltype(&PQport) port;
    decltype(&PQdb) db;
    decltype(&PQuser) user;
    decltype(&PQconnectionNeedsPassword) connectionNeedsPassword;
    decltype(&PQconnectionUsedPassword) connectionUsedPassword;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQexec) exec;
    decltype(&PQexecParams) execParams;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorField) resultErrorField;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQclear) clear;
    decltype(&PQntuples) ntuples;
    decltype(&PQnfields) nfields;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetisnull) getisnull;
};

// The loaded library, or null with `error` saying what to install.
const Libpq *libpq(std::string &error);

} // namespace records
