// vh_names.h - names of library members as programs write them:
// lib.member, lib.catalog.entry.type, name literals ('any text'n) and
// quoted physical names ('/path/to/member.vhd').
//
//  * Parts are separated by dots; blanks are allowed only around the whole
//    name.  A part is a name (a letter or '_', then letters, digits or '_';
//    up to 32 characters; upper-cased) or a name literal (a quoted text of 1
//    to 32 characters followed by N or n; kept as written, a doubled quote
//    standing for one).
//  * A quoted text without N that is the whole name is a physical name: the
//    caller decides what it names.
//  * Pure: no host, no file system.  Fails with a message and a 0-based
//    offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vh::names {

inline constexpr size_t kMaxPart = 32;
inline constexpr size_t kMaxParts = 4;

struct ParsedName {
    std::vector<std::string> parts;  // 1 to kMaxParts, unless physical
    bool physical = false;
    std::string path;  // the physical name, quotes removed
};

struct NameError {
    size_t offset = 0;
    std::string message;
};

bool ParseName(std::string_view text, ParsedName* out, NameError* error);

}  // namespace vh::names
