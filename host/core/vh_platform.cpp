// vh_platform.cpp - the platform services table (anchor word 82).
#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "host/core/vh_internal.h"

namespace vh {
namespace {

// Implements the table of function pointers through which a module reaches platform services, and
// the settings that steer the answers. Build puts the entry functions of PlatformEntries in the
// table. There a call finds the active host and is traced, bad arguments become host errors, and
// the work goes to the host's store or to PlatformServices. A forced status for a query or
// conversion is taken before the buffers are checked, so it wins over bad arguments.
constexpr int32_t kStatusNoRoom = static_cast<int32_t>(0x803FC003u);
constexpr double kClockBase = 1024.0;  // first of the two clock words
constexpr uint32_t kRdrandBit = 1u << 30;

uint32_t CpuLeaf1Ecx() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) return c;
#endif
    return 0;
}

double SteadySeconds() {
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(t).count();
}

uint64_t SteadyNanos() {
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
}

}  // namespace

constexpr EntryAt PlatformAt(int32_t entry) { return {kTracePlatform, entry, "platform entry "}; }

struct PlatformEntries {
    // Null means there is no host to answer, and the entry returns its failure value. A wrong
    // table pointer is only reported: the call goes on with the active host's services.
    static Host* Get(void* table, int32_t entry) {
        Host* h = ActiveHost();
        if (h == nullptr) {
            std::fprintf(stderr, "vakhost: platform entry %d called with no host\n", entry);
            return nullptr;
        }
        if (table != h->platform()) {
            h->Error("platform entry " + std::to_string(entry) + " called with table " + Ptr(table));
        }
        return h;
    }

    static bool Key(Host* h, int32_t entry, const char16_t* name, int32_t len, std::u16string* key) {
        if (name == nullptr) {
            h->Error("platform entry " + std::to_string(entry) + ": null name");
            return false;
        }
        // A length of zero or less means the name is measured instead, within 4096 units; a
        // positive length is taken as given.
        size_t n = len > 0 ? static_cast<size_t>(len) : BoundedLength(name, 4096);
        key->assign(name, n);
        return true;
    }

    static void* LoadExtension(void* table, void* record40, int32_t zero, const char* name) {
        Host* host = Get(table, 6);
        if (host == nullptr) return nullptr;
        return GuardEntry<void*>(host, PlatformAt(6), nullptr, [&](Host* h) -> void* {
            std::string n = name ? std::string(name, BoundedLength(name, 256)) : "(null)";
            h->trace().Add(kTracePlatform, 6, {I(record40), zero, 0, 0}, n);
            if (name == nullptr) {
                h->Error("platform entry 6: null name");
                return nullptr;
            }
            if (record40 == nullptr || zero != 0) {
                h->Error("platform entry 6: record " + Ptr(record40) + ", third argument " + std::to_string(zero));
                return nullptr;
            }
            // The record comes zero-filled.
            const auto* bytes = static_cast<const uint8_t*>(record40);
            // A nonzero byte is an error but does not stop the load, unlike a null record or a
            // nonzero third argument. The break keeps it to one report per call.
            for (int k = 0; k < 40; ++k) {
                if (bytes[k] != 0) {
                    h->Error("platform entry 6: record not zero-filled");
                    break;
                }
            }
            return h->platformServices().LoadExtension(name);
        });
    }

    static const void* TaskIdentity(void* table) {
        Host* host = Get(table, 11);
        if (host == nullptr) return nullptr;
        return GuardEntry<const void*>(host, PlatformAt(11), nullptr, [&](Host* h) -> const void* {
            // The caller gets a pointer into the host's own two-word array, not a copy, so a later
            // SetTaskIdentity shows through it.
            const uint64_t* identity = h->platformServices().identity();
            h->trace().Add(kTracePlatform, 11, {static_cast<int64_t>(identity[0]), 0, 0, 0});
            return identity;
        });
    }

    static uint8_t StoreExists(void* table, const char16_t* name, int32_t len) {
        Host* host = Get(table, 13);
        if (host == nullptr) return 0;
        if (InjectedFailure(host, kTracePlatform, 13)) return 0;  // "no", whatever the value asked for
        return CatchInHost(host, PlatformAt(13), uint8_t{0}, [&](Host* h) -> uint8_t {
            std::u16string key;
            if (!Key(h, 13, name, len, &key)) {
                h->trace().Add(kTracePlatform, 13, {len, 0, 0, 0}, "(null)");
                return 0;
            }
            uint8_t r = h->store().Exists(key);
            h->trace().Add(kTracePlatform, 13, {len, r, 0, 0}, ToUtf8(key));
            return r;
        });
    }

    static int32_t StoreGet(void* table, const char16_t* name, int32_t len, int32_t type, void* buffer,
                            int64_t* size) {
        Host* host = Get(table, 14);
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, PlatformAt(14), kStatusBadArgument, [&](Host* h) -> int32_t {
            std::u16string key;
            if (!Key(h, 14, name, len, &key)) {
                h->trace().Add(kTracePlatform, 14, {len, type, 0, 0}, "(null)");
                return kStatusBadArgument;
            }
            // Read before the call because Get receives the pointer and may change the size behind
            // it; -1 stands for a null pointer.
            int64_t room = size ? *size : -1;
            int32_t status = h->store().Get(key, type, buffer, size);
            h->trace().Add(kTracePlatform, 14, {type, room, status, size ? *size : -1}, ToUtf8(key));
            if (status == kStatusBadArgument) {
                h->Error("platform entry 14: bad arguments for " + ToUtf8(key));
            }
            return status;
        });
    }

    static int32_t StoreSet(void* table, const char16_t* name, int32_t len, int32_t type, const void* value,
                            int64_t size, int64_t zero1, int64_t zero2) {
        Host* host = Get(table, 15);
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, PlatformAt(15), kStatusBadArgument, [&](Host* h) -> int32_t {
            std::u16string key;
            if (!Key(h, 15, name, len, &key)) {
                h->trace().Add(kTracePlatform, 15, {len, type, size, 0}, "(null)");
                return kStatusBadArgument;
            }
            int32_t status = h->store().Set(key, type, value, size);
            h->trace().Add(kTracePlatform, 15, {type, size, status, 0}, ToUtf8(key));
            if (status == kStatusBadArgument) {
                h->Error("platform entry 15: bad arguments for " + ToUtf8(key));
            }
            // Checked after the store call: nonzero values are reported, but neither undo the
            // write nor change the status.
            if (zero1 != 0 || zero2 != 0) h->Error("platform entry 15: last arguments not zero");
            return status;
        });
    }

    // Maps one unit to one unit, so the text keeps its length; units outside the ranges come back
    // unchanged.
    static char16_t UpperWide(char16_t c) {
        if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
        // 0xF7 is the division sign, which has no upper case; subtracting 0x20 would turn it into
        // the multiplication sign 0xD7.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
        if (c == 0xFF) return 0x178;
        // Clearing the low bit maps 0x101 to 0x100 and leaves 0x100 alone.
        if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char16_t{1};
        // In these ranges the capital is the odd code: 0x13A becomes 0x139, while 0x139 stays.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            return (c & 1) == 0 ? static_cast<char16_t>(c - 1) : c;
        }
        if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
        // Final sigma shares its capital with 0x3C3; the offset would give 0x3A2, which is
        // unassigned.
        if (c == 0x3C2) return 0x3A3;
        if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
        if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
        return c;
    }

    static void UpperWideText(char16_t* text, int32_t len) {
        RunEntry(PlatformAt(27), [&](Host* h) {
            // Traced before the loop overwrites the text in place, so the trace gets the original.
            h->trace().Add(kTracePlatform, 27, {I(text), len, 0, 0},
                           text && len > 0 ? ToUtf8(std::u16string_view(text, static_cast<size_t>(len))) : "");
            if (len < 0 || (text == nullptr && len > 0)) {
                h->Error("platform entry 27: text " + Ptr(text) + " length " + std::to_string(len));
                return;
            }
            for (int32_t i = 0; i < len; ++i) text[i] = UpperWide(text[i]);
        });
    }

    static int32_t SystemQuery(int32_t unit, void* buffer, uint32_t request) {
        return RunEntry(PlatformAt(33), kStatusBadArgument, [&](Host* h) -> int32_t {
            h->trace().Add(kTracePlatform, 33, {unit, I(buffer), request, 0});
            if (int32_t forced = 0; h->platformServices().TakeForcedQuery(&forced)) return forced;
            if (buffer == nullptr) {
                h->Error("platform entry 33: null buffer");
                return kStatusBadArgument;
            }
            // Each known request first compares unit with the bytes it will write; break leads to
            // the too-small error below the switch, while an unknown request returns without
            // reporting one.
            switch (request) {
            case 0x10800000u: {
                if (unit < 16) break;
                double t = h->platformServices().Seconds();
                // The first word is constant and the second adds the seconds to it: at 2.5 s the
                // buffer holds 1024.0 and 1026.5.
                double words[2] = {kClockBase, kClockBase + t};
                std::memcpy(buffer, words, 16);
                return 0;
            }
            case 0x10000000u: {
                if (unit < 8) break;
                uint64_t c = h->platformServices().Counter();
                std::memcpy(buffer, &c, 8);
                return 0;
            }
            case 0x10200000u: {
                if (unit < 16) break;
                void* record = h->platformServices().ProcessorRecord();
                // The pointer fills only the start of the 16 bytes, so the rest is cleared first.
                // In kNull mode the pointer is null and the query still returns 0.
                std::memset(buffer, 0, 16);
                std::memcpy(buffer, &record, sizeof record);
                return 0;
            }
            default:
                return kStatusBadArgument;
            }
            h->Error("platform entry 33: unit " + std::to_string(unit) + " too small for request " +
                     Hex32(request));
            return kStatusBadArgument;
        });
    }

    // Widens each source byte to one 16-bit unit until either side runs out, and adds no
    // terminator. With 5 bytes and a capacity of 6, room is 3: three units are written,
    // writtenBytes is 6 and the answer is kStatusNoRoom.
    static int32_t Convert(void* converter, const char* src, int32_t srcLen, char16_t* dst,
                           int32_t dstCapacityBytes, int32_t* writtenBytes, int32_t zero) {
        Host* host = ActiveHost();
        if (host == nullptr) return kStatusBadArgument;
        // Not GuardEntry's injection: a failed conversion wrote nothing.
        if (int32_t answer; InjectedFailure(host, kTraceConverter, 0, &answer)) {
            if (writtenBytes != nullptr) *writtenBytes = 0;
            return answer;
        }
        return CatchInHost(host, {kTraceConverter, 0, "converter"}, kStatusBadArgument, [&](Host* h) -> int32_t {
            h->trace().Add(kTraceConverter, 0, {srcLen, dstCapacityBytes, zero, 0},
                           src && srcLen > 0 ? std::string(src, static_cast<size_t>(srcLen)) : "");
            if (converter != h->platformServices().converter()) h->Error("converter called with " + Ptr(converter));
            if (int32_t forced = 0; h->platformServices().TakeForcedConversion(&forced)) {
                if (writtenBytes != nullptr) *writtenBytes = 0;
                return forced;
            }
            if (writtenBytes == nullptr || srcLen < 0 || dstCapacityBytes < 0 || (src == nullptr && srcLen > 0) ||
                (dst == nullptr && dstCapacityBytes > 0)) {
                h->Error("converter: bad arguments");
                if (writtenBytes != nullptr) *writtenBytes = 0;
                return kStatusBadArgument;
            }
            // Rounds down, so an odd capacity of 5 leaves room for 2 units and the last byte stays
            // untouched.
            int32_t room = dstCapacityBytes / 2;
            int32_t n = srcLen < room ? srcLen : room;
            // Going through unsigned char prevents sign extension where char is signed: byte 0xE9
            // becomes 0x00E9, not 0xFFE9.
            for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<char16_t>(static_cast<unsigned char>(src[i]));
            *writtenBytes = n * 2;
            return n < srcLen ? kStatusNoRoom : 0;
        });
    }
};

double PlatformServices::Seconds() const { return clock_ ? clock_() : SteadySeconds(); }
uint64_t PlatformServices::Counter() const { return counter_ ? counter_() : SteadyNanos(); }

// Rewrites the same eight bytes on each call, status first and feature bits after, and returns a
// pointer to them, so a later call changes what an earlier caller still holds.
void* PlatformServices::ProcessorRecord() {
    if (cpuMode_ == ProcessorMode::kNull) return nullptr;
    int32_t status = cpuMode_ == ProcessorMode::kInvalid ? 1 : 0;
    uint32_t ecx = CpuLeaf1Ecx();
    // Can only hide the bit; leaving rdrand_ on does not add it to a processor that lacks it.
    if (!rdrand_) ecx &= ~kRdrandBit;
    std::memcpy(cpuRecord_.data(), &status, 4);
    std::memcpy(cpuRecord_.data() + 4, &ecx, 4);
    return cpuRecord_.data();
}

void PlatformServices::Build(Host* host, void* messageService) {
    platform_.fill(nullptr);
    platform_[6] = reinterpret_cast<void*>(&PlatformEntries::LoadExtension);
    platform_[11] = reinterpret_cast<void*>(&PlatformEntries::TaskIdentity);
    platform_[13] = reinterpret_cast<void*>(&PlatformEntries::StoreExists);
    platform_[14] = reinterpret_cast<void*>(&PlatformEntries::StoreGet);
    platform_[15] = reinterpret_cast<void*>(&PlatformEntries::StoreSet);
    platform_[26] = messageService;
    // Kept apart from the slot so that SetWideUpper can empty word 27 and later restore it.
    // Another Build fills the slot again.
    wideUpper_ = reinterpret_cast<void*>(&PlatformEntries::UpperWideText);
    platform_[27] = wideUpper_;
    platform_[33] = reinterpret_cast<void*>(&PlatformEntries::SystemQuery);
    converter_[0] = reinterpret_cast<void*>(&PlatformEntries::Convert);
    converter_[1] = host;
    // Word 35 holds the address of a two-word record, function first and host second, rather than
    // a function. It points into this object, which must therefore stay where it is once the table
    // is built.
    platform_[35] = converter_.data();
}

}  // namespace vh
