// The report store: every well-formed report as one row of the table "reports",
// in a SQLite file or a PostgreSQL database, with its decoded fields, the frame
// as received and the time it came in. A frame that arrives twice (its
// acknowledgement was lost and the program sent it on to the next endpoint) is
// stored once: machine id and nonce tell it apart.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "collector/report_json.h"
#include "collector/store_database.h"

// Opens (and if need be creates) the store; on failure says why.
bool OpenReportStore(const std::string& where, std::string* why);
struct ReceivedReport {
  std::vector<std::uint8_t> frame;  // without a fault
  ReceivedFrom from;                // `from.answered` is not kept
};
// Writes the reports in one transaction; true once every row is committed or was
// already there, and always while no store is open. A report is acknowledged only
// after this returns true. On failure *why says why, and nothing is kept.
bool StoreReports(const std::vector<ReceivedReport>& reports, std::string* why);
void CloseReportStore();
bool ReportStoreIsOpen();
// A cheap statement, to tell whether the store answers while nothing is written.
bool CheckReportStore(std::string* why);
// Deletes at most `most` of the oldest reports received before `time` (seconds
// since 1970), in one statement of its own; *deleted tells how many went.
bool DeleteReportsBefore(double time, std::size_t most, std::size_t* deleted, std::string* why);
// Deletes every report of one machine (its id as the store keeps it: 64 upper-case
// hex digits); *deleted tells how many went.
bool DeleteMachineReports(Database& db, const std::string& machineId, std::size_t* deleted, std::string* why);

// Makes the table and its index when they are missing.
bool CreateReportTable(Database& db, std::string* why);
