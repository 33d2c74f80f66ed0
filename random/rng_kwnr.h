// rng_kwnr.h - the typed name-value registry over the host's store.
//
// Keys are wide texts; a key length of 0 or less means "up to the
// terminator".  No operation fails towards its caller: getters return their
// default, kwnrlook its default and kwnrlimit a count.  Store failures are
// reported through the message service; while the store holds the key
// "OSENV.VAK_KWNR_DEBUG" every operation also prints a trace line.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vak::rng {

inline constexpr uint32_t kMsgBadIntegerText = 0x8C7FE8C8u;
inline constexpr uint32_t kMsgNoKeyword = 0x8C7FE8C9u;
inline constexpr uint32_t kMsgLimitReached = 0x8C7FE8CAu;

// The marker of an integer text that is no integer.
inline constexpr int64_t kInvalidIntegerText = -(int64_t{1} << 53);
inline constexpr int64_t kLimitUnreadable = -666;
inline constexpr int64_t kLimitRestart = 100;

struct Keyword {
    const char16_t* word;  // upper case
    int32_t value;
};

int32_t kwnrtget(const char16_t* name, int32_t nameLen, char16_t* buffer, int32_t capacity);
int64_t kwnrlget(const char16_t* name, int32_t nameLen, int64_t fallback);
double kwnrdget(const char16_t* name, int32_t nameLen, double fallback);
int32_t kwnrlimit(const char16_t* name, int32_t nameLen, int32_t initial);
int32_t kwnrlook(const char16_t* name, int32_t nameLen, int32_t fallback, const Keyword* keywords,
                 int32_t count);
inline int32_t kwnrlook(const char16_t* name, int32_t nameLen, int32_t fallback,
                        std::initializer_list<Keyword> keywords) {
    return kwnrlook(name, nameLen, fallback, keywords.begin(), static_cast<int32_t>(keywords.size()));
}

// The integer text rule: the value, or kInvalidIntegerText.
int64_t ParseIntegerText(const char16_t* text, int32_t len);

// Upper-cases wide text in place: the platform's service, else a built-in table.
void UpperWide(char16_t* text, int32_t len);

}  // namespace vak::rng
