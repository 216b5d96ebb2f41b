// A carrier's itemised bill as a carrier, a spreadsheet or a damaged disk
// might leave it (CSV in any encoding, or an XLSX workbook: the file's first
// bytes decide): reading it never crashes and never gives a bill in part,
// and every number it gives compares as a number.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quelvar_report/accounts/reconcile.h"
#include "quelvar_report/reading/carrier_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelvar::report;
    static const std::string path = "/tmp/carrier_fuzz." + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
    CarrierBill bill;
    const quelvar::Status read = readCarrierFile(path, CarrierColumns{}, bill);
    if (!read.ok() && !bill.lines.empty()) std::abort();
    for (const CarrierLine& line : bill.lines) {
        if (line.start.size() != 19 || line.start[10] != 'T') std::abort();
        (void)comparableNumber(line.callee, "0755", {"17909"});
    }
    (void)comparableNumber(std::string_view(reinterpret_cast<const char*>(data), size), "010", {"17909", "1"});
    return 0;
}
