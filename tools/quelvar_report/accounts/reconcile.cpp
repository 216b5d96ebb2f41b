#include "quelvar_report/accounts/reconcile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "quelvar_report/index/index_reader.h"
#include "quelvar_report/index/statement.h"
#include "quelvar_report/reading/dates.h"

namespace quelvar::report {
namespace {

// Shares of a month's invoice: fen times 厘 outgrow 64 bits.
__extension__ typedef __int128 Wide;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Texts met again and again (switches, groups, versions), kept once.
class Names {
public:
    std::uint32_t of(std::string_view name) {
        key_.assign(name);  // no string made for each of a million lookups
        const auto found = index_.find(key_);
        if (found != index_.end()) return found->second;
        names_.emplace_back(name);
        index_.emplace(names_.back(), static_cast<std::uint32_t>(names_.size() - 1));
        return static_cast<std::uint32_t>(names_.size() - 1);
    }
    const std::string& operator[](std::uint32_t at) const { return names_[at]; }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t> index_;
    std::string key_;
};

constexpr long long noTime = LLONG_MIN;

// A filed call, small: a month of a million is held.
struct Ours {
    std::string callId;
    std::string callee;
    long long at = noTime;   // its start, seconds of its clock
    long long seconds = 0;
    Li cost = 0;
    std::uint32_t switchName = 0, group = 0, category = 0, version = 0, unratedWhy = 0;
    std::uint32_t firstLeg = 0, legCount = 0;  // in `legs`, for a call of several legs
    bool rated = false, incoming = false, inMonth = false;
    bool whole = false;      // matched whole
    bool counted = false;    // in a class already (a call matched leg by leg counts once)
    int legsMatched = 0;
};

struct Leg {
    long long at = noTime;
    long long seconds = 0;
    bool matched = false;
};

// What a carrier line can be matched to: a call whole, or one of its legs.
struct Unit {
    std::uint32_t call = 0;
    int leg = 0;  // from 1; 0 for the call whole
    long long at = 0;
    long long seconds = 0;
};

struct Pair {
    long long score = 0;
    std::uint32_t line = 0;
    Unit unit;
};

bool monthBounds(const std::string& month, long& first, long& last) {
    int year = 0, number = 0;
    if (month.size() != 7 || month[4] != '-' || !parseNumber(month.substr(0, 4), year) ||
        !parseNumber(month.substr(5, 2), number) || number < 1 || number > 12)
        return false;
    first = daysFromCivil(year, number, 1);
    last = (number == 12 ? daysFromCivil(year + 1, 1, 1) : daysFromCivil(year, number + 1, 1)) - 1;
    return true;
}

std::string clockOf(long long at) { return momentText(at).substr(11, 8); }

}  // namespace

std::string comparableNumber(std::string_view number, std::string_view areaCode, const std::vector<std::string>& strip) {
    std::string digits;
    for (std::size_t at = 0; at < number.size(); ++at) {
        if (isDigit(number[at])) digits += number[at];
        else if (number[at] == '+' && digits.empty()) digits += "00";
    }
    // An IP prefix only where a whole number follows it: 17909 alone, or
    // before a short number, is a number of its own.
    for (const std::string& prefix : strip)
        if (!prefix.empty() && digits.size() >= prefix.size() + 7 && digits.starts_with(prefix)) {
            digits.erase(0, prefix.size());
            break;
        }
    std::string area;
    for (const char c : areaCode)
        if (isDigit(c)) area += c;
    if (area.starts_with('0')) area.erase(0, 1);
    if (digits.starts_with("0086")) return digits.substr(4);
    if (digits.starts_with("86") && digits.size() >= 12) return digits.substr(2);
    if (digits.starts_with("00")) return digits;
    if (digits.starts_with('0')) return digits.substr(1);
    const bool mobile = digits.size() == 11 && digits[0] == '1' && digits[1] >= '3';
    if (!mobile && !area.empty() && (digits.size() == 7 || digits.size() == 8) && digits[0] >= '2')
        return area + digits;
    return digits;
}

std::vector<std::string> ipPrefixes(const Tariffs& tariffs, const std::vector<std::string>& named) {
    std::vector<std::string> prefixes = named;
    for (const std::string& prefix : tariffs.pricedPrefixes())
        if (prefix.size() == 5 && prefix[0] == '1' && std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end())
            prefixes.push_back(prefix);
    // The longest first, so that one prefix is not taken for part of another.
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return prefixes;
}

std::vector<long long> splitInProportion(long long invoiceFen, const std::vector<Li>& charges) {
    std::vector<long long> shares(charges.size(), 0);
    if (charges.empty()) return shares;
    Wide whole = 0;
    for (const Li charge : charges) whole += charge;
    if (whole <= 0) {
        shares.back() = invoiceFen;
        return shares;
    }
    // floor(invoice * charge / whole) each, then the fen left over one each
    // to the largest remainders.
    std::vector<Wide> remainders(charges.size());
    long long given = 0;
    for (std::size_t at = 0; at < charges.size(); ++at) {
        const Wide exact = static_cast<Wide>(invoiceFen) * charges[at];
        Wide quotient = exact / whole, remainder = exact % whole;
        if (remainder < 0) {
            quotient -= 1;
            remainder += whole;
        }
        shares[at] = static_cast<long long>(quotient);
        remainders[at] = remainder;
        given += shares[at];
    }
    std::vector<std::size_t> order(charges.size());
    for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    for (long long left = invoiceFen - given, at = 0; left > 0; --left, ++at)
        ++shares[order[static_cast<std::size_t>(at) % order.size()]];
    return shares;
}

Status reconcile(sqlite3* database, const CarrierBill& bill, const ReconcileOptions& options,
                 const Tariffs& tariffs, const Directory& directory, const CallCategories& categories,
                 Reconciliation& result) {
    long first = 0, last = 0;
    if (!monthBounds(options.month, first, last))
        return Status::error(Status::Code::unsupported, "reconcile", "", "bad month " + options.month + " (YYYY-MM)");
    result = Reconciliation{};
    result.month = options.month;
    result.by = options.by;
    result.spread = options.spread;
    result.carrierFile = bill.path;
    result.carrierHash = bill.sha256;
    result.fileTotal = bill.total;
    for (const std::string& name : reconcileClasses) result.classes[name];
    const std::vector<std::string> strip = ipPrefixes(tariffs, options.strip);
    const std::string& area = categories.areaCode();

    // The month's calls, and a day either side: the carrier's clock may put
    // a call of the last evening into the next month.
    Names names;
    names.of("");
    std::vector<Ours> calls;
    std::unordered_map<std::string, std::vector<std::uint32_t>> byNumber;
    std::unordered_map<long long, std::uint32_t> rowOf;  // calls.id of a call of several legs
    const std::string from = dateText(first), to = dateText(last);
    Status read = rateCalls(
        database,
        RatingPass{std::string("WHERE ") + notCalls + " AND " + when + " >= ? AND " + when + " < ?",
                   {dateText(first - 1), dateText(last + 2)}, true, options.by, &categories, ""},
        tariffs, directory,
        [&](const RatedCall& call) {
            Ours ours;
            ours.callId = call.callId;
            ours.callee = call.callee;
            if (!call.start.empty() && !parseMoment(call.start, ours.at)) ours.at = noTime;
            ours.seconds = call.seconds;
            ours.cost = call.cost;
            ours.rated = call.rated;
            ours.incoming = call.incoming;
            ours.switchName = names.of(call.switchName);
            ours.group = names.of(call.group);
            ours.category = names.of(call.category);
            ours.version = names.of(call.tariffVersion);
            ours.unratedWhy = names.of(call.unratedWhy);
            const std::string day = call.start.size() >= 10 ? call.start.substr(0, 10) : call.day;
            ours.inMonth = day >= from && day <= to;
            const auto at = static_cast<std::uint32_t>(calls.size());
            if (!call.incoming && call.seconds > 0 && ours.at != noTime && call.category != "内线")
                byNumber[comparableNumber(call.callee, area, strip)].push_back(at);
            if (call.legs > 1) rowOf.emplace(call.id, at);
            calls.push_back(std::move(ours));
        },
        nullptr);
    if (!read.ok()) return read;

    // The legs of the calls of several legs.
    std::vector<Leg> legs;
    if (!rowOf.empty()) {
        Statement query(database,
                        "SELECT legs.call, legs.start, legs.seconds FROM legs JOIN calls ON calls.id = legs.call "
                        "WHERE calls.legs > 1 AND COALESCE(calls.start, calls.day) >= ? AND "
                        "COALESCE(calls.start, calls.day) < ? ORDER BY legs.call, legs.leg");
        query.bind({dateText(first - 1), dateText(last + 2)});
        while (query.step()) {
            const auto found = rowOf.find(query.integer(0));
            if (found == rowOf.end()) continue;
            Ours& call = calls[found->second];
            if (call.legCount == 0) call.firstLeg = static_cast<std::uint32_t>(legs.size());
            Leg leg;
            if (query.null(1) || !parseMoment(query.view(1), leg.at)) leg.at = noTime;
            leg.seconds = query.integer(2);
            legs.push_back(leg);
            ++call.legCount;
        }
        if (query.failed()) return query.status();
    }

    // The carrier's lines by number; each number's units in time order.
    std::vector<long long> lineAt(bill.lines.size(), noTime);
    std::unordered_map<std::string, std::vector<std::uint32_t>> linesByNumber;
    for (std::size_t at = 0; at < bill.lines.size(); ++at) {
        if (!parseMoment(bill.lines[at].start, lineAt[at])) lineAt[at] = noTime;
        else linesByNumber[comparableNumber(bill.lines[at].callee, area, strip)].push_back(static_cast<std::uint32_t>(at));
    }
    const auto secondsClose = [&](long long a, long long b) {
        const long long allowed = std::max(options.secondsTolerance, std::max(a, b) * options.percentTolerance / 100);
        return std::llabs(a - b) <= allowed;
    };
    // Every pair within the tolerances.
    std::vector<Pair> pairs;
    for (const auto& [number, lines] : linesByNumber) {
        const auto found = byNumber.find(number);
        if (found == byNumber.end()) continue;
        std::vector<Unit> units;
        for (const std::uint32_t index : found->second) {
            const Ours& call = calls[index];
            units.push_back(Unit{index, 0, call.at, call.seconds});
            for (std::uint32_t leg = 0; leg < call.legCount; ++leg) {
                const Leg& one = legs[call.firstLeg + leg];
                if (one.at != noTime && one.seconds > 0)
                    units.push_back(Unit{index, static_cast<int>(leg + 1), one.at, one.seconds});
            }
        }
        std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.at < b.at; });
        for (const std::uint32_t line : lines) {
            const long long at = lineAt[line];
            auto unit = std::lower_bound(units.begin(), units.end(), at - options.startTolerance,
                                         [](const Unit& u, long long t) { return u.at < t; });
            for (; unit != units.end() && unit->at <= at + options.startTolerance; ++unit)
                if (secondsClose(unit->seconds, bill.lines[line].seconds))
                    pairs.push_back(Pair{0, line, *unit});
        }
    }
    // The clocks' usual difference, from the lines with one pair only.
    long long offset = 0;
    {
        std::unordered_map<std::uint32_t, int> perLine;
        for (const Pair& pair : pairs) ++perLine[pair.line];
        std::vector<long long> differences;
        for (const Pair& pair : pairs)
            if (perLine[pair.line] == 1) differences.push_back(lineAt[pair.line] - pair.unit.at);
        if (!differences.empty()) {
            std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
            offset = differences[differences.size() / 2];
        }
    }
    for (Pair& pair : pairs)
        pair.score = std::llabs(lineAt[pair.line] - offset - pair.unit.at) +
                     4 * std::llabs(bill.lines[pair.line].seconds - pair.unit.seconds) + (pair.unit.leg ? 1 : 0);
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return a.score != b.score ? a.score < b.score : a.line != b.line ? a.line < b.line : a.unit.leg < b.unit.leg;
    });
    std::vector<std::int64_t> matchOf(bill.lines.size(), -1);  // into `pairs`
    std::vector<std::int64_t> closestOf(bill.lines.size(), -1);
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        const Pair& pair = pairs[at];
        if (closestOf[pair.line] < 0) closestOf[pair.line] = static_cast<std::int64_t>(at);
        if (matchOf[pair.line] >= 0) continue;
        Ours& call = calls[pair.unit.call];
        if (call.whole) continue;
        if (pair.unit.leg == 0) {
            if (call.legsMatched) continue;
            call.whole = true;
        } else {
            Leg& leg = legs[call.firstLeg + pair.unit.leg - 1];
            if (leg.matched) continue;
            leg.matched = true;
            ++call.legsMatched;
        }
        matchOf[pair.line] = static_cast<std::int64_t>(at);
    }

    // A line whose call answers for another line already: billed twice?
    std::unordered_map<std::uint32_t, int> lineOfCall;
    for (std::size_t at = 0; at < bill.lines.size(); ++at)
        if (matchOf[at] >= 0) lineOfCall.emplace(pairs[static_cast<std::size_t>(matchOf[at])].unit.call, bill.lines[at].line);

    // A gap in collection: each switch's records around a line no call answers.
    std::vector<std::vector<long long>> startsBySwitch;
    std::map<std::pair<std::uint32_t, std::string>, long long> callsOnDay;
    for (const Ours& call : calls) {
        if (call.switchName >= startsBySwitch.size()) startsBySwitch.resize(call.switchName + 1);
        if (call.at != noTime) {
            startsBySwitch[call.switchName].push_back(call.at);
            ++callsOnDay[{call.switchName, momentText(call.at).substr(0, 10)}];
        }
    }
    for (std::vector<long long>& starts : startsBySwitch) std::sort(starts.begin(), starts.end());
    const auto completeness = [&](long long carrierAt) {
        const long long at = carrierAt - offset;
        const std::string day = momentText(at).substr(0, 10);
        std::string text;
        for (std::uint32_t name = 0; name < startsBySwitch.size(); ++name) {
            const std::vector<long long>& starts = startsBySwitch[name];
            if (starts.empty()) continue;
            const auto counted = callsOnDay.find({name, day});
            std::string about = (names[name].empty() ? std::string("workbook") : "switch " + names[name]) + " " + day + ": ";
            if (counted == callsOnDay.end()) {
                about += "no call filed that day";
            } else {
                about += std::to_string(counted->second) + " calls filed";
                const auto after = std::lower_bound(starts.begin(), starts.end(), at);
                const std::string before = after == starts.begin() ? std::string("its first") : clockOf(*(after - 1));
                const std::string next = after == starts.end() ? std::string("its last") : clockOf(*after);
                about += ", none between " + before + " and " + next;
            }
            text += (text.empty() ? "" : "; ") + about;
        }
        return text.empty() ? std::string("no call filed in the month") : text;
    };

    // The carrier's lines, in the file's order.
    const auto ruleOf = [&](const Ours& call) {
        return "by our tariffs of " + names[call.version] + " for " + names[call.category];
    };
    // Where a charge differs, the very rule: whoever checks it opens tariffs.csv at that line.
    const auto ruleUsed = [&](const Unit& unit, const Ours& call) {
        const Rating rating =
            tariffs.rate(CallToRate{momentText(unit.at), unit.seconds, names[call.category], call.callee, false});
        if (!rating.rated || rating.steps.empty() || !rating.steps.front().rule) return ruleOf(call);
        const TariffRule& rule = *rating.steps.front().rule;
        return "by line " + std::to_string(rule.line) + " of the tariffs (" + rule.validFrom + ", " + rule.match +
               (rule.band.empty() ? std::string() : ", " + rule.band) + ")";
    };
    for (std::size_t at = 0; at < bill.lines.size(); ++at) {
        const CarrierLine& carrier = bill.lines[at];
        ReconciledLine line;
        line.line = carrier.line;
        line.callee = carrier.callee;
        line.start = carrier.start;
        line.seconds = carrier.seconds;
        line.charge = carrier.charge;
        result.carrierTotal += carrier.charge;
        ClassTotals* totals = nullptr;
        if (matchOf[at] < 0) {
            line.cls = "missing_here";
            const auto taken = closestOf[at] < 0
                                   ? lineOfCall.end()
                                   : lineOfCall.find(pairs[static_cast<std::size_t>(closestOf[at])].unit.call);
            if (taken != lineOfCall.end())
                line.why = "no filed call left: call " + calls[taken->first].callId + ", the one it would match, is " +
                           "line " + std::to_string(taken->second) + "'s (billed twice?)";
            else
                line.why = lineAt[at] == noTime ? "no filed call (the line's start is no real time)"
                                                 : "no filed call; " + completeness(lineAt[at]);
            totals = &result.classes["missing_here"];
        } else {
            const Pair& pair = pairs[static_cast<std::size_t>(matchOf[at])];
            Ours& call = calls[pair.unit.call];
            line.call = call.callId + (pair.unit.leg ? "/" + std::to_string(pair.unit.leg) : std::string());
            line.switchName = names[call.switchName];
            line.group = names[call.group];
            bool rated = call.rated;
            Li cost = call.cost;
            std::string why = names[call.unratedWhy];
            if (pair.unit.leg) {
                const Leg& leg = legs[call.firstLeg + pair.unit.leg - 1];
                const std::string start = momentText(leg.at);
                const Rating rating =
                    tariffs.rate(CallToRate{start, leg.seconds, names[call.category], call.callee, false}, false);
                rated = rating.rated;
                cost = rating.cost;
                why = rating.why;
            }
            if (rated) line.ourCost = cost;
            const bool equal = rated && fenRounded(cost) == fenRounded(carrier.charge);
            line.cls = equal ? "matched" : "charge_differs";
            std::vector<std::string> notes;
            if (!rated) notes.push_back("ours not rated: " + why);
            else if (!equal)
                notes.push_back("carrier " + yuanExact(carrier.charge) + ", ours " + yuanExact(cost) + " " +
                                ruleUsed(pair.unit, call));
            if (pair.unit.leg)
                notes.push_back("leg " + std::to_string(pair.unit.leg) + " of " + std::to_string(call.legCount));
            else if (call.legCount > 1)
                notes.push_back(std::to_string(call.legCount) + " legs as one line");
            if (const long long apart = lineAt[at] - pair.unit.at; apart != 0)
                notes.push_back("clocks " + std::to_string(apart) + " s apart");
            for (const std::string& note : notes) line.why += (line.why.empty() ? "" : ", ") + note;
            totals = &result.classes[line.cls];
            totals->ourCost += line.ourCost.value_or(0);
            if (!call.counted) ++totals->calls;
            call.counted = true;
        }
        ++totals->lines;
        totals->charge += carrier.charge;
        result.lines.push_back(std::move(line));
    }

    // The month's calls no line answers for, in time order.
    for (Ours& call : calls) {
        if (!call.inMonth) continue;
        const std::string& category = names[call.category];
        const bool partly = call.legsMatched != 0;
        if (call.whole) continue;
        std::vector<std::pair<int, long long>> pieces;  // leg (0 whole), seconds
        if (!partly) pieces.push_back({0, call.seconds});
        else
            for (std::uint32_t leg = 0; leg < call.legCount; ++leg)
                if (!legs[call.firstLeg + leg].matched) pieces.push_back({static_cast<int>(leg + 1), legs[call.firstLeg + leg].seconds});
        for (const auto& [leg, seconds] : pieces) {
            ReconciledLine line;
            line.call = call.callId + (leg ? "/" + std::to_string(leg) : std::string());
            line.switchName = names[call.switchName];
            line.callee = call.callee;
            const long long at = leg ? legs[call.firstLeg + leg - 1].at : call.at;
            line.start = at == noTime ? std::string() : momentText(at);
            line.seconds = seconds;
            line.group = names[call.group];
            bool rated = call.rated;
            Li cost = call.cost;
            std::string why = names[call.unratedWhy];
            if (leg) {
                const Rating rating = tariffs.rate(CallToRate{line.start, seconds, category, call.callee, false}, false);
                rated = rating.rated;
                cost = rating.cost;
                why = rating.why;
            }
            // The site does not pay for the calls it receives.
            if (rated && !call.incoming) line.ourCost = cost;
            if (call.incoming) line.why = "incoming";
            else if (category == "内线") line.why = "internal";
            else if (seconds <= 0) line.why = "no seconds";
            else if (rated && cost == 0) line.why = "free by our tariffs";
            line.cls = line.why.empty() ? "not_billed_by_carrier" : "not_ours";
            if (line.why.empty())
                line.why = rated ? "no carrier line; ours " + yuanExact(cost) + " " + ruleOf(call) : "no carrier line; ours not rated: " + why;
            ClassTotals& totals = result.classes[line.cls];
            if (!call.counted) ++totals.calls;
            call.counted = true;
            totals.ourCost += line.ourCost.value_or(0);
            if (line.cls != "not_ours" || options.listNotOurs) result.lines.push_back(std::move(line));
        }
    }
    for (const Ours& call : calls)
        if (call.inMonth && !call.incoming && call.rated) result.ourTotal += call.cost;

    // What was paid, split.
    if (options.invoiceFen) {
        result.invoiceFen = *options.invoiceFen;
        result.invoiceFrom = "invoice";
    } else if (bill.total) {
        result.invoiceFen = fenRounded(*bill.total);
        result.invoiceFrom = "file total";
    } else {
        result.invoiceFen = fenRounded(result.carrierTotal);
        result.invoiceFrom = "lines";
    }
    std::map<std::string, Li> byGroup;
    Li unshared = 0;
    for (const ReconciledLine& line : result.lines) {
        if (!line.line) continue;
        if (line.cls == "missing_here") unshared += *line.charge;
        else byGroup[line.group] += *line.charge;
    }
    for (const auto& [group, charge] : byGroup) result.split.push_back(SplitShare{group, charge, 0});
    std::stable_sort(result.split.begin(), result.split.end(), [](const SplitShare& a, const SplitShare& b) {
        return a.carrierCharge > b.carrierCharge;
    });
    const bool spread = options.spread == "proportional" && !result.split.empty();
    if (!spread || result.split.empty()) result.split.push_back(SplitShare{std::string(unsharedGroup), unshared, 0});
    std::vector<Li> weights;
    for (const SplitShare& share : result.split) weights.push_back(share.carrierCharge);
    const std::vector<long long> shares = splitInProportion(result.invoiceFen, weights);
    for (std::size_t at = 0; at < shares.size(); ++at) result.split[at].shareFen = shares[at];
    return {};
}

}  // namespace quelvar::report
