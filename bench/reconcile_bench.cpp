// What matching a carrier's itemised bill against a month of the index
// costs: reading the carrier's CSV file, then reconcile() itself, and the
// process's peak resident memory.
// Run as: build/bench/reconcile_bench [calls] [--keep FOLDER]   (default 1000000)
// --keep leaves the index, tariffs and the carrier's file there.
// The index is filled directly, as `index` would have filled it: November
// 2026, 4 switches, 1,000 extensions, outgoing calls to local, mobile,
// long-distance and international numbers (most to 50,000 numbers called
// again and again, the rest to numbers called once), internal and incoming
// calls, unanswered ones, free special numbers, a twentieth of two legs.
// Every fifth call is on the carrier's bill, as the carrier writes it: its
// clock 90 s ahead, numbers with 0086, +86, 17909, a trunk 0 or the area
// code before them, now and then a second more. Planted in it: 200 charges
// changed, 300 lines of no call of ours, 2 calls of two legs billed as one
// line. Each line's class and call are checked against what was planted.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quelvar_report/accounts/reconcile.h"
#include "quelvar_report/index/schema.h"
#include "quelvar_report/rating/categories.h"
#include "quelvar_report/rating/directory.h"
#include "quelvar_report/rating/tariffs.h"
#include "quelvar_report/reading/carrier_file.h"
#include "quelvar_report/reading/dates.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quelvar::report;

constexpr int billedEvery = 5;
constexpr long long clockAhead = 90;
constexpr int changedCharges = 200;
constexpr int phantomLines = 300;
constexpr Li changedBy = 500;
// The site's area code: a local number on the bill may carry it.
constexpr const char* areaCode = "021";

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void check(int result, sqlite3* database) {
    if (result != SQLITE_OK && result != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(database));
        std::exit(1);
    }
}

void orExit(const quelvar::Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.text().c_str());
        std::exit(1);
    }
}

enum Kind { internal, incoming, local, mobile, longDistance, international, special };

const char* categoryOf(Kind kind) {
    switch (kind) {
        case internal: return "内线";
        case longDistance: return "国内长途";
        case international: return "国际长途";
        case special: return "特服电话";
        default: return "市话";
    }
}

// What the bill says of a line, to check its class by.
enum Planted : unsigned char { plain, changed, twoLegsWhole, phantom };

struct Expected {
    std::map<std::string, long long> lines, calls;
};

struct Made {
    CarrierBill bill;
    std::vector<Planted> planted;      // by bill line
    std::vector<long> callOf;          // by bill line: the call, -1 for none
    Expected expected;
    long long legRows = 0;
};

class Generator {
public:
    explicit Generator(const Tariffs& tariffs) : tariffs_(tariffs), random_(1809) {
        static const char* const areas[] = {"10", "20", "22", "23", "24", "25", "27", "28", "29", "311", "351", "371",
                                            "431", "451", "531", "551", "571", "591", "731", "755", "771", "851"};
        for (int at = 0; at < 50000; ++at) {
            const Kind kind = externalKind();
            pool_.push_back({kind, number(kind, areas)});
        }
        areas_ = areas;
    }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    Kind externalKind() {
        const int roll = pick(100);
        return roll < 40 ? local : roll < 75 ? mobile : roll < 97 ? longDistance : international;
    }

    std::string digits(int count) {
        std::string text;
        for (int at = 0; at < count; ++at) text += static_cast<char>('0' + pick(10));
        return text;
    }

    std::string number(Kind kind, const char* const* areas) {
        static const char* const mobiles[] = {"139", "138", "186", "150", "177", "189", "135", "158"};
        static const char* const countries[] = {"1", "44", "49", "81", "852", "65"};
        switch (kind) {
            case local: return std::to_string(2 + pick(7)) + digits(7);
            case mobile: return mobiles[pick(8)] + digits(8);
            case longDistance: return "0" + std::string(areas[pick(22)]) + std::to_string(2 + pick(7)) + digits(7);
            default: return "00" + std::string(countries[pick(6)]) + std::to_string(2 + pick(7)) + digits(8);
        }
    }

    std::pair<Kind, std::string> destination() {
        if (pick(10) < 7) return pool_[static_cast<std::size_t>(pick(static_cast<int>(pool_.size())))];
        const Kind kind = externalKind();
        return {kind, number(kind, areas_)};
    }

    // The number as the carrier writes it.
    std::string written(Kind kind, const std::string& callee) {
        const std::string national = kind == local ? std::string(areaCode + 1) + callee
                                     : kind == longDistance ? callee.substr(1)
                                                            : callee;
        const int roll = pick(100);
        if (kind == international) return roll < 10 ? "17909" + callee : callee;
        if (roll < 8) return "0086" + national;
        if (roll < 15) return "17909" + callee;
        if (roll < 20) return "+86-" + national;
        if (roll < 28 && kind == mobile) return "0" + callee;
        if (roll < 28 && kind == local) return std::string(areaCode) + "-" + callee;
        return callee;
    }

    Li cost(const std::string& start, long long seconds, Kind kind, const std::string& callee) const {
        const Rating rating = tariffs_.rate(CallToRate{start, seconds, categoryOf(kind), callee, false}, false);
        if (!rating.rated) {
            std::fprintf(stderr, "the bench's tariffs leave a %s call unrated: %s\n", categoryOf(kind),
                         rating.why.c_str());
            std::exit(1);
        }
        return rating.cost;
    }

private:
    const Tariffs& tariffs_;
    std::mt19937 random_;
    std::vector<std::pair<Kind, std::string>> pool_;
    const char* const* areas_ = nullptr;
};

// Fills the index with `total` calls of November 2026 and makes the
// carrier's bill of every fifth.
void fill(const std::string& path, long total, const Tariffs& tariffs, Made& made) {
    sqlite3* database = nullptr;
    check(sqlite3_open(path.c_str(), &database), database);
    check(sqlite3_exec(database, schemaSql, nullptr, nullptr, nullptr), database);
    check(sqlite3_exec(database, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr),
          database);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(database,
                             "INSERT INTO calls (id, switch, call_key, call_id, account, caller, callee, legs, start, "
                             "end, seconds, category, type, route, trunk, day, file, line) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'IP', '3', ?, 'CDR', ?)",
                             -1, &insert, nullptr),
          database);
    sqlite3_stmt* legInsert = nullptr;
    check(sqlite3_prepare_v2(database,
                             "INSERT INTO legs (call, leg, start, end, seconds, trunk, rid) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &legInsert, nullptr),
          database);
    long long month = 0;
    parseMoment("2026-11-01T00:00:00", month);
    Generator generate(tariffs);
    const long billed = (total + billedEvery - 1) / billedEvery;
    // Billed calls of two legs, billed whole.
    const long wholeTwoLegs[] = {billed / 7, billed * 5 / 7};
    int charged = 0;
    struct Line {
        CarrierLine line;
        Planted planted;
        long call;
    };
    std::vector<Line> lines;
    lines.reserve(static_cast<std::size_t>(billed + phantomLines));
    Expected& expected = made.expected;
    for (const std::string& name : reconcileClasses) expected.lines[name] = expected.calls[name] = 0;

    for (long call = 0; call < total; ++call) {
        const bool onBill = call % billedEvery == 0;
        const long billedAt = call / billedEvery;
        const int day = static_cast<int>(call * 30 / total);
        const int hour = generate.pick(10) < 8 ? 8 + generate.pick(10) : generate.pick(24);
        const long long at = month + day * 86400LL + hour * 3600LL + generate.pick(3600);
        const int kindRoll = generate.pick(100);
        Kind kind = local;
        std::string callee;
        bool answered = true;
        if (onBill || kindRoll >= 33) {
            const auto [to, number] = generate.destination();
            kind = to;
            callee = number;
        } else if (kindRoll < 15) {
            kind = internal;
            callee = std::to_string(8000 + generate.pick(1000));
        } else if (kindRoll < 27) {
            kind = incoming;
        } else if (kindRoll < 30) {
            kind = special;
            static const char* const numbers[] = {"110", "120", "119", "12345", "10000"};
            callee = numbers[generate.pick(5)];
        } else {
            const auto [to, number] = generate.destination();
            kind = to;
            callee = number;
            answered = false;
        }
        const std::string extension = std::to_string(8000 + generate.pick(1000));
        std::string caller = extension;
        if (kind == incoming) {
            caller = generate.destination().second;
            callee = extension;
        }
        long long seconds = !answered ? 0 : generate.pick(20) == 0 ? 600 + generate.pick(3000) : 5 + generate.pick(600);
        int legs = seconds >= 2 && !onBill && generate.pick(20) == 0 ? 2 : 1;
        const bool wholeTwoLeg = onBill && (billedAt == wholeTwoLegs[0] || billedAt == wholeTwoLegs[1]);
        if (wholeTwoLeg) {
            legs = 2;
            seconds = std::max<long long>(seconds, 60);
        }

        const std::string start = momentText(at), end = momentText(at + seconds);
        const std::string key = std::to_string(1000000 + call);
        const auto text = [&](sqlite3_stmt* statement, int column, const std::string& value) {
            sqlite3_bind_text(statement, column, value.c_str(), -1, SQLITE_TRANSIENT);
        };
        sqlite3_bind_int64(insert, 1, call + 1);
        text(insert, 2, "00-1A-2B-3C-4D-5" + std::to_string(call % 4));
        text(insert, 3, key);
        text(insert, 4, key + "-1");
        text(insert, 5, kind == incoming ? "" : extension);
        text(insert, 6, caller);
        text(insert, 7, callee);
        sqlite3_bind_int(insert, 8, legs);
        text(insert, 9, start);
        text(insert, 10, end);
        sqlite3_bind_int64(insert, 11, seconds);
        text(insert, 12, kind == incoming ? "市话" : categoryOf(kind));
        text(insert, 13, kind == incoming ? "IN" : "OU");
        text(insert, 14, start.substr(0, 10));
        sqlite3_bind_int64(insert, 15, call + 1);
        check(sqlite3_step(insert), database);
        sqlite3_reset(insert);
        if (legs == 2) {
            const long long first = wholeTwoLeg ? seconds / 2 : 1 + generate.pick(static_cast<int>(seconds - 1));
            const long long parts[2][2] = {{at, first}, {at + first, seconds - first}};
            for (int leg = 0; leg < 2; ++leg) {
                sqlite3_bind_int64(legInsert, 1, call + 1);
                sqlite3_bind_int(legInsert, 2, leg + 1);
                text(legInsert, 3, momentText(parts[leg][0]));
                text(legInsert, 4, momentText(parts[leg][0] + parts[leg][1]));
                sqlite3_bind_int64(legInsert, 5, parts[leg][1]);
                text(legInsert, 6, std::to_string(3 + leg));
                text(legInsert, 7, key + "-" + std::to_string(leg + 1));
                check(sqlite3_step(legInsert), database);
                sqlite3_reset(legInsert);
                ++made.legRows;
            }
        }

        const bool notOurs = kind == internal || kind == incoming || kind == special || seconds == 0;
        const Li cost = notOurs ? 0 : generate.cost(start, seconds, kind, callee);
        if (!onBill) {
            ++expected.calls[notOurs || cost == 0 ? "not_ours" : "not_billed_by_carrier"];
            continue;
        }
        Line line{};
        line.call = call;
        line.line.caller = "021-6688" + extension.substr(1);
        line.line.callee = generate.written(kind, callee);
        line.line.start = momentText(at + clockAhead);
        line.line.seconds = seconds + (!wholeTwoLeg && generate.pick(100) == 0 ? 1 : 0);
        line.line.charge = fenRounded(cost) * 10;
        line.planted = wholeTwoLeg ? twoLegsWhole : plain;
        if (!wholeTwoLeg && charged < changedCharges && billedAt % 997 == 3) {
            line.line.charge += changedBy;
            line.planted = changed;
            ++charged;
        }
        const char* cls = line.planted == changed ? "charge_differs" : "matched";
        ++expected.lines[cls];
        ++expected.calls[cls];
        lines.push_back(std::move(line));
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(legInsert);
    check(sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr), database);
    sqlite3_close(database);

    // Lines of calls the switch never filed (a gap in collection): numbers
    // of an area none of ours rang.
    for (int at = 0; at < phantomLines; ++at) {
        Line line{};
        line.call = -1;
        line.planted = phantom;
        line.line.caller = "021-66888000";
        line.line.callee = "0898" + std::to_string(2 + generate.pick(7)) + generate.digits(7);
        line.line.start = momentText(month + generate.pick(30 * 86400));
        line.line.seconds = 5 + generate.pick(600);
        line.line.charge = 10 * (1 + generate.pick(500));
        lines.push_back(std::move(line));
        ++expected.lines["missing_here"];
    }
    // The carrier lists its lines by time.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.line.start < b.line.start; });
    Li sum = 0;
    made.bill.format = "csv";
    made.bill.encoding = "UTF-8";
    made.bill.lines.reserve(lines.size());
    made.planted.reserve(lines.size());
    made.callOf.reserve(lines.size());
    for (std::size_t at = 0; at < lines.size(); ++at) {
        // Line 1 is the title, line 2 the headings.
        lines[at].line.line = static_cast<int>(at) + 3;
        sum += lines[at].line.charge;
        made.bill.lines.push_back(std::move(lines[at].line));
        made.planted.push_back(lines[at].planted);
        made.callOf.push_back(lines[at].call);
    }
    made.bill.total = sum;
}

std::string yuan(Li li) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", li / 1000, li % 1000 / 10);
    return text;
}

void writeCarrierFile(const fs::path& path, const CarrierBill& bill) {
    std::ofstream out(path, std::ios::binary);
    out << "中国电信上海分公司 通话详单 2026年11月,,,,\n";
    out << "主叫号码,被叫号码,起始时间,通话时长,费用\n";
    for (const CarrierLine& line : bill.lines) {
        std::string start = line.start;
        start[10] = ' ';
        out << line.caller << ',' << line.callee << ',' << start << ',' << line.seconds << ',' << yuan(line.charge)
            << '\n';
    }
    out << "合计,,,," << yuan(*bill.total) << '\n';
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    long total = 1000000;
    fs::path folder = fs::temp_directory_path() / ("reconcile_bench." + std::to_string(getpid()));
    bool keep = false;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--keep" && index + 1 < argc) {
            folder = argv[++index];
            keep = true;
        } else {
            total = std::atol(argv[index]);
        }
    }
    if (total < 10000) {
        std::fprintf(stderr, "at least 10000 calls\n");
        return 2;
    }
    fs::create_directories(folder);
    const std::string database = (folder / "quelvar.db").string();
    fs::remove(database);
    {
        std::ofstream rules(folder / "tariffs.csv");
        rules << "valid_from,match,band,first_seconds,first_price,unit_seconds,unit_price\n"
                 "2026-01-01,市话,,180,0.220,60,0.110\n"
                 "2026-01-01,国内长途,,0,,6,0.070\n"
                 "2026-01-01,国内长途,23:00-07:00,0,,6,0.035\n"
                 "2026-01-01,国际长途,,0,,6,0.800\n"
                 "2026-01-01,特服电话,,0,,60,0\n"
                 "2026-01-01,内线,,0,,60,0\n";
    }
    Tariffs tariffs;
    orExit(Tariffs::read((folder / "tariffs.csv").string(), tariffs));
    // A quarter of a gigabyte of index is not left behind by a run that failed.
    const auto failed = [&](const quelvar::Status& status) {
        std::fprintf(stderr, "%s\n", status.text().c_str());
        if (!keep) fs::remove_all(folder);
        return 1;
    };

    Made made;
    auto begin = Clock::now();
    fill(database, total, tariffs, made);
    std::printf("%ld calls (%lld leg rows) indexed, and the bill of %zu lines made, in %.1f s; database %.0f MB\n",
                total, made.legRows, made.bill.lines.size(), since(begin),
                static_cast<double>(fs::file_size(database)) / 1e6);
    std::fflush(stdout);

    const fs::path carrierPath = folder / "carrier.csv";
    made.bill.path = carrierPath.string();
    writeCarrierFile(carrierPath, made.bill);
    std::printf("carrier file %s: %.1f MB\n", carrierPath.string().c_str(),
                static_cast<double>(fs::file_size(carrierPath)) / 1e6);
    {
        CarrierBill read;
        begin = Clock::now();
        if (const quelvar::Status status = readCarrierFile(carrierPath.string(), CarrierColumns{}, read); !status.ok())
            return failed(status);
        std::printf("carrier file read:  %6.2f s (readCarrierFile, %zu lines, %s)\n", since(begin), read.lines.size(),
                    read.encoding.c_str());
        // The file must say what was written, or the classes below measure the reader.
        long differing = 0;
        const bool sameCount = read.lines.size() == made.bill.lines.size();
        for (std::size_t at = 0; sameCount && at < read.lines.size(); ++at) {
            const CarrierLine &a = read.lines[at], &b = made.bill.lines[at];
            if (a.line != b.line || a.callee != b.callee || a.start != b.start || a.seconds != b.seconds ||
                a.charge != b.charge) {
                if (differing++ == 0)
                    std::printf("  line %d read as %s %s %lld s %lld li; written %s %s %lld s %lld li\n", b.line,
                                a.callee.c_str(), a.start.c_str(), a.seconds, a.charge, b.callee.c_str(),
                                b.start.c_str(), b.seconds, b.charge);
            }
        }
        if (!sameCount || differing || read.total != made.bill.total) {
            std::printf("readCarrierFile gave %zu lines (%zu written), %ld differing, total %lld (%lld written)\n",
                        read.lines.size(), made.bill.lines.size(), differing, read.total.value_or(-1),
                        *made.bill.total);
            return 1;
        }
        made.bill = std::move(read);
    }
    std::fflush(stdout);

    sqlite3* index = nullptr;
    check(sqlite3_open_v2(database.c_str(), &index, SQLITE_OPEN_READONLY, nullptr), index);
    const CallCategories categories(L"021", "");
    const Directory directory;
    ReconcileOptions options;
    options.month = "2026-11";
    options.strip = {"17909"};
    Reconciliation result;
    const long before = peakKilobytes();
    begin = Clock::now();
    if (const quelvar::Status status = reconcile(index, made.bill, options, tariffs, directory, categories, result);
        !status.ok())
        return failed(status);
    const double seconds = since(begin);
    const long after = peakKilobytes();
    sqlite3_close(index);
    std::printf("reconcile:          %6.2f s (%zu carrier lines against %ld calls)\n", seconds, made.bill.lines.size(),
                total);
    std::printf("peak resident of the process: %ld KiB before reconcile (index made, bill held), %ld KiB after\n",
                before, after);

    std::printf("%-22s %9s %9s %9s %9s %14s %14s\n", "class", "lines", "expected", "calls", "expected", "carrier",
                "ours");
    bool wrong = false;
    for (const std::string& name : reconcileClasses) {
        const ClassTotals& got = result.classes[name];
        const long long lines = made.expected.lines[name], calls = made.expected.calls[name];
        std::printf("%-22s %9lld %9lld %9lld %9lld %14s %14s\n", name.c_str(), got.lines, lines, got.calls, calls,
                    yuanExact(got.charge).c_str(), yuanExact(got.ourCost).c_str());
        // A few calls of one number within the tolerances may pair otherwise.
        const auto near = [](long long a, long long b) { return std::llabs(a - b) <= std::max(20LL, b / 100); };
        if (!near(got.lines, lines) || !near(got.calls, calls)) wrong = true;
    }
    const long long billedLines = made.expected.lines["matched"] + made.expected.lines["charge_differs"];
    if (result.classes["matched"].lines < billedLines * 95 / 100) wrong = true;

    // Line by line: the class planted, and the call it was made from.
    static const char* const plantedNames[] = {"plain", "charge changed", "two legs as one line", "no call"};
    std::map<Planted, std::pair<long, long>> misses;  // wrong class, other call
    std::map<Planted, std::vector<std::string>> examples;
    for (std::size_t at = 0; at < made.bill.lines.size(); ++at) {
        const ReconciledLine& line = result.lines[at];
        const Planted planted = made.planted[at];
        const char* cls = planted == changed ? "charge_differs" : planted == phantom ? "missing_here" : "matched";
        const std::string call = made.callOf[at] < 0 ? "" : std::to_string(1000000 + made.callOf[at]) + "-1";
        const bool classWrong = line.cls != cls, callWrong = line.call != call;
        if (classWrong) ++misses[planted].first;
        if (callWrong) ++misses[planted].second;
        if ((classWrong || callWrong) && examples[planted].size() < 3)
            examples[planted].push_back("line " + std::to_string(line.line) + " " + line.callee + " " + line.start +
                                        ": " + line.cls + " with " + (line.call.empty() ? "no call" : line.call) +
                                        " (planted " + cls + " with " + (call.empty() ? "no call" : call) +
                                        "): " + line.why);
    }
    for (const auto& [planted, count] : misses) {
        std::printf("%s lines: %ld of another class, %ld paired with another call\n", plantedNames[planted],
                    count.first, count.second);
        for (const std::string& example : examples[planted]) std::printf("  %s\n", example.c_str());
    }
    if (misses[twoLegsWhole].first || misses[twoLegsWhole].second || misses[phantom].first) wrong = true;

    std::printf("result: %zu lines listed, carrier total %s, ours %s\n", result.lines.size(),
                yuanExact(result.carrierTotal).c_str(), yuanExact(result.ourTotal).c_str());
    if (!keep) fs::remove_all(folder);
    if (wrong) std::printf("the classes are not what was planted\n");
    return wrong ? 1 : 0;
}
