// fn_text.cpp - blank-padded text helpers.
#include "frame/fn_text.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/fn_host.h"
#include "frame/fn_values.h"

namespace vak {
namespace {

constexpr uint64_t kEightBlanks = 0x2020202020202020ull;

uint64_t Load8(const void* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Index of the first (lowest-addressed) and of the last non-zero byte of a
// non-zero word read by Load8.
int32_t FirstNonZeroByte(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(w) / 8;
    else return std::countl_zero(w) / 8;
}
int32_t LastNonZeroByte(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return (63 - std::countl_zero(w)) / 8;
    else return 7 - std::countr_zero(w) / 8;
}

#if defined(__SSE2__)
__m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// One bit per byte of the chunk (bit k for byte k).
uint32_t EqualBits(__m128i x, __m128i y) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
}
uint32_t HighBits(__m128i x) { return static_cast<uint32_t>(_mm_movemask_epi8(x)); }

// ASCII upper-casing of sixteen bytes.  Adding 128 - 'a' moves a..z to the
// bottom of the signed range, where one comparison finds them.
__m128i AsciiUpper(__m128i x) {
    const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - 'a')));
    const __m128i lower = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(-128 + 26)), shifted);
    return _mm_sub_epi8(x, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

// Entries 0..127 of a table that upper-cases ASCII and changes nothing else.
struct AsciiUpperHalf {
    alignas(16) uint8_t bytes[128];
};
constexpr AsciiUpperHalf MakeAsciiUpperHalf() {
    AsciiUpperHalf t{};
    for (int c = 0; c < 128; ++c) t.bytes[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    return t;
}
constexpr AsciiUpperHalf kAsciiUpperHalf = MakeAsciiUpperHalf();

// The host's table may be anything; the vector paths are valid only when its
// first half is plain ASCII upper-casing.  Checked on every call: the table
// can be swapped under us.
bool TableIsAsciiBelow128(const uint8_t* upper) {
    auto diff = [upper](int k) {
        return _mm_xor_si128(Load16(upper + k), Load16(kAsciiUpperHalf.bytes + k));
    };
    const __m128i low = _mm_or_si128(_mm_or_si128(diff(0), diff(16)), _mm_or_si128(diff(32), diff(48)));
    const __m128i high = _mm_or_si128(_mm_or_si128(diff(64), diff(80)), _mm_or_si128(diff(96), diff(112)));
    return EqualBits(_mm_or_si128(low, high), _mm_setzero_si128()) == 0xFFFF;
}

// Below this length the table check costs more than the vector loop saves.
constexpr int64_t kVectorTableMin = 32;
#endif

// Index of the first byte where a and b differ, or n.
int64_t FirstDifference(const uint8_t* a, const uint8_t* b, int64_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        int64_t i = 0;
        for (; i + 32 <= n; i += 32) {
            uint32_t same = EqualBits(Load16(a + i), Load16(b + i)) |
                            EqualBits(Load16(a + i + 16), Load16(b + i + 16)) << 16;
            if (same != 0xFFFFFFFFu) return i + std::countr_zero(~same);
        }
        // The rest as at most two chunks, the last one ending at n: the bytes
        // it shares with the one before are known to be equal.
        for (;;) {
            if (i + 16 > n) i = n - 16;
            uint32_t diff = EqualBits(Load16(a + i), Load16(b + i)) ^ 0xFFFFu;
            if (diff) return i + std::countr_zero(diff);
            if (i + 16 >= n) return n;
            i += 16;
        }
    }
#endif
    if (n >= 8) {
        for (int64_t i = 0;; i += 8) {
            if (i + 8 > n) i = n - 8;
            uint64_t diff = Load8(a + i) ^ Load8(b + i);
            if (diff) return i + FirstNonZeroByte(diff);
            if (i + 8 >= n) return n;
        }
    }
    int64_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Index of the first byte of t[from, end) that is not a blank, or end.
int64_t FirstNonBlank(const uint8_t* t, int64_t from, int64_t end) {
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi8(' ');
    if (end - from >= 16) {
        int64_t i = from;
        for (; i + 32 <= end; i += 32) {
            uint32_t blank =
                EqualBits(Load16(t + i), blanks) | EqualBits(Load16(t + i + 16), blanks) << 16;
            if (blank != 0xFFFFFFFFu) return i + std::countr_zero(~blank);
        }
        for (;;) {
            if (i + 16 > end) i = end - 16;
            uint32_t other = EqualBits(Load16(t + i), blanks) ^ 0xFFFFu;
            if (other) return i + std::countr_zero(other);
            if (i + 16 >= end) return end;
            i += 16;
        }
    }
    if (end >= 16 && end > from) {
        // One chunk ending at end; the bits of the bytes before from are dropped.
        const int32_t before = static_cast<int32_t>(16 - (end - from));
        uint32_t other = (EqualBits(Load16(t + end - 16), blanks) ^ 0xFFFFu) >> before;
        return other ? from + std::countr_zero(other) : end;
    }
#endif
    int64_t i = from;
    for (; i + 8 <= end; i += 8) {
        uint64_t other = Load8(t + i) ^ kEightBlanks;
        if (other) return i + FirstNonZeroByte(other);
    }
    while (i < end && t[i] == ' ') ++i;
    return i;
}

// The padded comparison after the common part matched: the first byte of the
// longer text's rest that is not (or does not map to) a blank decides.
int64_t CompareRest(const uint8_t* rest, int64_t p, int64_t end, bool bLonger, const uint8_t* map) {
    const uint8_t blank = map ? map[' '] : ' ';
    for (;;) {
        // A raw blank maps to the blank; only other bytes need the table.
        p = FirstNonBlank(rest, p, end);
        if (p == end) return 0;
        const uint8_t c = map ? map[rest[p]] : rest[p];
        if (c != blank) {
            if (bLonger) return c > blank ? -(p + 1) : p + 1;
            return c < blank ? -(p + 1) : p + 1;
        }
        ++p;
    }
}

int64_t Signed(uint8_t ca, uint8_t cb, int64_t p) { return ca < cb ? -(p + 1) : p + 1; }

// The padded comparison over bytes mapped through `map`, one at a time.
int64_t CompareMappedBytes(const uint8_t* a, int64_t lenA, const uint8_t* b, int64_t lenB,
                           const uint8_t* map) {
    const int64_t common = lenA < lenB ? lenA : lenB;
    for (int64_t p = 0; p < common; ++p)
        if (map[a[p]] != map[b[p]]) return Signed(map[a[p]], map[b[p]], p);
    if (lenA == lenB) return 0;
    const bool bLonger = lenB > lenA;
    return CompareRest(bLonger ? b : a, common, bLonger ? lenB : lenA, bLonger, map);
}

#if defined(__SSE2__)
// CompareMappedBytes for a table whose first half is ASCII upper-casing and
// texts with at least 16 bytes in common: chunks below 0x80 are upper-cased
// in registers, others go through the table.  Out of line, as FindByChunks.
[[gnu::noinline]] int64_t CompareAsciiUpper(const uint8_t* a, int64_t lenA, const uint8_t* b, int64_t lenB,
                                            const uint8_t* map) {
    const int64_t common = lenA < lenB ? lenA : lenB;
    // The last chunk ends at common; the bytes it shares with the one before
    // are known to map equal, so no difference is found there.
    for (int64_t p = 0; p < common; p += 16) {
        if (p + 16 > common) p = common - 16;
        const __m128i x = Load16(a + p), y = Load16(b + p);
        if (EqualBits(x, y) == 0xFFFF) continue;
        if (HighBits(_mm_or_si128(x, y)) == 0) {
            uint32_t diff = EqualBits(AsciiUpper(x), AsciiUpper(y)) ^ 0xFFFFu;
            if (diff) {
                const int64_t q = p + std::countr_zero(diff);
                return Signed(map[a[q]], map[b[q]], q);
            }
        } else {
            for (int64_t q = p; q < p + 16; ++q)
                if (map[a[q]] != map[b[q]]) return Signed(map[a[q]], map[b[q]], q);
        }
    }
    if (lenA == lenB) return 0;
    const bool bLonger = lenB > lenA;
    return CompareRest(bLonger ? b : a, common, bLonger ? lenB : lenA, bLonger, map);
}
#endif

// A loop, not memcmp: the call would cost more than the few bytes checked
// before a mismatch, and it spills the vector registers of the caller.
bool SameBytes(const char* a, const char* b, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

void UpperThroughTable(uint8_t* text, int32_t len, const uint8_t* upper) {
    int32_t i = 0;
    for (; i + 4 <= len; i += 4) {
        // Four loads ahead of four stores.
        const uint8_t c0 = upper[text[i]], c1 = upper[text[i + 1]];
        const uint8_t c2 = upper[text[i + 2]], c3 = upper[text[i + 3]];
        text[i] = c0;
        text[i + 1] = c1;
        text[i + 2] = c2;
        text[i + 3] = c3;
    }
    for (; i < len; ++i) text[i] = upper[text[i]];
}

#if defined(__SSE2__)
// FindText for at least 16 starts (lastStart >= 15), sixteen starts a chunk
// and two chunks a step while they last; starts whose first and last bytes
// match are checked in full.  The last chunk ends at lastStart: the starts it
// shares with the chunk before have failed already and fail again.  Out of
// line, so that short texts do not pay for its registers.
[[gnu::noinline]] int32_t FindByChunks(const char* text, int32_t lastStart, const char* pattern,
                                       int32_t patternLen) {
    const __m128i first = _mm_set1_epi8(pattern[0]);
    const __m128i last = _mm_set1_epi8(pattern[patternLen - 1]);
    const char* const ends = text + patternLen - 1;
    int32_t i = 0;
    for (; i + 31 <= lastStart; i += 32) {
        const __m128i h0 = _mm_and_si128(_mm_cmpeq_epi8(Load16(text + i), first),
                                         _mm_cmpeq_epi8(Load16(ends + i), last));
        const __m128i h1 = _mm_and_si128(_mm_cmpeq_epi8(Load16(text + i + 16), first),
                                         _mm_cmpeq_epi8(Load16(ends + i + 16), last));
        if (HighBits(_mm_or_si128(h0, h1)) == 0) continue;
        for (uint32_t hits = HighBits(h0) | HighBits(h1) << 16; hits; hits &= hits - 1) {
            const int32_t s = i + std::countr_zero(hits);
            if (SameBytes(text + s + 1, pattern + 1, patternLen - 2)) return s;
        }
    }
    for (; i <= lastStart; i += 16) {
        if (i > lastStart - 15) i = lastStart - 15;
        uint32_t hits = EqualBits(Load16(text + i), first) & EqualBits(Load16(ends + i), last);
        for (; hits; hits &= hits - 1) {
            const int32_t s = i + std::countr_zero(hits);
            if (SameBytes(text + s + 1, pattern + 1, patternLen - 2)) return s;
        }
    }
    return -1;
}

// Sixteen bytes upper-cased, in registers when they are all below 0x80.
void UpperChunk(uint8_t* t, __m128i x, const uint8_t* upper) {
    if (HighBits(x) == 0)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), AsciiUpper(x));
    else
        UpperThroughTable(t, 16, upper);
}

// UpperInPlace for 16 bytes or more and a table whose first half is ASCII
// upper-casing.
void UpperByChunks(uint8_t* t, int32_t len, const uint8_t* upper) {
    // The last chunk overlaps the one before it.  It is read before anything
    // is written: a lower-case letter that a table entry above 0x80 produced
    // must stay as it is.
    const __m128i last = Load16(t + len - 16);
    int32_t i = 0;
    for (; i + 32 <= len; i += 32) {
        const __m128i x = Load16(t + i), y = Load16(t + i + 16);
        if (HighBits(_mm_or_si128(x, y)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), AsciiUpper(x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i + 16), AsciiUpper(y));
        } else {
            UpperChunk(t + i, x, upper);
            UpperChunk(t + i + 16, y, upper);
        }
    }
    if (i + 16 <= len) {
        UpperChunk(t + i, Load16(t + i), upper);
        i += 16;
    }
    if (i < len) {
        if (HighBits(last) == 0)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + len - 16), AsciiUpper(last));
        else
            UpperThroughTable(t + i, len - i, upper);
    }
}
#endif

}  // namespace

void CopyPadded(const char* src, int32_t srcLen, char* dst, int32_t width) {
    if (width <= 0) return;
    int32_t n = (src && srcLen > 0) ? (srcLen < width ? srcLen : width) : 0;
    if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
    std::memset(dst + n, ' ', static_cast<size_t>(width - n));
}

uint64_t TrimmedLength(const char* text, uint64_t length) {
    if (!text) return 0;
#if defined(__SSE2__)
    if (length >= 16) {
        const __m128i blanks = _mm_set1_epi8(' ');
        while (length >= 64) {
            const char* p = text + length - 64;
            __m128i all = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(Load16(p), blanks),
                                                      _mm_cmpeq_epi8(Load16(p + 16), blanks)),
                                        _mm_and_si128(_mm_cmpeq_epi8(Load16(p + 32), blanks),
                                                      _mm_cmpeq_epi8(Load16(p + 48), blanks)));
            if (HighBits(all) != 0xFFFF) break;
            length -= 64;
        }
        // Chunks ending at length; the last one starts at 0 and its bytes
        // from length on are known to be blanks.
        for (;;) {
            const uint64_t at = length >= 16 ? length - 16 : 0;
            uint32_t other = EqualBits(Load16(text + at), blanks) ^ 0xFFFFu;
            if (other) return at + static_cast<uint64_t>(32 - std::countl_zero(other));
            if (at == 0) return 0;
            length = at;
        }
    }
#endif
    if (length >= 8) {
        // Words ending at length; the last one starts at 0 as above.
        for (;;) {
            const uint64_t at = length >= 8 ? length - 8 : 0;
            uint64_t other = Load8(text + at) ^ kEightBlanks;
            if (other) return at + static_cast<uint64_t>(LastNonZeroByte(other)) + 1;
            if (at == 0) return 0;
            length = at;
        }
    }
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

void UpperInPlace(char* text, int32_t len) {
    if (!text || len <= 0) return;
    if (HostUpperCases()) {
        HostUpperText(text, len);
        return;
    }
    const uint8_t* upper = UpperTable();
    auto* t = reinterpret_cast<uint8_t*>(text);
#if defined(__SSE2__)
    if (len >= kVectorTableMin && TableIsAsciiBelow128(upper)) {
        UpperByChunks(t, len, upper);
        return;
    }
#endif
    UpperThroughTable(t, len, upper);
}

int64_t ComparePadded(const char* a, int64_t lenA, const char* b, int64_t lenB) {
    if (!a || lenA < 0) lenA = 0;
    if (!b || lenB < 0) lenB = 0;
    auto ua = reinterpret_cast<const uint8_t*>(a);
    auto ub = reinterpret_cast<const uint8_t*>(b);
    const int64_t common = lenA < lenB ? lenA : lenB;
    const int64_t p = FirstDifference(ua, ub, common);
    if (p < common) return Signed(ua[p], ub[p], p);
    if (lenA == lenB) return 0;
    const bool bLonger = lenB > lenA;
    return CompareRest(bLonger ? ub : ua, common, bLonger ? lenB : lenA, bLonger, nullptr);
}

int32_t ComparePaddedNoCase(const char* a, int32_t lenA, const char* b, int32_t lenB, int64_t fifth) {
    if (HostCompares()) return HostCompareText(a, lenA, b, lenB, fifth);
    if (!a || lenA < 0) lenA = 0;
    if (!b || lenB < 0) lenB = 0;
    const uint8_t* upper = UpperTable();
    auto ua = reinterpret_cast<const uint8_t*>(a);
    auto ub = reinterpret_cast<const uint8_t*>(b);
#if defined(__SSE2__)
    // Only the common part needs the table; the rest of the longer text is
    // mostly blanks, which are found without it.
    if ((lenA < lenB ? lenA : lenB) >= kVectorTableMin && TableIsAsciiBelow128(upper))
        return static_cast<int32_t>(CompareAsciiUpper(ua, lenA, ub, lenB, upper));
#endif
    return static_cast<int32_t>(CompareMappedBytes(ua, lenA, ub, lenB, upper));
}

int32_t FormatInt(int32_t value, char* out) { return FormatDecimal(value, out); }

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
    if (patternLen == 0 || !pattern) return 0;
    if (patternLen < 0) {
        patternLen = static_cast<int32_t>(std::strlen(pattern));
        if (patternLen == 0) return 0;
    }
    if (!text || textLen <= 0 || patternLen > textLen) return -1;
    if (patternLen == 1) return FindChar(text, textLen, pattern[0]);
    const int32_t lastStart = textLen - patternLen;
#if defined(__SSE2__)
    if (lastStart >= 15) return FindByChunks(text, lastStart, pattern, patternLen);
#endif
    // Starts whose first and last bytes match are checked in full.
    const char p0 = pattern[0], pn = pattern[patternLen - 1];
    for (int32_t s = 0; s <= lastStart; ++s)
        if (text[s] == p0 && text[s + patternLen - 1] == pn &&
            SameBytes(text + s + 1, pattern + 1, patternLen - 2))
            return s;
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
