#pragma once
// The carrier's itemised bill (话单/详单), as the carrier sends it: a CSV file
// (UTF-8 with or without a byte-order mark, or GBK/GB18030 as Chinese Excel
// saves it) or an XLSX workbook (its first sheet). The columns are found by
// their headings, Chinese or English; rows above the headings (a title, the
// account) are passed over, and a total row (合计, 总计, total) gives the
// file's total instead of a call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quelvar::report {

struct CarrierLine {
    int line = 0;         // where it stands in the file: the CSV line, or the sheet's row, from 1
    std::string caller;   // as written (UTF-8)
    std::string callee;   // as written (UTF-8)
    std::string start;    // YYYY-MM-DDTHH:MM:SS, the carrier's clock
    long long seconds = 0;
    long long charge = 0;  // in 厘 (0.001 yuan), exact
};

// Headings named with --columns; an empty one is found among the usual
// headings (主叫号码/calling, 被叫号码/called, 起始时间/开始时间/start,
// 通话时长/时长/duration, 费用/金额/charge).
struct CarrierColumns {
    std::string caller, callee, start, seconds, charge;
};
// "caller=…,callee=…,start=…,seconds=…,charge=…", any of them; an error
// names the bad part.
Status parseCarrierColumns(std::string_view text, CarrierColumns& columns);

struct CarrierBill {
    std::string path;
    std::string format;      // "csv" or "xlsx"
    std::string encoding;    // a CSV file's: "UTF-8" or "GB18030"
    std::string sha256;      // of the file's bytes, 64 lower-case hex digits
    std::vector<CarrierLine> lines;  // in the file's order
    std::optional<long long> total;  // the total row's charge, in 厘, when the file has one
};

// Reads the whole file. A row that is not a call and not a total (a start
// that is no time, a charge that is no amount) is an error naming its line
// and what is wrong: a bill is never read in part.
Status readCarrierFile(const std::string& path, const CarrierColumns& columns, CarrierBill& bill);

}  // namespace quelvar::report
