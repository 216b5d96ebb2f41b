#pragma once
// A reconciliation with the carrier as a table, CSV or JSON.
#include <string>

#include "quelvar_report/accounts/reconcile.h"
#include "quelvar_report/output/output.h"

namespace quelvar::report {

// The class names as people read them.
std::string className(const std::string& cls, Lang lang);

// JSON: {"month", "carrier_total", "our_total", "classes": {NAME: {"lines",
// "calls", "charge", "our_cost"}}, "lines": [...], "split": [...]} with
// amounts as exact strings; a share with two decimals. A table lists the
// lines that are not matched; CSV every line.
std::string renderReconciliation(const Reconciliation& reconciliation, Format format, Lang lang);

}  // namespace quelvar::report
