// The month's close and what the carrier billed against what was filed:
// for the office to see, beside the bill, whether the bill is final and how
// what was paid was shared out.
#include "quelvar_report/output/html_page.h"

namespace quelvar::report::html {
namespace {

const char* classShown(const std::string& cls) {
    if (cls == "matched") return "相符";
    if (cls == "charge_differs") return "费用不符";
    if (cls == "missing_here") return "本地缺失";
    if (cls == "not_billed_by_carrier") return "运营商未计费";
    return "无需计费";
}

std::string moment(const std::string& time) {
    std::string shown = time;
    if (shown.size() > 10 && shown[10] == 'T') shown[10] = ' ';
    return escaped(shown);
}

}  // namespace

void writeAccounts(Page& page, const HtmlOptions& options) {
    if (!options.reconciliation && options.closed.empty()) return;
    page.out += "<section id=\"accounts\" class=\"flow\">\n<h2>结账与对账<small>运营商详单逐条核对</small></h2>\n";
    if (!options.closed.empty())
        page.out += "<p class=\"hint\" id=\"closed\">本月已结账：" + escaped(options.closed) + "。账单为结账时的数字。</p>\n";
    if (!options.reconciliation) {
        page.out += "<p class=\"none\">本月尚未与运营商详单对账（quelvar-report reconcile）。</p>\n</section>\n";
        return;
    }
    const Reconciliation& r = *options.reconciliation;
    page.out += "<p class=\"hint\">详单 " + escaped(r.carrierFile) + "（sha256 " + escaped(r.carrierHash.substr(0, 16)) +
                "…），对账于 " + moment(options.reconciledAt) + "。运营商合计 " + yuanCents(r.carrierTotal) +
                " 元，按本地资费 " + yuanCents(r.ourTotal) + " 元。</p>\n";
    page.out += "<table class=\"compact\" id=\"reconciliation\">\n<thead><tr><th>类别</th><th class=\"num\">详单行</th>"
                "<th class=\"num\">通话</th><th class=\"num\">运营商费用</th><th class=\"num\">本地费用</th></tr>"
                "</thead>\n<tbody>\n";
    for (const std::string& name : reconcileClasses) {
        const auto found = r.classes.find(name);
        if (found == r.classes.end()) continue;
        const ClassTotals& totals = found->second;
        page.out += std::string("<tr><td>") + classShown(name) + "</td><td class=\"num\">" + count(totals.lines) +
                    "</td><td class=\"num\">" + count(totals.calls) + "</td><td class=\"num\">" +
                    yuanCents(totals.charge) + "</td><td class=\"num\">" + yuanCents(totals.ourCost) + "</td></tr>\n";
    }
    page.out += "</tbody>\n</table>\n";
    page.out += "<h3>分摊 " + yuanFromFen(r.invoiceFen) + " 元</h3>\n<table class=\"compact\" id=\"split\">\n<thead><tr>"
                "<th>" + escaped(groupingName(r.by)) + "</th><th class=\"num\">运营商费用</th><th class=\"num\">分摊金额</th>"
                "</tr></thead>\n<tbody>\n";
    for (const SplitShare& share : r.split)
        page.out += "<tr><td>" + escaped(share.group) + "</td><td class=\"num\">" + yuanExact(share.carrierCharge) +
                    "</td><td class=\"num\">" + yuanFromFen(share.shareFen) + "</td></tr>\n";
    page.out += "</tbody>\n</table>\n";
    std::size_t differing = 0;
    for (const ReconciledLine& line : r.lines) differing += line.cls != "matched" && line.cls != "not_ours";
    if (differing == 0) {
        page.out += "<p class=\"none\">每条详单都有相符的通话。</p>\n</section>\n";
        return;
    }
    page.out += "<h3>不相符的 " + count(static_cast<long long>(differing)) + " 条" +
                (differing > differencesShown ? "（列出前 " + count(static_cast<long long>(differencesShown)) +
                                                    " 条，全部见 quelvar-report reconcile）"
                                              : std::string()) +
                "</h3>\n<table class=\"compact\" id=\"differences\">\n<thead><tr><th>类别</th><th>被叫</th><th>开始</th>"
                "<th class=\"num\">秒</th><th class=\"num\">运营商</th><th class=\"num\">本地</th><th>说明</th></tr>"
                "</thead>\n<tbody>\n";
    std::size_t shown = 0;
    for (const ReconciledLine& line : r.lines) {
        if (line.cls == "matched" || line.cls == "not_ours") continue;
        if (++shown > differencesShown) break;
        page.out += std::string("<tr><td class=\"nowrap\">") + classShown(line.cls) + "</td><td class=\"nowrap\">" +
                    escaped(line.callee) + "</td><td class=\"time\">" + moment(line.start) + "</td><td class=\"num\">" +
                    count(line.seconds) + "</td><td class=\"num\">" +
                    (line.charge ? yuanExact(*line.charge) : std::string()) + "</td><td class=\"num\">" +
                    (line.ourCost ? yuanExact(*line.ourCost) : std::string()) + "</td><td>" + escaped(line.why) +
                    "</td></tr>\n";
    }
    page.out += "</tbody>\n</table>\n</section>\n";
}

}  // namespace quelvar::report::html
