// vh_names.cpp - the member-name parser.
#include "host/dataset/vh_names.h"

#include <cctype>

namespace vh::names {
namespace {

// The cast matters: std::isalpha is undefined for a negative value, which a plain char above 127
// can be.
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns false so that a caller can set the error and leave in one statement.
bool Fail(NameError* error, size_t offset, std::string message) {
    *error = NameError{offset, std::move(message)};
    return false;
}

// A quoted text from text[i] (a quote); on success i is past the closing quote.
bool Quoted(std::string_view text, size_t* i, std::string* value, NameError* error) {
    const char quote = text[*i];
    const size_t start = *i;
    value->clear();
    // A quote ends the text only when the next character is not the same quote. For 'it''s' the
    // pair adds one quote and k skips the second, giving it's. The other quote character is
    // ordinary text.
    for (size_t k = *i + 1; k < text.size(); ++k) {
        if (text[k] != quote) {
            *value += text[k];
            continue;
        }
        if (k + 1 < text.size() && text[k + 1] == quote) {
            *value += quote;
            ++k;
            continue;
        }
        *i = k + 1;
        return true;
    }
    return Fail(error, start, "unterminated quoted name");
}

}  // namespace

// On failure out may still hold the parts read before the error, so use it only when the result is
// true.
bool ParseName(std::string_view text, ParsedName* out, NameError* error) {
    *out = ParsedName{};
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    if (begin == end) return Fail(error, begin, "expected a name");

    size_t i = begin;
    // Each round starts with i < end: the blank check proves it for the first part and the test
    // after a dot for the later ones.
    for (;;) {
        std::string part;
        if (text[i] == '\'' || text[i] == '"') {
            const size_t at = i;
            // The view is cut at end but still starts at 0, so i and the error offsets stay
            // positions in the whole text.
            if (!Quoted(text.substr(0, end), &i, &part, error)) return false;
            const bool literal = i < end && (text[i] == 'n' || text[i] == 'N');
            if (!literal) {
                // A quoted text without N must span the whole trimmed name, so 'a'.b fails here at
                // the offset of its opening quote.
                if (at != begin || i != end) return Fail(error, at, "expected N after a quoted name");
                if (part.empty()) return Fail(error, at, "empty physical name");
                out->physical = true;
                out->path = part;
                return true;
            }
            ++i;
            if (part.empty() || part.size() > kMaxPart)
                return Fail(error, at, "a name literal has 1 to 32 characters");
        } else if (NameStart(text[i])) {
            const size_t at = i;
            while (i < end && NameChar(text[i])) part += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
            if (part.size() > kMaxPart) return Fail(error, at, "a name has at most 32 characters");
        } else {
            return Fail(error, i, "expected a name");
        }
        out->parts.push_back(part);
        if (i == end) return true;
        if (text[i] != '.') return Fail(error, i, "expected '.' between the parts of a name");
        // Tested once a further dot is seen, so a.b.c.d passes and a.b.c.d.e fails at its fourth
        // dot, before e is read.
        if (out->parts.size() == kMaxParts) return Fail(error, i, "a name has at most 4 parts");
        if (++i == end) return Fail(error, i, "expected a name after '.'");
    }
}

}  // namespace vh::names
