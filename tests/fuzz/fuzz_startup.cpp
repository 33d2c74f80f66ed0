// The host's start-up option text, scanned for an option such as -rngseed:
// the text is the host's (and the user's) to write, so any bytes at all.
// A host of the entries the scan calls, with the host's character tables.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/fn_host.h"
#include "frame/fn_instance.h"

namespace {

// Searches the input as start-up text for two option names, through a host made of bare pointer
// tables. FindStartupOption gets the text by calling back into StartupText, so g_text and g_size
// must be set before each search. The search results are ignored; the test is that nothing crashes
// or traps.
const uint8_t* g_text = nullptr;
size_t g_size = 0;

int32_t StartupText(const char*, int32_t, int32_t, int32_t, int32_t, void* value, int32_t* length, int32_t,
                    void*) {
    char* buffer = *static_cast<char**>(value);
    // On entry *length is the buffer's room, on return the bytes copied. Longer text is cut
    // without an error, and no terminating zero is added.
    size_t n = g_size < static_cast<size_t>(*length) ? g_size : static_cast<size_t>(*length);
    std::memcpy(buffer, g_text, n);
    *length = static_cast<int32_t>(n);
    return 0;
}

// As the host parses integers: optional sign, digits, 32-bit range.
int32_t ParseInt(const char* text, int32_t len, int32_t, int32_t* consumed, int32_t* value) {
    if (len < 0 || (len > 0 && !text)) __builtin_trap();
    int32_t i = 0;
    bool negative = false;
    if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t v = 0;
    // Lets the check below tell "no digits" from a number. The loop stops once v reaches 2^32, so
    // v can't overflow 64 bits.
    const int32_t first = i;
    while (i < len && text[i] >= '0' && text[i] <= '9' && v < (int64_t{1} << 32)) v = v * 10 + (text[i++] - '0');
    *consumed = i;
    // consumed is set even on failure, value is not. "-12x" gives consumed 3 and value -12.
    if (i == first || v > INT32_MAX) return static_cast<int32_t>(0x8000200Au);
    *value = static_cast<int32_t>(negative ? -v : v);
    return 0;
}

void Quiet(void*, int32_t) {}
void Setting(void*, int32_t, int32_t) {}

struct MiniHost {
    // Entries not filled in below stay null, so a further host call made by the scan needs its own
    // function here.
    std::array<void*, 512> v0{}, v39{};
    std::array<void*, 517> vectors{};
    std::array<uint8_t, 520> usage{};
    std::array<uint8_t, 256> upper{}, cls{};
    std::array<void*, 48> mainTask{};
    std::array<void*, 96> anchor{};

    MiniHost() {
        v39[56] = reinterpret_cast<void*>(&StartupText);
        v39[108] = reinterpret_cast<void*>(&Quiet);
        v39[138] = reinterpret_cast<void*>(&Setting);
        v0[320] = reinterpret_cast<void*>(&ParseInt);
        // The tables point into this object, so it must not be copied or moved; the static in the
        // entry point keeps it in place.
        vectors[0] = v0.data();
        vectors[39] = v39.data();
        for (int c = 0; c < 256; ++c) {
            upper[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
            // One bit per class, 0 for characters in none.
            cls[c] = c >= 'A' && c <= 'Z' ? 1 : c >= 'a' && c <= 'z' ? 2 : c >= '0' && c <= '9' ? 4
                     : (c == ' ' || (c >= 9 && c <= 13)) ? 8 : 0;
        }
        mainTask[0] = reinterpret_cast<void*>(uintptr_t{1});
        anchor[0] = vectors.data();
        anchor[1] = usage.data();
        anchor[4] = mainTask.data();
        anchor[6] = upper.data();
        anchor[8] = cls.data();
        vak::AttachHost(anchor.data());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MiniHost host;
    g_text = data;
    g_size = size;
    vak::FindStartupOption("-rngseed");
    vak::FindStartupOption("RNG");
    return 0;
}
