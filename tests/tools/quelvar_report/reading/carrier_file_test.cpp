// A carrier's itemised bill: CSV in either encoding, or a workbook written by
// openpyxl or put together part by part.
#include "quelvar_report/reading/carrier_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/outside_readers.h"
#include "support/temp_folder.h"

namespace {

using quelvar::Status;
using quelvar::report::CarrierBill;
using quelvar::report::CarrierColumns;
using quelvar::report::CarrierLine;
using quelvar::report::parseCarrierColumns;
using quelvar::report::readCarrierFile;

const std::string bom = "\xEF\xBB\xBF";
const std::string heading = "主叫号码,被叫号码,起始时间,通话时长,费用\n";

Status readText(const TempFolder& folder, const std::string& name, const std::string& bytes, CarrierBill& bill,
                const CarrierColumns& columns = {}) {
    writeBytes(folder / name, bytes);
    return readCarrierFile(folder / name, columns, bill);
}

void expectLine(const CarrierLine& line, int number, const std::string& caller, const std::string& callee,
                const std::string& start, long long seconds, long long charge) {
    EXPECT_EQ(line.line, number);
    EXPECT_EQ(line.caller, caller) << "line " << number;
    EXPECT_EQ(line.callee, callee) << "line " << number;
    EXPECT_EQ(line.start, start) << "line " << number;
    EXPECT_EQ(line.seconds, seconds) << "line " << number;
    EXPECT_EQ(line.charge, charge) << "line " << number;
}

TEST(CarrierColumns, NamesHeadingsAndRefusesABadPart) {
    CarrierColumns columns;
    ASSERT_TRUE(parseCarrierColumns(" caller = 本机号码 ,charge=金额 合计,start=a=b", columns).ok());
    EXPECT_EQ(columns.caller, "本机号码");
    EXPECT_EQ(columns.charge, "金额 合计");
    EXPECT_EQ(columns.start, "a=b");
    EXPECT_EQ(columns.callee, "");
    EXPECT_EQ(columns.seconds, "");

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"caller=A,callr=B", "\"callr=B\""},     {"caller=A,callee", "\"callee\""},
        {"caller=A,seconds= ", "\"seconds= \""}, {"charge=A,charge=B", "\"charge=B\""},
        {"caller=A,,callee=B", "\"\""},          {"", "\"\""},
    };
    for (const auto& [text, part] : bad) {
        CarrierColumns kept{"x", "", "", "", ""};
        const Status status = parseCarrierColumns(text, kept);
        EXPECT_FALSE(status.ok()) << text;
        EXPECT_NE(status.text().find(part), std::string::npos) << text << " -> " << status.text();
        EXPECT_EQ(kept.caller, "x") << text;
    }
}

TEST(CarrierCsv, Utf8WithTitleBlankRowsExtraColumnsAndTotal) {
    TempFolder folder;
    CarrierBill bill;
    const std::string text = bom +
                             "某某电信 话单明细\r\n"
                             "账号: 0571-88888888,,,\r\n"
                             "\r\n"
                             "序号,主叫号码,被叫号码,起始时间,通话时长(秒),费用（元）,备注\r\n"
                             "1,13812345678,02112345678,2026-03-05 09:07:02,75,¥1.20,\r\n"
                             "\r\n"
                             "2,=\"057188888888\", 13900000000 ,2026/3/5 9:07,1:02:03,-0.30,退费\r\n"
                             "合 计,,,,,0.9\r\n"
                             ",,,,,,\r\n";
    const Status status = readText(folder, "bill.csv", text, bill);
    ASSERT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(bill.path, folder / "bill.csv");
    EXPECT_EQ(bill.format, "csv");
    EXPECT_EQ(bill.encoding, "UTF-8");
    ASSERT_EQ(bill.lines.size(), 2u);
    expectLine(bill.lines[0], 5, "13812345678", "02112345678", "2026-03-05T09:07:02", 75, 1200);
    expectLine(bill.lines[1], 7, "057188888888", "13900000000", "2026-03-05T09:07:00", 3723, -300);
    EXPECT_EQ(bill.total, 900);
}

TEST(CarrierCsv, GbkAsChineseExcelSavesIt) {
    TempFolder folder;
    CarrierBill bill;
    // 话费详单 / 主叫号码,被叫号码,开始时间,通话时长,费用 / ... 1分15秒,1.2元 / 合计 in GBK.
    const std::string text =
        "\xBB\xB0\xB7\xD1\xCF\xEA\xB5\xA5\r\n"
        "\xD6\xF7\xBD\xD0\xBA\xC5\xC2\xEB,\xB1\xBB\xBD\xD0\xBA\xC5\xC2\xEB,\xBF\xAA\xCA\xBC\xCA\xB1\xBC\xE4,"
        "\xCD\xA8\xBB\xB0\xCA\xB1\xB3\xA4,\xB7\xD1\xD3\xC3\r\n"
        "13812345678,02112345678,2026/3/5 9:07:02,1\xB7\xD6"
        "15\xC3\xEB,1.2\xD4\xAA\r\n"
        "\xBA\xCF\xBC\xC6,,,,1.2\r\n";
    const Status status = readText(folder, "bill.csv", text, bill);
    ASSERT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(bill.encoding, "GB18030");
    ASSERT_EQ(bill.lines.size(), 1u);
    expectLine(bill.lines[0], 3, "13812345678", "02112345678", "2026-03-05T09:07:02", 75, 1200);
    EXPECT_EQ(bill.total, 1200);
}

TEST(CarrierCsv, EnglishHeadingsInAnyCaseAndHeadingsNamedByTheCaller) {
    TempFolder folder;
    CarrierBill bill;
    Status status = readText(folder, "en.csv",
                             "Calling Number,CALLED,Start Time,Duration,Amount\n"
                             "100,200,2026-01-31T23:59:59,0,0\n"
                             "TOTAL,,,,0\n",
                             bill);
    ASSERT_TRUE(status.ok()) << status.text();
    ASSERT_EQ(bill.lines.size(), 1u);
    expectLine(bill.lines[0], 2, "100", "200", "2026-01-31T23:59:59", 0, 0);
    EXPECT_EQ(bill.total, 0);

    // Named headings win over the usual ones, which stand in other columns here.
    CarrierColumns named;
    ASSERT_TRUE(
        parseCarrierColumns("caller=Anschluss,callee=Ziel,start=Beginn,seconds=Sek.,charge=Betrag", named).ok());
    status = readText(folder, "named.csv",
                      "主叫号码,Anschluss,Ziel,Beginn,Sek.,费用,Betrag\n"
                      "1,300,400,2026-02-01 08:00:00,61,9.99,0.061\n",
                      bill, named);
    ASSERT_TRUE(status.ok()) << status.text();
    ASSERT_EQ(bill.lines.size(), 1u);
    expectLine(bill.lines[0], 2, "300", "400", "2026-02-01T08:00:00", 61, 61);
    EXPECT_FALSE(bill.total.has_value());
}

TEST(CarrierCsv, ValuesInTheFormsBillsWriteThem) {
    struct Case {
        std::string start, duration, charge;
        std::string moment;
        long long seconds, li;
    };
    const std::vector<Case> cases = {
        {"2026-03-05 09:07:02", "75", "1.20", "2026-03-05T09:07:02", 75, 1200},
        {"2026/03/05 09:07:02", "75秒", "¥1.2", "2026-03-05T09:07:02", 75, 1200},
        {"2026-3-5T9:07:02", "01:15", "￥0.5", "2026-03-05T09:07:02", 75, 500},
        {"2026/3/5 9:07", "1:00:00", "1.2元", "2026-03-05T09:07:00", 3600, 1200},
        {"2024/2/29  23:59:59", "1分15秒", "-0.30", "2024-02-29T23:59:59", 75, -300},
        {"2026年3月5日 9:07:02", "1时2分3秒", "0.001", "2026-03-05T09:07:02", 3723, 1},
        {"20260305090702", "2分", "1,234.567", "2026-03-05T09:07:02", 120, 1234567},
        {"2026-03-05 09:07:02", "1小时", "-¥12", "2026-03-05T09:07:02", 3600, -12000},
        {"2026-03-05 09:07:02", "0", "0.3000", "2026-03-05T09:07:02", 0, 300},
    };
    std::string text = heading;
    for (const Case& c : cases) text += "138,139," + c.start + "," + c.duration + ",\"" + c.charge + "\"\n";
    TempFolder folder;
    CarrierBill bill;
    const Status status = readText(folder, "values.csv", text, bill);
    ASSERT_TRUE(status.ok()) << status.text();
    ASSERT_EQ(bill.lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(bill.lines[i].start, cases[i].moment) << cases[i].start;
        EXPECT_EQ(bill.lines[i].seconds, cases[i].seconds) << cases[i].duration;
        EXPECT_EQ(bill.lines[i].charge, cases[i].li) << cases[i].charge;
    }
}

TEST(CarrierCsv, ARowThatIsNoCallNamesItsLineAndNothingIsRead) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"138,139,2026-03-05 09:07:02,75,1.2345", "charge \"1.2345\""},
        {"138,139,2026-03-05 09:07:02,75,1.2.3", "charge \"1.2.3\""},
        {"138,139,2026-03-05 09:07:02,75,免费", "charge \"免费\""},
        {"138,139,2026-03-05 09:07:02,75,¥", "charge \"¥\""},
        {"138,139,2026-03-05 09:07:02,75,", "charge \"\""},
        {"138,139,2026-02-29 09:07:02,75,1", "start \"2026-02-29 09:07:02\""},
        {"138,139,2026-03-05 24:00:00,75,1", "start \"2026-03-05 24:00:00\""},
        {"138,139,2026-03-05,75,1", "start \"2026-03-05\""},
        {"138,139,昨天,75,1", "start \"昨天\""},
        {"138,139,2026-03-05 09:07:02,-5,1", "duration \"-5\""},
        {"138,139,2026-03-05 09:07:02,1:75,1", "duration \"1:75\""},
        {"138,139,2026-03-05 09:07:02,15秒1分,1", "duration \"15秒1分\""},
        {"138,139,2026-03-05 09:07:02,,1", "duration \"\""},
        {"小计,,,,1", "start \"\""},
        {"合计,,,,1\n138,139,2026-03-05 09:07:02,75,1", "after the total"},
    };
    for (const auto& [row, problem] : cases) {
        TempFolder folder;
        CarrierBill bill;
        const Status status =
            readText(folder, "bad.csv", "详单\n" + heading + "138,139,2026-03-05 09:07:02,75,1\n\n" + row + "\n", bill);
        EXPECT_TRUE(status.is(Status::Code::damaged)) << row << " -> " << status.text();
        EXPECT_NE(status.text().find(folder / "bad.csv"), std::string::npos) << status.text();
        const std::string line = row.starts_with("合计") ? "line 6: " : "line 5: ";
        EXPECT_NE(status.text().find(line), std::string::npos) << row << " -> " << status.text();
        EXPECT_NE(status.text().find(problem), std::string::npos) << row << " -> " << status.text();
        EXPECT_TRUE(bill.lines.empty()) << row;
    }
}

TEST(CarrierCsv, MissingHeadingsAreNamed) {
    TempFolder folder;
    CarrierBill bill;
    Status status = readText(folder, "nocharge.csv",
                             "主叫号码,被叫号码,起始时间,通话时长,备注\n1,2,2026-01-01 00:00:00,1,x\n", bill);
    EXPECT_TRUE(status.is(Status::Code::damaged));
    EXPECT_NE(status.text().find("charge (费用"), std::string::npos) << status.text();
    EXPECT_EQ(status.text().find("caller"), std::string::npos) << status.text();

    CarrierColumns named;
    ASSERT_TRUE(parseCarrierColumns("caller=Anschluss", named).ok());
    status = readText(folder, "named.csv", heading + "1,2,2026-01-01 00:00:00,1,0.1\n", bill, named);
    EXPECT_NE(status.text().find("caller \"Anschluss\""), std::string::npos) << status.text();
    EXPECT_EQ(status.text().find("callee"), std::string::npos) << status.text();

    // The headings are looked for in the first 20 rows only.
    std::string late;
    for (int i = 1; i <= 20; ++i) late += "说明 " + std::to_string(i) + "\n";
    status = readText(folder, "late.csv", late + heading, bill);
    EXPECT_TRUE(status.is(Status::Code::damaged)) << status.text();

    status = readText(folder, "empty.csv", "", bill);
    for (const char* column : {"caller", "callee", "start", "seconds", "charge"})
        EXPECT_NE(status.text().find(column), std::string::npos) << status.text();
}

TEST(CarrierCsv, AHeaderAloneIsABillWithoutCalls) {
    TempFolder folder;
    CarrierBill bill;
    const Status status = readText(folder, "header.csv", bom + heading, bill);
    ASSERT_TRUE(status.ok()) << status.text();
    EXPECT_TRUE(bill.lines.empty());
    EXPECT_FALSE(bill.total.has_value());
}

TEST(CarrierFile, HashesTheFileBytesAndRefusesTooLargeOrMissingFiles) {
    TempFolder folder;
    CarrierBill bill;
    // sha256sum of these bytes.
    const Status status =
        readText(folder, "small.csv", "caller,callee,start,seconds,charge\n1,2,2026-01-01 00:00:00,1,0.1\n", bill);
    ASSERT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(bill.sha256, "9bb52653d55d157ebda3b79af6057af2b9be50a92914a5dcc37bedb936091019");

    // A sparse file: refused by its size, never read.
    writeBytes(folder / "huge.csv", heading);
    std::filesystem::resize_file(folder / "huge.csv", (512ull << 20) + 1);
    EXPECT_TRUE(readCarrierFile(folder / "huge.csv", {}, bill).is(Status::Code::unsupported));
    EXPECT_TRUE(readCarrierFile(folder / "none.csv", {}, bill).is(Status::Code::notFound));
    EXPECT_TRUE(bill.lines.empty());
}

// ---- Workbooks

// Writes the workbook KIND at PATH: "openpyxl" as Excel users make them;
// the others part by part, for what openpyxl does not write (inline and rich
// text, a first sheet that is not sheet1.xml) and for broken XML.
const char* const workbookScript = R"(
import datetime, sys, zipfile
kind, path = sys.argv[1], sys.argv[2]
if kind == 'openpyxl':
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = '详单'
    sheet['A1'] = '中国电信 话费详单'
    sheet['A2'] = '账号: 12345'
    for column, text in zip('BCDEF', ['主叫号码', '被叫号码', '起始时间', '通话时长', '费用(元)']):
        sheet[column + '4'] = text
    sheet.append([None, 13812345678, '02112345678', datetime.datetime(2026, 3, 5, 9, 7, 2), 75 / 86400, 1.2])
    sheet['E5'].number_format = 'h:mm:ss'
    sheet.append([None, '13812345678', 8613812345678, '2026/3/5 23:59:59', 3600, '¥-0.30'])
    sheet.append([None, 1, 2, datetime.datetime(2026, 12, 31, 23, 59, 59, 600000), datetime.time(1, 2, 3), 0])
    sheet['B9'] = '合计'
    sheet['F9'] = 0.9
    book.create_sheet('其他')['A1'] = 'not this sheet'
    book.save(path)
    sys.exit(0)
main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rels = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
calls = ('<worksheet ' + main + '><sheetData>'
    '<row r="2"><c r="A2" t="inlineStr"><is><t>主叫</t></is></c><c t="s"><v>0</v></c>'
    '<c t="inlineStr"><is><r><t>开始</t></r><r><t>时间</t></r></is></c><c t="str"><f>"时长"</f><v>时长</v></c>'
    '<c t="inlineStr"><is><t xml:space="preserve"> 金额 </t></is></c><c t="b"><v>1</v></c></row>'
    '<row r="7"><c r="A7"><v>8.613812345678E+12</v></c><c r="B7" t="s"><v>1</v></c>'
    '<c r="C7" s="2"><v>46086.37988425926</v></c><c r="D7" s="1"><v>0.052118055555555556</v></c>'
    '<c r="E7"><v>0.1</v></c></row>'
    '</sheetData></worksheet>')
if kind == 'broken':
    calls = calls[:len(calls) // 2]
if kind == 'doctype':
    calls = ('<?xml version="1.0"?><!DOCTYPE lol [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>'
             + calls.replace('<v>0.1</v>', '<v>&b;</v>'))
parts = {
    'xl/workbook.xml': '<workbook ' + main + ' ' + rels + '><sheets><sheet name="calls" sheetId="2" r:id="rId7"/>'
        '<sheet name="old" sheetId="1" r:id="rId1"/></sheets></workbook>',
    'xl/_rels/workbook.xml.rels': '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/>'
        '<Relationship Id="rId7" Type="worksheet" Target="/xl/worksheets/calls.xml"/></Relationships>',
    'xl/worksheets/sheet1.xml': '<worksheet ' + main + '><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>old'
        '</t></is></c></row></sheetData></worksheet>',
    'xl/worksheets/calls.xml': calls,
    'xl/sharedStrings.xml': '<sst ' + main + '><si><r><t>被</t></r><r><rPr><b/></rPr><t>叫</t></r>'
        '<rPh sb="0" eb="1"><t>ヒ</t></rPh></si><si><t>02112345678</t></si></sst>',
    'xl/styles.xml': '<styleSheet ' + main + '><numFmts count="1"><numFmt numFmtId="164" formatCode="[h]:mm:ss"/>'
        '</numFmts><cellStyleXfs count="3"><xf numFmtId="0"/><xf numFmtId="0"/><xf numFmtId="0"/></cellStyleXfs>'
        '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="22"/></cellXfs></styleSheet>',
}
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
    for name, text in parts.items():
        archive.writestr(name, '<?xml version="1.0" encoding="UTF-8"?>' + text if not text.startswith('<?xml') else text)
)";

// Empty, with the reason in `why`, where python3 or openpyxl is missing.
std::string workbook(const TempFolder& folder, const std::string& kind, std::string& why) {
    std::string output;
    if (outside::run(outside::quoted(outside::python()) + " -c 'import openpyxl'", output) != 0) {
        why = "python3 with openpyxl is not installed (Debian: python3-openpyxl): " + output;
        return {};
    }
    const std::string path = folder / (kind + ".xlsx");
    if (outside::run(outside::quoted(outside::python()) + " -c " + outside::quoted(workbookScript) + " " + kind + " " +
                         outside::quoted(path),
                     output) != 0) {
        ADD_FAILURE() << "the workbook " << kind << " could not be written: " << output;
        return {};
    }
    return path;
}

TEST(CarrierXlsx, TheFirstSheetAsOpenpyxlWritesIt) {
    TempFolder folder;
    std::string why;
    const std::string path = workbook(folder, "openpyxl", why);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(path.empty());
    CarrierBill bill;
    const Status status = readCarrierFile(path, {}, bill);
    ASSERT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(bill.format, "xlsx");
    EXPECT_EQ(bill.sha256.size(), 64u);
    ASSERT_EQ(bill.lines.size(), 3u);
    expectLine(bill.lines[0], 5, "13812345678", "02112345678", "2026-03-05T09:07:02", 60 + 15, 1200);
    expectLine(bill.lines[1], 6, "13812345678", "8613812345678", "2026-03-05T23:59:59", 3600, -300);
    expectLine(bill.lines[2], 7, "1", "2", "2027-01-01T00:00:00", 3723, 0);
    EXPECT_EQ(bill.total, 900);
}

TEST(CarrierXlsx, InlineAndRichTextAndTheSheetTheWorkbookNamesFirst) {
    TempFolder folder;
    std::string why;
    const std::string path = workbook(folder, "parts", why);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(path.empty());
    CarrierBill bill;
    const Status status = readCarrierFile(path, {}, bill);
    ASSERT_TRUE(status.ok()) << status.text();
    ASSERT_EQ(bill.lines.size(), 1u);
    expectLine(bill.lines[0], 7, "8613812345678", "02112345678", "2026-03-05T09:07:02", 4503, 100);
}

TEST(CarrierXlsx, ABrokenWorkbookIsAnErrorNeverACrash) {
    TempFolder folder;
    std::string why;
    const std::string good = workbook(folder, "openpyxl", why);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(good.empty());
    CarrierBill bill;
    for (const char* kind : {"broken", "doctype"}) {
        const Status status = readCarrierFile(workbook(folder, kind, why), {}, bill);
        EXPECT_TRUE(status.is(Status::Code::damaged)) << kind << " -> " << status.text();
        EXPECT_NE(status.text().find("xl/worksheets/calls.xml"), std::string::npos) << status.text();
    }

    Status status = readText(folder, "text.xlsx", heading + "1,2,2026-01-01 00:00:00,1,0.1\n", bill);
    EXPECT_TRUE(status.is(Status::Code::damaged)) << status.text();
    EXPECT_NE(status.text().find("not an XLSX workbook"), std::string::npos) << status.text();

    // Cut anywhere, the zip loses its directory.
    const std::string bytes = readBytes(good);
    for (std::size_t length = 4; length < bytes.size(); length += bytes.size() / 37 + 1) {
        status = readText(folder, "cut.xlsx", bytes.substr(0, length), bill);
        EXPECT_FALSE(status.ok()) << length;
        EXPECT_TRUE(bill.lines.empty()) << length;
    }
}

}  // namespace
