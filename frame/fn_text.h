// fn_text.h - helpers for the host's blank-padded, unterminated text.
//
// Indexes are 0-based; "not found" is -1.  Lengths are signed 32-bit unless
// said otherwise.  Only UpperInPlace and ComparePaddedNoCase consult the
// host, and only when the current encoding needs it.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vak {

inline constexpr int32_t kStatusFieldOverflow = static_cast<int32_t>(0x8000200Du);

// Copies min(srcLen, width) bytes (overlap allowed) and blank-fills the rest.
void CopyPadded(const char* src, int32_t srcLen, char* dst, int32_t width);

// Length without trailing blanks; 0 for a null text.
uint64_t TrimmedLength(const char* text, uint64_t length);

void UpperInPlace(char* text, int32_t len);

// 0, or +/-(1-based position of the first difference), comparing as if the
// shorter text were extended with blanks.  A null text is empty.
int64_t ComparePadded(const char* a, int64_t lenA, const char* b, int64_t lenB);
int32_t ComparePaddedNoCase(const char* a, int32_t lenA, const char* b, int32_t lenB, int64_t fifth);

// Decimal digits with a leading '-' for negatives; returns their number.
int32_t FormatInt(int32_t value, char* out);
// Right-aligned in a blank field; all '*' and kStatusFieldOverflow when it
// does not fit.
int32_t FormatIntField(int32_t value, char* field, int32_t width);

struct TextPart {
    const char* text;
    int32_t length;
};
// Joins parts with `separator` between them (none when negative) into a
// blank-padded field of `width`, or, for a negative width w, a field of
// -w - 1 bytes followed by a NUL.  Returns the bytes of text written.
int32_t JoinParts(char* out, int32_t width, int32_t separator, const TextPart* parts, int32_t count);
inline int32_t JoinParts(char* out, int32_t width, int32_t separator,
                         std::initializer_list<TextPart> parts) {
    return JoinParts(out, width, separator, parts.begin(), static_cast<int32_t>(parts.size()));
}

// Moves the non-blank content of a field to 'L'eft, 'R'ight or 'C'entre.
void AlignInField(char* field, int32_t width, char code, int32_t* contentLen, int32_t* newStart);
// The same, returning only the content length.
int32_t AlignInFieldLength(char* field, int32_t width, char code);

int32_t FindText(const char* text, int32_t textLen, const char* pattern, int32_t patternLen);
int32_t FindChar(const char* text, int32_t len, char ch);
int32_t SkipChar(const char* text, int32_t len, char ch);
int32_t FindInTable(const char* text, int32_t len, const uint8_t* table);

}  // namespace vak
