#pragma once
// The month's accounts, kept in a database of their own beside the index
// (accounts.db): reconciliations with the carrier, and the closed months
// with every call as it was billed. The index is made anew from the record
// files whenever it is damaged; these are not made from anything and are
// never rebuilt, so they do not live in it.
//
// A closed month is a chain of events, oldest first: close, then for every
// change a reopen (with its reason) and the close that replaces it. Each
// event's digest is the SHA-256 of the event with the previous event's
// digest, and for a close of every call of its bill, so that a figure
// changed in the database, or an event taken out, shows in `verify`.
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "quelvar_report/accounts/reconcile.h"

namespace quelvar::report {

// accounts.db in the index's folder.
std::string accountsBeside(const std::string& indexPath);

// Opens the accounts to write, made when missing, with `create`; without
// it to read only, and a missing or empty file leaves `database` null
// (nothing was ever reconciled or closed).
Status openAccounts(const std::string& path, bool create, sqlite3*& database);

// Keeps a reconciliation; `id` is its number.
Status saveReconciliation(sqlite3* database, const Reconciliation& reconciliation, const std::string& made,
                          const std::string& user, long long& id);
struct SavedReconciliation {
    long long id = 0;
    std::string made, user;
    Reconciliation reconciliation;
};
// The month's latest reconciliation, its lines too with `lines`; none when
// the month was never reconciled.
Status lastReconciliation(sqlite3* database, const std::string& month, bool lines,
                          std::optional<SavedReconciliation>& found);
// One by its number, with its lines.
Status reconciliationById(sqlite3* database, long long id, std::optional<SavedReconciliation>& found);

// A group of a close's bill as it was shown.
struct ClosedGroup {
    std::string group;
    long long calls = 0, seconds = 0;
    Li cost = 0;
};

struct MonthEvent {
    long long id = 0;
    std::string month;
    std::string action;  // "close" or "reopen"
    std::string at;      // YYYY-MM-DDTHH:MM:SS, local
    std::string user;
    std::string reason;  // a reopen's
    // A close's bill: what it was made with, and its figures.
    std::string by;                   // the grouping its total was shown by
    std::string tariffsFile, tariffsHash, tariffVersions;  // versions used, oldest first, parted by ','
    std::string directoryFile, directoryHash;
    std::optional<long long> reconciliation;
    std::string carrierHash;
    Li total = 0;
    long long calls = 0, incoming = 0;
    std::string previous, digest;  // hex
    // A close's groups by `by`, in the bill's order; given by whoever closes,
    // and read back by verify only.
    std::vector<ClosedGroup> groups;
};

// Every event of the month, oldest first.
Status monthEvents(sqlite3* database, const std::string& month, std::vector<MonthEvent>& events);
// The close in force: the month's last event when it is a close.
std::optional<MonthEvent> closeInForce(const std::vector<MonthEvent>& events);

// Writes a close (after a reopen with `reopenReason` when the month is closed
// already) in one transaction: calls are handed to `add` by `calls`, which
// returns the status of its own reading and fills in the event's tariff
// versions, incoming calls and groups as it goes. `event` comes back with its
// id, total and digest.
Status closeMonth(sqlite3* database, MonthEvent& event, const std::optional<std::string>& reopenReason,
                  const std::function<Status(const std::function<void(const RatedCall&)>& add)>& calls);

// The calls of a close, in the order they were kept, their group by `by`.
Status closedCalls(sqlite3* database, long long closing, const std::string& by,
                   const std::function<void(const RatedCall&)>& each);

// Checks every event of the month against its digest and the chain, and
// each close's groups against its calls. Empty `problems` when all holds.
Status verifyMonth(sqlite3* database, const std::string& month, std::vector<std::string>& problems);

}  // namespace quelvar::report
