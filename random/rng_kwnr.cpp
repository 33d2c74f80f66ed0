// rng_kwnr.cpp - the name-value registry.
#include "random/rng_kwnr.h"

#include "frame/fn_platform.h"
#include "frame/fn_values.h"

namespace vak::rng {
namespace {

// Reads and writes named values in the host's store as text, integer or real, turning store
// trouble into messages and a usable result. Public functions test the debug key once on entry and
// hand the answer down, so one call traces throughout or not at all. Integer access falls back to
// text when the store holds the key under another type; kwnrlimit and kwnrlook build on these
// shared readers. Nothing is cached here: the store is the only state kept between calls.
constexpr char16_t kDebugKey[] = u"OSENV.VAK_KWNR_DEBUG";
constexpr int32_t kTextRoom = 100;  // text reads: at most 99 characters

int32_t WideLength(const char16_t* text) {
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

int32_t KeyLength(const char16_t* name, int32_t nameLen) {
    return nameLen > 0 ? nameLen : WideLength(name);
}

bool Tracing() { return PlatformStoreExists(kDebugKey, WideLength(kDebugKey)); }

bool WrongType(int32_t status) { return status == kStoreWrongType1 || status == kStoreWrongType2; }

template <class... Args>
void Trace(bool tracing, const char16_t* format, Args... args) {
    // Without a message service the trace is dropped; the same holds for the other reports here.
    MessageService* svc = PlatformMessageService();
    if (tracing && svc) MsgPrint(svc, 1, format, args...);
}

void IssueStatus(int32_t status) {
    if (MessageService* svc = PlatformMessageService())
        MsgIssue(svc, 4, static_cast<uint32_t>(status));
}

// "<service> failed for <key> in <operation>", then the store's status.
void ReportFailure(const char16_t* service, const char16_t* name, int32_t len,
                   const char* operation, int32_t status) {
    MessageService* svc = PlatformMessageService();
    if (!svc) return;
    // The length goes before the name because a key passed with an explicit length need not be
    // terminated.
    int32_t printed = MsgPrint(svc, 4, u"%s failed for %.*S in %hs", service, len, name, operation);
    MsgIssue(svc, 4, static_cast<uint32_t>(status));
    // A non-zero result from the print is itself a status and is issued after the store's.
    if (printed != 0) MsgIssue(svc, 4, static_cast<uint32_t>(printed));
}

void ReportGetFailure(const char16_t* name, int32_t len, const char* operation, int32_t status) {
    ReportFailure(u"kwNameValueGet", name, len, operation, status);
}

// Reads text into buffer (capacity in characters, terminator included).
int32_t ReadText(const char16_t* name, int32_t len, char16_t* buffer, int32_t capacity, bool tracing) {
    // Terminating first leaves a valid empty text even at capacity 1, where the store is not
    // asked.
    if (capacity >= 1) buffer[0] = 0;
    int32_t chars = 0;
    if (capacity >= 2) {
        // Sizes are in bytes and leave out the terminator: capacity 100 offers 99 characters, or
        // 198 bytes. Widening before the doubling avoids overflow.
        int64_t size = int64_t{capacity - 1} * 2;
        int32_t status = PlatformStoreGet(name, len, kStoreText, buffer, &size);
        if (status == 0) {
            // On success size holds the bytes of the value. The two clamps keep chars within 0 to
            // capacity - 1, so the terminator below lands inside the buffer whatever size comes
            // back.
            chars = static_cast<int32_t>(size / 2);
            if (chars > capacity - 1) chars = capacity - 1;
            if (chars < 0) chars = 0;
        } else if (status != kStoreNotFound) {
            ReportGetFailure(name, len, "kwnrtget", status);
        }
        buffer[chars] = 0;
    }
    Trace(tracing, u"%hs(%.*S)='%s'", "kwnrtget", len, name, capacity >= 1 ? buffer : u"");
    return chars;
}

// Reads an integer, falling back to a text read on a type mismatch.
int64_t ReadInteger(const char16_t* name, int32_t len, int64_t fallback, bool tracing) {
    int64_t value = fallback;
    int64_t size = sizeof value;
    int32_t status = PlatformStoreGet(name, len, kStoreInt, &value, &size);
    if (status == 0) return value;
    // A missing key is normal and goes unreported. Returning fallback rather than value makes the
    // result independent of what the failed call left there.
    if (status == kStoreNotFound) return fallback;
    if (!WrongType(status)) {
        ReportGetFailure(name, len, "kwnrlget", status);
        return fallback;
    }
    // A type mismatch is expected here and has a second route, so its status is shown only while
    // tracing.
    if (tracing) IssueStatus(status);
    char16_t text[kTextRoom];
    int32_t chars = ReadText(name, len, text, kTextRoom, tracing);
    // An empty or failed text read gives 0 characters, which parses as invalid and ends in the
    // message and the fallback.
    int64_t parsed = ParseIntegerText(text, chars);
    if (parsed != kInvalidIntegerText) return parsed;
    if (MessageService* svc = PlatformMessageService())
        MsgIssue(svc, 4, kMsgBadIntegerText, chars, text, len, name, -kTwoTo53, kTwoTo53);
    return fallback;
}

// Stores an integer, as text where the store keeps another type.
void WriteInteger(const char16_t* name, int32_t len, int64_t value, bool tracing) {
    int32_t status = PlatformStoreSet(name, len, kStoreInt, &value, sizeof value);
    if (status == 0) {
        Trace(tracing, u"%hs(%.*S)=%lli", "kwnrlset", len, name, value);
        return;
    }
    if (!WrongType(status)) {
        ReportFailure(u"kwNameValueSet", name, len, "kwnrlset", status);
        // The trace shows the value that was to be stored, even after a failure.
        Trace(tracing, u"%hs(%.*S)=%lli", "kwnrlset", len, name, value);
        return;
    }
    if (tracing) IssueStatus(status);
    // A 64-bit integer in plain decimal takes at most 20 characters with its sign, so the
    // terminator fits too.
    char16_t text[25];
    int32_t chars = FormatDecimal(value, text);
    text[chars] = 0;
    status = PlatformStoreSet(name, len, kStoreText, text, int64_t{chars} * 2);
    if (status != 0) ReportFailure(u"kwNameValueSet", name, len, "kwnrlset", status);
    Trace(tracing, u"%hs(%.*S)='%.*S'", "kwnrlset", len, name, chars, text);
}

// Maps one character to one character, so a text keeps its length. Letters without a
// single-character capital in these ranges come back unchanged.
char16_t UpperOf(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c < 0xB5) return c;
    if (c == 0xB5) return 0x39C;                                    // micro sign
    // 0xF7 is the division sign, not a letter; 0xE9 becomes 0xC9.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131) return u'I';                                // dotless i
        if (c == 0x17F) return u'S';                                // long s
        // Letters here come in adjacent pairs, usually with the capital on the even code: 0x101
        // becomes 0x100. In these two ranges the capital is odd and the small letter even, so
        // 0x13A becomes 0x139.
        bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddLower ? (c % 2 == 0) : (c % 2 == 1 && c != 0x138 && c != 0x149))
            return static_cast<char16_t>(c - 1);
        return c;
    }
    // Final sigma, 0x3C2, is left out because subtracting 32 would give the unassigned 0x3A2; it
    // shares the capital 0x3A3 with 0x3C3.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);  // Greek
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);  // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);  // full-width
    return c;
}

}  // namespace

void UpperWide(char16_t* text, int32_t len) {
    // A true result means the text is already converted; the table runs only otherwise.
    if (PlatformUpperWide(text, len)) return;
    for (int32_t i = 0; i < len; ++i) text[i] = UpperOf(text[i]);
}

// Accepts spaces, an optional sign, at least one digit, an optional point followed only by zeros,
// and spaces. " -12.00 " gives -12, while "12.5", "- 3" and an empty text are invalid.
int64_t ParseIntegerText(const char16_t* text, int32_t len) {
    int32_t i = 0;
    while (i < len && text[i] == u' ') ++i;
    bool negative = false;
    if (i < len && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i >= len || text[i] < u'0' || text[i] > u'9') return kInvalidIntegerText;
    double value = 0;
    for (; i < len && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Testing after each digit stops long texts early: sixteen nines give 2^53, and with a
        // minus sign the invalid marker.
        if (value > kTwoTo53) return negative ? kInvalidIntegerText : int64_t{1} << 53;
    }
    if (i < len && text[i] == u'.') {
        ++i;
        while (i < len && text[i] == u'0') ++i;
    }
    while (i < len && text[i] == u' ') ++i;
    if (i != len) return kInvalidIntegerText;
    // Doubles hold whole numbers up to 2^53 exactly, so the cast loses nothing.
    int64_t whole = static_cast<int64_t>(value);
    return negative ? -whole : whole;
}

int32_t kwnrtget(const char16_t* name, int32_t nameLen, char16_t* buffer, int32_t capacity) {
    bool tracing = Tracing();
    if (!name) {
        if (buffer && capacity >= 1) buffer[0] = 0;
        Trace(tracing, u"%hs(%.*S)='%s'", "kwnrtget", 0, u"", u"");
        return 0;
    }
    // Capacity 0 keeps ReadText from touching the null buffer; the result is then 0.
    if (!buffer) capacity = 0;
    return ReadText(name, KeyLength(name, nameLen), buffer, capacity, tracing);
}

int64_t kwnrlget(const char16_t* name, int32_t nameLen, int64_t fallback) {
    bool tracing = Tracing();
    int32_t len = name ? KeyLength(name, nameLen) : 0;
    int64_t value = name ? ReadInteger(name, len, fallback, tracing) : fallback;
    Trace(tracing, u"%hs(%.*S)=%lli", "kwnrlget", len, name ? name : u"", value);
    return value;
}

// Unlike the integer getter this makes no second attempt through text: a value of another type is
// reported as a failure and yields the fallback.
double kwnrdget(const char16_t* name, int32_t nameLen, double fallback) {
    bool tracing = Tracing();
    int32_t len = name ? KeyLength(name, nameLen) : 0;
    double value = fallback;
    if (name) {
        int64_t size = sizeof value;
        int32_t status = PlatformStoreGet(name, len, kStoreReal, &value, &size);
        if (status != 0) {
            value = fallback;
            if (status != kStoreNotFound) ReportGetFailure(name, len, "kwnrdget", status);
        }
    }
    Trace(tracing, u"%hs(%.*S)=%20g", "kwnrdget", len, name ? name : u"", value);
    return value;
}

// Counts down once per call. With initial 3 and no stored key, successive calls return 3, 2, 1, 0
// and then -1 from there on; the first call only creates the key.
int32_t kwnrlimit(const char16_t* name, int32_t nameLen, int32_t initial) {
    bool tracing = Tracing();
    if (!name) {
        Trace(tracing, u"%hs(%.*S)=%lli", "kwnrlimit", 0, u"", int64_t{initial});
        return initial;
    }
    int32_t len = KeyLength(name, nameLen);
    int64_t count = initial;
    if (PlatformStoreExists(name, len)) {
        count = ReadInteger(name, len, kLimitUnreadable, tracing);
        if (count == kLimitUnreadable) {
            Trace(tracing,
                  u"kwNameValueGet failed for %.*S in %hs. The existing value may not be a KWChar "
                  u"string or VAKLONG.",
                  len, name, "kwnrlimit");
            // The decrement still follows, so an unreadable value makes this call store and return
            // 99.
            count = kLimitRestart;
        }
        count -= 1;
        // Tested before the clamp, so the message comes on the step from 1 to 0 and not on later
        // calls, which stay at -1.
        if (count == 0) {
            if (MessageService* svc = PlatformMessageService())
                MsgIssue(svc, 2, kMsgLimitReached, len, name);
        }
        if (count < -1) count = -1;
    }
    WriteInteger(name, len, count, tracing);
    Trace(tracing, u"%hs(%.*S)=%lli", "kwnrlimit", len, name, count);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(count)));
}

int32_t kwnrlook(const char16_t* name, int32_t nameLen, int32_t fallback, const Keyword* keywords,
                 int32_t count) {
    bool tracing = Tracing();
    int32_t len = name ? KeyLength(name, nameLen) : 0;
    char16_t text[kTextRoom];
    // A null name gives 0 characters, so the uninitialised text is never examined.
    int32_t chars = name ? ReadText(name, len, text, kTextRoom, tracing) : 0;
    while (chars > 0 && text[chars - 1] == u' ') --chars;
    int32_t result = fallback;
    // A missing, empty or all-blank value returns the fallback without a message.
    if (chars > 0) {
        UpperWide(text, chars);
        bool matched = false;
        for (int32_t k = 0; k < count && !matched; ++k) {
            int32_t wordLen = WideLength(keywords[k].word);
            // Equal length is required first, so "ON" does not match "ONLY" and the comparison
            // stays inside the keyword. The loop ends at the first match.
            matched = wordLen == chars;
            for (int32_t i = 0; matched && i < chars; ++i) matched = text[i] == keywords[k].word[i];
            Trace(tracing,
                  matched ? u"%hs(%.*S) '%.*S' == '%.*S' %i" : u"%hs(%.*S) '%.*S' != '%.*S' %i",
                  "kwnrlook", len, name, chars, text, wordLen, keywords[k].word, keywords[k].value);
            if (matched) result = keywords[k].value;
        }
        if (!matched) {
            if (MessageService* svc = PlatformMessageService())
                MsgIssue(svc, 4, kMsgNoKeyword, chars, text, len, name);
            // Empty the key so that the bad value is reported only once.
            int32_t status = PlatformStoreSet(name, len, kStoreText, u"", 0);
            if (status != 0) ReportFailure(u"kwNameValueSet", name, len, "kwnrtset", status);
        }
    }
    Trace(tracing, u"%hs(%.*S)=%i '%.*S'", "kwnrlook", len, name ? name : u"", result, chars, text);
    return result;
}

}  // namespace vak::rng
