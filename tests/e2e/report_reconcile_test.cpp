// The accounts office's month end on calls filed by the real collector: the
// carrier's itemised bill (a GBK CSV and an XLSX, Chinese headings, with
// planted differences) matched line by line, the invoice split to the fen,
// the month closed, a tariff fixed later shown against the closed bill and
// taken in only by a recorded reopen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>

#include "e2e/harness.h"
#include "e2e/report_runner.h"
#include "e2e/switch_client.h"
#include "support/json_reader.h"
#include "support/outside_readers.h"
#include "support/time_zone.h"

namespace {

namespace fs = std::filesystem;
using quelvar::test::Json;

const std::string mac = "00:1A:2B:3C:4D:5E";
const std::string switchFolder = "00-1A-2B-3C-4D-5E";

// 17909 names the site's IP prefix: taken off the carrier's numbers.
const std::string tariffText =
    "valid_from,match,band,first_seconds,first_price,unit_seconds,unit_price\n"
    "2026-11-01,内线,,0,,60,0\n"
    "2026-11-01,市话,,180,0.22,60,0.11\n"
    "2026-11-01,国内长途,,0,,6,0.07\n"
    "2026-11-01,国际长途,,6,0.8,6,0.8\n"
    "2026-11-01,特服电话,,0,,60,0\n"
    "2026-11-01,17909,,0,,6,0.03\n";

const std::string directoryText =
    "switch,number,name,department,valid_from,id\n"
    "*,8101,张伟,内科,,E101\n"
    "*,8201,李娜,外科,,E201\n";

struct Sent {
    std::string rid, type, caller, callee, timeS;
    int seconds;
};

const std::vector<Sent> sent = {
    {"31-1", "OU", "8101", "13912345678", "261103090000", 200},   // 市话 0.330: matched, clocks 90 s apart
    {"32-1", "OU", "8101", "01088888888", "261104100000", 60},    // 国内长途 0.700: the carrier writes 0086
    {"33-1", "OU", "8201", "87654321", "261105110000", 150},      // 市话 0.220: the carrier charges 0.50, 17909 before
    {"34-1", "OU", "8201", "02161234567", "261106140000", 30},    // 国内长途 0.350: the carrier has no line
    {"35-1", "OU", "8101", "13800138000", "261107150000", 40},    // two legs, 90 s: 0.220, billed as one line
    {"35-2", "OU", "8101", "13800138000", "261107150040", 50},
    {"36-1", "LO", "8101", "8201", "261108090000", 30},           // internal
    {"37-1", "IN", "13700000000", "8101", "261108100000", 30},    // incoming
    {"38-1", "OU", "8101", "13912345678", "261108110000", 0},     // no seconds
};

// The carrier's lines: its clock 90 s ahead; a call that is not filed here.
const std::vector<std::vector<std::string>> carrierLines = {
    {"075588880000", "13912345678", "2026-11-03 09:01:30", "200", "0.33"},
    {"075588880000", "0086 10 8888 8888", "2026-11-04 10:01:30", "60", "0.70"},
    {"075588880000", "1790987654321", "2026-11-05 11:01:30", "0:02:30", "0.50"},
    {"075588880000", "13800138000", "2026-11-07 15:01:30", "90", "0.22"},
    {"075588880000", "13666666666", "2026-11-09 11:00:00", "120", "0.22"},
};

class Reconcile : public testing::Test {
protected:
    void SetUp() override {
#ifndef QUELVAR_REPORT
        GTEST_SKIP() << "quelvar-report is not built (it needs SQLite)";
#else
        if (underWine()) GTEST_SKIP() << "quelvar-report is a Linux program";
        fs::copy_file(QUELVAR_REPORT, folder / "quelvar-report");
        folder.write("Quelvar.ini", "AREACODE=0755\r\n");
        folder.start();
        int id = 0;
        std::string datagram;
        for (const Sent& call : sent) {
            datagram += (datagram.empty() ? "" : "\n") + ("RECORD:ID=" + std::to_string(++id) + "&RID=" + call.rid +
                                                          "&CPN=" + call.caller + "&CDPN=" + call.callee + "&TYPE=" +
                                                          call.type + "&ROUTE=IP&MAC=" + mac + "&TIME-S=" + call.timeS +
                                                          "&DURATION=" + std::to_string(call.seconds) + "&TRUNKN=3&");
            // The legs of a call come in one datagram.
            if (call.rid == "35-1") continue;
            sw.send(datagram);
            datagram.clear();
            ASSERT_TRUE(sw.receive().has_value()) << "no answer to " << call.rid;
        }
        waitUntilHandled(folder, sw);
        folder.stop();
        folder.write("tariffs.csv", tariffText);
        folder.write("directory.csv", directoryText);
        const CommandOutcome indexed = report("index");
        ASSERT_EQ(indexed.status, 0) << indexed.output;
#endif
    }
    CommandOutcome report(const std::string& arguments) { return runReport(folder.path(), arguments); }
    Json json(const std::string& arguments) { return reportJson(folder.path(), arguments); }

    // As Chinese Excel saves it: GBK, a title row above the headings, a total row.
    std::string gbkCsv() const {
        std::string text = "中国电信 详单 2026年11月,,,,\r\n主叫号码,被叫号码,起始时间,通话时长,费用(元)\r\n";
        for (const auto& line : carrierLines)
            text += line[0] + "," + line[1] + "," + line[2] + "," + line[3] + "," + line[4] + "\r\n";
        return gbk(text + "合计,,,,1.97\r\n");
    }

    // An XLSX written by openpyxl; false when python3-openpyxl is missing.
    bool xlsx(const fs::path& path) const {
        std::string rows;
        for (const auto& line : carrierLines)
            rows += "['" + line[0] + "','" + line[1] + "','" + line[2] + "','" + line[3] + "'," + line[4] + "],";
        folder.write("make_xlsx.py",
                     "import openpyxl, sys\n"
                     "book = openpyxl.Workbook()\nsheet = book.active\nsheet.title = '详单'\n"
                     "sheet.append(['主叫号码', '被叫号码', '开始时间', '时长', '金额'])\n"
                     "for row in [" + rows + "]:\n    sheet.append(row)\n"
                     "book.save(sys.argv[1])\n");
        std::string output;
        return outside::run(outside::python() + " " + outside::quoted((folder / "make_xlsx.py").string()) +
                                      " " + outside::quoted(path.string()),
                                  output) == 0;
    }

    ScopedTimeZone zone{"CST-8"};
    ProgramFolder folder;
    SwitchClient sw;
};

// class of each carrier line (by line number) and of each call alone (by callee)
std::map<std::string, std::string> classes(const Json& answer) {
    std::map<std::string, std::string> found;
    for (const Json& line : answer["lines"].items)
        found[line["line"].type == Json::Type::null ? line["callee"].string : "line " + std::to_string(line["line"].integer())] =
            line["class"].string;
    return found;
}

TEST_F(Reconcile, EveryLineAndCallInItsClassAndTheInvoiceSplitToTheFen) {
    folder.write("carrier.csv", gbkCsv());
    const Json answer = json("reconcile --month 2026-11 --carrier '" + (folder / "carrier.csv").string() +
                             "' --invoice 2.00 --all");
    // The title row is line 1, the headings line 2.
    EXPECT_EQ(classes(answer), (std::map<std::string, std::string>{{"line 3", "matched"},
                                                                    {"line 4", "matched"},
                                                                    {"line 5", "charge_differs"},
                                                                    {"line 6", "matched"},
                                                                    {"line 7", "missing_here"},
                                                                    {"02161234567", "not_billed_by_carrier"},
                                                                    {"8201", "not_ours"},
                                                                    {"8101", "not_ours"},
                                                                    {"13912345678", "not_ours"}}))
        << answer["lines"].size();
    EXPECT_EQ(answer["month"].string, "2026-11");
    EXPECT_EQ(answer["carrier_total"].string, "1.970");
    EXPECT_EQ(answer["our_total"].string, "1.820");
    const Json& counts = answer["classes"];
    EXPECT_EQ(counts["matched"]["lines"].integer(), 3);
    EXPECT_EQ(counts["matched"]["calls"].integer(), 3);
    EXPECT_EQ(counts["matched"]["charge"].string, "1.250");
    EXPECT_EQ(counts["charge_differs"]["charge"].string, "0.500");
    EXPECT_EQ(counts["charge_differs"]["our_cost"].string, "0.220");
    EXPECT_EQ(counts["missing_here"]["lines"].integer(), 1);
    EXPECT_EQ(counts["not_billed_by_carrier"]["calls"].integer(), 1);
    EXPECT_EQ(counts["not_billed_by_carrier"]["our_cost"].string, "0.350");
    EXPECT_EQ(counts["not_ours"]["calls"].integer(), 3);
    for (const Json& line : answer["lines"].items) {
        const long long number = line["line"].type == Json::Type::null ? 0 : line["line"].integer();
        if (number == 4) {
            EXPECT_NE(line["why"].string.find("clocks 90 s apart"), std::string::npos) << line["why"].string;
        }
        if (number == 5) {
            EXPECT_EQ(line["charge"].string, "0.500");
            EXPECT_EQ(line["our_cost"].string, "0.220");
            EXPECT_NE(line["why"].string.find("市话"), std::string::npos) << "the rule used: " << line["why"].string;
        }
        if (number == 6) {
            EXPECT_NE(line["why"].string.find("2 legs as one line"), std::string::npos) << line["why"].string;
        }
        // A gap in collection: the switch filed nothing that day.
        if (number == 7) {
            EXPECT_NE(line["why"].string.find("switch " + switchFolder + " 2026-11-09: no call filed that day"),
                      std::string::npos)
                << line["why"].string;
        }
    }
    // 2.00 split by the carrier's charges: 内科 1.25, 外科 0.50, 未分摊 0.22 of 1.97.
    std::map<std::string, std::string> split;
    for (const Json& share : answer["split"].items) split[share["group"].string] = share["share"].string;
    EXPECT_EQ(split, (std::map<std::string, std::string>{{"内科", "1.27"}, {"外科", "0.51"}, {"未分摊", "0.22"}}));
    EXPECT_EQ(answer["split"].items.back()["group"].string, "未分摊");

    // Without --invoice the file's total is split; proportionally nothing is left apart.
    const Json spread = json("reconcile --month 2026-11 --carrier '" + (folder / "carrier.csv").string() +
                             "' --spread proportional");
    long long fen = 0;
    for (const Json& share : spread["split"].items) {
        EXPECT_NE(share["group"].string, "未分摊");
        const std::string& text = share["share"].string;
        fen += std::stoll(text.substr(0, text.find('.'))) * 100 + std::stoll(text.substr(text.find('.') + 1));
    }
    EXPECT_EQ(fen, 197);

    // The month's page and workbook show the latest reconciliation: the
    // file's 1.97 spread, 内科 1.25 and 外科 0.50 of 1.75.
    const fs::path pagePath = folder.path() / "page.html";
    ASSERT_EQ(report("bill --month 2026-11 --format html --output '" + pagePath.string() + "'").status, 0);
    const std::string page = folder.read("page.html");
    EXPECT_NE(page.find("<section id=\"accounts\""), std::string::npos);
    EXPECT_NE(page.find("<td>内科</td><td class=\"num\">1.250</td><td class=\"num\">1.41</td>"), std::string::npos);
    EXPECT_NE(page.find("13666666666"), std::string::npos) << "the line missing here is listed";
    const fs::path bookPath = folder.path() / "bill.xlsx";
    ASSERT_EQ(report("bill --month 2026-11 --format xlsx --output '" + bookPath.string() + "'").status, 0);
    std::string sheets;
    if (outside::run(outside::python() + " -c 'import openpyxl, sys; book = openpyxl.load_workbook(sys.argv[1]); "
                                         "print(book.sheetnames[-1], book[book.sheetnames[-1]][\"A5\"].value)' " +
                         outside::quoted(bookPath.string()),
                     sheets) == 0) {
        EXPECT_EQ(sheets, "对账 相符\n");
    }

    // The same bill as an XLSX with other headings: the same classes.
    const fs::path workbook = folder / "carrier.xlsx";
    if (!xlsx(workbook)) GTEST_SKIP() << "python3-openpyxl is not installed";
    const Json fromWorkbook = json("reconcile --month 2026-11 --carrier '" + workbook.string() + "'");
    std::map<std::string, std::string> rows;
    for (const Json& line : fromWorkbook["lines"].items)
        if (line["line"].type != Json::Type::null) rows["row " + std::to_string(line["line"].integer())] = line["class"].string;
    EXPECT_EQ(rows, (std::map<std::string, std::string>{{"row 2", "matched"},
                                                         {"row 3", "matched"},
                                                         {"row 4", "charge_differs"},
                                                         {"row 5", "matched"},
                                                         {"row 6", "missing_here"}}));
    // The table names what differs.
    const CommandOutcome table = report("reconcile --month 2026-11 --carrier '" + workbook.string() + "'");
    ASSERT_EQ(table.status, 0) << table.output;
    EXPECT_NE(table.output.find("本地缺失"), std::string::npos) << table.output;
    EXPECT_NE(table.output.find("13666666666"), std::string::npos) << table.output;
}

TEST_F(Reconcile, AClosedMonthKeepsItsFiguresUntilAReopenThatIsRecorded) {
    folder.write("carrier.csv", gbkCsv());
    const CommandOutcome closed =
        report("close --month 2026-11 --carrier '" + (folder / "carrier.csv").string() + "'");
    ASSERT_EQ(closed.status, 0) << closed.output;
    EXPECT_NE(closed.output.find("2026-11 closed"), std::string::npos) << closed.output;
    const auto cost = [](const Json& bill, const std::string& group) {
        for (const Json& entry : bill["groups"].items)
            if (entry["group"].string == group) return entry["cost"].string;
        return std::string("(none)");
    };
    const Json before = json("bill --month 2026-11 --by department");
    EXPECT_EQ(cost(before, "内科"), "1.250");
    EXPECT_EQ(cost(before, "外科"), "0.570");
    EXPECT_FALSE(before["closed"]["sha256"].string.empty()) << "the bill says it is closed";

    // The 市话 tariff is fixed: the closed bill stays, the difference is shown.
    std::string fixed = tariffText;
    fixed.replace(fixed.find("市话,,180,0.22"), std::string("市话,,180,0.22").size(), "市话,,180,0.25");
    folder.write("tariffs.csv", fixed);
    EXPECT_EQ(cost(json("bill --month 2026-11 --by department"), "内科"), "1.250");
    const CommandOutcome refused = report("close --month 2026-11 --format json");
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("close --reopen --reason"), std::string::npos) << refused.output;
    const auto difference = quelvar::test::JsonReader::read(refused.output.substr(0, refused.output.rfind('}') + 1));
    ASSERT_TRUE(difference.has_value()) << refused.output;
    std::map<std::string, std::string> groups;
    for (const Json& group : (*difference)["groups"].items) groups[group["group"].string] = group["difference"].string;
    EXPECT_EQ(groups, (std::map<std::string, std::string>{{"内科", "0.060"}, {"外科", "0.030"}}));
    EXPECT_EQ((*difference)["calls"].size(), 3u);
    EXPECT_EQ(cost(json("bill --month 2026-11 --by department"), "外科"), "0.570");

    const fs::path pagePath = folder.path() / "closed.html";
    ASSERT_EQ(report("bill --month 2026-11 --format html --output '" + pagePath.string() + "'").status, 0);
    EXPECT_NE(folder.read("closed.html").find("本月已结账"), std::string::npos);

    // A reopen without a reason is refused; with one it is taken in and recorded.
    EXPECT_EQ(report("close --month 2026-11 --reopen").status, 2);
    const CommandOutcome reopened = report("close --month 2026-11 --reopen --reason '市话 tariff corrected'");
    ASSERT_EQ(reopened.status, 0) << reopened.output;
    EXPECT_EQ(cost(json("bill --month 2026-11 --by department"), "内科"), "1.310");
    const Json history = json("history --month 2026-11");
    ASSERT_EQ(history["events"].size(), 3u);
    EXPECT_EQ(history["events"][0]["action"].string, "close");
    EXPECT_EQ(history["events"][0]["total"].string, "1.820");
    EXPECT_EQ(history["events"][1]["action"].string, "reopen");
    EXPECT_EQ(history["events"][1]["reason"].string, "市话 tariff corrected");
    EXPECT_EQ(history["events"][2]["action"].string, "close");
    EXPECT_EQ(history["events"][2]["total"].string, "1.910");
    EXPECT_FALSE(history["events"][1]["user"].string.empty());

    // verify holds, and tells a figure changed behind its back.
    const CommandOutcome verified = report("verify --month 2026-11");
    EXPECT_EQ(verified.status, 0) << verified.output;
    sqlite3* accounts = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "accounts.db").string().c_str(), &accounts), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(accounts, "UPDATE closed_calls SET cost = cost + 10 WHERE position = 1", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(accounts);
    const CommandOutcome tampered = report("verify --month 2026-11");
    EXPECT_EQ(tampered.status, 2) << tampered.output;
    EXPECT_NE(tampered.output.find("does not match its digest"), std::string::npos) << tampered.output;
}

}  // namespace
