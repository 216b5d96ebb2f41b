#pragma once
// The month's accounts: reconcile, close, history and verify.
#include <ctime>
#include <string>
#include <vector>

namespace quelvar::report {

bool isAccountsCommand(const std::string& command);

// Runs `quelvar-report <command> <arguments>`: the answer in `out`, a
// one-line error in `error`. Returns the exit status: 0, or 2. A closed
// month that re-rating would change answers with the difference in `out`
// and 2.
int runAccounts(const std::string& command, const std::vector<std::string>& arguments,
                const std::string& programFolder, std::time_t now, std::string& out, std::string& error);

}  // namespace quelvar::report
