// fuzz_fgetfput - FSEP, FPOS, FGET, FPUT, FREAD, FWRITE and FAPPEND in any
// order, with any records, separators, columns, lengths and variables,
// against a scripted in-memory file.  ASan sees every read and write outside
// the record buffer; the checks below hold the column arithmetic to what
// each call promises.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_host.h"
#include "host/dataset/vh_services.h"
#include "tests/extfile/ef_file_script.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/harness/vt_frame.h"

namespace {

// Turns each fuzzer input into one life of one file: a mode, a record length and up to four
// records, then an open, up to 64 calls picked by the next bytes, and a close. Each call is judged
// against a copy of the slot taken just before it, and CheckSlot then tests the rules that hold
// between calls. Host and task outlive the input, so Run must leave no open handle, no error and
// no log behind. A broken check aborts, which libFuzzer records as a crash.
[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_fgetfput: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
// Stays active under NDEBUG, unlike assert.
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

using vak_fuzz::Input;

// Built on first use and kept for the whole process; the host is attached inside the initializer,
// so that happens once and before a call that needs it.
vh::Host& TheHost() {
    static vh::Host* host = [] {
        auto* h = new vh::Host();
        h->SetErrorPrint(false);
        h->trace().Enable(false);
        vak::AttachHost(h->anchor());
        return h;
    }();
    return *host;
}

// 0/303 as a host decodes hexadecimal digits.
int32_t HexDecode(const char* hex, int32_t len, int32_t nbytes, int32_t, uint8_t* out) {
    // -1 marks a character that is no hexadecimal digit.
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The caller must supply two digits per output byte. The product is taken in 64 bits because 2
    // * nbytes can pass the int32_t range.
    if (nbytes < 0 || 2 * int64_t{nbytes} > len) __builtin_trap();
    for (int32_t k = 0; k < nbytes; ++k) {
        const int hi = digit(hex[2 * k]), lo = digit(hex[2 * k + 1]);
        // Bytes decoded before the bad digit stay in out.
        if (hi < 0 || lo < 0) return static_cast<int32_t>(0x8000200Au);
        // "1F" gives 1 * 16 + 15 = 31.
        out[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return 0;
}

// A column as FPOS may get it: mostly near the record, now and then at the
// edges of what it accepts or refuses.
double Column(uint8_t a, uint8_t b) {
    switch (a % 16) {
        case 0: return 0;
        case 1: return -1;
        case 2: return std::nan("");
        case 3: return 2147483647.0;
        case 4: return 2147483648.0;
        case 5: return 2147483400.0;  // FPUT past it needs more than 2^31 - 1
        // The half makes the callee deal with a fraction. With a = 22 and b = 10 this is 1 + 256 +
        // 10 + 0.5 = 267.5; the range is 1.5 to 4096.5.
        default: return 1 + (a / 16) * 256 + b + 0.5;
    }
}

void CheckSlot(const vak::Slot& s) {
    CHECK(s.fileHandle != nullptr);
    // There is no upper bound to check here: FPOS may put the column far past the record.
    CHECK(s.column >= 1);
    CHECK(s.endColumn >= 1);
    CHECK(s.readLength >= 0);
    CHECK(s.readLength <= s.recordLength);
    // endColumn is one past the last byte in use, so endColumn - 1 is a length.
    CHECK(s.endColumn - 1 <= s.recordLength);
    CHECK(s.separatorCount >= 0);
    // The two tables are complements: a byte value is marked in one or the other. FSEP has to
    // update both.
    for (int c = 0; c < 256; ++c) CHECK(s.separatorTable[c] + s.nonSeparatorTable[c] == 1);
}

void Run(Input& in) {
    vh::Host& host = TheHost();
    // The script lives for one input, so that every block of a run is freed
    // in it (libFuzzer looks for leaks when the counts differ).
    vt::FileScript script;
    // One task for every input: each input closes what it opened.
    static vh::Task* task = host.NewTask();
    void* ctx = task->context();
    script.Reset();
    script.Install(host);
    host.SetEntryFn(0, 303, &HexDecode);

    static const char* const kModes[] = {"i", "u", "o", "w", "s", "a"};
    // An exhausted input yields zeros, so an empty one opens with "i", record length 0 and no
    // records, then goes straight to the close.
    const char* mode = kModes[in.Byte() % 6];
    script.recordLength = in.Byte() % 64;
    script.records.clear();
    // Records run to 95 bytes while the record length stops at 63, so some are longer than the
    // record.
    for (int n = in.Byte() % 5; n > 0; --n) script.records.push_back(in.Text(in.Byte() % 96));

    double id = 0;
    {
        vt::Frame f(ctx);
        f.Char("fuzz").Char(mode);
        CHECK(vak::FnFopen(f.get(), &id) == vak::kStatusOk);
        // Every input closes its only file, so number 1 is free again each time.
        CHECK(id == 1);
    }
    vak::Slot* slot = vak::SlotByNumber(ctx, 1);
    CheckSlot(*slot);

    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        const uint8_t op = in.Byte();
        const vak::Slot before = *slot;
        // A value no call should return; the FGET and FPOS checks fail if it is still there.
        double result = -99;
        switch (op % 8) {
            case 0: {
                vt::Frame f(ctx);
                f.Num(id);
                CHECK(vak::FnFread(f.get(), &result) == vak::kStatusOk);
                if (result == 0) CHECK(slot->column == 1);
                break;
            }
            case 1: {
                const uint8_t shape = in.Byte();
                const size_t capacity = in.Byte() % 48;
                // With current limited to capacity, the variable never starts out longer than its
                // room.
                const size_t current = capacity ? in.Byte() % (capacity + 1) : 0;
                const bool named = shape & 0x80;
                vt::Frame f(ctx, named ? vak::kCallerNamed : vak::kCallerDataStep);
                f.Num(id);
                // A named variable is passed by its name alone, so its length can't be checked
                // through the argument below.
                if (named) f.Char("V");
                else f.Char(std::string(current, '#'), capacity);
                // Bit 0x40 makes a / 16 at least 4, so the ordinary lengths start at 1024.5, far
                // above the largest capacity of 47; the special columns, less one, come through
                // too.
                if (shape & 0x40) f.Num(Column(shape, in.Byte()) - 1);
                const int32_t rc = vak::FnFget(f.get(), &result);
                const auto* v = static_cast<const vak::CharValue*>(f.get()->args[1].value);
                if (result == 0) {
                    CHECK(rc == vak::kStatusOk);
                    CHECK(slot->column >= before.column);
                    // Reading stops one past the bytes read: with readLength 10 and column 4, the
                    // new column is 4 to 11.
                    CHECK(slot->column <= std::max(before.column, before.readLength + 1));
                    CHECK(slot->endColumn == std::max(before.endColumn, slot->column));
                    if (!named) CHECK(v->length >= static_cast<int64_t>(current));
                } else if (result == -1) {
                    CHECK(slot->column == before.column);
                    // End of record needs the column beyond the data, as with column 1 and
                    // readLength 0.
                    CHECK(before.column > before.readLength);
                    if (!named) CHECK(v->length == static_cast<int64_t>(current));
                } else {
                    CHECK(result == 1);
                    // The second status is accepted just for named variables, whose value has to
                    // be handed back to the host.
                    CHECK(rc == vak::kStatusArgError || (named && rc == vak::kStatusCharBackFailed));
                    CHECK(slot->column == before.column);
                }
                if (!named) CHECK(v->length <= static_cast<int64_t>(capacity));
                break;
            }
            case 2: {
                const std::string value = in.Text(in.Byte() % 80);
                vt::Frame f(ctx);
                f.Num(id).Char(value);
                const int32_t rc = vak::FnFput(f.get(), &result);
                if (result == 0) {
                    CHECK(rc == vak::kStatusOk);
                    CHECK(slot->column == before.column + static_cast<int32_t>(value.size()));
                    // Columns count from 1. Three bytes put at column 5 fill offsets 4 to 6 and
                    // leave the column at 8.
                    CHECK(std::memcmp(slot->recordBuffer + before.column - 1, value.data(), value.size()) == 0);
                    CHECK(slot->frlen == slot->endColumn - 1);
                } else {
                    CHECK(rc == vak::kStatusFailed);
                    // A refused FPUT must leave position and record length untouched.
                    CHECK(slot->column == before.column);
                    CHECK(slot->recordLength == before.recordLength);
                }
                break;
            }
            case 3: {
                const uint8_t a = in.Byte();
                vt::Frame f(ctx);
                // The first byte is read in its own statement because two reads in one argument
                // list have no fixed order, and an input must replay the same way.
                f.Num(id).Num(Column(a, in.Byte()));
                CHECK(vak::FnFpos(f.get(), &result) == vak::kStatusOk);
                CHECK(result == 0 || result == 20012);
                break;
            }
            case 4: {
                const uint8_t shape = in.Byte();
                const std::string text = in.Text(shape % 16);
                vt::Frame f(ctx);
                f.Num(id).Char(text);
                if (shape & 0x80) f.Char(shape & 0x40 ? "x" : "y");
                vak::FnFsep(f.get(), &result);
                if (result == 0 && !(shape & 0x80)) {
                    // Repeats count: ",," gives a count of 2 but marks one table entry.
                    CHECK(slot->separatorCount == static_cast<int32_t>(text.size()));
                    for (unsigned char c : text) CHECK(slot->separatorTable[c] == 1);
                }
                break;
            }
            case 5:
            case 6: {
                const std::string cc = in.Text(in.Byte() % 3);
                const size_t writes = script.writes.size();
                vt::Frame f(ctx);
                f.Num(id).Char(cc);
                CHECK((op % 8 == 5 ? vak::FnFwrite : vak::FnFappend)(f.get(), &result) == vak::kStatusOk);
                if (script.writes.size() > writes) {
                    // The record written ends at the furthest column used before the call, not at
                    // the current one: endColumn 8 means 7 bytes.
                    CHECK(script.writes.back().bytes.size() == static_cast<size_t>(before.endColumn - 1));
                    CHECK(script.writes.back().code >= 0 && script.writes.back().code <= 6);
                }
                // Success leaves an empty record; after a failure only CheckSlot applies.
                if (result == 0) CHECK(slot->column == 1 && slot->endColumn == 1 && slot->readLength == 0);
                break;
            }
            default: {
                static int32_t (*const kOthers[])(vak::CallFrame*, double*) = {
                    vak::FnFcol, vak::FnFrlen, vak::FnFnote, vak::FnFrewind};
                vt::Frame f(ctx);
                f.Num(id);
                const uint8_t which = in.Byte();
                if (which & 0x80) {
                    // Record numbers 1 to 64, mostly beyond the four the script can hold.
                    f.Num(1 + (which & 0x3F));
                    vak::FnFpoint(f.get(), &result);
                } else {
                    kOthers[which % 4](f.get(), &result);
                }
                break;
            }
        }
        CheckSlot(*slot);
    }

    double closed = -99;
    vt::Frame f(ctx);
    f.Num(id);
    CHECK(vak::FnFclose(f.get(), &closed) == vak::kStatusOk && closed == 0);
    CHECK(host.OpenHandles().empty());
    CHECK(host.errors().empty());
    CHECK(vak::SlotByNumber(ctx, 1)->fileHandle == nullptr);
    script.Reset();
    // The host lives on, so its log would otherwise grow with every input.
    host.log().Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Run(in);
    return 0;
}
