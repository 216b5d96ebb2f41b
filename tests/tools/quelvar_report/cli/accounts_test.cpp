// reconcile, close, history and verify as the command line runs them: what
// they refuse, in one line, and a month closed through them.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/quelvar_report/index_fixture.h"
#include "quelvar_report/cli/accounts.h"

namespace {

class Accounts : public IndexFixture {
protected:
    void SetUp() override {
        IndexFixture::SetUp();
        std::ofstream(folder / "tariffs.csv") << "valid_from,match,band,first_seconds,first_price,unit_seconds,unit_price\n"
                                                 "2026-11-01,市话,,180,0.22,60,0.11\n";
        std::ofstream(folder / "carrier.csv") << "主叫号码,被叫号码,起始时间,通话时长,费用\n"
                                                 "075588880000,13912345678,2026-11-03 09:00:00,30,0.22\n";
        insert({Row("00-1A", "1-1", "", "8101", "13912345678", "市话", "2026-11-03T09:00:00", 30)});
    }
    Answer accounts(const std::string& command, std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--db", database});
        Answer answer;
        answer.status = quelvar::report::runAccounts(command, arguments, folder.path().string(), now, answer.out,
                                                     answer.error);
        return answer;
    }
};

TEST_F(Accounts, BadArgumentsAndFilesAreRefusedWithOneLine) {
    std::ofstream(folder / "bad.csv") << "主叫号码,被叫号码,起始时间,通话时长,费用\n"
                                         "075588880000,13912345678,2026-11-03 09:00:00,30,0.22\n"
                                         "075588880000,13912345678,2026-11-03 09:10:00,30,free\n";
    const std::string carrier = folder / "carrier.csv";
    struct Case {
        std::string command;
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"reconcile", {"--month", "2026-11"}, "reconcile needs --carrier FILE"},
        {"reconcile", {"--carrier", carrier}, "reconcile needs --month YYYY-MM"},
        {"reconcile", {"--carrier", carrier, "--month", "2026-11", "--from", "2026-11-01"}, "unknown option --from"},
        {"reconcile", {"--carrier", carrier, "--month", "2026-11", "--invoice", "1.234"}, "bad --invoice 1.234"},
        {"reconcile", {"--carrier", carrier, "--month", "2026-11", "--spread", "evenly"}, "evenly is none of"},
        {"reconcile", {"--carrier", carrier, "--month", "2026-11", "--columns", "callee"}, "--columns"},
        {"reconcile", {"--carrier", folder / "missing.csv", "--month", "2026-11"}, "missing.csv"},
        {"reconcile", {"--carrier", folder / "bad.csv", "--month", "2026-11"}, "line 3"},
        {"close", {"--month", "2026-11", "--reopen"}, "close --reopen needs --reason TEXT"},
        {"close", {"--month", "2026-11", "--reason", "typo"}, "--reason is for close --reopen"},
        {"close", {"--month", "2026-11", "--reopen", "--reason", "typo"}, "2026-11 is not closed"},
        {"verify", {"--month", "2026-11"}, "2026-11 was never closed"},
        {"history", {"--month", "2026-13"}, "bad --month 2026-13"},
    };
    for (const Case& c : cases) {
        const Answer answer = accounts(c.command, c.arguments);
        EXPECT_EQ(answer.status, 2) << c.command << " " << c.says;
        EXPECT_NE(answer.error.find(c.says), std::string::npos) << answer.error;
        EXPECT_EQ(answer.error.find('\n'), std::string::npos) << answer.error;
    }
    EXPECT_EQ(accounts("history", {"--month", "2026-11"}).out, "2026-11 was never closed\n");
}

TEST_F(Accounts, AClosedMonthIsBilledAsClosedAndSaysSo) {
    const Answer closed = accounts("close", {"--month", "2026-11", "--carrier", folder / "carrier.csv"});
    ASSERT_EQ(closed.status, 0) << closed.error;
    EXPECT_NE(closed.out.find("2026-11 closed"), std::string::npos) << closed.out;
    // A call filed late, after the close: the closed bill does not take it.
    insert({Row("00-1A", "2-1", "", "8101", "13912345678", "市话", "2026-11-20T09:00:00", 30)});
    const Answer table = run("bill", {"--month", "2026-11"});
    ASSERT_EQ(table.status, 0) << table.error;
    EXPECT_NE(table.out.find("本月已结账"), std::string::npos) << table.out;
    const quelvar::test::Json bill = json("bill", {"--month", "2026-11"});
    EXPECT_EQ(bill["total"]["calls"].integer(), 1);
    EXPECT_EQ(bill["total"]["cost"].string, "0.220");
    const Answer csv = run("bill", {"--month", "2026-11", "--format", "csv"});
    ASSERT_FALSE(csv.notes.empty());
    EXPECT_NE(csv.notes.back().find("本月已结账"), std::string::npos) << "said beside the file, on standard error";
    // Not the whole month: rated as it is now.
    EXPECT_EQ(json("bill", {"--from", "2026-11-01", "--to", "2026-11-29"})["total"]["calls"].integer(), 2);
    // Re-rating shows the late call, and changes nothing.
    const Answer again = accounts("close", {"--month", "2026-11"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.out.find("(none)"), std::string::npos) << again.out;
    EXPECT_EQ(json("bill", {"--month", "2026-11"})["total"]["calls"].integer(), 1);
    EXPECT_EQ(accounts("verify", {"--month", "2026-11"}).status, 0);
}

}  // namespace
