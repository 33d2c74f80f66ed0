// rngdump - writes the raw outputs of one generator method to stdout, for
// statistical test suites.
//
//   rngdump METHOD SEED [STREAM] [--32|--64] [--count N]
//
// METHOD is any name the method choice accepts (MT64, THREEFRY, pcg, ...).
// SEED and STREAM are unsigned integers, decimal or 0x-prefixed hex (a
// leading 0 is still decimal); a seed of 0 asks for an automatic seed, which
// goes to stderr so that the run can be repeated.  The words are
// little-endian, 32 or 64 bits wide (default: the method's native width;
// RANUNI's 31-bit values go out as 32-bit words), written until N words are
// out or the reader closes the pipe.
//
// The method is chosen and driven without a host: SelectMethod by name, then
// Seed32 (32-bit methods, seeds below 2^32) or Seed64, then SetStream32 or
// SetStream64 with STREAM as given when the method takes a stream number.
// Automatic seeds come from AutoSeed32/AutoSeed64, as a stream's do, with a
// platform table here that answers the clock, the counter and the task.
// Exit status: 0 done or the reader gone, 1 a write error, 2 bad arguments or
// a name that does not select a method.
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <winerror.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include "frame/fn_host.h"
#include "frame/fn_platform.h"
#include "random/rng_seed.h"
#include "random/rng_stream.h"

#ifndef VAK_VERSION
#define VAK_VERSION "unknown"
#endif

namespace {

using namespace vak::rng;

constexpr int32_t kBufferBytes = 64 * 1024;
constexpr int kExitOk = 0;
constexpr int kExitWrite = 1;
constexpr int kExitUsage = 2;

constexpr const char kUsage[] =
    "usage: rngdump METHOD SEED [STREAM] [--32|--64] [--count N]\n"
    "Writes the raw outputs of one generator method to standard output, as\n"
    "little-endian binary words, for statistical test suites.\n"
    "\n"
    "  METHOD      a method name (MT64, THREEFRY, pcg, ...)\n"
    "  SEED        unsigned, decimal or 0x hexadecimal (010 is ten); 0 asks for\n"
    "              an automatic seed, reported on standard error\n"
    "  STREAM      stream number, for methods that take one\n"
    "  --32, --64  word width (default: the method's own)\n"
    "  --count N   stop after N words (default: until the reader closes the pipe)\n"
    "  --help, -h  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 done (or the reader closed the pipe), 1 a write error,\n"
    "2 a usage error or a name that selects no method.\n";

// Decimal, or hex after 0x: a leading 0 is not octal, seeds are written as
// people count.
bool ParseUnsigned(const char* text, uint64_t* value) {
    uint64_t base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0') return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        uint64_t digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<uint64_t>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = static_cast<uint64_t>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = static_cast<uint64_t>(*p - 'A' + 10);
        else
            return false;
        if (v > (UINT64_MAX - digit) / base) return false;
        v = v * base + digit;
    }
    *value = v;
    return true;
}

constexpr const char kNumberExpected[] =
    "expected an unsigned integer below 2^64, decimal or 0x hexadecimal";

struct Options {
    bool help = false;
    bool version = false;
    const char* method = nullptr;
    uint64_t seed = 0;
    bool hasStream = false;
    uint64_t stream = 0;
    int32_t width = 0;  // 0: native
    const char* widthOption = nullptr;
    bool limited = false;
    uint64_t count = 0;
};

[[gnu::format(printf, 1, 2)]] bool UsageError(const char* format, ...) {
    std::fputs("rngdump: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\nTry 'rngdump --help' for more information.\n", stderr);
    return false;
}

bool ParseArguments(int argc, char** argv, Options* o) {
    int32_t positional = 0;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // "-1" is a bad number rather than an unknown option.
        if (optionsEnd || a[0] != '-' || a[1] == '\0' || (a[1] >= '0' && a[1] <= '9')) {
            if (positional == 0) {
                o->method = a;
            } else if (positional == 1) {
                if (!ParseUnsigned(a, &o->seed))
                    return UsageError("bad seed '%s': %s", a, kNumberExpected);
            } else if (positional == 2) {
                if (!ParseUnsigned(a, &o->stream))
                    return UsageError("bad stream number '%s': %s", a, kNumberExpected);
                o->hasStream = true;
            } else {
                return UsageError("unexpected argument '%s'", a);
            }
            ++positional;
            continue;
        }
        // --count=N as well as --count N.
        std::string_view name = a;
        const char* value = nullptr;
        if (const size_t eq = name.find('='); eq != name.npos && name.starts_with("--")) {
            name = name.substr(0, eq);
            value = a + eq + 1;
        }
        const int length = static_cast<int>(name.size());
        if (name == "--" && !value) {
            optionsEnd = true;
            continue;
        }
        bool* seen;
        const char* canonical;  // -h is --help
        if (name == "--help" || name == "-h") {
            seen = &o->help;
            canonical = "--help";
        } else if (name == "--version") {
            seen = &o->version;
            canonical = "--version";
        } else if (name == "--count") {
            seen = &o->limited;
            canonical = "--count";
        } else if (name == "--32" || name == "--64") {
            if (o->widthOption) {
                return o->width == (name == "--32" ? 32 : 64)
                           ? UsageError("option %.*s given twice", length, a)
                           : UsageError("option %.*s conflicts with %s", length, a, o->widthOption);
            }
            o->widthOption = name == "--32" ? "--32" : "--64";
            o->width = name == "--32" ? 32 : 64;
            seen = nullptr;
            canonical = o->widthOption;
        } else {
            return UsageError("unknown option '%.*s'", length, a);
        }
        if (seen && *seen) return UsageError("option %s given twice", canonical);
        if (seen) *seen = true;
        if (seen != &o->limited) {
            if (value) return UsageError("option %s takes no value", canonical);
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) return UsageError("option --count needs a value");
            value = argv[++i];
        }
        if (!ParseUnsigned(value, &o->count))
            return UsageError("bad value '%s' of --count: %s", value, kNumberExpected);
    }
    if (o->help || o->version) return true;
    if (positional < 2) return UsageError("missing %s", positional == 0 ? "METHOD and SEED" : "SEED");
    return true;
}

// The name goes to SelectMethod as wide text: without a host there is no
// text conversion for narrow names.
int32_t Select(const char* name, Descriptor* d) {
    char16_t wide[64];
    size_t n = 0;
    for (; name[n] && n < sizeof wide / sizeof wide[0] - 1; ++n)
        wide[n] = static_cast<char16_t>(static_cast<unsigned char>(name[n]));
    wide[n] = 0;
    // A longer name is cut at 63 characters, still far too long to be accepted.
    return SelectMethod(wide, -1, d, kRequestWide);
}

bool IsBlank(const char* text) {
    for (; *text; ++text)
        if (*text != ' ') return false;
    return true;
}

// ---- the platform entries the automatic seeds read -------------------------
//
// Without them AutoSeed32/64 find no clock and fall back to the same seed on
// every run.  The processor query stays unanswered: RDRAND is refused here
// as before, and the seeds come from the clock.

int32_t SystemQuery(int32_t unit, void* buffer, uint32_t request) {
    using namespace std::chrono;
    if (!buffer) return vak::kStatusMissing;
    if (request == vak::kQueryClock && unit >= 16) {
        // Wall-clock seconds: different from boot to boot, unlike a steady clock.
        const double words[2] = {
            0.0, duration<double>(system_clock::now().time_since_epoch()).count()};
        std::memcpy(buffer, words, sizeof words);
        return 0;
    }
    if (request == vak::kQueryCounter && unit >= 8) {
        const uint64_t ticks = static_cast<uint64_t>(
            duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
        std::memcpy(buffer, &ticks, sizeof ticks);
        return 0;
    }
    return vak::kStatusMissing;
}

// Two runs started in the same instant still differ by process.
const void* TaskIdentity(void*) {
#ifdef _WIN32
    static const uint64_t id = static_cast<uint64_t>(_getpid());
#else
    static const uint64_t id = static_cast<uint64_t>(getpid());
#endif
    return &id;
}

void AttachClock() {
    static void* platform[36] = {};
    static void* anchor[96] = {};
    platform[vak::kPlatformTaskIdentity] = reinterpret_cast<void*>(&TaskIdentity);
    platform[vak::kPlatformSystemQuery] = reinterpret_cast<void*>(&SystemQuery);
    anchor[vak::kAnchorPlatform] = platform;
    vak::AttachHost(anchor);
}

// ---- output ------------------------------------------------------------------

void ClearErrors() {
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

// Whether the failed write met a pipe whose reader has gone.
bool ReaderGone() {
#ifdef _WIN32
    // The C library turns a reader's closed end (ERROR_NO_DATA; under wine
    // ERROR_PIPE_NOT_CONNECTED) into EINVAL: the system's own code tells.
    const unsigned long code = static_cast<unsigned long>(_doserrno);
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED)
        return true;
#endif
    return errno == EPIPE;
}

// A reader that has gone ends the dump as a --count would; any other failure
// (a full disk, a closed descriptor) is an error.
int WriteFailed() {
    if (ReaderGone()) return kExitOk;
    std::fprintf(stderr, "rngdump: standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return kExitWrite;
}

// False, with the exit status in *exit, when the bytes did not all go out.
bool Write(const void* data, size_t bytes, int* exit) {
    ClearErrors();
    if (std::fwrite(data, 1, bytes, stdout) == bytes) return true;
    *exit = WriteFailed();
    return false;
}

int Finish() {
    ClearErrors();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitOk;
    return WriteFailed();
}

int WriteAll(const char* text, size_t bytes) {
    int exit = kExitOk;
    return Write(text, bytes, &exit) ? Finish() : exit;
}

// Stores a word little-endian, whatever the machine's byte order.
template <class Word>
inline void PutLittle(uint8_t* at, Word w) {
    for (size_t i = 0; i < sizeof(Word); ++i) at[i] = static_cast<uint8_t>(w >> (8 * i));
}

// Fills and writes whole buffers of Word-sized outputs until `count` words
// are out (when limited) or a write fails.
template <class Word, class Draw>
int Dump(Draw draw, void* state, bool limited, uint64_t count) {
    static uint8_t buffer[kBufferBytes];
    constexpr uint64_t kWordsPerBuffer = kBufferBytes / sizeof(Word);
    for (;;) {
        uint64_t words = kWordsPerBuffer;
        if (limited) {
            if (count == 0) break;
            if (count < words) words = count;
            count -= words;
        }
        for (uint64_t i = 0; i < words; ++i) PutLittle<Word>(buffer + i * sizeof(Word), draw(state));
        int exit = kExitOk;
        if (!Write(buffer, static_cast<size_t>(words * sizeof(Word)), &exit)) return exit;
    }
    return Finish();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#else
    std::signal(SIGPIPE, SIG_IGN);  // a closed reader shows as EPIPE, which ends the dump quietly
#endif
    // Whole buffers go out at once; stdio's own buffer would only delay errors.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    Options o;
    if (!ParseArguments(argc, argv, &o)) return kExitUsage;
    if (o.help) return WriteAll(kUsage, sizeof kUsage - 1);
    if (o.version) {
        constexpr char kVersion[] = "rngdump (vakfnlib) " VAK_VERSION "\n";
        return WriteAll(kVersion, sizeof kVersion - 1);
    }
    if (IsBlank(o.method)) {
        UsageError("no method name given");
        return kExitUsage;
    }

    Descriptor d{};
    const int32_t status = Select(o.method, &d);
    if (status != 0) {
        // Without a host the processor test answers no, so RDRAND is refused.
        const char* why = status == kNoHardware ? "hardware generator not available"
                                                : "unknown method name";
        std::fprintf(stderr, "rngdump: '%s': %s (status 0x%08" PRIX32 ")\n", o.method, why,
                     static_cast<uint32_t>(status));
        return kExitUsage;
    }

    const Operations& ops = d.ops;
    alignas(16) static uint8_t state[kStateAreaSize];
    const bool narrow = d.outputBits <= 32;

    if (d.flags & (kFlagSeed32 | kFlagSeed64)) {
        if (o.seed == 0) {
            // The seed a stream would choose, drawn here so that it can be shown:
            // `rngdump METHOD <seed>` repeats the run.
            AttachClock();
            o.seed = narrow ? AutoSeed32() : AutoSeed64();
            std::fprintf(stderr, "rngdump: automatic seed %" PRIu64 "\n", o.seed);
        }
        if (narrow && o.seed <= 0xFFFFFFFFu)
            ops.seed32(state, static_cast<uint32_t>(o.seed));
        else
            ops.seed64(state, o.seed);
    } else if (o.seed != 0) {
        std::fprintf(stderr, "rngdump: %s takes no seed; ignored\n", d.name);
    }

    if (o.hasStream && o.stream != 0) {
        if (!(d.flags & (kFlagStream32 | kFlagStream64))) {
            std::fprintf(stderr, "rngdump: %s takes no stream number; ignored\n", d.name);
        } else if (o.stream > d.maxStream) {
            std::fprintf(stderr, "rngdump: stream number %" PRIu64 " above the maximum %" PRIu64
                         " of %s\n", o.stream, d.maxStream, d.name);
            return kExitUsage;
        } else if (d.flags & kFlagStream32) {
            ops.setStream32(state, static_cast<uint32_t>(o.stream));
        } else {
            ops.setStream64(state, o.stream);
        }
    }

    const int32_t width = o.width != 0 ? o.width : (d.outputBits == 64 ? 64 : 32);
    if (width == 32) return Dump<uint32_t>(ops.next32, state, o.limited, o.count);
    return Dump<uint64_t>(ops.next64, state, o.limited, o.count);
}
