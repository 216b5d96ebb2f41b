#include "quelvar_report/reading/carrier_file.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/files.h"
#include "quelvar_report/reading/csv_file.h"
#include "quelvar_report/reading/dates.h"
#include "quelvar_report/reading/sha256.h"

namespace quelvar::report {
namespace {

// A year of itemised calls of a large exchange fits well below these.
constexpr std::size_t largestFile = 512u << 20;
constexpr zip_uint64_t largestPart = 1ull << 30;  // a zip bomb unpacks to no more
constexpr int headingRows = 20;
constexpr int largestColumn = 16384;  // XFD
constexpr long largestRow = 1048576;

// ---------------------------------------------------------------- columns

enum Role { caller, callee, start, seconds, charge, roles };
constexpr std::array<std::string_view, roles> roleKeys = {"caller", "callee", "start", "seconds", "charge"};
constexpr std::array<std::string CarrierColumns::*, roles> roleMembers = {
    &CarrierColumns::caller, &CarrierColumns::callee, &CarrierColumns::start, &CarrierColumns::seconds,
    &CarrierColumns::charge};
// Lower case, ASCII parentheses: headings are compared after folding both.
const std::array<std::vector<std::string_view>, roles> usualHeadings = {{
    {"主叫号码", "主叫", "calling", "caller", "calling number"},
    {"被叫号码", "被叫", "对方号码", "called", "callee", "called number"},
    {"起始时间", "开始时间", "通话起始时间", "start", "start time"},
    {"通话时长", "时长", "通话时长(秒)", "时长(秒)", "duration", "seconds"},
    {"费用", "金额", "话费", "费用(元)", "金额(元)", "charge", "amount"},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks as a spreadsheet leaves them: ASCII white space, the no-break space
// and the ideographic space.
std::string_view trimmed(std::string_view text) {
    for (bool again = true; again;) {
        again = false;
        if (!text.empty() &&
            (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
            text.remove_prefix(1);
            again = true;
        } else if (text.starts_with("\xC2\xA0")) {
            text.remove_prefix(2);
            again = true;
        } else if (text.starts_with("\xE3\x80\x80")) {
            text.remove_prefix(3);
            again = true;
        }
        if (!text.empty() &&
            (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
            text.remove_suffix(1);
            again = true;
        } else if (text.ends_with("\xC2\xA0")) {
            text.remove_suffix(2);
            again = true;
        } else if (text.ends_with("\xE3\x80\x80")) {
            text.remove_suffix(3);
            again = true;
        }
    }
    return text;
}

// ASCII lower case, full-width parentheses as ASCII ones, a trailing colon off.
std::string folded(std::string_view text) {
    text = trimmed(text);
    if (text.ends_with(":"))
        text.remove_suffix(1);
    else if (text.ends_with("\xEF\xBC\x9A"))
        text.remove_suffix(3);  // ：
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with("\xEF\xBC\x88")) {  // （
            out += '(';
            i += 2;
        } else if (text.substr(i).starts_with("\xEF\xBC\x89")) {  // ）
            out += ')';
            i += 2;
        } else {
            const char c = text[i];
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return std::string(trimmed(out));
}

bool isTotal(std::string_view text) {
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '\t') continue;
        if (text.substr(i).starts_with("\xE3\x80\x80")) {
            i += 2;
            continue;
        }
        word += text[i];
    }
    word = folded(word);
    return word == "合计" || word == "总计" || word == "total";
}

Status badColumns(std::string_view part, std::string reason) {
    return Status::error(Status::Code::damaged, "--columns", "\"" + std::string(part) + "\"", std::move(reason));
}

// ---------------------------------------------------------------- values

// A piece of a cell for an error message: short, and cut between characters.
std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 48;
    if (text.size() <= longest) return "\"" + std::string(text) + "\"";
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(text.substr(0, cut)) + "…\"";
}

bool skip(std::string_view text, std::size_t& at, std::string_view what) {
    if (!text.substr(at).starts_with(what)) return false;
    at += what.size();
    return true;
}

// One to `most` digits.
bool readDigits(std::string_view text, std::size_t& at, int most, long long& value) {
    int count = 0;
    value = 0;
    while (at < text.size() && count < most && isDigit(text[at])) {
        value = value * 10 + (text[at++] - '0');
        ++count;
    }
    return count > 0;
}

bool momentOf(long long year, long long month, long long day, long long hour, long long minute, long long second,
              std::string& moment) {
    if (year > 9999 || month > 99 || day > 99 || hour > 99 || minute > 99 || second > 99) return false;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
    long long ignored = 0;
    if (!parseMoment(text, ignored)) return false;
    moment = text;
    return true;
}

// 2026-03-05 09:07:02, 2026/3/5 9:07, 2026-03-05T09:07:02, 2026年3月5日 9:07:02,
// 20260305090702.
bool parseStart(std::string_view text, std::string& moment) {
    long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t at = 0;
    if (text.size() == 14) {
        bool digits = true;
        for (const char c : text) digits = digits && isDigit(c);
        if (digits) {
            const auto part = [&](std::size_t from, std::size_t length) {
                long long value = 0;
                std::size_t i = from;
                readDigits(text, i, static_cast<int>(length), value);
                return value;
            };
            return momentOf(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2), part(12, 2), moment);
        }
    }
    if (!readDigits(text, at, 4, year) || at != 4) return false;
    const bool chinese = skip(text, at, "年");
    char separator = 0;
    if (!chinese) {
        if (at >= text.size() || (text[at] != '-' && text[at] != '/' && text[at] != '.')) return false;
        separator = text[at++];
    }
    if (!readDigits(text, at, 2, month)) return false;
    if (chinese ? !skip(text, at, "月") : at >= text.size() || text[at++] != separator) return false;
    if (!readDigits(text, at, 2, day)) return false;
    if (chinese) skip(text, at, "日");
    if (at < text.size() && text[at] == 'T') {
        ++at;
    } else {
        const std::size_t before = at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == before) return false;
    }
    if (!readDigits(text, at, 2, hour) || !skip(text, at, ":") || !readDigits(text, at, 2, minute)) return false;
    if (skip(text, at, ":") && !readDigits(text, at, 2, second)) return false;
    return at == text.size() && momentOf(year, month, day, hour, minute, second, moment);
}

// 75, 75秒, 1:02:03, 01:15, 1分15秒, 1时2分3秒, 1小时2分钟.
bool parseSeconds(std::string_view text, long long& seconds) {
    constexpr int most = 9;  // digits: no sum overflows
    std::size_t at = 0;
    long long value = 0;
    if (!readDigits(text, at, most, value)) return false;
    if (at == text.size()) {
        seconds = value;
        return true;
    }
    if (text[at] == ':') {
        std::array<long long, 3> parts{value, 0, 0};
        int count = 1;
        while (at < text.size() && count < 3) {
            if (!skip(text, at, ":") || !readDigits(text, at, 2, parts[count])) return false;
            if (parts[count++] > 59) return false;
        }
        if (at != text.size()) return false;
        seconds = count == 3 ? parts[0] * 3600 + parts[1] * 60 + parts[2] : parts[0] * 60 + parts[1];
        return true;
    }
    static constexpr std::array<std::pair<std::string_view, int>, 6> units = {
        {{"小时", 3600}, {"时", 3600}, {"分钟", 60}, {"分", 60}, {"秒", 1}, {"s", 1}}};
    long long total = 0;
    int lastUnit = -1;
    for (;;) {
        int unit = -1;
        for (std::size_t u = 0; u < units.size() && unit < 0; ++u)
            if (skip(text, at, units[u].first)) unit = static_cast<int>(u);
        if (unit < 0 || units[unit].second >= (lastUnit < 0 ? 86400 : units[lastUnit].second)) return false;
        total += value * units[unit].second;
        lastUnit = unit;
        if (at == text.size()) break;
        if (!readDigits(text, at, most, value)) return false;
    }
    seconds = total;
    return true;
}

// 1.20, ¥1.20, 1.2元, -0.30, 1,234.5: yuan to 厘, exactly. Zeros past the
// third decimal change nothing; any other digit there would be lost.
bool parseCharge(std::string_view text, long long& li) {
    std::size_t at = 0;
    bool negative = false;
    const auto sign = [&] {
        if (!negative && at < text.size() && text[at] == '-') {
            negative = true;
            ++at;
        }
    };
    sign();
    if (!skip(text, at, "\xC2\xA5")) skip(text, at, "\xEF\xBF\xA5");  // ¥ ￥
    sign();
    std::string whole;
    const std::size_t wholeFrom = at;
    while (at < text.size() && (isDigit(text[at]) || text[at] == ',')) ++at;
    const std::string_view written = text.substr(wholeFrom, at - wholeFrom);
    if (const std::size_t first = written.find(','); first != std::string_view::npos) {
        // Thousands in groups of three, as Excel writes them.
        if (first == 0 || first > 3) return false;
        for (std::size_t i = first; i < written.size(); i += 4)
            if (written[i] != ',' || written.size() - i < 4 ||
                written.substr(i + 1, 3).find(',') != std::string_view::npos)
                return false;
    }
    for (const char c : written)
        if (c != ',') whole += c;
    long long fraction = 0;
    int decimals = 0;
    bool anyDigit = !whole.empty();
    if (skip(text, at, ".")) {
        const std::size_t from = at;
        while (at < text.size() && isDigit(text[at])) {
            if (decimals < 3) {
                fraction = fraction * 10 + (text[at] - '0');
                ++decimals;
            } else if (text[at] != '0') {
                return false;
            }
            ++at;
        }
        if (at == from) return false;
        anyDigit = true;
    }
    for (; decimals < 3; ++decimals) fraction *= 10;
    skip(text, at, "元");
    if (at != text.size() || !anyDigit || whole.size() > 12) return false;
    long long yuan = 0;
    for (const char c : whole) yuan = yuan * 10 + (c - '0');
    li = yuan * 1000 + fraction;
    if (negative) li = -li;
    return true;
}

// ---------------------------------------------------------------- rows

struct Cell {
    int column = 0;    // from 0
    std::string text;  // as written; a number in plain digits
    bool number = false;
    double value = 0;
    bool timeStyle = false;  // a number shown as a date or a time
};

const Cell* cellAt(const std::vector<Cell>& cells, int column) {
    for (const Cell& cell : cells)
        if (cell.column == column) return &cell;
    return nullptr;
}

std::string_view textAt(const std::vector<Cell>& cells, int column) {
    const Cell* cell = cellAt(cells, column);
    return cell ? trimmed(cell->text) : std::string_view();
}

// Excel's serial day: days since 1899-12-30 (1904-01-01 in a workbook of
// the 1904 system), the fraction the time of day.
bool serialMoment(double serial, bool date1904, std::string& moment) {
    if (!std::isfinite(serial) || serial < 1 || serial >= 2958466) return false;
    const long base = date1904 ? daysFromCivil(1904, 1, 1) : daysFromCivil(1899, 12, 30);
    moment = momentText(static_cast<long long>(base) * 86400 + std::llround(serial * 86400.0));
    return true;
}

// Takes the rows one at a time, so that a large sheet is never held whole:
// finds the headings, then turns each row below them into a call.
class BillRows {
public:
    BillRows(const std::string& path, const CarrierColumns& columns, CarrierBill& bill)
        : path_(path), columns_(columns), bill_(bill) {}

    bool date1904 = false;

    Status add(int line, const std::vector<Cell>& cells) {
        bool empty = true;
        for (const Cell& cell : cells) empty = empty && trimmed(cell.text).empty();
        if (empty) return {};
        if (!headed_) return heading(cells);
        if (totalLine_ > 0) return failure(line, "a row after the total row (line " + std::to_string(totalLine_) + ")");
        if (isTotal(firstText(cells)) || isTotal(textAt(cells, column_[caller]))) {
            long long li = 0;
            if (!chargeOf(cells, li))
                return failure(line, "the total " + quoted(textAt(cells, column_[charge])) +
                                         " is not an amount in yuan with at most 3 decimals");
            bill_.total = li;
            totalLine_ = line;
            return {};
        }
        CarrierLine call;
        call.line = line;
        call.caller = textAt(cells, column_[caller]);
        call.callee = textAt(cells, column_[callee]);
        const Cell* startCell = cellAt(cells, column_[start]);
        if (startCell && startCell->number ? !serialMoment(startCell->value, date1904, call.start)
                                           : !parseStart(textAt(cells, column_[start]), call.start))
            return failure(line, "the start " + quoted(textAt(cells, column_[start])) + " is not a date and time");
        if (!secondsOf(cells, call.seconds))
            return failure(line, "the duration " + quoted(textAt(cells, column_[seconds])) + " is not a duration");
        if (!chargeOf(cells, call.charge))
            return failure(line, "the charge " + quoted(textAt(cells, column_[charge])) +
                                     " is not an amount in yuan with at most 3 decimals");
        bill_.lines.push_back(std::move(call));
        return {};
    }

    Status finish() const {
        if (!headed_) return missingHeadings();
        return {};
    }

private:
    static std::string_view firstText(const std::vector<Cell>& cells) {
        for (const Cell& cell : cells)
            if (!trimmed(cell.text).empty()) return trimmed(cell.text);
        return {};
    }

    bool matches(Role role, std::string_view text) const {
        const std::string& named = columns_.*roleMembers[role];
        if (!named.empty()) return trimmed(text) == trimmed(named);
        const std::string heading = folded(text);
        for (const std::string_view usual : usualHeadings[role])
            if (heading == usual) return true;
        return false;
    }

    Status heading(const std::vector<Cell>& cells) {
        std::array<int, roles> found;
        found.fill(-1);
        int count = 0;
        for (int role = 0; role < roles; ++role) {
            for (const Cell& cell : cells) {
                bool taken = false;
                for (int other = 0; other < role; ++other) taken = taken || found[other] == cell.column;
                if (!taken && matches(static_cast<Role>(role), cell.text)) {
                    found[role] = cell.column;
                    ++count;
                    break;
                }
            }
        }
        if (count == roles) {
            column_ = found;
            headed_ = true;
            return {};
        }
        if (count > bestCount_) {
            bestCount_ = count;
            best_ = found;
        }
        if (++rowsLooked_ >= headingRows) return missingHeadings();
        return {};
    }

    Status missingHeadings() const {
        std::string missing;
        for (int role = 0; role < roles; ++role) {
            if (best_[role] >= 0) continue;
            missing += missing.empty() ? "" : "; ";
            missing += std::string(roleKeys[role]) + " ";
            const std::string& named = columns_.*roleMembers[role];
            if (!named.empty()) {
                missing += quoted(named);
            } else {
                std::string usual;
                for (const std::string_view heading : usualHeadings[role])
                    usual += (usual.empty() ? "" : ", ") + std::string(heading);
                missing += "(" + usual + ")";
            }
        }
        return Status::error(
            Status::Code::damaged, "read", path_,
            "no row of headings within the first " + std::to_string(headingRows) + " rows; not found: " + missing);
    }

    bool secondsOf(const std::vector<Cell>& cells, long long& value) const {
        const Cell* cell = cellAt(cells, column_[seconds]);
        if (!cell || !cell->number) return parseSeconds(textAt(cells, column_[seconds]), value);
        const double v = cell->value;
        if (!std::isfinite(v) || v < 0) return false;
        if (cell->timeStyle) {
            if (v >= 36500) return false;
            value = std::llround(v * 86400.0);
            return true;
        }
        if (v != std::floor(v) || v >= 1e12) return false;
        value = static_cast<long long>(v);
        return true;
    }

    bool chargeOf(const std::vector<Cell>& cells, long long& li) const {
        const Cell* cell = cellAt(cells, column_[charge]);
        if (!cell || !cell->number) return parseCharge(textAt(cells, column_[charge]), li);
        if (!std::isfinite(cell->value) || std::fabs(cell->value) >= 1e12) return false;
        const double scaled = cell->value * 1000.0;
        const long long rounded = std::llround(scaled);
        // A binary fraction near a whole 厘 is that 厘; farther off, a digit would be lost.
        if (std::fabs(scaled - static_cast<double>(rounded)) > 1e-6) return false;
        li = rounded;
        return true;
    }

    Status failure(int line, const std::string& what) const {
        return Status::error(Status::Code::damaged, "read", path_, "line " + std::to_string(line) + ": " + what);
    }

    const std::string& path_;
    const CarrierColumns& columns_;
    CarrierBill& bill_;
    bool headed_ = false;
    std::array<int, roles> column_{};
    std::array<int, roles> best_{-1, -1, -1, -1, -1};
    int bestCount_ = 0;
    int rowsLooked_ = 0;
    int totalLine_ = 0;
};

// ---------------------------------------------------------------- CSV

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80             ? 0
                          : (lead & 0xE0) == 0xC0 ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : -1;
        if (extra < 0 || (extra == 1 && lead < 0xC2) || i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// ="13812345678" is how a CSV keeps Excel from turning a number into 1.38E+10.
std::string unwrapped(std::string text) {
    const std::string_view inner = trimmed(text);
    if (inner.size() >= 3 && inner.starts_with("=\"") && inner.ends_with("\""))
        return std::string(inner.substr(2, inner.size() - 3));
    return text;
}

Status readCsvBill(std::string_view bytes, BillRows& rows, CarrierBill& bill) {
    bill.format = "csv";
    bill.encoding = bytes.starts_with("\xEF\xBB\xBF") || isUtf8(bytes) ? "UTF-8" : "GB18030";
    std::vector<CsvRow> parsed;
    std::string failure;
    if (!parseCsv(bytes, parsed, failure).ok()) return Status::error(Status::Code::damaged, "read", bill.path, failure);
    std::vector<Cell> cells;
    for (CsvRow& row : parsed) {
        cells.clear();
        for (std::size_t i = 0; i < row.fields.size() && i < static_cast<std::size_t>(largestColumn); ++i)
            cells.push_back(Cell{static_cast<int>(i), unwrapped(std::move(row.fields[i]))});
        row.fields = {};
        if (Status added = rows.add(row.line, cells); !added.ok()) return added;
    }
    return rows.finish();
}

// ---------------------------------------------------------------- XLSX

std::string_view localName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const char* attribute(const XML_Char** attributes, std::string_view name) {
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
        if (localName(attributes[i]) == name) return attributes[i + 1];
    return nullptr;
}

bool parseIndex(const char* text, long long most, long long& value) {
    if (!text) return false;
    std::size_t at = 0;
    const std::string_view digits(text);
    return readDigits(digits, at, 10, value) && at == digits.size() && value <= most;
}

// One part of the workbook read as XML, its events handed to the overriding
// handlers; a handler that finds something wrong stops the parse with `fail`.
class XmlPart {
public:
    virtual ~XmlPart() = default;
    virtual void start(std::string_view, const XML_Char**) {}
    virtual void end(std::string_view) {}
    virtual void text(std::string_view) {}

    void fail(Status why) {
        if (failure.ok()) failure = std::move(why);
        if (parser) XML_StopParser(parser, XML_FALSE);
    }

    Status failure;
    XML_Parser parser = nullptr;

    static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* part = static_cast<XmlPart*>(data);
        if (!part->failure.ok()) return;
        try {
            part->start(localName(name), attributes);
        } catch (const std::bad_alloc&) {
            part->fail(Status::error(Status::Code::failed, "", "", "out of memory"));
        }
    }
    static void onEnd(void* data, const XML_Char* name) {
        auto* part = static_cast<XmlPart*>(data);
        if (!part->failure.ok()) return;
        try {
            part->end(localName(name));
        } catch (const std::bad_alloc&) {
            part->fail(Status::error(Status::Code::failed, "", "", "out of memory"));
        }
    }
    static void onText(void* data, const XML_Char* text, int length) {
        auto* part = static_cast<XmlPart*>(data);
        if (!part->failure.ok() || length <= 0) return;
        try {
            part->text(std::string_view(text, static_cast<std::size_t>(length)));
        } catch (const std::bad_alloc&) {
            part->fail(Status::error(Status::Code::failed, "", "", "out of memory"));
        }
    }
    // Parts of a workbook declare no document type; one that does could
    // expand entities without end.
    static void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<XmlPart*>(data)->fail(Status::error(Status::Code::damaged, "", "", "a document type declaration"));
    }
};

class Archive {
public:
    Archive(const std::string& path, std::string_view bytes) : path_(path) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!archive_) zip_source_free(source);
        }
        if (!archive_) opening_ = zip_error_strerror(&error);
        zip_error_fini(&error);
    }
    ~Archive() {
        if (archive_) zip_discard(archive_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    Status opened() const {
        if (archive_) return {};
        return Status::error(Status::Code::damaged, "read", path_, "not an XLSX workbook (" + opening_ + ")");
    }

    bool has(const std::string& name) const {
        return archive_ && zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE) >= 0;
    }

    Status read(const std::string& name, XmlPart& part) {
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return Status::error(Status::Code::damaged, "read", path_, "the workbook has no " + name);
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) return broken(name, zip_strerror(archive_));
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (!parser) {
            zip_fclose(file);
            return Status::error(Status::Code::failed, "read", path_, "out of memory");
        }
        part.parser = parser;
        XML_SetUserData(parser, &part);
        XML_SetElementHandler(parser, &XmlPart::onStart, &XmlPart::onEnd);
        XML_SetCharacterDataHandler(parser, &XmlPart::onText);
        XML_SetStartDoctypeDeclHandler(parser, &XmlPart::onDoctype);
        Status result;
        std::vector<char> buffer(1u << 16);
        zip_uint64_t unpacked = 0;
        for (bool last = false; !last && result.ok();) {
            const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
            if (got < 0) {
                result = broken(name, zip_file_strerror(file));
                break;
            }
            last = got == 0;
            unpacked += static_cast<zip_uint64_t>(got);
            if (unpacked > largestPart) {
                result = Status::error(Status::Code::unsupported, "read", path_, name + " unpacks to more than 1 GiB");
                break;
            }
            if (XML_Parse(parser, buffer.data(), static_cast<int>(got), last) != XML_STATUS_OK) {
                if (part.failure.ok())
                    result = Status::error(Status::Code::damaged, "read", path_,
                                           name + " line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                                               XML_ErrorString(XML_GetErrorCode(parser)));
                else if (part.failure.operation().empty())
                    result = Status::error(part.failure.code(), "read", path_, name + ": " + part.failure.reason());
                else
                    result = part.failure;
            }
        }
        if (result.ok() && !part.failure.ok()) result = part.failure;
        XML_ParserFree(parser);
        part.parser = nullptr;
        zip_fclose(file);
        return result;
    }

private:
    Status broken(const std::string& name, const char* why) const {
        return Status::error(Status::Code::damaged, "read", path_, name + " cannot be unpacked: " + why);
    }

    const std::string& path_;
    zip_t* archive_ = nullptr;
    std::string opening_;
};

// Part names are relative to the part that names them; a leading '/' starts
// at the package's root.
std::string resolvedTarget(std::string_view base, std::string_view target) {
    std::vector<std::string> segments;
    std::string path =
        target.starts_with('/') ? std::string(target.substr(1)) : std::string(base) + std::string(target);
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        const std::string segment = path.substr(from, slash - from);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        from = slash + 1;
    }
    std::string result;
    for (const std::string& segment : segments) result += (result.empty() ? "" : "/") + segment;
    return result;
}

class WorkbookPart : public XmlPart {
public:
    std::string firstSheet;  // its relationship
    bool date1904 = false;
    void start(std::string_view name, const XML_Char** attributes) override {
        if (name == "sheet" && firstSheet.empty() && !seenSheet_) {
            seenSheet_ = true;
            if (const char* id = attribute(attributes, "id")) firstSheet = id;
        } else if (name == "workbookPr") {
            const char* value = attribute(attributes, "date1904");
            date1904 = value && (std::string_view(value) == "1" || std::string_view(value) == "true");
        }
    }

private:
    bool seenSheet_ = false;
};

class RelationshipsPart : public XmlPart {
public:
    explicit RelationshipsPart(std::string id) : id_(std::move(id)) {}
    std::string target;
    void start(std::string_view name, const XML_Char** attributes) override {
        if (name != "Relationship" || !target.empty()) return;
        const char* id = attribute(attributes, "Id");
        const char* to = attribute(attributes, "Target");
        if (id && to && id_ == id) target = to;
    }

private:
    std::string id_;
};

// Text of <si>: its <t>, or the <t> of each of its runs; phonetic guides
// (<rPh>) are not part of the text.
class SharedStringsPart : public XmlPart {
public:
    std::vector<std::string> strings;
    void start(std::string_view name, const XML_Char**) override {
        if (name == "si") {
            inItem_ = true;
            current_.clear();
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && inItem_ && phonetic_ == 0) {
            inText_ = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            strings.push_back(std::move(current_));
            current_.clear();
            inItem_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "t") {
            inText_ = false;
        }
    }
    void text(std::string_view text) override {
        if (inText_) current_ += text;
    }

private:
    std::string current_;
    bool inItem_ = false, inText_ = false;
    int phonetic_ = 0;
};

// Which number formats show a date or a time: the built-in ones (the East
// Asian ones among them) and any custom one with a date or time field.
bool builtInTime(long long id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool formatShowsTime(std::string_view code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const std::size_t close = code.find(']', i);
            if (close == std::string_view::npos) return false;
            const std::string inside = folded(code.substr(i + 1, close - i - 1));
            if (!inside.empty() && inside.find_first_not_of("hms") == std::string::npos) return true;
            i = close;
        } else {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 's') return true;
        }
    }
    return false;
}

class StylesPart : public XmlPart {
public:
    std::vector<bool> timeStyles;  // by cellXfs index
    void start(std::string_view name, const XML_Char** attributes) override {
        if (name == "numFmt") {
            long long id = 0;
            const char* code = attribute(attributes, "formatCode");
            if (parseIndex(attribute(attributes, "numFmtId"), 1 << 20, id) && code)
                customTime_.emplace_back(id, formatShowsTime(code));
        } else if (name == "cellXfs") {
            inCellFormats_ = true;
        } else if (name == "xf" && inCellFormats_) {
            long long id = 0;
            bool time = false;
            if (parseIndex(attribute(attributes, "numFmtId"), 1 << 20, id)) {
                time = builtInTime(id);
                for (const auto& [custom, shows] : customTime_)
                    if (custom == id) time = shows;
            }
            timeStyles.push_back(time);
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") inCellFormats_ = false;
    }

private:
    std::vector<std::pair<long long, bool>> customTime_;
    bool inCellFormats_ = false;
};

// The number Excel stored, in plain digits: a phone number kept as a number
// (13812345678, 8.613812345678E+12) reads as the digits it was typed with.
std::string plainDecimal(std::string_view raw) {
    std::size_t at = 0;
    const bool negative = at < raw.size() && raw[at] == '-';
    if (at < raw.size() && (raw[at] == '-' || raw[at] == '+')) ++at;
    std::string digits;
    long point = 0;
    bool seenPoint = false;
    for (; at < raw.size(); ++at) {
        if (isDigit(raw[at])) {
            digits += raw[at];
            point += seenPoint ? 0 : 1;
        } else if (raw[at] == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::string(raw);
    if (at < raw.size() && (raw[at] == 'e' || raw[at] == 'E')) {
        ++at;
        const bool down = at < raw.size() && raw[at] == '-';
        if (at < raw.size() && (raw[at] == '-' || raw[at] == '+')) ++at;
        long long exponent = 0;
        if (!readDigits(raw, at, 3, exponent)) return std::string(raw);
        point += static_cast<long>(down ? -exponent : exponent);
    }
    if (at != raw.size() || point > 40 || point < -40) return std::string(raw);
    std::string whole, fraction;
    const auto size = static_cast<long>(digits.size());
    if (point <= 0) {
        fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= size) {
        whole = digits + std::string(static_cast<std::size_t>(point - size), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(point));
        fraction = digits.substr(static_cast<std::size_t>(point));
    }
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (whole.empty()) whole = "0";
    std::string text = (negative && (whole != "0" || !fraction.empty()) ? "-" : "") + whole;
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

// A1 references: letters for the column, digits for the row.
bool parseReference(std::string_view reference, int& column) {
    std::size_t at = 0;
    long value = 0;
    while (at < reference.size() && at < 3) {
        char c = reference[at];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        value = value * 26 + (c - 'A' + 1);
        ++at;
    }
    if (at == 0 || value > largestColumn) return false;
    for (std::size_t i = at; i < reference.size(); ++i)
        if (!isDigit(reference[i])) return false;
    column = static_cast<int>(value - 1);
    return true;
}

class SheetPart : public XmlPart {
public:
    SheetPart(const std::string& path, const std::vector<std::string>& strings, const std::vector<bool>& timeStyles,
              BillRows& rows)
        : path_(path), strings_(strings), timeStyles_(timeStyles), rows_(rows) {}

    void start(std::string_view name, const XML_Char** attributes) override {
        if (name == "sheetData") {
            inData_ = true;
        } else if (!inData_) {
        } else if (name == "row") {
            long long number = 0;
            const char* r = attribute(attributes, "r");
            if (r && !parseIndex(r, largestRow, number)) return wrong("a row numbered " + quoted(r));
            row_ = r ? static_cast<long>(number) : row_ + 1;
            if (row_ < 1 || row_ > largestRow) return wrong("more than " + std::to_string(largestRow) + " rows");
            cells_.clear();
            lastColumn_ = -1;
        } else if (name == "c") {
            Cell cell;
            const char* r = attribute(attributes, "r");
            if (r && !parseReference(r, cell.column)) return wrong("a cell at " + quoted(r));
            if (!r) cell.column = lastColumn_ + 1;
            if (cell.column >= largestColumn) return wrong("a cell past column XFD");
            lastColumn_ = cell.column;
            const char* type = attribute(attributes, "t");
            type_ = type ? type : "n";
            long long style = 0;
            cell.timeStyle = parseIndex(attribute(attributes, "s"), 1 << 20, style) &&
                             static_cast<std::size_t>(style) < timeStyles_.size() && timeStyles_[style];
            cell_ = std::move(cell);
            value_.clear();
            inline_.clear();
            inCell_ = true;
        } else if (inCell_ && name == "v") {
            collecting_ = &value_;
        } else if (inCell_ && name == "is") {
            inInline_ = true;
        } else if (inInline_ && name == "rPh") {
            ++phonetic_;
        } else if (inInline_ && name == "t" && phonetic_ == 0) {
            collecting_ = &inline_;
        }
    }

    void end(std::string_view name) override {
        if (name == "sheetData") {
            inData_ = false;
        } else if (!inData_) {
        } else if (name == "v" || name == "t") {
            collecting_ = nullptr;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "is") {
            inInline_ = false;
        } else if (name == "c" && inCell_) {
            inCell_ = false;
            collecting_ = nullptr;
            if (!finishCell()) return;
            if (!cell_.text.empty()) cells_.push_back(std::move(cell_));
        } else if (name == "row") {
            if (Status added = rows_.add(static_cast<int>(row_), cells_); !added.ok()) fail(added);
            cells_.clear();
        }
    }

    void text(std::string_view text) override {
        if (collecting_) collecting_->append(text);
    }

private:
    bool finishCell() {
        if (type_ == "s") {
            long long index = 0;
            const std::string_view value = trimmed(value_);
            if (value.empty()) return true;
            if (!parseIndex(std::string(value).c_str(), 1ll << 40, index) ||
                static_cast<std::size_t>(index) >= strings_.size()) {
                wrong("a cell refers to shared string " + quoted(value_) + ", which is not there");
                return false;
            }
            cell_.text = strings_[static_cast<std::size_t>(index)];
        } else if (type_ == "inlineStr") {
            cell_.text = std::move(inline_);
        } else if (type_ == "b") {
            cell_.text = trimmed(value_).empty() ? "" : trimmed(value_) == "1" ? "TRUE" : "FALSE";
        } else if (type_ == "n") {
            const std::string_view value = trimmed(value_);
            if (value.empty()) return true;
            const char* first = value.data() + (value.starts_with('+') ? 1 : 0);
            const auto [end, error] = std::from_chars(first, value.data() + value.size(), cell_.value);
            if (error != std::errc() || end != value.data() + value.size()) {
                wrong("a number cell holds " + quoted(value));
                return false;
            }
            cell_.number = true;
            cell_.text = plainDecimal(value);
        } else {  // str, e, d: the value as text
            cell_.text = std::move(value_);
        }
        return true;
    }

    void wrong(const std::string& what) {
        fail(Status::error(Status::Code::damaged, "read", path_, "line " + std::to_string(row_) + ": " + what));
    }

    const std::string& path_;
    const std::vector<std::string>& strings_;
    const std::vector<bool>& timeStyles_;
    BillRows& rows_;
    bool inData_ = false, inCell_ = false, inInline_ = false;
    int phonetic_ = 0;
    long row_ = 0;
    int lastColumn_ = -1;
    std::vector<Cell> cells_;
    Cell cell_;
    std::string type_, value_, inline_;
    std::string* collecting_ = nullptr;
};

Status readXlsxBill(std::string_view bytes, BillRows& rows, CarrierBill& bill) {
    bill.format = "xlsx";
    Archive archive(bill.path, bytes);
    if (Status opened = archive.opened(); !opened.ok()) return opened;

    // The first sheet as the workbook lists it; a workbook that cannot say
    // has it in the usual place.
    std::string sheet;
    WorkbookPart workbook;
    if (archive.has("xl/workbook.xml")) {
        if (Status read = archive.read("xl/workbook.xml", workbook); !read.ok()) return read;
        RelationshipsPart relationships(workbook.firstSheet);
        if (!workbook.firstSheet.empty() && archive.has("xl/_rels/workbook.xml.rels")) {
            if (Status read = archive.read("xl/_rels/workbook.xml.rels", relationships); !read.ok()) return read;
            if (!relationships.target.empty()) sheet = resolvedTarget("xl/", relationships.target);
        }
    }
    if (sheet.empty() || !archive.has(sheet)) sheet = "xl/worksheets/sheet1.xml";
    rows.date1904 = workbook.date1904;

    SharedStringsPart strings;
    if (archive.has("xl/sharedStrings.xml"))
        if (Status read = archive.read("xl/sharedStrings.xml", strings); !read.ok()) return read;
    StylesPart styles;
    if (archive.has("xl/styles.xml"))
        if (Status read = archive.read("xl/styles.xml", styles); !read.ok()) return read;
    SheetPart part(bill.path, strings.strings, styles.timeStyles, rows);
    if (Status read = archive.read(sheet, part); !read.ok()) return read;
    return rows.finish();
}

bool endsWithNoCase(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    text = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != ending[i]) return false;
    }
    return true;
}

Status readBill(const std::string& path, const CarrierColumns& columns, CarrierBill& bill) {
    platform::FileVersion version;
    if (Status found = platform::fileVersion(path, version); !found.ok())
        return Status::error(found.code(), "read", path, found.reason());
    if (version.size > largestFile)
        return Status::error(Status::Code::unsupported, "read", path, "larger than 512 MiB");
    std::string bytes;
    bool whole = false;
    if (Status read = platform::readRegularFile(path, largestFile, bytes, whole, version); !read.ok())
        return Status::error(read.code(), "read", path, read.reason());
    if (!whole) return Status::error(Status::Code::unsupported, "read", path, "larger than 512 MiB");

    bill.path = path;
    bill.sha256 = sha256Hex(bytes);
    if (bill.sha256.empty()) return Status::error(Status::Code::failed, "read", path, "SHA-256 is not available");
    BillRows rows(path, columns, bill);
    const std::string_view view = bytes;
    if (view.starts_with("PK\x03\x04") || view.starts_with("PK\x05\x06")) return readXlsxBill(view, rows, bill);
    if (view.starts_with("\xD0\xCF\x11\xE0"))
        return Status::error(Status::Code::unsupported, "read", path,
                             "an Excel 97-2003 workbook or one with a password: save it as XLSX or CSV");
    if (endsWithNoCase(path, ".xlsx") || endsWithNoCase(path, ".xlsm"))
        return Status::error(Status::Code::damaged, "read", path, "not an XLSX workbook (no zip archive)");
    if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF"))
        return Status::error(Status::Code::unsupported, "read", path, "UTF-16 text: save it as CSV");
    return readCsvBill(view, rows, bill);
}

}  // namespace

Status parseCarrierColumns(std::string_view text, CarrierColumns& columns) {
    CarrierColumns named;
    std::array<bool, roles> seen{};
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string_view part = text.substr(from, comma == std::string_view::npos ? comma : comma - from);
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos)
            return badColumns(part, "not KEY=HEADING, KEY one of caller, callee, start, seconds, charge");
        const std::string_view key = trimmed(part.substr(0, equals));
        const std::string_view heading = trimmed(part.substr(equals + 1));
        int role = 0;
        while (role < roles && roleKeys[role] != key) ++role;
        if (role == roles) return badColumns(part, "no such column: caller, callee, start, seconds or charge");
        if (heading.empty()) return badColumns(part, "no heading after '='");
        if (seen[role]) return badColumns(part, "the " + std::string(key) + " column is named twice");
        seen[role] = true;
        named.*roleMembers[role] = std::string(heading);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    columns = std::move(named);
    return {};
}

Status readCarrierFile(const std::string& path, const CarrierColumns& columns, CarrierBill& bill) {
    bill = CarrierBill{};
    CarrierBill read;
    Status status;
    try {
        status = readBill(path, columns, read);
    } catch (const std::bad_alloc&) {
        status = Status::error(Status::Code::failed, "read", path, "out of memory");
    }
    if (!status.ok()) {
        bill.path = path;
        return status;
    }
    bill = std::move(read);
    return {};
}

}  // namespace quelvar::report
