// vr_text.h - the runner's text helpers: ASCII upper case and blank trimming.
// Upper case is ASCII only, so UTF-8 bytes and the length stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace vr {

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Upper(c);
    return out;
}

// Without trailing blanks.
inline std::string_view TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Without leading and trailing blanks.
inline std::string_view Strip(std::string_view s) {
    s = TrimRight(s);
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

}  // namespace vr
