// vr_data.cpp - CSV import and export of data sets, and their description.
#include "runner/vr_data.h"

#include <algorithm>
#include <exception>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "contract/vc_values.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "host/os/vh_os.h"
#include "runner/vr_csv.h"
#include "runner/vr_text.h"

namespace vr {

namespace {

namespace fs = std::filesystem;
namespace ds = vh::dsfile;

// Turns CSV text into data set members and back, and prints a member's description. ImportCsv,
// ExportCsv and DescribeDataSet each run a Body function inside Guarded, which turns exceptions
// into errors; each Body first resolves the data set name to its library directories. Import loads
// the whole file and reads it twice: the first pass settles types and lengths, which the writer
// needs before it can take the values of the second. Export and describe open the member from the
// first directory that has it. The helpers report failure as false with a short reason, and the
// Body puts the context in front of it.
fs::path FsPath(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Returns false in every case, so that a caller can report and leave in one statement. A null
// error drops the message.
bool Fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Letters are tested after Upper, so case does not matter. A digit is accepted from the second
// character on: "A1" passes, "1A" does not.
bool IsLibref(std::string_view s) {
    if (s.empty() || s.size() > ds::kMaxLibrefLength) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = Upper(s[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// A data set named LIB.MEMBER, with its library's directories.
struct DataSetName {
    std::string libref;  // upper case
    ds::MemberName member;
    // In search order: reading tries each in turn, import writes to the first. After ResolveName
    // succeeds the first entry exists and is not empty, so front() may be used without a check.
    std::vector<std::string> dirs;
    std::string text() const { return libref + "." + member.text(); }
};

// Splits at the first point: "A.B.C" gives the library "A" and leaves "B.C" to ParseMemberName. On
// failure *out may be partly filled, so use it only after true; why must not be null.
bool ResolveName(vh::Host& host, std::string_view text, DataSetName* out, std::string* why) {
    const size_t dot = text.find('.');
    std::string_view lib = dot == std::string_view::npos ? std::string_view("WORK") : text.substr(0, dot);
    std::string_view mem = dot == std::string_view::npos ? text : text.substr(dot + 1);
    if (!IsLibref(lib)) {
        *why = "\"" + std::string(text) + "\" is not a data set name LIB.MEMBER (\"" + std::string(lib) +
               "\" is not a library reference: 1 to 8 letters, digits and underscores, not starting with a digit)";
        return false;
    }
    if (!ds::ParseMemberName(mem, &out->member)) {
        *why = "\"" + std::string(text) + "\" is not a data set name LIB.MEMBER (\"" + std::string(mem) +
               "\" is not a member name: 1 to 32 letters, digits and underscores, not starting with a digit)";
        return false;
    }
    out->libref = Upper(lib);
    out->dirs = host.LibraryPaths(out->libref);
    // An empty first directory counts as unassigned too, because import writes to that one.
    if (out->dirs.empty() || out->dirs.front().empty()) {
        *why = "library " + out->libref + " is not assigned";
        return false;
    }
    return true;
}

// The whole file, at most `limit` bytes.
bool ReadWholeFile(const std::string& path, uint64_t limit, std::string* out, std::string* why) {
    // With an error_code the file system calls report a missing or unreachable path here instead
    // of throwing.
    std::error_code ec;
    const fs::path p = FsPath(path);
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        *why = "no such file";
        return false;
    }
    // Tested before opening, since some systems open a directory as a stream and fail only at the
    // read, which would give a vaguer message.
    if (fs::is_directory(st)) {
        *why = "a directory, not a file";
        return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        *why = "cannot be opened for reading";
        return false;
    }
    out->clear();
    // The size only saves reallocations. The limit is enforced on the bytes really read, so a file
    // that has no known size or grows meanwhile is still held to it.
    if (const uintmax_t size = fs::file_size(p, ec); !ec && size <= limit) out->reserve(static_cast<size_t>(size));
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last block is usually shorter than the buffer and sets the fail state, so the count,
        // not the stream state, tells whether there are bytes to keep.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // Tested before appending, so *out never holds more than limit bytes; a file of exactly
        // limit bytes is accepted.
        if (out->size() + static_cast<uint64_t>(got) > limit) {
            *why = "larger than " + std::to_string(limit >> 20) + " MiB";
            return false;
        }
        out->append(buffer, static_cast<size_t>(got));
    }
    // Only bad() means a read error here: reaching the end of the file sets fail() as well.
    if (in.bad()) {
        *why = "cannot be read";
        return false;
    }
    return true;
}

// A member of a data set library, found in the first directory that has it.
bool OpenDataSet(const DataSetName& name, ds::MemberFile* file, std::string* why) {
    // Only "not found" moves the search on. Any other error ends it, so a member that exists but
    // cannot be opened is not silently replaced by one of the same name in a later directory.
    for (const std::string& dir : name.dirs) {
        ds::Error err;
        if (ds::OpenMember(dir, name.member.text(), ds::MemberType::kData, file, &err)) return true;
        if (err.status != ds::Status::kNotFound) {
            *why = err.message;
            return false;
        }
    }
    *why = "data set " + name.text() + " does not exist";
    return false;
}

// ("COMMA", 10, 2) gives "COMMA10.2", ("DATE", 9, 0) gives "DATE9." and ("", 8, 2) gives "8.2".
// Without a name and a width the result is empty, which DescribeDataSetBody takes as "no format".
std::string FormatText(std::string_view name, uint16_t width, uint16_t decimals) {
    if (name.empty() && width == 0) return {};
    std::string s(name);
    if (width > 0) s += std::to_string(width);
    s += '.';
    if (decimals > 0) s += std::to_string(decimals);
    return s;
}

// Needs the whole table at once: the first loop finds each column's width in bytes, the second
// writes the lines. Columns past the end of rightAligned are left aligned, so an empty vector
// aligns everything left.
void WriteTable(std::FILE* out, const std::vector<std::vector<std::string>>& table,
                const std::vector<bool>& rightAligned) {
    std::vector<size_t> widths;
    for (const auto& row : table) {
        // Rows may differ in length; growing the vector keeps the widths found so far.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
    }
    for (const auto& row : table) {
        std::string line;
        for (size_t k = 0; k < row.size(); ++k) {
            if (k > 0) line += ' ';
            // Cannot go below zero, as the width is the maximum over all rows, this one included.
            const std::string pad(widths[k] - row[k].size(), ' ');
            const bool right = k < rightAligned.size() && rightAligned[k];
            line += right ? pad + row[k] : row[k] + pad;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line += '\n';
        // The result is not looked at here; DescribeDataSetBody asks the stream for errors once,
        // at the end.
        std::fwrite(line.data(), 1, line.size(), out);
    }
}

}  // namespace

// The sign is taken off by hand because from_chars accepts no '+': "-1.5e3" is read as 1500 and
// then negated. When the result is false, *value is left as it was.
bool ParseCsvNumber(std::string_view text, double* value) {
    if (text.empty() || text == ".") {
        *value = vak::MissingValue();
        return true;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // No second sign, and no "inf" or "nan", which from_chars would take.
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // All of the text must be used up: "12abc" stops after "12" and "0x1F" after "0", so both are
    // refused. A value out of range, such as "1e999", is refused by the error code.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
    *value = negative ? -v : v;
    return true;
}

// Needs a second digit right after the zero, so "0", "0.5" and "-0.5" are still quantities, while
// "00" and "+01" are codes.
bool KeepsLeadingZeros(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9';
}

// The steps depend on their order: "2nd Qty" becomes "2nd_Qty", then "_2nd_Qty", and the cut comes
// last so that the added '_' counts towards the length.
std::string VariableNameOf(std::string_view cell, size_t column) {
    while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
    while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
    std::string name;
    for (size_t i = 0; i < cell.size(); ++i) {
        const auto c = static_cast<unsigned char>(cell[i]);
        if ((c & 0xC0) == 0x80) continue;  // one '_' for a whole UTF-8 character
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        name += word ? static_cast<char>(c) : '_';
    }
    // column counts from 0, so a blank third cell is named VAR3.
    if (name.empty()) return "VAR" + std::to_string(column + 1);
    if (name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
    // Only ASCII characters are left by now, so a cut by bytes cannot split a character.
    if (name.size() > ds::kMaxNameLength) name.resize(ds::kMaxNameLength);
    return name;
}

// Works from left to right, so the first of several equal names keeps its form. The header a, A,
// a_2 gives a, A_2, a_2_2: the third cell collides with the name just made for the second.
std::vector<std::string> VariableNamesOf(const std::vector<std::string>& header, std::string* changes) {
    std::vector<std::string> names(header.size());
    // Holds the names in upper case, which makes the test for duplicates ignore case.
    std::set<std::string> taken;
    changes->clear();
    for (size_t k = 0; k < header.size(); ++k) {
        std::string n = VariableNameOf(header[k], k);
        for (int suffix = 2; taken.count(Upper(n)) != 0; ++suffix) {
            const std::string tail = "_" + std::to_string(suffix);
            // Starts from the cell again on each round, so a second collision gives "_3" and not
            // "_2_3".
            std::string base = VariableNameOf(header[k], k);
            // Shortens the base, not the suffix: a 32-byte name keeps 30 bytes before "_2".
            // Cutting the finished name instead would remove the suffix and the loop would not
            // end.
            if (base.size() + tail.size() > ds::kMaxNameLength) base.resize(ds::kMaxNameLength - tail.size());
            n = base + tail;
        }
        taken.insert(Upper(n));
        // An exact comparison, so a cell that only lost its surrounding blanks is listed too.
        if (n != header[k]) *changes += (changes->empty() ? "" : ", ") + ("\"" + header[k] + "\" -> " + n);
        names[k] = std::move(n);
    }
    return names;
}

// Appends to options->types, and entries read before an error stay there. A comma at the end is
// accepted, but an empty item between two commas is an error. Blanks are not trimmed and become
// part of the name or type.
bool ParseColumnTypes(std::string_view text, ImportOptions* options, std::string* error) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return Fail(error, "expected NAME=TYPE, found '" + std::string(item) + "'");
        const std::string type = Upper(item.substr(eq + 1));
        ImportOptions::ColumnType t;
        if (type == "CHAR" || type == "CHARACTER" || type == "C") {
            t = ImportOptions::ColumnType::kCharacter;
        } else if (type == "NUM" || type == "NUMERIC" || type == "N") {
            t = ImportOptions::ColumnType::kNumeric;
        } else {
            return Fail(error, "unknown column type '" + std::string(item.substr(eq + 1)) + "' for " +
                                   std::string(item.substr(0, eq)) + " (known: char, num)");
        }
        options->types.emplace_back(std::string(item.substr(0, eq)), t);
    }
    if (options->types.empty()) return Fail(error, "expected NAME=TYPE,...");
    return true;
}

// A NaN gives an empty field, which ParseCsvNumber reads back as missing.
std::string FormatCsvNumber(double value) {
    if (std::isnan(value)) return {};
    char buffer[64];
    std::to_chars_result r;
    // Whole numbers ask for fixed notation because the shortest form of 100000 would be "1e+05".
    // The bound also keeps the digits well within the buffer.
    if (std::abs(value) < 1e17 && value == std::trunc(value)) {
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    } else {
        r = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    return std::string(buffer, r.ptr);
}

// The directory is touched only by writer.Write at the end, so a bad value, an unknown column or a
// size over the limit leaves an existing member as it was.
static bool ImportCsvBody(vh::Host& host, std::string_view target, const std::string& csvPath,
                          const ImportOptions& options, std::vector<std::string>* notes, std::string* error) {
    const std::string what = "cannot import " + csvPath + " into " + std::string(target) + ": ";
    DataSetName name;
    std::string why;
    if (!ResolveName(host, target, &name, &why)) return Fail(error, what + why);
    // ResolveName accepts a name with a generation, since export and describe may read one;
    // writing is refused here.
    if (name.member.generation != 0) {
        return Fail(error, what + "a generation of a data set cannot be written directly");
    }
    std::string text;
    if (!ReadWholeFile(csvPath, kMaxCsvBytes, &text, &why)) return Fail(error, csvPath + ": " + why);
    auto csvError = [&](const csv::Error& e) { return Fail(error, csvPath + ":" + e.Text()); };
    // For problems the import finds itself; those the reader finds go through csvError with the
    // reader's own text.
    auto at = [&](uint64_t line, uint64_t column, const std::string& message) {
        return Fail(error, csvPath + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
    };
    auto note = [&](std::string line) {
        if (notes != nullptr) notes->push_back(std::move(line));
    };

    // First pass: names, types, lengths, rows.
    csv::Reader reader(text);
    std::vector<std::string> header;
    if (!reader.Next(&header)) {
        // Next returns false both at the end of the text and on an error, so failed() has to be
        // asked each time a reader stops.
        if (reader.failed()) return csvError(reader.error());
        return at(1, 1, "no header row (the file is empty); the first row names the variables");
    }
    const size_t nvars = header.size();
    std::string changes;
    const std::vector<std::string> names = VariableNamesOf(header, &changes);
    if (!changes.empty())
        note("NOTE: " + csvPath + ": header names made variable names (column \"header\" -> name): " + changes + ".");

    // Types asked for by name, matched without case against the header as
    // written or the variable name it became.
    enum class Kind { kInfer, kCharacter, kNumeric };
    std::vector<Kind> asked(nvars, Kind::kInfer);
    for (const auto& [column, type] : options.types) {
        const std::string want = Upper(column);
        // The first match from the left wins. With the header a, A the names are a and A_2, so "A"
        // means the first column and "A_2" the second.
        size_t k = 0;
        while (k < nvars && Upper(header[k]) != want && Upper(names[k]) != want) ++k;
        if (k == nvars) return Fail(error, what + "the column types name " + column + ", which is not a column");
        // When a column is named twice in the options, the later entry counts.
        asked[k] = type == ImportOptions::ColumnType::kNumeric ? Kind::kNumeric : Kind::kCharacter;
    }

    std::vector<bool> numeric(nvars, true);
    // A column starts as numeric unless it was asked to be character, and the pass below can only
    // turn it to character. That is why a column with nothing but missing values ends up numeric.
    for (size_t k = 0; k < nvars; ++k) numeric[k] = asked[k] != Kind::kCharacter;
    std::vector<size_t> longest(nvars, 0);
    std::vector<std::string> fields;
    uint64_t nobs = 0;
    double scratch = 0;
    while (reader.Next(&fields)) {
        ++nobs;
        for (size_t k = 0; k < nvars; ++k) {
            // Measured before the type is looked at: a column that turns to character in row 5
            // must still have room for the values of rows 1 to 4.
            longest[k] = std::max(longest[k], fields[k].size());
            if (!numeric[k]) continue;
            const bool number = ParseCsvNumber(fields[k], &scratch) && !KeepsLeadingZeros(fields[k]);
            if (number) continue;
            // Leading zeros are no error in a column asked to be numeric: "007" is stored there as
            // 7. Only text that does not parse at all stops the import, at the position of the
            // field.
            if (asked[k] == Kind::kNumeric && !ParseCsvNumber(fields[k], &scratch))
                return at(reader.fieldLine(k), reader.fieldColumn(k),
                          "column " + names[k] + " is numeric by the column types, but \"" + fields[k] +
                              "\" is not a number");
            if (asked[k] == Kind::kInfer) numeric[k] = false;
        }
    }
    if (reader.failed()) return csvError(reader.error());

    ds::DataSetWriter writer;
    ds::Error err;
    for (size_t k = 0; k < nvars; ++k) {
        ds::Variable v;
        v.name = names[k];
        v.type = numeric[k] ? ds::VarType::kNumeric : ds::VarType::kCharacter;
        // The length is in bytes. The minimum of 1 matters for a column asked to be character
        // whose values are all empty, or that has no rows.
        v.length = numeric[k] ? ds::kNumericLength : static_cast<uint32_t>(std::max<size_t>(longest[k], 1));
        if (!writer.AddVariable(std::move(v), &err)) return Fail(error, what + err.message);
    }
    const uint64_t bytes = nobs * writer.recordLength();
    // A limit on the CSV file alone is not enough, as every value takes its column's full length:
    // 10,000,000 rows of 200 bytes need 2,000,000,000 bytes, over the limit of 1,073,741,824. nobs
    // is also tested by itself because the product could wrap around.
    if (writer.recordLength() != 0 && (nobs > kMaxDataSetBytes || bytes > kMaxDataSetBytes)) {
        return Fail(error, what + "the data set would take " + std::to_string(nobs) + " observations of " +
                               std::to_string(writer.recordLength()) + " bytes, more than " +
                               std::to_string(kMaxDataSetBytes >> 20) + " MiB");
    }

    // Second pass: the values.
    csv::Reader values(text);
    // Skips the header, which the first pass has already read from the same text.
    values.Next(&fields);
    std::vector<ds::Value> row(nvars);
    while (values.Next(&fields)) {
        for (size_t k = 0; k < nvars; ++k) {
            if (numeric[k]) {
                double v = 0;
                // The result needs no test: the first pass left a column numeric only if each of
                // its values parses.
                ParseCsvNumber(fields[k], &v);
                row[k] = v;
            } else {
                // Only a view into fields, so the row must be appended before the next call of
                // Next changes them.
                row[k] = std::string_view(fields[k]);
            }
        }
        if (!writer.Append(std::span<const ds::Value>(row), &err)) return Fail(error, what + err.message);
    }
    if (values.failed()) return csvError(values.error());
    // Read once, so that both times are exactly equal.
    const double now = ds::NowSeconds();
    writer.attributes().created = now;
    writer.attributes().modified = now;
    if (!writer.Write(name.dirs.front(), name.member.text(), &err)) return Fail(error, what + err.message);
    // Tests the name as given: "WORK.A" asks for WORK openly and gets no note.
    if (target.find('.') == std::string_view::npos)
        note("NOTE: data set " + name.text() + " is in WORK, which is removed when the run ends; name a library " +
             "(--lib NAME=DIR, then NAME." + name.member.text() + ") to keep it.");
    return true;
}

// Builds the complete text in memory before any output, so an error in a late observation leaves
// no half-written file or stream.
static bool ExportCsvBody(vh::Host& host, std::string_view source, const std::string& csvPath, std::FILE* stdoutFile,
               std::string* error) {
    const std::string what = "cannot export " + std::string(source) + " to " + csvPath + ": ";
    DataSetName name;
    std::string why;
    if (!ResolveName(host, source, &name, &why)) return Fail(error, what + why);
    ds::MemberFile file;
    if (!OpenDataSet(name, &file, &why)) return Fail(error, what + why);
    const std::vector<ds::Variable>& vars = file.variables();
    std::string out;
    if (!vars.empty()) {
        std::vector<std::string_view> cells;
        for (const ds::Variable& v : vars) cells.push_back(v.name);
        csv::AppendRow(&out, std::span<const std::string_view>(cells));
        // Owns the number texts that cells only points to. One string per column keeps them alive
        // until AppendRow has copied the row into the text.
        std::vector<std::string> numbers(vars.size());
        for (uint64_t i = 0; i < file.observations(); ++i) {
            // Deleted observations still take up an index, so the number in the message below
            // counts them.
            if (file.IsDeleted(i)) continue;
            const uint8_t* rec = file.Record(i);
            for (size_t k = 0; k < vars.size(); ++k) {
                const ds::Variable& v = vars[k];
                if (v.type == ds::VarType::kNumeric) {
                    numbers[k] = FormatCsvNumber(ds::MemberFile::Number(rec, v));
                    cells[k] = numbers[k];
                    continue;
                }
                std::string_view s = ds::MemberFile::Chars(rec, v);
                while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
                // Looked for after the trailing blanks are gone; one such byte ends the whole
                // export.
                if (s.find('\0') != std::string_view::npos) {
                    return Fail(error, what + "observation " + std::to_string(i + 1) + ", variable " + v.name +
                                           ": a NUL byte, which a CSV file cannot hold");
                }
                cells[k] = s;
            }
            csv::AppendRow(&out, std::span<const std::string_view>(cells));
        }
    }
    if (csvPath == "-") {
        if (stdoutFile == nullptr) return Fail(error, what + "no standard output");
        // Text mode would turn the LF inside quoted values into CRLF too.
        const int mode = vh::os::BinaryStream(stdoutFile);
        // The flush belongs inside the binary section: bytes still buffered when the mode is
        // restored could be translated after all. It also brings out write errors that fwrite had
        // only buffered.
        const bool written = std::fwrite(out.data(), 1, out.size(), stdoutFile) == out.size() &&
                             std::fflush(stdoutFile) == 0;
        // Restored before the result is tested, so the stream gets its mode back on failure too.
        vh::os::RestoreStream(stdoutFile, mode);
        if (!written) return Fail(error, what + "cannot write to standard output");
        return true;
    }
    ds::Error err;
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    if (!ds::WriteFileReplacing(csvPath, std::span<const uint8_t>(p, out.size()), &err)) {
        return Fail(error, what + err.message);
    }
    return true;
}

// Uses two separate tables, so that long values in the head do not widen the columns of the
// variable list.
static bool DescribeDataSetBody(vh::Host& host, std::string_view source, std::FILE* out, std::string* error) {
    const std::string what = "cannot describe " + std::string(source) + ": ";
    DataSetName name;
    std::string why;
    if (!ResolveName(host, source, &name, &why)) return Fail(error, what + why);
    ds::MemberFile file;
    if (!OpenDataSet(name, &file, &why)) return Fail(error, what + why);
    const ds::DataSetAttributes& a = file.attributes();
    const std::vector<ds::Variable>& vars = file.variables();

    std::vector<std::vector<std::string>> head;
    head.push_back({"Data set:", name.text()});
    if (!a.label.empty()) head.push_back({"Label:", a.label});
    // observations() counts the deleted ones as well: 3 stored with 1 deleted prints 2 here and 1
    // on the next line.
    head.push_back({"Observations:", std::to_string(file.observations() - file.deletedObservations())});
    if (file.deletedObservations() > 0) head.push_back({"Deleted:", std::to_string(file.deletedObservations())});
    head.push_back({"Variables:", std::to_string(vars.size())});
    WriteTable(out, head, {});

    if (!vars.empty()) {
        // All variables are looked at first, because the titles and every row must agree on which
        // optional columns exist.
        bool formats = false, informats = false, labels = false;
        for (const ds::Variable& v : vars) {
            formats = formats || !FormatText(v.format, v.formatWidth, v.formatDecimals).empty();
            informats = informats || !FormatText(v.informat, v.informatWidth, v.informatDecimals).empty();
            labels = labels || !v.label.empty();
        }
        std::vector<std::vector<std::string>> table;
        std::vector<std::string> titles{"#", "Name", "Type", "Length"};
        if (formats) titles.push_back("Format");
        if (informats) titles.push_back("Informat");
        if (labels) titles.push_back("Label");
        table.push_back(titles);
        for (size_t k = 0; k < vars.size(); ++k) {
            const ds::Variable& v = vars[k];
            std::vector<std::string> row{std::to_string(k + 1), v.name,
                                         v.type == ds::VarType::kNumeric ? "Num" : "Char", std::to_string(v.length)};
            // The same flags in the same order as for the titles; a variable without a format adds
            // an empty cell, which keeps the later columns in place.
            if (formats) row.push_back(FormatText(v.format, v.formatWidth, v.formatDecimals));
            if (informats) row.push_back(FormatText(v.informat, v.informatWidth, v.informatDecimals));
            if (labels) row.push_back(v.label);
            table.push_back(std::move(row));
        }
        std::fputc('\n', out);
        // Right aligns "#" and Length; the optional columns have no entry and are left aligned.
        WriteTable(out, table, {true, false, false, true});
    }
    // Catches the failures of all writes above, whose results were not tested. An error already
    // recorded on the stream before this call counts as well.
    if (std::fflush(out) != 0 || std::ferror(out)) return Fail(error, what + "cannot write the description");
    return true;
}

// Out of memory and the like end as errors too: nothing leaves these.
template <class Body>
static bool Guarded(std::string* error, const std::string& what, Body body) {
    // An ordinary failure has already set *error inside the body and passes through as false; the
    // handlers supply a message only for exceptions.
    try {
        return body();
    } catch (const std::exception& e) {
        return Fail(error, what + e.what());
    } catch (...) {
        return Fail(error, what + "unexpected failure");
    }
}

bool ImportCsv(vh::Host& host, std::string_view target, const std::string& csvPath, const ImportOptions& options,
               std::vector<std::string>* notes, std::string* error) {
    return Guarded(error, "cannot import " + csvPath + ": ",
                   [&] { return ImportCsvBody(host, target, csvPath, options, notes, error); });
}

// Infers every column's type and drops the notes.
bool ImportCsv(vh::Host& host, std::string_view target, const std::string& csvPath, std::string* error) {
    return ImportCsv(host, target, csvPath, ImportOptions{}, nullptr, error);
}

// stdoutFile is used only when csvPath is "-", and may be null otherwise.
bool ExportCsv(vh::Host& host, std::string_view source, const std::string& csvPath, std::FILE* stdoutFile,
               std::string* error) {
    return Guarded(error, "cannot export " + std::string(source) + ": ",
                   [&] { return ExportCsvBody(host, source, csvPath, stdoutFile, error); });
}

bool DescribeDataSet(vh::Host& host, std::string_view source, std::FILE* out, std::string* error) {
    return Guarded(error, "cannot describe " + std::string(source) + ": ",
                   [&] { return DescribeDataSetBody(host, source, out, error); });
}

}  // namespace vr
