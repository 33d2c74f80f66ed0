// vh_format.cpp - printf-style formatting for the host's message entries.
//
// Every argument the module passes through a variable list is read with the
// width the directive names: no directive reads more than it was given, and
// unknown directives are copied literally without consuming an argument.
// Narrow formats also carry the log directives "%-Nz", "%w" and "%n"
// (docs/services.md).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/vh_internal.h"

namespace vh {
namespace {

// Caps field widths, and precisions written as digits. It also sizes the number buffer in Format,
// so raising it enlarges that stack array. Texts measured by a narrow "%*s" or "%*b" are limited
// to this many bytes too.
constexpr int kMaxWidth = 4096;
// Scan limit for a "%s" text without a precision: a text with no NUL is read for at most 1048576
// units, and a longer one is cut there.
constexpr size_t kMaxText = 1u << 20;

template <class Out>
void Pad(Out& out, int n) {
    for (int i = 0; i < n; ++i) out.push_back(' ');
}

// Widens byte by byte, so each byte becomes the code point of the same value (Latin-1), with no
// UTF-8 decoding. The step through unsigned char prevents sign extension: byte 0xE9 becomes
// 0x00E9, not 0xFFE9. For char output the bytes stay unchanged.
template <class CharT>
std::basic_string<CharT> FromNarrowBytes(const char* text, size_t n) {
    std::basic_string<CharT> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<CharT>(static_cast<unsigned char>(text[i])));
    return out;
}

// Wide text goes unchanged into a wide result and is converted to UTF-8 for a narrow one, so its
// size in the result can differ from n.
template <class CharT>
std::basic_string<CharT> FromWide(const char16_t* text, size_t n) {
    if constexpr (std::is_same_v<CharT, char16_t>) {
        return std::u16string(text, n);
    } else {
        return ToUtf8(std::u16string_view(text, n));
    }
}

// Single pass over the format: plain characters are copied; at '%' it parses flags, width,
// precision and length modifiers in that order, then the conversion letter decides which argument
// is read. Arguments are pulled through the pointer, so the caller's list advances. Each va_arg
// must match what was passed, since one wrong width misaligns the arguments after it. len bounds
// the scan, so the format needs no NUL. A null format gives an empty text and reads nothing.
template <class CharT>
std::basic_string<CharT> Format(const CharT* fmt, size_t len, std::va_list* ap) {
    constexpr bool kWideFormat = std::is_same_v<CharT, char16_t>;
    std::basic_string<CharT> out;
    if (fmt == nullptr) return out;
    size_t i = 0;
    while (i < len) {
        CharT c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Kept so that an unknown or cut-off directive can be copied to the output exactly as
        // written.
        size_t start = i++;
        bool left = false;
        std::string flags;
        while (i < len && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' ||
                           fmt[i] == '0')) {
            if (fmt[i] == '-') left = true;
            flags.push_back(static_cast<char>(fmt[i]));
            ++i;
        }
        int width = -1;
        bool starWidth = false;
        if (i < len && fmt[i] == '*') {
            starWidth = true;
            width = va_arg(*ap, int);
            // As in printf, a negative '*' width means left-aligned with the absolute value: -8
            // acts like "%-8". INT32_MIN is handled apart because negating it overflows an int.
            // For narrow "%*s" and "%*b", `left` later serves as the mark of a negative length.
            if (width < 0) {
                left = true;
                flags.push_back('-');
                width = width == INT32_MIN ? kMaxWidth : -width;
            }
            ++i;
        } else {
            while (i < len && fmt[i] >= '0' && fmt[i] <= '9') {
                width = (width < 0 ? 0 : width) * 10 + (fmt[i] - '0');
                // Clamping after each digit keeps the next multiplication by 10 within an int
                // however many digits the format holds.
                if (width > kMaxWidth) width = kMaxWidth;
                ++i;
            }
        }
        if (width > kMaxWidth) width = kMaxWidth;
        int precision = -1;
        if (i < len && fmt[i] == '.') {
            ++i;
            // A '.' with no digits means precision 0, while -1 stands for no precision at all; a
            // negative '*' precision also falls back to -1.
            precision = 0;
            if (i < len && fmt[i] == '*') {
                precision = va_arg(*ap, int);
                if (precision < 0) precision = -1;
                ++i;
            } else {
                while (i < len && fmt[i] >= '0' && fmt[i] <= '9') {
                    precision = precision * 10 + (fmt[i] - '0');
                    if (precision > kMaxWidth) precision = kMaxWidth;
                    ++i;
                }
            }
        }
        // The host's log directives (narrow formats only): "%-Nz" N blanks
        // of indentation, "%w" the blank between two words, "%n" the end
        // of a line.  None takes an argument.
        if constexpr (!kWideFormat) {
            // The test for NUL is needed because strchr also finds the terminator of its search
            // string, so an embedded NUL in the format would otherwise count as a conversion
            // letter.
            auto isIntConv = [](char c) { return std::strchr("diuxXo", c) != nullptr && c != '\0'; };
            // 'z' is also the size_t length modifier, so the next character decides: "%-5zd"
            // prints an integer left-aligned in 5, while "%-5z" followed by a blank or the end
            // gives 5 blanks. "%-z" has no width and gives none.
            if (i < len && fmt[i] == 'z' && left && !starWidth && precision < 0 &&
                (i + 1 >= len || !isIntConv(fmt[i + 1]))) {
                Pad(out, width < 0 ? 0 : width);
                ++i;
                continue;
            }
            // Only a bare "%w" is the blank. Before a text, character or integer conversion, as in
            // "%ws", the 'w' is left for the modifier loop below, where it acts like 'l'.
            if (i == start + 1 && i < len && fmt[i] == 'w' &&
                (i + 1 >= len || std::strchr("sScCdiuxXo", fmt[i + 1]) == nullptr || fmt[i + 1] == '\0')) {
                out.push_back(' ');
                ++i;
                continue;
            }
            if (i == start + 1 && i < len && fmt[i] == 'n') {
                out.push_back('\n');
                ++i;
                continue;
            }
        }
        // Length modifiers.
        int size = 0;  // 0 default, 1 h, 2 hh, 3 l, 4 ll/I64/z/j/t, 5 L
        while (i < len) {
            CharT m = fmt[i];
            if (m == 'h') {
                size = size == 1 ? 2 : 1;
            } else if (m == 'l' || m == 'w') {
                size = size == 3 ? 4 : 3;
            } else if (m == 'z' || m == 'j' || m == 't') {
                size = 4;
            } else if (m == 'L') {
                size = 5;
            } else if (m == 'I' && i + 2 < len && fmt[i + 1] == '6' && fmt[i + 2] == '4') {
                size = 4;
                // Skips two of the three characters of "I64"; the increment at the end of the loop
                // takes the third.
                i += 2;
            } else if (m == 'I' && i + 2 < len && fmt[i + 1] == '3' && fmt[i + 2] == '2') {
                size = 0;
                i += 2;
            } else {
                break;
            }
            ++i;
        }
        if (i >= len) {  // a directive cut off by the end: copy it
            out.append(fmt + start, fmt + len);
            break;
        }
        CharT conv = fmt[i++];
        // Pads with blanks only and never cuts: "%5s" with "ab" gives three blanks and "ab",
        // "%-5s" puts the blanks after it. Width counts output units, so in narrow output a
        // non-ASCII character converted to UTF-8 counts as several.
        auto emitPadded = [&](const std::basic_string<CharT>& text) {
            int n = static_cast<int>(text.size());
            if (!left && width > n) Pad(out, width - n);
            out += text;
            if (left && width > n) Pad(out, width - n);
        };
        switch (conv) {
        case '%':
            out.push_back('%');
            break;
        case 's':
        case 'S': {
            // "%S" is wide in both kinds of format. "%s" follows the format's own kind unless a
            // modifier overrides it: "%hs" is narrow in a wide format, "%ls" is wide in a narrow
            // one.
            bool wide = conv == 'S' || size == 3 || size == 4 || (kWideFormat && size != 1);
            if (conv == 's' && size == 1) wide = false;
            size_t limit = precision >= 0 ? static_cast<size_t>(precision) : kMaxText;
            if (wide) {
                const char16_t* text = va_arg(*ap, const char16_t*);
                if (text == nullptr) {
                    emitPadded(FromNarrowBytes<CharT>("(null)", 6));
                } else {
                    emitPadded(FromWide<CharT>(text, BoundedLength(text, limit)));
                }
            } else if (!kWideFormat && starWidth && conv == 's') {
                // The host's narrow "%*s": the int is the length of a text
                // that need not end in NUL (a blank-padded name).
                const char* text = va_arg(*ap, const char*);
                int n = width < 0 || left ? 0 : width;  // a negative length gives nothing
                if constexpr (!kWideFormat) {
                    if (text == nullptr) {
                        out += "(null)";
                    } else {
                        // Copies exactly n bytes, embedded NULs included, with no padding and no
                        // regard to precision. The caller must supply at least that many readable
                        // bytes.
                        out.append(text, static_cast<size_t>(n));
                    }
                }
            } else {
                const char* text = va_arg(*ap, const char*);
                if (text == nullptr) text = "(null)";
                // With a precision, no more than that many bytes are read, so "%.8s" can print an
                // unterminated 8-byte field.
                size_t n = BoundedLength(text, limit);
                if constexpr (kWideFormat) {
                    emitPadded(FromNarrowBytes<CharT>(text, n));
                } else {
                    emitPadded(std::string(text, n));
                }
            }
            break;
        }
        case 'b':
            // The host's narrow "%*b": like "%*s", without the text's
            // trailing blanks (a blank-padded name as written).
            if constexpr (!kWideFormat) {
                if (starWidth) {
                    const char* text = va_arg(*ap, const char*);
                    // For a length of 6 and the text "AB" plus four blanks, n drops from 6 to 2
                    // and "AB" is written; an all-blank text gives nothing.
                    size_t n = width < 0 || left ? 0 : static_cast<size_t>(width);
                    if (text == nullptr) {
                        out += "(null)";
                    } else {
                        while (n > 0 && text[n - 1] == ' ') --n;
                        out.append(text, n);
                    }
                    break;
                }
            }
            out.append(fmt + start, fmt + i);  // not a directive of ours: keep the text
            break;
        case 'c':
        case 'C': {
            int v = va_arg(*ap, int);
            std::basic_string<CharT> one;
            if constexpr (kWideFormat) {
                one.push_back(static_cast<char16_t>(v));
            } else {
                // A narrow "%C" or "%lc" takes one UTF-16 unit and may write up to three bytes.
                // Half of a surrogate pair cannot be converted alone and comes out as U+FFFD.
                if (conv == 'C' || size >= 3) {
                    char16_t w = static_cast<char16_t>(v);
                    one = ToUtf8(std::u16string_view(&w, 1));
                } else {
                    one.push_back(static_cast<char>(v));
                }
            }
            emitPadded(one);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        case 'p': {
            // Numbers are handed to snprintf through a rebuilt directive holding the parsed flags,
            // the clamped width and the precision. The length modifier is rewritten to match the
            // type actually passed: "ll" for size 4, otherwise none.
            std::string directive = "%" + flags;
            if (width >= 0) directive += std::to_string(width);
            if (precision >= 0) directive += "." + std::to_string(precision);
            // The extra 400 leaves room for the largest double at full digit precision: sign, 309
            // digits, point and 4096 decimals come to 4407 characters.
            char buf[kMaxWidth + 400];
            int n = 0;
            bool isInt = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' ||
                         conv == 'o';
            if (isInt) {
                bool isSigned = conv == 'd' || conv == 'i';
                char cv = static_cast<char>(conv);
                if (size == 4) {
                    directive += "ll";
                    directive.push_back(cv);
                    if (isSigned) {
                        long long v = va_arg(*ap, long long);
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), v);
                    } else {
                        unsigned long long v = va_arg(*ap, unsigned long long);
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), v);
                    }
                } else {
                    directive.push_back(cv);
                    int raw = va_arg(*ap, int);
                    if (isSigned) {
                        // Small types arrive promoted to int, so the value is cut back here: "%hd"
                        // with 70000 prints 4464, and "%hhu" with -1 prints 255.
                        int v = size == 1 ? static_cast<int16_t>(raw)
                                : size == 2 ? static_cast<int8_t>(raw)
                                            : raw;
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), v);
                    } else {
                        unsigned v = size == 1 ? static_cast<uint16_t>(raw)
                                     : size == 2 ? static_cast<uint8_t>(raw)
                                                 : static_cast<unsigned>(raw);
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), v);
                    }
                }
            } else if (conv == 'p') {
                const void* v = va_arg(*ap, const void*);
                // Uses the module's own hexadecimal form because the text of "%p" differs between
                // C libraries. Of the flags only '-' has an effect, and precision is ignored.
                std::string text = Ptr(v);
                n = std::snprintf(buf, sizeof buf, "%s", text.c_str());
                std::basic_string<CharT> t = FromNarrowBytes<CharT>(buf, n > 0 ? n : 0);
                emitPadded(t);
                break;
            } else {
                directive.push_back(static_cast<char>(conv));
                // A long double must be fetched as its own type to keep the list aligned, then is
                // narrowed to double because the rebuilt directive carries no 'L'.
                double v = size == 5 ? static_cast<double>(va_arg(*ap, long double))
                                     : va_arg(*ap, double);
                n = std::snprintf(buf, sizeof buf, directive.c_str(), v);
            }
            if (n < 0) n = 0;
            // snprintf returns the length the full text would have had, which can exceed the
            // buffer when a '*' precision is huge; without this limit the copy below would read
            // past the end.
            if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
            out += FromNarrowBytes<CharT>(buf, static_cast<size_t>(n));
            break;
        }
        // Reached by "%n" in wide formats and by narrow forms with extras such as "%ln"; the bare
        // narrow one was handled above. The pointer is still consumed so that later arguments stay
        // in step.
        case 'n':
            (void)va_arg(*ap, void*);  // never written through
            break;
        default:
            out.append(fmt + start, fmt + i);  // not a directive of ours: keep the text
            break;
        }
    }
    return out;
}

}  // namespace

std::u16string FormatWide(const char16_t* format, size_t len, std::va_list* args) {
    return Format<char16_t>(format, len, args);
}

std::string FormatNarrow(const char* format, size_t len, std::va_list* args) {
    return Format<char>(format, len, args);
}

// Joins surrogate pairs before encoding and turns an unpaired surrogate into U+FFFD, so the result
// never holds an encoded surrogate. For example D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, written as F0 9F 98 80.
std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// On Windows a path built from a narrow string is read in the system code page, not as UTF-8, so
// the text is converted to wide characters first. Elsewhere the bytes are passed on as they are.
std::filesystem::path FsPath(std::string_view utf8) {
#ifdef _WIN32
    const std::u16string wide = FromUtf8(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

// u8string yields char8_t text in C++20, which does not convert to std::string, hence the copy by
// iterators.
std::string Utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Decodes one sequence at a time, taking the number of continuation bytes from the lead byte. Bad
// input never stops it: one U+FFFD is written and only one byte skipped, so decoding resumes at
// the next possible start. A text ending in the cut-off sequence E2 82 therefore gives two U+FFFD.
std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Checks that the whole sequence lies within the text before any continuation byte is
        // read.
        bool ok = i + extra < text.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += extra + 1;
        // Code points above 0xFFFF need two UTF-16 units: the upper ten bits of c - 0x10000 go
        // into the first, the lower ten into the second.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u16string Widen(std::string_view latin1) {
    return FromNarrowBytes<char16_t>(latin1.data(), latin1.size());
}

std::string Hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

std::string Ptr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Finds the shortest of 15, 16 or 17 significant digits that reads back as the same double; 17
// always suffices. 0.1 stays "0.1", while 0.1 + 0.2 needs all 17 and gives "0.30000000000000004".
// NaN equals nothing, itself included, so it is tested separately and ends the loop at once.
std::string RealText(double value) {
    char buf[64];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::isnan(value) || std::strtod(buf, nullptr) == value) break;
    }
    return buf;
}

// The limit is tested before the character is read, so text[limit] is never touched and a limit of
// 0 reads nothing.
size_t BoundedLength(const char* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

size_t BoundedLength(const char16_t* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// Replaces "%1" to "%9" by the matching insert, or by nothing when there are too few. Only one
// digit is taken, so "%12" is insert 1 followed by '2'. Any other '%' is copied, and inserted text
// is not scanned again, so a "%1" inside an insert stays as it is.
std::string FillTemplate(std::string_view tmpl, const std::vector<std::string>& inserts) {
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] >= '1' && tmpl[i + 1] <= '9') {
            size_t k = static_cast<size_t>(tmpl[i + 1] - '1');
            if (k < inserts.size()) out += inserts[k];
            ++i;
        } else {
            out.push_back(tmpl[i]);
        }
    }
    return out;
}

}  // namespace vh
