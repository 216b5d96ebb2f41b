#include "quelvar_report/cli/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/files.h"
#include "quelvar_report/accounts/store.h"
#include "quelvar_report/alerting/silence.h"
#include "quelvar_report/cli/options.h"
#include "quelvar_report/cli/query.h"
#include "quelvar_report/index/index_reader.h"
#include "quelvar_report/output/reconcile_render.h"
#include "quelvar_report/reading/dates.h"
#include "quelvar_report/reading/sha256.h"

namespace quelvar::report {
namespace {

// Who did it, as the system knows them: an auditor asks.
std::string userName() {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
    return "uid " + std::to_string(getuid());
}

// What rating needs, as bill reads it.
struct RatingFiles {
    Tariffs tariffs;
    std::string tariffsHash;
    Directory directory;
    std::string directoryHash;
    CallCategories categories;
};

Status readRating(const Options& options, const std::string& programFolder, RatingFiles& rating) {
    Status result = readSiteTariffs(options.tariffs, rating.tariffs);
    if (result.ok()) result = fileSha256(options.tariffs, rating.tariffsHash);
    if (result.ok() && (options.directoryGiven || platform::pathExists(options.directory))) {
        result = Directory::read(options.directory, rating.directory);
        if (result.ok()) result = fileSha256(options.directory, rating.directoryHash);
    }
    rating.categories = CallCategories::ofProgramFolder(programFolder);
    return result;
}

RatingPass monthPass(const Options& options, const CallCategories& categories) {
    return RatingPass{std::string("WHERE ") + notCalls + " AND " + when + " >= ? AND " + when +
                          " < date(?, '+1 day')",
                      {*options.from, *options.to}, true, options.by, &categories, ""};
}

Status reconcileMonth(sqlite3* index, sqlite3* accounts, const Options& options, const RatingFiles& rating,
                      const std::string& month, std::time_t now, Reconciliation& result, long long& id) {
    CarrierColumns columns;
    if (!options.columns.empty())
        if (Status parsed = parseCarrierColumns(options.columns, columns); !parsed.ok()) return parsed;
    CarrierBill bill;
    if (Status read = readCarrierFile(options.carrier, columns, bill); !read.ok()) return read;
    ReconcileOptions reconcileOptions;
    reconcileOptions.month = month;
    reconcileOptions.startTolerance = options.startTolerance;
    reconcileOptions.secondsTolerance = options.secondsTolerance;
    reconcileOptions.percentTolerance = options.percentTolerance;
    reconcileOptions.strip = options.strip;
    reconcileOptions.by = options.by;
    reconcileOptions.spread = options.spread;
    reconcileOptions.listNotOurs = options.listAll;
    if (options.invoice) {
        Li amount = 0;
        std::string text = *options.invoice;
        if (!parseYuan(text, amount) || amount % 10 != 0)
            return Status::error(Status::Code::unsupported, "", "", "bad --invoice " + text + " (yuan, to the fen)");
        reconcileOptions.invoiceFen = amount / 10;
    }
    Status made = reconcile(index, bill, reconcileOptions, rating.tariffs, rating.directory, rating.categories, result);
    if (made.ok()) made = saveReconciliation(accounts, result, localMoment(now), userName(), id);
    return made;
}

// ---- close: the bill as closed against the bill as rated now

struct Compared {
    std::optional<Li> closed, now;
    std::string closedGroup, nowGroup;
    RatedCall call;
};

struct Difference {
    std::map<std::string, std::pair<Li, Li>> groups;  // closed, now
    std::vector<Compared> calls;                       // those that differ
    Li closedTotal = 0, nowTotal = 0;
    bool any() const { return closedTotal != nowTotal || !calls.empty(); }
};

std::string callKey(const RatedCall& call) { return call.switchName + '\x1f' + call.callId + '\x1f' + call.start; }

Status compare(sqlite3* accounts, const MonthEvent& closed, sqlite3* index, const Options& options,
               const RatingFiles& rating, Difference& difference) {
    std::map<std::string, Compared> calls;
    Status read = closedCalls(accounts, closed.id, options.by, [&](const RatedCall& call) {
        Compared& entry = calls[callKey(call)];
        entry.closed = call.rated ? call.cost : 0;
        entry.closedGroup = call.group;
        entry.call = call;
        difference.groups[call.group].first += call.cost;
        difference.closedTotal += call.cost;
    });
    if (!read.ok()) return read;
    long long incoming = 0;
    read = rateCalls(
        index, monthPass(options, rating.categories), rating.tariffs, rating.directory,
        [&](const RatedCall& call) {
            Compared& entry = calls[callKey(call)];
            entry.now = call.rated ? call.cost : 0;
            entry.nowGroup = call.group;
            if (!entry.closed) entry.call = call;
            difference.groups[call.group].second += call.cost;
            difference.nowTotal += call.cost;
        },
        &incoming);
    if (!read.ok()) return read;
    for (auto& [key, entry] : calls)
        if (entry.closed != entry.now || entry.closedGroup != entry.nowGroup) difference.calls.push_back(entry);
    std::erase_if(difference.groups, [](const auto& group) { return group.second.first == group.second.second; });
    return {};
}

std::string signedYuan(Li amount) { return (amount > 0 ? "+" : "") + yuanExact(amount); }

std::string renderDifference(const Difference& difference, const MonthEvent& closed, Format format) {
    if (format == Format::json) {
        std::string out = "{\"month\":" + jsonString(closed.month) + ",\"closed_at\":" + jsonString(closed.at) +
                          ",\"closed_by\":" + jsonString(closed.user) + ",\"closed_total\":\"" +
                          yuanExact(difference.closedTotal) + "\",\"now_total\":\"" + yuanExact(difference.nowTotal) +
                          "\",\"groups\":[";
        bool first = true;
        for (const auto& [group, amounts] : difference.groups) {
            out += std::string(first ? "" : ",") + "\n{\"group\":" + jsonString(group) + ",\"closed\":\"" +
                   yuanExact(amounts.first) + "\",\"now\":\"" + yuanExact(amounts.second) + "\",\"difference\":\"" +
                   yuanExact(amounts.second - amounts.first) + "\"}";
            first = false;
        }
        out += "],\"calls\":[";
        first = true;
        for (const Compared& entry : difference.calls) {
            const auto amount = [](const std::optional<Li>& value) {
                return value ? "\"" + yuanExact(*value) + "\"" : std::string("null");
            };
            out += std::string(first ? "" : ",") + "\n{\"call\":" + jsonString(entry.call.callId) +
                   ",\"switch\":" + jsonString(entry.call.switchName) + ",\"callee\":" + jsonString(entry.call.callee) +
                   ",\"start\":" + jsonString(entry.call.start) + ",\"closed\":" + amount(entry.closed) +
                   ",\"now\":" + amount(entry.now) + ",\"closed_group\":" + jsonString(entry.closedGroup) +
                   ",\"now_group\":" + jsonString(entry.nowGroup) + "}";
            first = false;
        }
        return out + "]}\n";
    }
    Table groups{"Re-rated against the bill closed " + closed.at + " by " + closed.user,
                 {{"group"}, {"closed", Kind::number}, {"now", Kind::number}, {"difference", Kind::number}},
                 {}};
    for (const auto& [group, amounts] : difference.groups)
        groups.rows.push_back({printable(group), yuanExact(amounts.first), yuanExact(amounts.second),
                               signedYuan(amounts.second - amounts.first)});
    groups.rows.push_back({"total", yuanExact(difference.closedTotal), yuanExact(difference.nowTotal),
                           signedYuan(difference.nowTotal - difference.closedTotal)});
    Table calls{"Calls that differ",
                {{"call"}, {"switch"}, {"callee", Kind::phone}, {"start", Kind::time}, {"closed", Kind::number},
                 {"now", Kind::number}, {"difference", Kind::number}, {"group"}},
                {}};
    for (const Compared& entry : difference.calls) {
        const std::string group = entry.closedGroup == entry.nowGroup || !entry.closed || !entry.now
                                      ? (entry.now ? entry.nowGroup : entry.closedGroup)
                                      : entry.closedGroup + " -> " + entry.nowGroup;
        calls.rows.push_back({entry.call.callId, entry.call.switchName, printable(entry.call.callee), entry.call.start,
                              entry.closed ? yuanExact(*entry.closed) : "(none)", entry.now ? yuanExact(*entry.now) : "(none)",
                              signedYuan(entry.now.value_or(0) - entry.closed.value_or(0)), printable(group)});
    }
    std::vector<Table> tables{groups};
    if (!calls.rows.empty()) tables.push_back(calls);
    return renderTables(tables);
}

int failed(const Status& status, std::string& error) {
    error = status.text();
    if (error.starts_with(": ")) error = error.substr(2);
    return 2;
}

}  // namespace

bool isAccountsCommand(const std::string& command) {
    return command == "reconcile" || command == "close" || command == "history" || command == "verify";
}

int runAccounts(const std::string& command, const std::vector<std::string>& arguments,
                const std::string& programFolder, std::time_t now, std::string& out, std::string& error) {
    Options options;
    options.database = programFolder + "/quelvar.db";
    options.tariffs = programFolder + "/tariffs.csv";
    options.directory = programFolder + "/directory.csv";
    options.now = now;
    if (const std::string wrong = parseOptions(command, arguments, options); !wrong.empty()) {
        error = wrong;
        return 2;
    }
    const std::string month = options.from->substr(0, 7);
    const std::string accountsPath = options.accounts.empty() ? accountsBeside(options.database) : options.accounts;

    if (options.command == Command::history || options.command == Command::verify) {
        sqlite3* accounts = nullptr;
        if (Status opened = openAccounts(accountsPath, false, accounts); !opened.ok()) return failed(opened, error);
        std::vector<MonthEvent> events;
        Status read = monthEvents(accounts, month, events);
        std::vector<std::string> problems;
        if (read.ok() && options.command == Command::verify && !events.empty())
            read = verifyMonth(accounts, month, problems);
        sqlite3_close(accounts);
        if (!read.ok()) return failed(read, error);
        if (options.command == Command::verify) {
            if (events.empty()) {
                error = month + " was never closed: there is nothing to verify";
                return 2;
            }
            for (const std::string& problem : problems) out += month + ": " + problem + "\n";
            if (!problems.empty()) {
                error = month + ": the closed figures do not match their hashes";
                return 2;
            }
            const std::optional<MonthEvent> closed = closeInForce(events);
            out += month + ": " + std::to_string(events.size()) + " events, every one matches its hash";
            if (closed)
                out += "; closed " + closed->at + " by " + closed->user + ": " + std::to_string(closed->calls) +
                       " calls, " + yuanExact(closed->total) + " yuan, sha256 " + closed->digest;
            out += "\n";
            return 0;
        }
        if (options.format == Format::json) {
            out += "{\"month\":" + jsonString(month) + ",\"events\":[";
            for (std::size_t at = 0; at < events.size(); ++at) {
                const MonthEvent& event = events[at];
                out += std::string(at ? "," : "") + "\n{\"action\":" + jsonString(event.action) +
                       ",\"at\":" + jsonString(event.at) + ",\"user\":" + jsonString(event.user) +
                       ",\"reason\":" + (event.action == "reopen" ? jsonString(event.reason) : std::string("null")) +
                       ",\"total\":" + (event.action == "close" ? "\"" + yuanExact(event.total) + "\"" : std::string("null")) +
                       "}";
            }
            out += "]}\n";
            return 0;
        }
        Table table{"Closes and reopens of " + month,
                    {{"action"}, {"at", Kind::time}, {"user"}, {"total", Kind::number}, {"calls", Kind::number},
                     {"reason"}},
                    {}};
        for (const MonthEvent& event : events)
            table.rows.push_back({event.action, event.at, printable(event.user),
                                  event.action == "close" ? yuanExact(event.total) : "",
                                  event.action == "close" ? std::to_string(event.calls) : "", printable(event.reason)});
        out += events.empty() ? month + " was never closed\n" : renderTables({table});
        return 0;
    }

    RatingFiles rating;
    if (Status read = readRating(options, programFolder, rating); !read.ok()) return failed(read, error);
    sqlite3* index = nullptr;
    sqlite3* accounts = nullptr;
    const auto finish = [&](int status) {
        sqlite3_close(index);
        sqlite3_close(accounts);
        return status;
    };
    if (Status opened = openIndex(options.database, index); !opened.ok()) return finish(failed(opened, error));
    if (Status opened = openAccounts(accountsPath, true, accounts); !opened.ok()) return finish(failed(opened, error));

    if (options.command == Command::reconcile) {
        Reconciliation result;
        long long id = 0;
        if (Status made = reconcileMonth(index, accounts, options, rating, month, now, result, id); !made.ok())
            return finish(failed(made, error));
        out += renderReconciliation(result, options.format, options.lang);
        return finish(0);
    }

    // close
    std::vector<MonthEvent> events;
    if (Status read = monthEvents(accounts, month, events); !read.ok()) return finish(failed(read, error));
    const std::optional<MonthEvent> closed = closeInForce(events);
    if (closed) {
        Difference difference;
        if (Status compared = compare(accounts, *closed, index, options, rating, difference); !compared.ok())
            return finish(failed(compared, error));
        if (!options.reopen) {
            out += difference.any() ? renderDifference(difference, *closed, options.format)
                                    : month + ": re-rating changes nothing of the bill closed " + closed->at + "\n";
            error = month + " is closed (" + closed->at + " by " + closed->user +
                    "): its bill stays as it was; close --reopen --reason TEXT replaces it";
            return finish(2);
        }
        if (options.format == Format::table) out += renderDifference(difference, *closed, options.format);
    } else if (options.reopen) {
        error = month + " is not closed: close it without --reopen";
        return finish(2);
    }
    MonthEvent event;
    event.month = month;
    event.at = localMoment(now);
    event.user = userName();
    event.by = options.by;
    event.tariffsFile = options.tariffs;
    event.tariffsHash = rating.tariffsHash;
    event.directoryFile = rating.directoryHash.empty() ? std::string() : options.directory;
    event.directoryHash = rating.directoryHash;
    if (!options.carrier.empty()) {
        Reconciliation result;
        long long id = 0;
        if (Status made = reconcileMonth(index, accounts, options, rating, month, now, result, id); !made.ok())
            return finish(failed(made, error));
        event.reconciliation = id;
        event.carrierHash = result.carrierHash;
    } else {
        std::optional<SavedReconciliation> last;
        if (Status read = lastReconciliation(accounts, month, false, last); !read.ok()) return finish(failed(read, error));
        if (last) {
            event.reconciliation = last->id;
            event.carrierHash = last->reconciliation.carrierHash;
        }
    }
    std::set<std::string> versions;
    std::map<std::string, ClosedGroup> groups;
    long long incoming = 0;
    const Status written = closeMonth(
        accounts, event, options.reopen ? options.reason : std::nullopt,
        [&](const std::function<void(const RatedCall&)>& add) {
            const Status rated = rateCalls(
                index, monthPass(options, rating.categories), rating.tariffs, rating.directory,
                [&](const RatedCall& call) {
                    if (call.rated) versions.insert(call.tariffVersion);
                    ClosedGroup& group = groups[call.group];
                    group.group = call.group;
                    ++group.calls;
                    group.seconds += call.seconds;
                    group.cost += call.cost;
                    add(call);
                },
                &incoming);
            for (const std::string& version : versions)
                event.tariffVersions += (event.tariffVersions.empty() ? "" : ",") + version;
            // The costliest first, as a bill shows them.
            for (auto& [name, group] : groups) event.groups.push_back(std::move(group));
            std::stable_sort(event.groups.begin(), event.groups.end(),
                             [](const ClosedGroup& a, const ClosedGroup& b) { return a.cost > b.cost; });
            event.incoming = incoming;
            return rated;
        });
    if (!written.ok()) return finish(failed(written, error));
    if (options.format == Format::json) {
        out += "{\"month\":" + jsonString(month) + ",\"action\":\"close\",\"at\":" + jsonString(event.at) +
               ",\"user\":" + jsonString(event.user) + ",\"calls\":" + std::to_string(event.calls) +
               ",\"total\":\"" + yuanExact(event.total) + "\",\"reconciliation\":" +
               (event.reconciliation ? std::to_string(*event.reconciliation) : std::string("null")) +
               ",\"sha256\":" + jsonString(event.digest) + "}\n";
    } else {
        out += month + (options.reopen ? " reopened and closed again " : " closed ") + event.at + " by " + event.user +
               ": " + std::to_string(event.calls) + " calls, " + yuanExact(event.total) + " yuan" +
               (event.reconciliation ? ", with the reconciliation of " + event.carrierHash.substr(0, 12)
                                     : std::string(", not reconciled with the carrier")) +
               "; sha256 " + event.digest + "\n";
    }
    return finish(0);
}

}  // namespace quelvar::report
