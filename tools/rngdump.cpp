// rngdump - writes the raw outputs of one generator method to stdout, for
// statistical test suites.
//
//   rngdump METHOD SEED [STREAM] [--32|--64] [--count N]
//
// METHOD is any name the method choice accepts (MT64, THREEFRY, pcg, ...).
// SEED and STREAM are unsigned integers, decimal or 0x-prefixed hex; a seed of
// 0 asks for an automatic seed.  The words are little-endian, 32 or 64 bits
// wide (default: the method's native width; RANUNI's 31-bit values go out as
// 32-bit words), written until N words are out or stdout is closed.
//
// The method is chosen and driven without a host: SelectMethod by name, then
// Seed32 (32-bit methods, seeds below 2^32) or Seed64, then SetStream32 or
// SetStream64 with STREAM as given when the method takes a stream number.
// Exit status: 0 done, 2 bad arguments or a name that does not select a method.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#endif

#include "random/rng_stream.h"

namespace {

using namespace vak::rng;

constexpr int32_t kBufferBytes = 64 * 1024;
constexpr int kUsageError = 2;

void Usage() {
    std::fputs(
        "usage: rngdump METHOD SEED [STREAM] [--32|--64] [--count N]\n"
        "  writes raw little-endian outputs of METHOD to stdout (binary);\n"
        "  default width: the method's own, default count: until stdout closes\n",
        stderr);
}

bool ParseUnsigned(const char* text, uint64_t* value) {
    if (!text[0] || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

struct Options {
    const char* method = nullptr;
    uint64_t seed = 0;
    bool hasStream = false;
    uint64_t stream = 0;
    int32_t width = 0;  // 0: native
    bool limited = false;
    uint64_t count = 0;
};

bool ParseArguments(int argc, char** argv, Options* o) {
    int32_t positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--32") == 0) {
            o->width = 32;
        } else if (std::strcmp(a, "--64") == 0) {
            o->width = 64;
        } else if (std::strcmp(a, "--count") == 0) {
            if (i + 1 >= argc || !ParseUnsigned(argv[++i], &o->count)) {
                std::fputs("rngdump: --count needs an unsigned number\n", stderr);
                return false;
            }
            o->limited = true;
        } else if (a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "rngdump: unknown option %s\n", a);
            return false;
        } else if (positional == 0) {
            o->method = a;
            ++positional;
        } else if (positional == 1) {
            if (!ParseUnsigned(a, &o->seed)) {
                std::fprintf(stderr, "rngdump: bad seed '%s'\n", a);
                return false;
            }
            ++positional;
        } else if (positional == 2) {
            if (!ParseUnsigned(a, &o->stream)) {
                std::fprintf(stderr, "rngdump: bad stream number '%s'\n", a);
                return false;
            }
            o->hasStream = true;
            ++positional;
        } else {
            std::fprintf(stderr, "rngdump: unexpected argument '%s'\n", a);
            return false;
        }
    }
    if (positional < 2) {
        Usage();
        return false;
    }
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
        const size_t bytes = static_cast<size_t>(words * sizeof(Word));
        if (std::fwrite(buffer, 1, bytes, stdout) != bytes) return 0;  // reader is gone
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#else
    std::signal(SIGPIPE, SIG_IGN);  // a closed reader ends the dump quietly
#endif

    Options o;
    if (!ParseArguments(argc, argv, &o)) return kUsageError;
    if (IsBlank(o.method)) {
        std::fputs("rngdump: no method name given\n", stderr);
        return kUsageError;
    }

    Descriptor d{};
    const int32_t status = Select(o.method, &d);
    if (status != 0) {
        // Without a host the processor test answers no, so RDRAND is refused.
        const char* why = status == kNoHardware ? "hardware generator not available"
                                                : "unknown method name";
        std::fprintf(stderr, "rngdump: '%s': %s (status 0x%08" PRIX32 ")\n", o.method, why,
                     static_cast<uint32_t>(status));
        return kUsageError;
    }

    const Operations& ops = d.ops;
    alignas(16) static uint8_t state[kStateAreaSize];
    const bool narrow = d.outputBits <= 32;

    if (d.flags & (kFlagSeed32 | kFlagSeed64)) {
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
            return kUsageError;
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
