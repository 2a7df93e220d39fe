#pragma once

// The records tables, made and upgraded by the tool itself. The table schema_version holds one
// row with the version the tables have; each version's step brings them from the one before.
// A tool that meets a newer version than it knows stops: it would write rows that the newer
// tables no longer mean. Two stations starting at once upgrade one after the other (an advisory
// lock), and a station whose user may only read and write rows never needs to upgrade.
//
//   programming_results   one row a module programmed: time, station host, port, kind
//                         (apply/commission), batch, module id, station address, result, reason
//   result_registers      every register written and read back, for a programming result
//   address_assignments   commissioning's addresses: batch, address, module id, time, station
//                         host, port, state (pending/given/verified/failed); UNIQUE(batch,address)
//   bus_readings          the bus logger's readings: time, station host, port, station, value,
//                         round trip, status

#include "Database.h"

namespace records {

constexpr int kSchemaVersion = 2;

// Brings the tables to `version` (this tool's, or an older one for tests of the upgrade).
Failure ensureSchema(Database &db, int version = kSchemaVersion);

// The version the tables have now; 0 before any were made.
Failure schemaVersion(Database &db, int &version);

} // namespace records
