// Matching the carrier's lines to the calls of an index filled row by row,
// the split of what was paid, and the closed months kept in accounts.db.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <numeric>

#include "quelvar_report/accounts/reconcile.h"
#include "quelvar_report/accounts/store.h"
#include "quelvar_report/index/schema.h"
#include "support/temp_folder.h"

namespace quelvar::report {
namespace {

TEST(ComparableNumber, CarrierAndSwitchWritingsOfOneNumberCompareEqual) {
    const std::vector<std::string> strip = {"17909", "12593"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0086 10 8888 8888", "1088888888"},  {"+86-10-88888888", "1088888888"}, {"01088888888", "1088888888"},
        {"8613912345678", "13912345678"},     {"013912345678", "13912345678"},  {"13912345678", "13912345678"},
        {"1790913912345678", "13912345678"},  {"12593 021 61234567", "2161234567"},
        {"87654321", "75587654321"},          {"075587654321", "75587654321"},  {"1790987654321", "75587654321"},
        // A prefix alone, or before a short number, is a number of its own.
        {"17909", "17909"},                   {"1790910086", "1790910086"},
        {"0014155550100", "0014155550100"},   {"+14155550100", "0014155550100"},
        {"10086", "10086"},                   {"95588", "95588"},               {"", ""},
    };
    for (const auto& [written, compared] : cases)
        EXPECT_EQ(comparableNumber(written, "0755", strip), compared) << written;
    EXPECT_EQ(comparableNumber("87654321", "", strip), "87654321") << "no area code: as it is";
}

TEST(SplitInProportion, SharesAddUpToTheInvoiceByLargestRemainder) {
    struct Case {
        long long invoice;
        std::vector<Li> charges;
        std::vector<long long> shares;
    };
    const std::vector<Case> cases = {
        {200, {1250, 500, 220}, {127, 51, 22}},
        {100, {1000, 1000, 1000}, {34, 33, 33}},  // a tie: the earlier first
        {999, {0, 0, 0}, {0, 0, 999}},            // nothing to go by: all to the last
        {100, {1500, -500}, {150, -50}},          // a credit
        {1'000'000'000'000, {999'999'999'999, 1, 7}, {999'999'999'992, 1, 7}},
    };
    for (const Case& c : cases) {
        const std::vector<long long> shares = splitInProportion(c.invoice, c.charges);
        EXPECT_EQ(shares, c.shares) << c.invoice;
        EXPECT_EQ(std::accumulate(shares.begin(), shares.end(), 0LL), c.invoice);
    }
}

class Reconcile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, schemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        std::ofstream(folder / "tariffs.csv") << "valid_from,match,band,first_seconds,first_price,unit_seconds,unit_price\n"
                                                 "2026-11-01,市话,,180,0.22,60,0.11\n"
                                                 "2026-11-01,国内长途,,0,,6,0.07\n";
        ASSERT_TRUE(Tariffs::read(folder / "tariffs.csv", tariffs).ok());
    }
    void TearDown() override { sqlite3_close(db); }

    // A call of one leg, or of several: `legs` as start and seconds each.
    void call(const std::string& id, const std::string& callee, const std::string& start, long long seconds,
              const std::string& category = "市话", const std::string& type = "OU",
              const std::vector<std::pair<std::string, long long>>& legs = {}) {
        const std::string sql =
            "INSERT INTO calls (switch, call_key, call_id, account, caller, callee, legs, start, seconds, category, "
            "type, route, trunk, day, file, line) VALUES ('00-1A', '" + id + "', '" + id + "', '', '8101', '" + callee +
            "', " + std::to_string(std::max<std::size_t>(1, legs.size())) + ", '" + start + "', " +
            std::to_string(seconds) + ", '" + category + "', '" + type + "', 'IP', '3', '" + start.substr(0, 10) +
            "', 'CDR', 1)";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        const long long row = sqlite3_last_insert_rowid(db);
        int leg = 0;
        for (const auto& [legStart, legSeconds] : legs) {
            const std::string legSql = "INSERT INTO legs (call, leg, start, seconds, trunk) VALUES (" +
                                       std::to_string(row) + ", " + std::to_string(++leg) + ", '" + legStart + "', " +
                                       std::to_string(legSeconds) + ", '3')";
            ASSERT_EQ(sqlite3_exec(db, legSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
    }
    void line(const std::string& callee, const std::string& start, long long seconds, Li charge) {
        bill.lines.push_back(CarrierLine{static_cast<int>(bill.lines.size()) + 2, "075588880000", callee, start, seconds, charge});
    }
    Reconciliation run(ReconcileOptions options = {}) {
        options.month = "2026-11";
        Reconciliation result;
        const Status status = reconcile(db, bill, options, tariffs, Directory(), CallCategories(L"0755", ""), result);
        EXPECT_TRUE(status.ok()) << status.text();
        // Every line and every call of the month in exactly one class.
        long long lines = 0;
        for (const auto& [name, totals] : result.classes) lines += totals.lines;
        EXPECT_EQ(lines, static_cast<long long>(bill.lines.size()));
        return result;
    }
    // The class and the call of each carrier line, by its line.
    static std::map<int, std::pair<std::string, std::string>> byLine(const Reconciliation& result) {
        std::map<int, std::pair<std::string, std::string>> found;
        for (const ReconciledLine& entry : result.lines)
            if (entry.line) found[entry.line] = {entry.cls, entry.call};
        return found;
    }

    TempFolder folder;
    std::string database = folder / "quelvar.db";
    sqlite3* db = nullptr;
    Tariffs tariffs;
    CarrierBill bill;
};

TEST_F(Reconcile, TheClocksUsualDifferenceDecidesBetweenCallsCloseTogether) {
    // The carrier's clock is 90 s ahead. Two calls to one number a minute
    // apart: the nearest start would pair the first line with the second call.
    call("1", "13912345678", "2026-11-03T09:00:00", 30);
    call("2", "13800000001", "2026-11-03T11:00:00", 40);
    call("3", "13800000002", "2026-11-04T12:00:00", 50);
    call("4", "13700000000", "2026-11-05T10:00:00", 30);
    call("5", "13700000000", "2026-11-05T10:01:00", 31);
    line("13912345678", "2026-11-03T09:01:30", 30, 220);
    line("13800000001", "2026-11-03T11:01:30", 40, 220);
    line("13800000002", "2026-11-04T12:01:30", 50, 220);
    line("13700000000", "2026-11-05T10:01:30", 30, 220);
    line("13700000000", "2026-11-05T10:02:30", 31, 220);
    const auto found = byLine(run());
    EXPECT_EQ(found.at(5), (std::pair<std::string, std::string>{"matched", "4"}));
    EXPECT_EQ(found.at(6), (std::pair<std::string, std::string>{"matched", "5"}));
}

TEST_F(Reconcile, ACallOfTwoLegsMatchesOneLineForItsSumOrOneLinePerLeg) {
    call("7", "01088888888", "2026-11-06T09:00:00", 90, "国内长途", "OU",
         {{"2026-11-06T09:00:00", 30}, {"2026-11-06T09:00:30", 60}});
    call("8", "02161234567", "2026-11-07T09:00:00", 90, "国内长途", "OU",
         {{"2026-11-07T09:00:00", 30}, {"2026-11-07T09:00:30", 60}});
    line("01088888888", "2026-11-06T09:00:00", 90, 1050);  // the sum
    line("02161234567", "2026-11-07T09:00:00", 30, 350);   // leg by leg
    line("02161234567", "2026-11-07T09:00:30", 60, 700);
    const Reconciliation result = run();
    const auto found = byLine(result);
    EXPECT_EQ(found.at(2), (std::pair<std::string, std::string>{"matched", "7"}));
    EXPECT_EQ(found.at(3), (std::pair<std::string, std::string>{"matched", "8/1"}));
    EXPECT_EQ(found.at(4), (std::pair<std::string, std::string>{"matched", "8/2"}));
    EXPECT_EQ(result.classes.at("matched").calls, 2) << "a call billed leg by leg counts once";
    EXPECT_EQ(result.classes.at("not_billed_by_carrier").calls, 0);
}

TEST_F(Reconcile, OutsideTheTolerancesALineIsMissingAndTheCallNotBilled) {
    call("1", "13912345678", "2026-11-03T09:00:00", 30);
    call("2", "13912345678", "2026-11-03T12:00:00", 100);
    call("3", "8201", "2026-11-03T13:00:00", 30, "内线");
    call("4", "8101", "2026-11-03T14:00:00", 30, "市话", "IN");
    call("5", "13912345678", "2026-12-01T00:00:30", 30);  // next month's, within reach of the last line
    line("13912345678", "2026-11-03T09:00:00", 37, 220);  // 7 s longer: beyond 6 s and 10 %
    line("13912345678", "2026-11-03T12:02:01", 100, 220); // 121 s later
    line("13912345678", "2026-11-30T23:59:50", 30, 220);
    line("13912345678", "2026-11-30T23:59:50", 30, 220);  // the same line again
    ReconcileOptions options;
    options.listNotOurs = true;
    const Reconciliation result = run(options);
    const auto found = byLine(result);
    EXPECT_EQ(found.at(2).first, "missing_here");
    EXPECT_EQ(found.at(3).first, "missing_here");
    EXPECT_EQ(found.at(4), (std::pair<std::string, std::string>{"matched", "5"}));
    EXPECT_EQ(found.at(5).first, "missing_here");
    EXPECT_NE(result.lines[3].why.find("call 5, the one it would match, is line 4's (billed twice?)"), std::string::npos)
        << result.lines[3].why;
    EXPECT_EQ(result.classes.at("not_billed_by_carrier").calls, 2);
    EXPECT_EQ(result.classes.at("not_ours").calls, 2);
    EXPECT_EQ(result.classes.at("not_ours").ourCost, 0) << "the site pays nothing for the calls it receives";
    EXPECT_EQ(result.ourTotal, 2 * 220) << "this month's calls the site pays for";
    // Wider tolerances pair them.
    options.startTolerance = 121;
    options.secondsTolerance = 7;
    EXPECT_EQ(run(options).classes.at("matched").lines, 3);
    EXPECT_EQ(run(options).classes.at("missing_here").lines, 1);
}

TEST_F(Reconcile, ReconciliationsAndClosedMonthsAreKeptAndAChangedFigureIsTold) {
    call("1", "13912345678", "2026-11-03T09:00:00", 30);
    line("13912345678", "2026-11-03T09:00:00", 30, 300);
    line("13666666666", "2026-11-04T09:00:00", 30, 220);
    ReconcileOptions options;
    options.invoiceFen = 100;
    const Reconciliation made = run(options);
    ASSERT_EQ(made.lines[0].cls, "charge_differs");
    EXPECT_NE(made.lines[0].why.find("carrier 0.300, ours 0.220 by line 2 of the tariffs (2026-11-01, 市话)"),
              std::string::npos)
        << made.lines[0].why;

    sqlite3* accounts = nullptr;
    const std::string path = folder / "accounts.db";
    ASSERT_TRUE(openAccounts(path, true, accounts).ok());
    long long id = 0;
    ASSERT_TRUE(saveReconciliation(accounts, made, "2026-12-01T09:00:00", "clerk", id).ok());
    std::optional<SavedReconciliation> kept;
    ASSERT_TRUE(lastReconciliation(accounts, "2026-11", true, kept).ok());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->reconciliation.lines.size(), made.lines.size());
    EXPECT_EQ(kept->reconciliation.lines[0].why, made.lines[0].why);
    EXPECT_EQ(kept->reconciliation.split.size(), 2u);
    EXPECT_EQ(kept->reconciliation.split[0].shareFen + kept->reconciliation.split[1].shareFen, 100);
    EXPECT_EQ(kept->reconciliation.classes.at("missing_here").charge, 220);

    MonthEvent event;
    event.by = "ext";
    event.month = "2026-11";
    event.at = "2026-12-01T10:00:00";
    event.user = "clerk";
    RatedCall billed;
    billed.callId = "1";
    billed.cost = 220;
    billed.rated = true;
    const auto calls = [&](const std::function<void(const RatedCall&)>& add) {
        add(billed);
        event.groups = {ClosedGroup{billGroupOf(billed, "ext"), 1, 0, billed.cost}};
        return Status();
    };
    ASSERT_TRUE(closeMonth(accounts, event, std::nullopt, calls).ok());
    EXPECT_EQ(closeMonth(accounts, event, std::nullopt, calls).code(), Status::Code::exists) << "closed already";
    event.at = "2026-12-05T10:00:00";
    billed.cost = 250;
    ASSERT_TRUE(closeMonth(accounts, event, std::string("tariff fixed"), calls).ok());
    std::vector<MonthEvent> events;
    ASSERT_TRUE(monthEvents(accounts, "2026-11", events).ok());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].reason, "tariff fixed");
    EXPECT_EQ(closeInForce(events)->total, 250);
    std::vector<std::string> problems;
    ASSERT_TRUE(verifyMonth(accounts, "2026-11", problems).ok());
    EXPECT_TRUE(problems.empty()) << problems.front();

    // An event taken out breaks the chain; a cost changed breaks its close.
    ASSERT_EQ(sqlite3_exec(accounts, "DELETE FROM month_events WHERE action = 'reopen'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(accounts, "UPDATE closed_calls SET cost = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(verifyMonth(accounts, "2026-11", problems).ok());
    std::string told;
    for (const std::string& problem : problems) told += problem + "\n";
    EXPECT_NE(told.find("close of 2026-12-01T10:00:00: does not match its digest"), std::string::npos) << told;
    EXPECT_NE(told.find("close of 2026-12-05T10:00:00: the event before it is not the one it follows"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("its calls do not add up to its figures"), std::string::npos) << told;
    EXPECT_NE(told.find("is not the sum of its calls"), std::string::npos) << told;
    sqlite3_close(accounts);

    // Another program's database is left as it is.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "other.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE mine (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(openAccounts(folder / "other.db", true, accounts).code(), Status::Code::unsupported);
}

}  // namespace
}  // namespace quelvar::report
