// vr_csv.h - the runner's CSV reader and writer (--import-csv, --export-csv).
//
//  * Input is one byte string (the caller reads the file, with a size
//    limit); rows come one at a time, so memory stays at one row beyond the
//    text.  Nothing throws; free of host code (the fuzz target links only
//    this file).
//  * Fields are separated by ','.  A field that starts with '"' is quoted:
//    it ends at the next lone '"' and may hold separators, line ends and
//    doubled quotes ("" for one).  Line ends are LF or CRLF; inside a quoted
//    field they are kept as they are.  A last line without a line end is a
//    row; the empty text after the last line end is not.  An empty line
//    elsewhere is a row of one empty field.  A UTF-8 byte-order mark at the
//    start is skipped.
//  * Errors carry the line and column (1-based; columns count bytes) where
//    the problem is: a '"' inside an unquoted field; text after a closing
//    quote other than ',' or a line end; a quoted field that never closes
//    (at its opening quote); a CR not followed by LF outside quotes; a NUL
//    byte; a row whose field count differs from the first row's (at the
//    first extra field, or at the end of a short row); a field or a row
//    over the limits.
//  * The writer quotes a field only when it must: when it holds ',', '"',
//    CR or LF, starts or ends with a blank or tab (so that nobody's
//    trimming loses them), or starts with a byte-order mark.  Lines end with LF.  Reading what it wrote gives
//    back the same rows, for any rows without NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vr::csv {

// Longest field: the longest value a character variable holds.
inline constexpr size_t kMaxFieldBytes = 32767;
// Most fields in a row: the most variables a data set holds.
inline constexpr size_t kMaxFields = size_t{1} << 20;

struct Limits {
    size_t maxFieldBytes = kMaxFieldBytes;
    size_t maxFields = kMaxFields;
};

struct Error {
    uint64_t line = 0;    // 1-based; 0 when there is no error
    uint64_t column = 0;  // 1-based, in bytes
    std::string message;  // without the position, e.g. "expected 3 fields as in the header, found 2"
    bool failed() const { return line != 0; }
    // "LINE:COLUMN: message".
    std::string Text() const;
};

class Reader {
public:
    explicit Reader(std::string_view text, Limits limits = {});

    // The next row into *fields (resized to the row's field count, strings
    // reused).  False at the end of the text or on an error; failed() tells.
    // After an error every call answers false.
    bool Next(std::vector<std::string>* fields);

    bool failed() const { return error_.failed(); }
    const Error& error() const { return error_; }
    // Line and column where the last row read starts.
    uint64_t rowLine() const { return rowLine_; }
    // Rows read so far, the first (header) row included.
    uint64_t rows() const { return rows_; }
    // Start of field k (0-based) of the last row read: for messages about
    // a field's value.
    uint64_t fieldLine(size_t k) const { return k < starts_.size() ? starts_[k].line : 0; }
    uint64_t fieldColumn(size_t k) const { return k < starts_.size() ? starts_[k].column : 0; }

private:
    struct Pos {
        uint64_t line, column;
    };
    bool Fail(Pos at, std::string message);
    Pos Here() const { return {line_, pos_ - lineStart_ + 1}; }
    // Reads one field starting at pos_ into *out; false on an error.
    bool Field(std::string* out);
    bool Quoted(std::string* out);
    bool Unquoted(std::string* out);
    // At a separator or line end (or the end): consumes it; sets *rowEnd.
    bool Delimiter(bool* rowEnd);

    std::string_view text_;
    Limits limits_;
    size_t pos_ = 0;
    size_t lineStart_ = 0;  // offset of the current line's first byte
    uint64_t line_ = 1;
    uint64_t rowLine_ = 0;
    uint64_t rows_ = 0;
    size_t expected_ = 0;  // the first row's field count, 0 before it
    std::vector<Pos> starts_;
    Error error_;
};

// Every row; false with *error on an error (rows read before it are kept).
bool ReadAll(std::string_view text, std::vector<std::vector<std::string>>* rows, Error* error,
             Limits limits = {});

// True when the writer quotes `field`.
bool NeedsQuotes(std::string_view field);
// Appends one field, quoted when needed.
void AppendField(std::string* out, std::string_view field);
// Appends a row: fields separated by ',', then LF.
void AppendRow(std::string* out, std::span<const std::string> fields);
void AppendRow(std::string* out, std::span<const std::string_view> fields);

}  // namespace vr::csv
