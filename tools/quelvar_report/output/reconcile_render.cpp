#include "quelvar_report/output/reconcile_render.h"

namespace quelvar::report {
namespace {

std::string amountOr(const std::optional<Li>& amount) { return amount ? yuanExact(*amount) : std::string(); }
std::string jsonAmount(const std::optional<Li>& amount) {
    return amount ? "\"" + yuanExact(*amount) + "\"" : std::string("null");
}

std::vector<Column> lineColumns(Lang lang) {
    return {{said(lang, "类别", "class")},
            {said(lang, "话单行", "line"), Kind::number},
            {said(lang, "通话", "call")},
            {said(lang, "交换机", "switch")},
            {said(lang, "被叫号码", "called"), Kind::phone},
            {said(lang, "开始时间", "start"), Kind::time},
            {said(lang, "时长(秒)", "seconds"), Kind::number},
            {said(lang, "运营商费用", "carrier charge"), Kind::number},
            {said(lang, "我方费用", "our cost"), Kind::number},
            {said(lang, "分组", "group")},
            {said(lang, "说明", "why")}};
}

std::vector<std::string> lineRow(const ReconciledLine& line, Lang lang) {
    return {className(line.cls, lang), line.line ? std::to_string(line.line) : std::string(), line.call,
            line.switchName, line.callee, line.start, std::to_string(line.seconds), amountOr(line.charge),
            amountOr(line.ourCost), line.group, line.why};
}

}  // namespace

std::string className(const std::string& cls, Lang lang) {
    if (cls == "matched") return said(lang, "相符", "matched");
    if (cls == "charge_differs") return said(lang, "费用不符", "charge differs");
    if (cls == "missing_here") return said(lang, "本地缺失", "missing here");
    if (cls == "not_billed_by_carrier") return said(lang, "运营商未计费", "not billed by the carrier");
    if (cls == "not_ours") return said(lang, "无需计费", "not ours to bill");
    return cls;
}

std::string renderReconciliation(const Reconciliation& r, Format format, Lang lang) {
    if (format == Format::json) {
        std::string out = "{\"month\":" + jsonString(r.month) + ",\"carrier_file\":" + jsonString(r.carrierFile) +
                          ",\"carrier_sha256\":" + jsonString(r.carrierHash) + ",\"carrier_total\":\"" +
                          yuanExact(r.carrierTotal) + "\",\"file_total\":" + jsonAmount(r.fileTotal) +
                          ",\"our_total\":\"" + yuanExact(r.ourTotal) + "\",\"invoice\":\"" +
                          yuanFromFen(r.invoiceFen) + "\",\"invoice_from\":" + jsonString(r.invoiceFrom) +
                          ",\"by\":" + jsonString(r.by) + ",\"spread\":" + jsonString(r.spread) + ",\"classes\":{";
        bool first = true;
        for (const std::string& name : reconcileClasses) {
            const ClassTotals& totals = r.classes.at(name);
            out += std::string(first ? "" : ",") + jsonString(name) + ":{\"lines\":" + std::to_string(totals.lines) +
                   ",\"calls\":" + std::to_string(totals.calls) + ",\"charge\":\"" + yuanExact(totals.charge) +
                   "\",\"our_cost\":\"" + yuanExact(totals.ourCost) + "\"}";
            first = false;
        }
        out += "},\"lines\":[";
        first = true;
        for (const ReconciledLine& line : r.lines) {
            out += std::string(first ? "" : ",") + "\n{\"class\":" + jsonString(line.cls) +
                   ",\"line\":" + (line.line ? std::to_string(line.line) : std::string("null")) +
                   ",\"call\":" + (line.call.empty() ? std::string("null") : jsonString(line.call)) +
                   ",\"switch\":" + jsonString(line.switchName) + ",\"callee\":" + jsonString(line.callee) +
                   ",\"start\":" + jsonString(line.start) + ",\"seconds\":" + std::to_string(line.seconds) +
                   ",\"charge\":" + jsonAmount(line.charge) + ",\"our_cost\":" + jsonAmount(line.ourCost) +
                   ",\"group\":" + jsonString(line.group) + ",\"why\":" + jsonString(line.why) + "}";
            first = false;
        }
        out += "],\"split\":[";
        first = true;
        for (const SplitShare& share : r.split) {
            out += std::string(first ? "" : ",") + "\n{\"group\":" + jsonString(share.group) +
                   ",\"carrier_charge\":\"" + yuanExact(share.carrierCharge) + "\",\"share\":\"" +
                   yuanFromFen(share.shareFen) + "\"}";
            first = false;
        }
        return out + "]}\n";
    }
    const std::vector<Column> columns = lineColumns(lang);
    if (format == Format::csv) {
        std::string out = std::string(byteOrderMark) + csvTitles(columns);
        for (const ReconciledLine& line : r.lines) out += csvRow(columns, lineRow(line, lang));
        return out;
    }
    Table classes{said(lang, "对账: " , "Reconciliation: ") + r.month + "  " + r.carrierFile,
                  {{said(lang, "类别", "class")},
                   {said(lang, "话单行", "lines"), Kind::number},
                   {said(lang, "通话", "calls"), Kind::number},
                   {said(lang, "运营商费用", "carrier charge"), Kind::number},
                   {said(lang, "我方费用", "our cost"), Kind::number}},
                  {}};
    for (const std::string& name : reconcileClasses) {
        const ClassTotals& totals = r.classes.at(name);
        classes.rows.push_back({className(name, lang), std::to_string(totals.lines), std::to_string(totals.calls),
                                yuanExact(totals.charge), yuanExact(totals.ourCost)});
    }
    classes.rows.push_back({said(lang, "合计", "total"), "", "", yuanExact(r.carrierTotal), yuanExact(r.ourTotal)});
    Table lines{said(lang, "不相符的话单行与通话", "Lines and calls that do not match"), columns, {}};
    for (const ReconciledLine& line : r.lines)
        if (line.cls != "matched" && line.cls != "not_ours") {
            std::vector<std::string> row = lineRow(line, lang);
            for (std::string& field : row) field = printable(field);
            lines.rows.push_back(std::move(row));
        }
    Table split{said(lang, "分摊 (发票 ", "Split (invoice ") + yuanFromFen(r.invoiceFen) + ", " +
                    (r.invoiceFrom == "invoice" ? said(lang, "--invoice", "--invoice")
                     : r.invoiceFrom == "file total" ? said(lang, "话单合计", "the file's total")
                                                     : said(lang, "话单各行之和", "the lines summed")) +
                    ")",
                {{said(lang, "分组", "group")},
                 {said(lang, "运营商费用", "carrier charge"), Kind::number},
                 {said(lang, "分摊金额", "share"), Kind::number}},
                {}};
    for (const SplitShare& share : r.split)
        split.rows.push_back({printable(share.group), yuanExact(share.carrierCharge), yuanFromFen(share.shareFen)});
    std::vector<Table> tables{classes};
    if (!lines.rows.empty()) tables.push_back(lines);
    tables.push_back(split);
    std::string out = renderTables(tables);
    if (r.fileTotal && *r.fileTotal != r.carrierTotal)
        out += said(lang, "注意: 话单合计行 ", "Note: the file's total row says ") + yuanExact(*r.fileTotal) +
               said(lang, ", 各行之和为 ", ", its lines sum to ") + yuanExact(r.carrierTotal) + "\n";
    return out;
}

}  // namespace quelvar::report
