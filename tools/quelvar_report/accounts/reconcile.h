#pragma once
// The carrier's itemised bill matched to the filed calls, one line to at
// most one call, and what was paid split over the groups.
//
// Numbers are compared as the carrier and the switch would both mean them:
// digits only, an IP prefix (17909, 12593: --strip, or a five-digit prefix of
// the tariffs that starts with 1) taken off where a whole number follows,
// the country code (0086, +86, 86 before a long number) and the trunk 0 taken
// off, and the site's area code put before a local number.
//
// A call of several legs is tried whole (its seconds summed) and leg by leg,
// as a carrier bills a trunk either way. A line and a call pair when their
// start is within the start tolerance (after the clocks' usual difference,
// learned from the pairs there is no choice about, is taken off) and their
// seconds within the seconds tolerance or the percentage, whichever is
// larger; the closest pairs are taken first.
//
// Every line and every call of the month ends in exactly one class:
//   matched                the carrier's charge and ours round to the same fen
//   charge_differs         matched, the charges differ (or ours is unrated)
//   missing_here           a carrier line with no filed call
//   not_billed_by_carrier  an outgoing call that costs something (or is not
//                          rated) with no carrier line
//   not_ours               internal, incoming, zero seconds or free: no line
//                          of the carrier's is expected
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "quelvar_report/rating/bill.h"
#include "quelvar_report/reading/carrier_file.h"

namespace quelvar::report {

inline const std::vector<std::string> reconcileClasses = {"matched", "charge_differs", "missing_here",
                                                          "not_billed_by_carrier", "not_ours"};
// The group the carrier lines no call answers for are put in.
inline constexpr std::string_view unsharedGroup = "未分摊";
// How those lines' charge is split: kept apart under 未分摊 ("none"), or
// spread over the groups in proportion to their matched charges.
inline const std::vector<std::string> spreadRules = {"none", "proportional"};

struct ReconcileOptions {
    std::string month;                 // YYYY-MM
    long long startTolerance = 120;    // seconds either way
    long long secondsTolerance = 6;    // seconds either way ...
    long long percentTolerance = 10;   // ... or this share of the longer, whichever allows more
    std::vector<std::string> strip;    // prefixes dialled before a number (17909)
    std::string by = "department";     // what the payment is split by (one of billGroupings)
    std::optional<long long> invoiceFen;  // what was paid; else the file's total, else its lines' sum
    std::string spread = "none";       // one of spreadRules
    // The calls not ours to bill (internal, incoming: most of a month's)
    // listed one by one too; else only counted.
    bool listNotOurs = false;
};

struct ReconciledLine {
    std::string cls;         // one of reconcileClasses
    int line = 0;            // the carrier's line (its line or row in the file); 0 for a call alone
    std::string call;        // the call's id as `calls` shows it, "/N" after it for its leg N; '' for none
    std::string switchName;
    std::string callee;      // as the carrier wrote it, else as filed
    std::string start;       // the carrier's, else ours (YYYY-MM-DDTHH:MM:SS)
    long long seconds = 0;   // the carrier's, else ours
    std::optional<Li> charge;   // the carrier's
    std::optional<Li> ourCost;  // ours, when there is a call and it is rated
    std::string group;       // the call's group by `by`, '' for none
    std::string why;
};

struct ClassTotals {
    long long lines = 0;  // carrier lines
    long long calls = 0;  // filed calls (a call matched leg by leg counts once)
    Li charge = 0;        // the carrier's
    Li ourCost = 0;
};

struct SplitShare {
    std::string group;
    Li carrierCharge = 0;
    long long shareFen = 0;
};

struct Reconciliation {
    std::string month, by, spread;
    std::string carrierFile, carrierHash;
    Li carrierTotal = 0;           // the carrier's lines, summed
    std::optional<Li> fileTotal;   // the total row of the carrier's file, when it has one
    Li ourTotal = 0;               // the month's bill by our tariffs
    long long invoiceFen = 0;      // what was split
    std::string invoiceFrom;       // "invoice", "file total" or "lines"
    std::map<std::string, ClassTotals> classes;  // every class, even empty
    // The carrier's lines in the file's order, then the calls no line answers
    // for in time order (not_ours only when listed).
    std::vector<ReconciledLine> lines;
    std::vector<SplitShare> split;      // the costliest first, 未分摊 last; the shares add up to invoiceFen
};

// The number as compared: see above. `areaCode` with or without its 0.
std::string comparableNumber(std::string_view number, std::string_view areaCode,
                             const std::vector<std::string>& strip);

// The prefixes a site dials before numbers: those of `options` and the
// five-digit prefixes starting with 1 that the tariffs price.
std::vector<std::string> ipPrefixes(const Tariffs& tariffs, const std::vector<std::string>& named);

// Matches `bill` against the calls of the month in the index.
Status reconcile(sqlite3* database, const CarrierBill& bill, const ReconcileOptions& options,
                 const Tariffs& tariffs, const Directory& directory, const CallCategories& categories,
                 Reconciliation& result);

// Splits `invoiceFen` over `charges` in proportion, to the fen, by largest
// remainder (the earlier first on a tie); the shares add up to it exactly.
// All to the last when the charges sum to nothing.
std::vector<long long> splitInProportion(long long invoiceFen, const std::vector<Li>& charges);

}  // namespace quelvar::report
