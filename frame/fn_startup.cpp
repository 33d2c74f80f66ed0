// fn_startup.cpp - options of the host's start-up text (-rngseed).
#include <cstdint>

#include "frame/fn_host.h"
#include "frame/fn_instance.h"

namespace vak {
namespace {

// Fetches the host's start-up text and searches its words for an option, ignoring case. The result
// is the option's integer, 1 if it stands without a readable one, and 0 if it is absent, so a
// value of 0 looks like absence. When an option occurs twice, the last one counts.
constexpr int32_t kStartupItem = 4163;
constexpr int32_t kStartupRoom = 1024;

// Scans the start-up text for `name`; see FindStartupOption.
int32_t ScanStartupText(const char* text, int32_t end, const char* name) {
    const uint8_t* upper = UpperTable();
    const uint8_t* cls = ClassTable();
    // Positions from end on read as 0, which stops the loops without relying on a terminator.
    auto at = [&](int32_t i) -> uint8_t { return i < end ? static_cast<uint8_t>(text[i]) : 0; };
    int32_t result = 0;
    int32_t i = 0;
    while (at(i) != 0) {
        while (at(i) != 0 && (cls[at(i)] & kClassSpace)) ++i;
        if (at(i) == 0) break;

        int32_t n = 0;
        while (name[n] != 0 && name[n] != ' ' &&
               upper[at(i)] == upper[static_cast<uint8_t>(name[n])]) {
            ++i;
            ++n;
        }
        bool nameEnded = name[n] == 0 || name[n] == ' ';
        if (!nameEnded && at(i) == '*') {
            ++i;  // an abbreviation mark: the rest of the name is optional
            nameEnded = true;
        }
        const uint8_t next = at(i);
        // The name must end here: for rngseed, "rngseed=42" and "rngs*=42" both give 42, but
        // "rngseed2=42" is passed over.
        const bool matched = nameEnded && !(cls[next] & (kClassUpper | kClassLower | kClassDigit)) &&
                             next != '_';
        if (matched) {
            result = 1;
            while (at(i) != 0 && at(i) != ' ') {
                if (at(i++) != '=') continue;
                int32_t consumed = 0, value = 0;
                int32_t rest = 0;
                while (at(i + rest) != 0) ++rest;
                if (HostParseInt(text + i, rest, &consumed, &value) == 0) {
                    result = value;
                    // Clamped so that i cannot move past the text, whatever count the parser
                    // reports.
                    i += consumed > 0 ? (consumed < rest ? consumed : rest) : 0;
                }
            }
        }
        while (at(i) != 0 && at(i) != ' ') ++i;  // the rest of the word
    }
    return result;
}

}  // namespace

int32_t FindStartupOption(const char* name) {
    char buffer[kStartupRoom + 1];
    char* text = buffer;
    int32_t length = kStartupRoom;
    int32_t status = HostStartupText(kStartupItem, &text, &length, MainServiceHandle());
    if (status != 0 || length <= 0 || !text) return 0;
    if (length > kStartupRoom) length = kStartupRoom;
    buffer[length] = '\0';

    // The dash is dropped from the name only; a word in the text must match from its first
    // character.
    if (*name == '-') ++name;
    while (*name == ' ') ++name;

    int32_t result = ScanStartupText(text, length, name);
    if (result != 0) {
        HostMessageMode(nullptr, -1);
        HostMessageSetting(nullptr, 28, 1);
        HostMessageMode(nullptr, 0);
    }
    return result;
}

}  // namespace vak
