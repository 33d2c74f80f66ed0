// fn_text.cpp - blank-padded text helpers.
#include "frame/fn_text.h"

#include <cstring>

#include "frame/fn_host.h"

namespace vak {
namespace {

constexpr uint64_t kEightBlanks = 0x2020202020202020ull;

uint64_t Load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Index of the first byte where a and b differ, scanning eight at a time.
int64_t FirstDifference(const uint8_t* a, const uint8_t* b, int64_t n) {
    int64_t i = 0;
    while (i + 8 <= n && Load8(reinterpret_cast<const char*>(a + i)) ==
                             Load8(reinterpret_cast<const char*>(b + i)))
        i += 8;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The padded comparison over bytes mapped through `map` (null: identity).
int64_t CompareMapped(const char* a, int64_t lenA, const char* b, int64_t lenB, const uint8_t* map) {
    if (!a || lenA < 0) lenA = 0;
    if (!b || lenB < 0) lenB = 0;
    auto ua = reinterpret_cast<const uint8_t*>(a);
    auto ub = reinterpret_cast<const uint8_t*>(b);
    auto at = [map](const uint8_t* t, int64_t i) { return map ? map[t[i]] : t[i]; };
    const uint8_t blank = map ? map[' '] : ' ';

    int64_t common = lenA < lenB ? lenA : lenB;
    int64_t p = map ? 0 : FirstDifference(ua, ub, common);
    for (; p < common; ++p) {
        uint8_t ca = at(ua, p), cb = at(ub, p);
        if (ca != cb) return ca < cb ? -(p + 1) : p + 1;
    }
    if (lenA == lenB) return 0;

    const bool bLonger = lenB > lenA;
    const uint8_t* rest = bLonger ? ub : ua;
    int64_t end = bLonger ? lenB : lenA;
    for (; p < end; ++p) {
        uint8_t c = at(rest, p);
        if (c == blank) continue;
        if (bLonger) return c > blank ? -(p + 1) : p + 1;
        return c < blank ? -(p + 1) : p + 1;
    }
    return 0;
}

void UpperThroughTable(char* text, int32_t len) {
    const uint8_t* upper = UpperTable();
    for (int32_t i = 0; i < len; ++i)
        text[i] = static_cast<char>(upper[static_cast<uint8_t>(text[i])]);
}

}  // namespace

void CopyPadded(const char* src, int32_t srcLen, char* dst, int32_t width) {
    if (width <= 0) return;
    int32_t n = (src && srcLen > 0) ? (srcLen < width ? srcLen : width) : 0;
    if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
    std::memset(dst + n, ' ', static_cast<size_t>(width - n));
}

uint64_t TrimmedLength(const char* text, uint64_t length) {
    if (!text) return 0;
    while (length >= 8 && Load8(text + length - 8) == kEightBlanks) length -= 8;
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

void UpperInPlace(char* text, int32_t len) {
    if (!text || len <= 0) return;
    if (HostUpperCases())
        HostUpperText(text, len);
    else
        UpperThroughTable(text, len);
}

int64_t ComparePadded(const char* a, int64_t lenA, const char* b, int64_t lenB) {
    return CompareMapped(a, lenA, b, lenB, nullptr);
}

int32_t ComparePaddedNoCase(const char* a, int32_t lenA, const char* b, int32_t lenB, int64_t fifth) {
    if (HostCompares()) return HostCompareText(a, lenA, b, lenB, fifth);
    return static_cast<int32_t>(CompareMapped(a, lenA, b, lenB, UpperTable()));
}

int32_t FormatInt(int32_t value, char* out) {
    char digits[10];
    // Work in the negative range so that the most negative value has a digit form.
    int32_t n = 0;
    int32_t v = value < 0 ? value : -value;
    do {
        digits[n++] = static_cast<char>('0' - v % 10);
        v /= 10;
    } while (v != 0);
    int32_t written = 0;
    if (value < 0) out[written++] = '-';
    while (n > 0) out[written++] = digits[--n];
    return written;
}

int32_t FormatIntField(int32_t value, char* field, int32_t width) {
    if (width <= 0) return kStatusFieldOverflow;
    char text[11];
    int32_t n = FormatInt(value, text);
    if (n > width) {
        std::memset(field, '*', static_cast<size_t>(width));
        return kStatusFieldOverflow;
    }
    std::memset(field, ' ', static_cast<size_t>(width - n));
    std::memcpy(field + width - n, text, static_cast<size_t>(n));
    return 0;
}

int32_t JoinParts(char* out, int32_t width, int32_t separator, const TextPart* parts, int32_t count) {
    const int32_t size = width >= 0 ? width : -width - 1;
    int32_t room = size;
    int32_t written = 0;
    for (int32_t i = 0; i < count && room > 0; ++i) {
        int32_t len = parts[i].text && parts[i].length > 0 ? parts[i].length : 0;
        int32_t n = len < room ? len : room;
        std::memcpy(out + written, parts[i].text, static_cast<size_t>(n));
        written += n;
        room -= n;
        if (separator >= 0 && i + 1 < count && room > 0) {
            out[written++] = static_cast<char>(separator);
            --room;
        }
    }
    if (width >= 0)
        std::memset(out + written, ' ', static_cast<size_t>(size - written));
    else
        out[written] = '\0';
    return written;
}

void AlignInField(char* field, int32_t width, char code, int32_t* contentLen, int32_t* newStart) {
    int32_t first = width >= 1 ? SkipChar(field, width, ' ') : -1;
    if (first < 0) {
        if (contentLen) *contentLen = 0;
        if (newStart) *newStart = 0;
        return;
    }
    int32_t last = static_cast<int32_t>(TrimmedLength(field, static_cast<uint64_t>(width))) - 1;
    int32_t k = last - first + 1;

    int32_t start = first;
    switch (code) {
        case 'L': case 'l': start = 0; break;
        case 'R': case 'r': start = width - k; break;
        case 'C': case 'c': start = (width - k) / 2; break;
        default: break;
    }
    if (start != first) {
        std::memmove(field + start, field + first, static_cast<size_t>(k));
        if (start < first)
            std::memset(field + start + k, ' ', static_cast<size_t>(first + k - (start + k)));
        else
            std::memset(field + first, ' ', static_cast<size_t>(start - first));
    }
    if (contentLen) *contentLen = k;
    if (newStart) *newStart = start;
}

int32_t AlignInFieldLength(char* field, int32_t width, char code) {
    int32_t contentLen = 0;
    AlignInField(field, width, code, &contentLen, nullptr);
    return contentLen;
}

int32_t FindText(const char* text, int32_t textLen, const char* pattern, int32_t patternLen) {
    if (patternLen == 0) return 0;
    if (patternLen < 0) {
        if (!pattern) return 0;
        patternLen = static_cast<int32_t>(std::strlen(pattern));
        if (patternLen == 0) return 0;
    }
    if (!text || textLen <= 0 || patternLen > textLen) return -1;
    for (int32_t start = 0; start <= textLen - patternLen; ++start)
        if (std::memcmp(text + start, pattern, static_cast<size_t>(patternLen)) == 0) return start;
    return -1;
}

int32_t FindChar(const char* text, int32_t len, char ch) {
    if (!text || len < 1) return -1;
    const void* hit = std::memchr(text, static_cast<uint8_t>(ch), static_cast<size_t>(len));
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - text) : -1;
}

int32_t SkipChar(const char* text, int32_t len, char ch) {
    if (!text || len < 1) return -1;
    for (int32_t i = 0; i < len; ++i)
        if (text[i] != ch) return i;
    return -1;
}

int32_t FindInTable(const char* text, int32_t len, const uint8_t* table) {
    if (!text || len < 1) return -1;
    for (int32_t i = 0; i < len; ++i)
        if (table[static_cast<uint8_t>(text[i])]) return i;
    return -1;
}

}  // namespace vak
