// vr_csv.cpp - CSV rows from a byte string, and rows back to CSV text.
#include "runner/vr_csv.h"

#include <utility>

namespace vr::csv {

std::string Error::Text() const {
    return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

Reader::Reader(std::string_view text, Limits limits) : text_(text), limits_(limits) {
    // Both offsets move past the mark, so the first field is reported at column 1 and not 4.
    if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = lineStart_ = 3;
}

// Returning false lets callers write `return Fail(...)`. Line numbers start at 1, so storing one
// is what makes failed() true from then on.
bool Reader::Fail(Pos at, std::string message) {
    error_.line = at.line;
    error_.column = at.column;
    error_.message = std::move(message);
    return false;
}

// Stops in front of the separator or line end and leaves it for Delimiter. With nothing before it
// the field is empty, which is valid.
bool Reader::Unquoted(std::string* out) {
    const Pos start = Here();
    const size_t begin = pos_;
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == ',' || c == '\n' || c == '\r') break;
        if (c == '"') {
            return Fail(Here(), "a quote inside an unquoted field (quote the whole field and double the quotes in it)");
        }
        if (c == '\0') return Fail(Here(), "a NUL byte");
        ++pos_;
    }
    if (pos_ - begin > limits_.maxFieldBytes) {
        return Fail(start, "a field longer than " + std::to_string(limits_.maxFieldBytes) + " bytes");
    }
    out->assign(text_.substr(begin, pos_ - begin));
    return true;
}

bool Reader::Quoted(std::string* out) {
    // Kept because line ends inside the field move line_ and lineStart_, and errors about the
    // whole field should point at its opening quote.
    const Pos open = Here();
    ++pos_;
    out->clear();
    while (true) {
        // Copy up to the next quote, counting line ends on the way.
        size_t stop = pos_;
        while (stop < text_.size() && text_[stop] != '"') {
            const char c = text_[stop];
            if (c == '\0') {
                // Here() works from pos_, so it must first move to the offending byte.
                pos_ = stop;
                return Fail(Here(), "a NUL byte");
            }
            // Keeps later positions right when a field spans lines; the byte itself stays in the
            // value.
            if (c == '\n') {
                ++line_;
                lineStart_ = stop + 1;
            }
            ++stop;
            // Checked at every byte, with the parts already copied included, so a field that is
            // never closed stops at the limit instead of scanning the rest of the text.
            if (out->size() + (stop - pos_) > limits_.maxFieldBytes) {
                return Fail(open, "a field longer than " + std::to_string(limits_.maxFieldBytes) + " bytes");
            }
        }
        out->append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
        if (pos_ >= text_.size()) return Fail(open, "a quoted field that is not closed (no '\"' after this one)");
        // A doubled quote stands for one: in "a""b" the loop copies a, adds one quote, skips two
        // bytes and goes on to b.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            if (out->size() + 1 > limits_.maxFieldBytes) {
                return Fail(open, "a field longer than " + std::to_string(limits_.maxFieldBytes) + " bytes");
            }
            out->push_back('"');
            pos_ += 2;
            continue;
        }
        ++pos_;  // the closing quote
        return true;
    }
}

bool Reader::Field(std::string* out) {
    // Only a quote in the very first byte opens a quoted field; after a leading blank it is an
    // error from Unquoted.
    if (pos_ < text_.size() && text_[pos_] == '"') return Quoted(out);
    return Unquoted(out);
}

bool Reader::Delimiter(bool* rowEnd) {
    *rowEnd = true;
    // The end of the text closes a row just as a line end does.
    if (pos_ >= text_.size()) return true;
    const char c = text_[pos_];
    if (c == ',') {
        ++pos_;
        *rowEnd = false;
        return true;
    }
    size_t next = pos_;
    if (c == '\r') {
        if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n') {
            return Fail(Here(), "a carriage return without a line feed (lines end with LF or CRLF)");
        }
        next = pos_ + 2;
    } else if (c == '\n') {
        next = pos_ + 1;
    } else if (c == '\0') {
        return Fail(Here(), "a NUL byte");
    } else {
        // Reached only after a quoted field, since Unquoted stops nowhere but at a separator, a
        // line end or the end of the text.
        return Fail(Here(), "text after a closing quote (expected ',' or the end of the line)");
    }
    pos_ = lineStart_ = next;
    ++line_;
    return true;
}

bool Reader::Next(std::vector<std::string>* fields) {
    // After a final line end pos_ is already at the end, so no empty row follows. A text ending in
    // "a," still gives two fields, because the comma keeps the loop below going.
    if (failed() || pos_ >= text_.size()) return false;
    rowLine_ = line_;
    starts_.clear();
    size_t n = 0;
    Pos end{0, 0};
    bool rowEnd = false;
    while (!rowEnd) {
        if (n == limits_.maxFields) {
            return Fail(Here(), "more than " + std::to_string(limits_.maxFields) + " fields in a row");
        }
        if (fields->size() <= n) fields->emplace_back();
        starts_.push_back(Here());
        if (!Field(&(*fields)[n])) return false;
        ++n;
        // Taken before Delimiter moves to the next line, so that a short row is reported on its
        // own line.
        end = Here();
        if (!Delimiter(&rowEnd)) return false;
    }
    // Drops strings left over from a longer row read into the same vector.
    fields->resize(n);
    // Zero can stand for "no row yet" because each row has at least one field.
    if (expected_ == 0) {
        expected_ = n;
    } else if (n != expected_) {
        // Point at the first field too many, or where a short row ends.
        const Pos at = n > expected_ ? starts_[expected_] : end;
        return Fail(at, "expected " + std::to_string(expected_) + " field" + (expected_ == 1 ? "" : "s") +
                            " as in the header, found " + std::to_string(n));
    }
    ++rows_;
    return true;
}

bool ReadAll(std::string_view text, std::vector<std::vector<std::string>>* rows, Error* error, Limits limits) {
    Reader reader(text, limits);
    std::vector<std::string> fields;
    while (reader.Next(&fields)) rows->push_back(fields);
    // Next answers false both at the end and on an error, so failed() has to decide. Rows are
    // appended to what the caller's vector already holds.
    if (reader.failed()) {
        if (error != nullptr) *error = reader.error();
        return false;
    }
    return true;
}

bool NeedsQuotes(std::string_view field) {
    // An empty field needs no quotes, and returning here also makes front() and back() below
    // valid.
    if (field.empty()) return false;
    // A byte-order mark at the start of the text would be skipped.
    if (field.starts_with("\xEF\xBB\xBF")) return true;
    if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return blank(field.front()) || blank(field.back());
}

void AppendField(std::string* out, std::string_view field) {
    if (!NeedsQuotes(field)) {
        out->append(field);
        return;
    }
    out->push_back('"');
    // Doubling each inner quote is what Quoted undoes: say "hi" is written as "say ""hi""".
    for (char c : field) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

namespace {

// Shared by the two AppendRow overloads. Those are not templates, so a caller can pass a
// std::vector and have it converted to a span.
template <class T>
void AppendFields(std::string* out, std::span<const T> fields) {
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out->push_back(',');
        AppendField(out, fields[k]);
    }
    out->push_back('\n');
}

}  // namespace

void AppendRow(std::string* out, std::span<const std::string> fields) { AppendFields(out, fields); }
void AppendRow(std::string* out, std::span<const std::string_view> fields) { AppendFields(out, fields); }

}  // namespace vr::csv
