#include "quelvar_report/accounts/store.h"

#include <cstdio>
#include <map>
#include <memory>

#include "quelvar_report/index/statement.h"
#include "quelvar_report/reading/sha256.h"

namespace quelvar::report {
namespace {

// The accounts' own: another program's database is not written to.
constexpr int accountsApplicationId = 0x51564C41;

constexpr const char* accountsSchema = R"sql(
PRAGMA user_version = 1;
-- Each reconciliation with a carrier's itemised bill, as it was made.
CREATE TABLE IF NOT EXISTS reconciliations (
    id            INTEGER PRIMARY KEY,
    month         TEXT NOT NULL,     -- YYYY-MM
    made          TEXT NOT NULL,     -- YYYY-MM-DDTHH:MM:SS, local
    user          TEXT NOT NULL,
    carrier_file  TEXT NOT NULL,
    carrier_hash  TEXT NOT NULL,     -- SHA-256 of the file's bytes
    grouping      TEXT NOT NULL,     -- what the payment was split by
    spread        TEXT NOT NULL,
    carrier_total INTEGER NOT NULL,  -- 厘, the lines summed
    file_total    INTEGER,           -- 厘, the file's total row
    our_total     INTEGER NOT NULL,  -- 厘
    invoice       INTEGER NOT NULL,  -- fen, what was split
    invoice_from  TEXT NOT NULL      -- invoice, file total or lines
);
CREATE INDEX IF NOT EXISTS reconciliations_by_month ON reconciliations(month);
CREATE TABLE IF NOT EXISTS reconciliation_classes (
    reconciliation INTEGER NOT NULL, class TEXT NOT NULL,
    lines INTEGER NOT NULL, calls INTEGER NOT NULL, charge INTEGER NOT NULL, our_cost INTEGER NOT NULL,
    PRIMARY KEY (reconciliation, class)
);
CREATE TABLE IF NOT EXISTS reconciliation_lines (
    reconciliation INTEGER NOT NULL, position INTEGER NOT NULL,
    class TEXT NOT NULL, line INTEGER NOT NULL, call TEXT NOT NULL, switch TEXT NOT NULL, callee TEXT NOT NULL,
    start TEXT NOT NULL, seconds INTEGER NOT NULL, charge INTEGER, our_cost INTEGER, grp TEXT NOT NULL,
    why TEXT NOT NULL,
    PRIMARY KEY (reconciliation, position)
);
CREATE TABLE IF NOT EXISTS reconciliation_split (
    reconciliation INTEGER NOT NULL, position INTEGER NOT NULL,
    grp TEXT NOT NULL, carrier_charge INTEGER NOT NULL, share INTEGER NOT NULL,  -- share in fen
    PRIMARY KEY (reconciliation, position)
);
-- Closes and reopens of the months, oldest first: see store.h.
CREATE TABLE IF NOT EXISTS month_events (
    id              INTEGER PRIMARY KEY,
    month           TEXT NOT NULL,
    action          TEXT NOT NULL,   -- close, reopen
    at              TEXT NOT NULL,
    user            TEXT NOT NULL,
    reason          TEXT NOT NULL,
    grouping        TEXT NOT NULL,
    tariffs_file    TEXT NOT NULL,
    tariffs_hash    TEXT NOT NULL,
    tariff_versions TEXT NOT NULL,
    directory_file  TEXT NOT NULL,
    directory_hash  TEXT NOT NULL,
    reconciliation  INTEGER,
    carrier_hash    TEXT NOT NULL,
    total           INTEGER NOT NULL,  -- 厘
    calls           INTEGER NOT NULL,
    incoming        INTEGER NOT NULL,
    previous        TEXT NOT NULL,
    digest          TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS month_events_by_month ON month_events(month, id);
-- Every call of a close's bill as it was billed: its cost, category, and
-- the directory's line it was put down to.
CREATE TABLE IF NOT EXISTS closed_calls (
    closing INTEGER NOT NULL, position INTEGER NOT NULL,
    switch TEXT NOT NULL, call_id TEXT NOT NULL, account TEXT NOT NULL, caller TEXT NOT NULL, callee TEXT NOT NULL,
    category TEXT NOT NULL, filed_category TEXT NOT NULL, from_number INTEGER NOT NULL,
    start TEXT NOT NULL, day TEXT NOT NULL, seconds INTEGER NOT NULL, legs INTEGER NOT NULL,
    trunk TEXT NOT NULL, route TEXT NOT NULL, number TEXT NOT NULL,
    person TEXT NOT NULL, department TEXT NOT NULL, known INTEGER NOT NULL, person_key TEXT NOT NULL,
    person_id TEXT NOT NULL, rated INTEGER NOT NULL, cost INTEGER NOT NULL, tariff_version TEXT NOT NULL,
    unrated_why TEXT NOT NULL,
    PRIMARY KEY (closing, position)
);
-- Every group of a close's bill, by its grouping, as it was shown.
CREATE TABLE IF NOT EXISTS closed_groups (
    closing INTEGER NOT NULL, position INTEGER NOT NULL,
    grp TEXT NOT NULL, calls INTEGER NOT NULL, seconds INTEGER NOT NULL, cost INTEGER NOT NULL,
    PRIMARY KEY (closing, position)
);
)sql";

Status accountsFailure(sqlite3* database, const std::string& what) {
    return Status::error(Status::Code::failed, what, "accounts", database ? sqlite3_errmsg(database) : "out of memory");
}

Status execute(sqlite3* database, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : "failed";
        sqlite3_free(message);
        return Status::error(Status::Code::failed, "write", "accounts", why);
    }
    return {};
}

// A field and its end, so that no two lists of fields hash alike.
void addField(Sha256& hash, std::string_view text) {
    hash.add(std::to_string(text.size()));
    hash.add(":");
    hash.add(text);
}
void addField(Sha256& hash, long long value) { addField(hash, std::to_string(value)); }

void hashEvent(Sha256& hash, const MonthEvent& event) {
    for (const std::string* text : {&event.previous, &event.month, &event.action, &event.at, &event.user, &event.reason,
                                    &event.by, &event.tariffsFile, &event.tariffsHash, &event.tariffVersions,
                                    &event.directoryFile, &event.directoryHash, &event.carrierHash})
        addField(hash, *text);
    addField(hash, event.reconciliation.value_or(-1));
    addField(hash, event.total);
    addField(hash, event.calls);
    addField(hash, event.incoming);
}

void hashGroups(Sha256& hash, const std::vector<ClosedGroup>& groups) {
    addField(hash, static_cast<long long>(groups.size()));
    for (const ClosedGroup& group : groups) {
        addField(hash, group.group);
        addField(hash, group.calls);
        addField(hash, group.seconds);
        addField(hash, group.cost);
    }
}

void hashCall(Sha256& hash, const RatedCall& call) {
    for (const std::string* text : {&call.switchName, &call.callId, &call.account, &call.caller, &call.callee,
                                    &call.category, &call.filedCategory, &call.start, &call.day, &call.trunk,
                                    &call.route, &call.number, &call.person, &call.department, &call.personKey,
                                    &call.personId, &call.tariffVersion, &call.unratedWhy})
        addField(hash, *text);
    for (const long long value : {static_cast<long long>(call.categoryFromNumber), call.seconds,
                                  static_cast<long long>(call.legs), static_cast<long long>(call.known),
                                  static_cast<long long>(call.rated), call.cost})
        addField(hash, value);
}

MonthEvent eventOf(const Statement& row) {
    MonthEvent event;
    event.id = row.integer(0);
    event.month = row.text(1);
    event.action = row.text(2);
    event.at = row.text(3);
    event.user = row.text(4);
    event.reason = row.text(5);
    event.by = row.text(6);
    event.tariffsFile = row.text(7);
    event.tariffsHash = row.text(8);
    event.tariffVersions = row.text(9);
    event.directoryFile = row.text(10);
    event.directoryHash = row.text(11);
    event.reconciliation = row.optionalInteger(12);
    event.carrierHash = row.text(13);
    event.total = row.integer(14);
    event.calls = row.integer(15);
    event.incoming = row.integer(16);
    event.previous = row.text(17);
    event.digest = row.text(18);
    return event;
}

constexpr const char* eventColumns =
    "id, month, action, at, user, reason, grouping, tariffs_file, tariffs_hash, tariff_versions, directory_file, "
    "directory_hash, reconciliation, carrier_hash, total, calls, incoming, previous, digest";

Status insertEvent(sqlite3* database, MonthEvent& event) {
    Statement insert(database, std::string("INSERT INTO month_events (") + (eventColumns + 4) +
                                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                                   "?17, ?18)");
    insert.bind(1, event.month).bind(2, event.action).bind(3, event.at).bind(4, event.user).bind(5, event.reason);
    insert.bind(6, event.by).bind(7, event.tariffsFile).bind(8, event.tariffsHash).bind(9, event.tariffVersions);
    insert.bind(10, event.directoryFile).bind(11, event.directoryHash).bind(12, event.reconciliation);
    insert.bind(13, event.carrierHash).bind(14, event.total).bind(15, event.calls).bind(16, event.incoming);
    insert.bind(17, event.previous).bind(18, event.digest);
    insert.run();
    if (insert.failed()) return accountsFailure(database, "write");
    event.id = sqlite3_last_insert_rowid(database);
    return {};
}

constexpr const char* callColumns =
    "switch, call_id, account, caller, callee, category, filed_category, from_number, start, day, seconds, legs, "
    "trunk, route, number, person, department, known, person_key, person_id, rated, cost, tariff_version, "
    "unrated_why";

RatedCall callOf(const Statement& row, const std::string& by) {
    RatedCall call;
    call.switchName = row.text(0);
    call.callId = row.text(1);
    call.account = row.text(2);
    call.caller = row.text(3);
    call.callee = row.text(4);
    call.category = row.text(5);
    call.filedCategory = row.text(6);
    call.categoryFromNumber = row.integer(7) != 0;
    call.start = row.text(8);
    call.day = row.text(9);
    call.seconds = row.integer(10);
    call.legs = static_cast<int>(row.integer(11));
    call.trunk = row.text(12);
    call.route = row.text(13);
    call.number = row.text(14);
    call.person = row.text(15);
    call.department = row.text(16);
    call.known = row.integer(17) != 0;
    call.personKey = row.text(18);
    call.personId = row.text(19);
    call.rated = row.integer(20) != 0;
    call.cost = row.integer(21);
    call.tariffVersion = row.text(22);
    call.unratedWhy = row.text(23);
    call.group = billGroupOf(call, by);
    return call;
}

}  // namespace

std::string accountsBeside(const std::string& indexPath) {
    const std::size_t slash = indexPath.rfind('/');
    return (slash == std::string::npos ? std::string() : indexPath.substr(0, slash + 1)) + "accounts.db";
}

Status openAccounts(const std::string& path, bool create, sqlite3*& database) {
    database = nullptr;
    if (!create) {
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) std::fclose(file);
        else return {};
    }
    // Those who only read (a bill, history, verify) need not be able to write it.
    const int flags = SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
    if (sqlite3_open_v2(path.c_str(), &database, flags, nullptr) != SQLITE_OK) {
        const std::string why = database ? sqlite3_errmsg(database) : "out of memory";
        sqlite3_close(database);
        database = nullptr;
        return Status::error(Status::Code::failed, "open", path, why);
    }
    sqlite3_busy_timeout(database, 10000);
    long long id = -1, count = -1;
    {
        Statement identity(database, "PRAGMA application_id");
        if (identity.step()) id = identity.integer(0);
        Statement tables(database, "SELECT count(*) FROM sqlite_master");
        if (tables.step()) count = tables.integer(0);
    }
    if (id < 0 || count < 0) {
        const std::string why = sqlite3_errmsg(database);
        sqlite3_close(database);
        database = nullptr;
        return Status::error(Status::Code::damaged, "open", path, why + " (not an accounts database)");
    }
    if (id != accountsApplicationId && (id != 0 || count != 0)) {
        sqlite3_close(database);
        database = nullptr;
        return Status::error(Status::Code::unsupported, "open", path, "not quelvar-report's accounts: left as it is");
    }
    if (!create) {
        if (id == accountsApplicationId) return {};
        sqlite3_close(database);
        database = nullptr;
        return {};  // empty: nothing was ever kept
    }
    // A close is on the disk before it is reported.
    Status made = execute(database, "PRAGMA synchronous = FULL");
    if (made.ok() && id == 0) made = execute(database, ("PRAGMA application_id = " + std::to_string(accountsApplicationId)).c_str());
    if (made.ok()) made = execute(database, accountsSchema);
    if (!made.ok()) {
        sqlite3_close(database);
        database = nullptr;
        return Status::error(Status::Code::failed, "open", path, made.reason());
    }
    return {};
}

Status saveReconciliation(sqlite3* database, const Reconciliation& reconciliation, const std::string& made,
                          const std::string& user, long long& id) {
    if (Status begun = execute(database, "BEGIN IMMEDIATE"); !begun.ok()) return begun;
    const auto failed = [&] {
        const Status failure = accountsFailure(database, "write");
        execute(database, "ROLLBACK");
        return failure;
    };
    {
        Statement insert(database,
                         "INSERT INTO reconciliations (month, made, user, carrier_file, carrier_hash, grouping, spread, "
                         "carrier_total, file_total, our_total, invoice, invoice_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                         "?7, ?8, ?9, ?10, ?11, ?12)");
        insert.bind(1, reconciliation.month).bind(2, made).bind(3, user).bind(4, reconciliation.carrierFile);
        insert.bind(5, reconciliation.carrierHash).bind(6, reconciliation.by).bind(7, reconciliation.spread);
        insert.bind(8, reconciliation.carrierTotal).bind(9, reconciliation.fileTotal).bind(10, reconciliation.ourTotal);
        insert.bind(11, reconciliation.invoiceFen).bind(12, reconciliation.invoiceFrom);
        insert.run();
        if (insert.failed()) return failed();
        id = sqlite3_last_insert_rowid(database);
    }
    Statement classes(database, "INSERT INTO reconciliation_classes VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& [name, totals] : reconciliation.classes) {
        classes.bind(1, id).bind(2, name).bind(3, totals.lines).bind(4, totals.calls).bind(5, totals.charge);
        classes.bind(6, totals.ourCost);
        classes.run();
        if (classes.failed()) return failed();
    }
    Statement lines(database,
                    "INSERT INTO reconciliation_lines VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    long long position = 0;
    for (const ReconciledLine& line : reconciliation.lines) {
        lines.bind(1, id).bind(2, ++position).bind(3, line.cls).bind(4, static_cast<long long>(line.line));
        lines.bind(5, line.call).bind(6, line.switchName).bind(7, line.callee).bind(8, line.start);
        lines.bind(9, line.seconds).bind(10, line.charge).bind(11, line.ourCost).bind(12, line.group).bind(13, line.why);
        lines.run();
        if (lines.failed()) return failed();
    }
    Statement split(database, "INSERT INTO reconciliation_split VALUES (?1, ?2, ?3, ?4, ?5)");
    position = 0;
    for (const SplitShare& share : reconciliation.split) {
        split.bind(1, id).bind(2, ++position).bind(3, share.group).bind(4, share.carrierCharge).bind(5, share.shareFen);
        split.run();
        if (split.failed()) return failed();
    }
    return execute(database, "COMMIT");
}

namespace {

// The reconciliation the query's first row is; `query` selects its columns.
Status readReconciliation(sqlite3* database, Statement& query, bool withLines, std::optional<SavedReconciliation>& found) {
    found.reset();
    SavedReconciliation saved;
    Reconciliation& r = saved.reconciliation;
    {
        if (!query.step()) return query.failed() ? accountsFailure(database, "read") : Status();
        saved.id = query.integer(0);
        saved.made = query.text(1);
        saved.user = query.text(2);
        r.month = query.text(12);
        r.carrierFile = query.text(3);
        r.carrierHash = query.text(4);
        r.by = query.text(5);
        r.spread = query.text(6);
        r.carrierTotal = query.integer(7);
        r.fileTotal = query.optionalInteger(8);
        r.ourTotal = query.integer(9);
        r.invoiceFen = query.integer(10);
        r.invoiceFrom = query.text(11);
    }
    for (const std::string& name : reconcileClasses) r.classes[name];
    Statement classes(database, "SELECT class, lines, calls, charge, our_cost FROM reconciliation_classes WHERE "
                                "reconciliation = ?");
    classes.bind(1, saved.id);
    while (classes.step())
        r.classes[classes.text(0)] = ClassTotals{classes.integer(1), classes.integer(2), classes.integer(3), classes.integer(4)};
    Statement split(database, "SELECT grp, carrier_charge, share FROM reconciliation_split WHERE reconciliation = ? "
                              "ORDER BY position");
    split.bind(1, saved.id);
    while (split.step()) r.split.push_back(SplitShare{split.text(0), split.integer(1), split.integer(2)});
    if (classes.failed() || split.failed()) return accountsFailure(database, "read");
    if (withLines) {
        Statement lines(database, "SELECT class, line, call, switch, callee, start, seconds, charge, our_cost, grp, why "
                                  "FROM reconciliation_lines WHERE reconciliation = ? ORDER BY position");
        lines.bind(1, saved.id);
        while (lines.step()) {
            ReconciledLine line;
            line.cls = lines.text(0);
            line.line = static_cast<int>(lines.integer(1));
            line.call = lines.text(2);
            line.switchName = lines.text(3);
            line.callee = lines.text(4);
            line.start = lines.text(5);
            line.seconds = lines.integer(6);
            line.charge = lines.optionalInteger(7);
            line.ourCost = lines.optionalInteger(8);
            line.group = lines.text(9);
            line.why = lines.text(10);
            r.lines.push_back(std::move(line));
        }
        if (lines.failed()) return accountsFailure(database, "read");
    }
    found = std::move(saved);
    return {};
}

constexpr const char* reconciliationColumns =
    "SELECT id, made, user, carrier_file, carrier_hash, grouping, spread, carrier_total, file_total, our_total, "
    "invoice, invoice_from, month FROM reconciliations ";

}  // namespace

Status lastReconciliation(sqlite3* database, const std::string& month, bool withLines,
                          std::optional<SavedReconciliation>& found) {
    found.reset();
    if (!database) return {};
    Statement query(database, std::string(reconciliationColumns) + "WHERE month = ? ORDER BY id DESC LIMIT 1");
    query.bind(1, month);
    return readReconciliation(database, query, withLines, found);
}

Status reconciliationById(sqlite3* database, long long id, std::optional<SavedReconciliation>& found) {
    found.reset();
    if (!database) return {};
    Statement query(database, std::string(reconciliationColumns) + "WHERE id = ?");
    query.bind(1, id);
    return readReconciliation(database, query, true, found);
}

Status monthEvents(sqlite3* database, const std::string& month, std::vector<MonthEvent>& events) {
    events.clear();
    if (!database) return {};
    Statement query(database, std::string("SELECT ") + eventColumns + " FROM month_events WHERE month = ? ORDER BY id");
    query.bind(1, month);
    while (query.step()) events.push_back(eventOf(query));
    return query.failed() ? accountsFailure(database, "read") : Status();
}

std::optional<MonthEvent> closeInForce(const std::vector<MonthEvent>& events) {
    if (events.empty() || events.back().action != "close") return std::nullopt;
    return events.back();
}

Status closeMonth(sqlite3* database, MonthEvent& event, const std::optional<std::string>& reopenReason,
                  const std::function<Status(const std::function<void(const RatedCall&)>& add)>& calls) {
    if (Status begun = execute(database, "BEGIN IMMEDIATE"); !begun.ok()) return begun;
    const auto undo = [&](Status failure) {
        execute(database, "ROLLBACK");
        return failure;
    };
    std::vector<MonthEvent> events;
    if (Status read = monthEvents(database, event.month, events); !read.ok()) return undo(read);
    const bool closed = closeInForce(events).has_value();
    if (closed && !reopenReason)
        return undo(Status::error(Status::Code::exists, "close", event.month, "closed already"));
    if (!closed && reopenReason)
        return undo(Status::error(Status::Code::notFound, "reopen", event.month, "not closed"));
    std::string previous = events.empty() ? std::string() : events.back().digest;
    if (reopenReason) {
        MonthEvent reopen;
        reopen.month = event.month;
        reopen.action = "reopen";
        reopen.at = event.at;
        reopen.user = event.user;
        reopen.reason = *reopenReason;
        reopen.previous = previous;
        Sha256 hash;
        hashEvent(hash, reopen);
        reopen.digest = hash.hex();
        if (Status written = insertEvent(database, reopen); !written.ok()) return undo(written);
        previous = reopen.digest;
    }
    event.action = "close";
    event.reason.clear();
    event.previous = previous;
    // The calls first, under an event row whose figures are filled in after.
    event.digest = "";
    if (Status written = insertEvent(database, event); !written.ok()) return undo(written);
    Statement insert(database, std::string("INSERT INTO closed_calls (closing, position, ") + callColumns +
                                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                                   "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)");
    Sha256 callsHash;
    long long position = 0, count = 0;
    Li total = 0;
    bool insertFailed = false;
    const Status read = calls([&](const RatedCall& call) {
        if (insertFailed) return;
        insert.bind(1, event.id).bind(2, ++position).bind(3, call.switchName).bind(4, call.callId).bind(5, call.account);
        insert.bind(6, call.caller).bind(7, call.callee).bind(8, call.category).bind(9, call.filedCategory);
        insert.bind(10, static_cast<long long>(call.categoryFromNumber)).bind(11, call.start).bind(12, call.day);
        insert.bind(13, call.seconds).bind(14, static_cast<long long>(call.legs)).bind(15, call.trunk);
        insert.bind(16, call.route).bind(17, call.number).bind(18, call.person).bind(19, call.department);
        insert.bind(20, static_cast<long long>(call.known)).bind(21, call.personKey).bind(22, call.personId);
        insert.bind(23, static_cast<long long>(call.rated)).bind(24, call.cost).bind(25, call.tariffVersion);
        insert.bind(26, call.unratedWhy);
        insert.run();
        insertFailed = insert.failed();
        hashCall(callsHash, call);
        ++count;
        total += call.cost;
    });
    if (!read.ok()) return undo(read);
    if (insertFailed) return undo(accountsFailure(database, "write"));
    Statement groups(database, "INSERT INTO closed_groups VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    position = 0;
    for (const ClosedGroup& group : event.groups) {
        groups.bind(1, event.id).bind(2, ++position).bind(3, group.group).bind(4, group.calls);
        groups.bind(5, group.seconds).bind(6, group.cost);
        groups.run();
        if (groups.failed()) return undo(accountsFailure(database, "write"));
    }
    event.calls = count;
    event.total = total;
    Sha256 hash;
    hashEvent(hash, event);
    addField(hash, callsHash.hex());
    hashGroups(hash, event.groups);
    event.digest = hash.hex();
    Statement update(database, "UPDATE month_events SET total = ?1, calls = ?2, digest = ?3, tariff_versions = ?4, "
                               "incoming = ?5 WHERE id = ?6");
    update.bind(1, event.total).bind(2, event.calls).bind(3, event.digest).bind(4, event.tariffVersions);
    update.bind(5, event.incoming).bind(6, event.id);
    update.run();
    if (update.failed()) return undo(accountsFailure(database, "write"));
    return execute(database, "COMMIT");
}

Status closedCalls(sqlite3* database, long long closing, const std::string& by,
                   const std::function<void(const RatedCall&)>& each) {
    Statement query(database,
                    std::string("SELECT ") + callColumns + " FROM closed_calls WHERE closing = ? ORDER BY position");
    query.bind(1, closing);
    while (query.step()) each(callOf(query, by));
    return query.failed() ? accountsFailure(database, "read") : Status();
}

Status verifyMonth(sqlite3* database, const std::string& month, std::vector<std::string>& problems) {
    problems.clear();
    std::vector<MonthEvent> events;
    if (Status read = monthEvents(database, month, events); !read.ok()) return read;
    std::string previous;
    for (const MonthEvent& event : events) {
        const std::string name = event.action + " of " + event.at;
        if (event.previous != previous) problems.push_back(name + ": the event before it is not the one it follows");
        Sha256 hash;
        hashEvent(hash, event);
        if (event.action == "close") {
            Sha256 callsHash;
            long long count = 0;
            Li total = 0;
            std::map<std::string, ClosedGroup> summed;
            const Status read = closedCalls(database, event.id, event.by, [&](const RatedCall& call) {
                hashCall(callsHash, call);
                ++count;
                total += call.cost;
                ClosedGroup& group = summed[call.group];
                ++group.calls;
                group.seconds += call.seconds;
                group.cost += call.cost;
            });
            if (!read.ok()) return read;
            std::vector<ClosedGroup> groups;
            Statement stored(database, "SELECT grp, calls, seconds, cost FROM closed_groups WHERE closing = ? ORDER BY "
                                       "position");
            stored.bind(1, event.id);
            while (stored.step())
                groups.push_back(ClosedGroup{stored.text(0), stored.integer(1), stored.integer(2), stored.integer(3)});
            if (stored.failed()) return accountsFailure(database, "read");
            for (const ClosedGroup& group : groups) {
                const auto found = summed.find(group.group);
                if (found == summed.end() || found->second.calls != group.calls ||
                    found->second.seconds != group.seconds || found->second.cost != group.cost)
                    problems.push_back(name + ": group " + group.group + " is not the sum of its calls");
                if (found != summed.end()) summed.erase(found);
            }
            if (!groups.empty() && !summed.empty())
                problems.push_back(name + ": calls of group " + summed.begin()->first + " are in no group");
            addField(hash, callsHash.hex());
            hashGroups(hash, groups);
            if (count != event.calls || total != event.total)
                problems.push_back(name + ": its calls do not add up to its figures (" + std::to_string(count) +
                                   " calls, " + yuanExact(total) + " against " + std::to_string(event.calls) + ", " +
                                   yuanExact(event.total) + ")");
        }
        if (hash.hex() != event.digest) problems.push_back(name + ": does not match its digest");
        previous = event.digest;
    }
    return {};
}

}  // namespace quelvar::report
