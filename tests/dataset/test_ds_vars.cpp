// The variable metadata functions on an identifier set up as OPEN leaves it,
// against scripted descriptor, lookup, name-check and formatter entries that
// record what they are asked.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/dataset/vh_dsfile.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"

namespace test_ds_vars {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Differs from the lookup's not-found status 0x8001F82D only in bit 0x00400000. Tests expect this
// value to bring message inserts and other descriptor failures to bring none.
constexpr int32_t kNoSuchVariable = static_cast<int32_t>(0x8041F82Du);  // severity bits set
constexpr int32_t kOtherFailure = static_cast<int32_t>(0x80003877u);

using vt::I;

// One variable as the engine describes it; the texts live here.
struct Var {
    std::string name, label, format, informat;
    int16_t fw = 0, fd = 0, iw = 0, id = 0;
    int32_t length = 8;
    uint8_t type = kVarNumeric;
    uint32_t flags = 0;
    // Points into the strings above, so it is valid only while this object stays at its address.
    // Script::Add fills it after the Var has reached its final place.
    VarDescriptor d{};
};

// A formatter call as the scripted vector 39 entry 95 saw it.
struct FormatCall {
    void* context;
    int32_t capacity;
    std::string format;
    // The length as passed, trailing blanks included, so a test can tell a trimmed argument from
    // trimmed output.
    int32_t nameLength;
    std::string name;
    std::vector<int32_t> numbers;
};

// Holds both the answers the scripted entries give and the record of what they were asked. Tests
// clear the record vectors themselves between cases where an exact count matters.
struct Script {
    void* handle = nullptr;
    std::map<int32_t, Var> vars;
    // An entry here wins over vars, so a variable that exists can still be made to fail.
    std::map<int32_t, int32_t> varStatuses;   // 48/42 answers by number
    std::map<std::string, int32_t> numbers;   // 212/60: upper-case name -> number
    int32_t findStatus = static_cast<int32_t>(0x8001F82Du);  // name not found
    std::vector<std::string> found;           // names 212/60 was asked for
    std::vector<std::string> checked;         // texts 39/188 was asked about
    std::vector<FormatCall> formats;
    std::vector<std::string> rawInserts;      // when 0/144 is captured

    // Moves the Var into the map first and only then takes addresses, because moving a short
    // string changes where its characters live. Map nodes do not move, so descriptors added
    // earlier stay valid when more are added. Adding a number again replaces the variable and
    // rebuilds its descriptor.
    Var& Add(int32_t number, Var v) {
        Var& stored = vars[number] = std::move(v);
        VarDescriptor& d = stored.d;
        d = VarDescriptor{};
        d.name = stored.name.data();
        d.nameLength = static_cast<int16_t>(stored.name.size());
        d.label = stored.label.data();
        d.labelLength = static_cast<int16_t>(stored.label.size());
        d.formatName = stored.format.data();
        d.formatNameLength = static_cast<int16_t>(stored.format.size());
        d.informatName = stored.informat.data();
        d.informatNameLength = static_cast<int16_t>(stored.informat.size());
        d.formatWidth = stored.fw;
        d.formatDecimals = stored.fd;
        d.informatWidth = stored.iw;
        d.informatDecimals = stored.id;
        d.length = stored.length;
        d.type = stored.type;
        d.flags = stored.flags;
        return stored;
    }
};
// The host entries are plain function pointers without a user argument, so they reach the current
// script through this global. It must be set before a scripted entry runs.
Script* g_script = nullptr;

// Answers in a fixed order: an injected status, a scripted status, no such variable, then the
// descriptor. The out pointer is written only on success, so a caller that reads it after a
// failure gets whatever it had put there.
int32_t ScriptedVarInfo(void* ds, int32_t varnum, VarDescriptor** out) {
    // When Enter returns true, its answer replaces the scripted one and the checks and records
    // below are skipped.
    if (int32_t answer; vt::Enter(48, 42, {I(ds), varnum, I(out), 0}, &answer)) return answer;
    EXPECT_EQ(ds, g_script->handle);
    if (auto s = g_script->varStatuses.find(varnum); s != g_script->varStatuses.end()) return s->second;
    auto v = g_script->vars.find(varnum);
    if (v == g_script->vars.end()) return kNoSuchVariable;
    *out = &v->second.d;
    return 0;
}

// Compares exactly the bytes given, with no case folding or trimming. A lookup therefore succeeds
// only if the function under test has already upper-cased and trimmed the name.
int32_t ScriptedVarFind(void* ds, const char* name, int32_t len, int32_t* varnum, int32_t zero) {
    if (int32_t answer; vt::Enter(212, 60, {I(ds), I(name), len, zero}, &answer,
                                  std::string(name, static_cast<size_t>(std::max(len, 0)))))
        return answer;
    EXPECT_EQ(ds, g_script->handle);
    EXPECT_EQ(zero, 0);
    // The max keeps a negative length from turning into a huge size_t.
    const std::string key(name, static_cast<size_t>(std::max(len, 0)));
    // Recorded before the search, so names that are not found show up as well.
    g_script->found.push_back(key);
    auto n = g_script->numbers.find(key);
    if (n == g_script->numbers.end()) return g_script->findStatus;
    *varnum = n->second;
    return 0;
}

// Valid: a letter or '_' first, then letters, digits and '_', then blanks.
int32_t ScriptedCheckName(int32_t kind, const char* text, int32_t len) {
    // No length limit applies here, which lets a 300-letter name pass the check and reach the
    // lookup.
    const std::string s(text, static_cast<size_t>(std::max(len, 0)));
    if (int32_t answer; vt::Enter(39, 188, {kind, I(text), len, 0}, &answer, s)) return answer;
    EXPECT_EQ(kind, 0);
    g_script->checked.push_back(s);
    // Only trailing blanks are ignored. For "a b  " end is 2, and the loop rejects the blank at
    // index 1. An empty or all-blank text has no end and is invalid.
    const size_t end = s.find_last_not_of(' ');
    if (end == std::string::npos) return 1;
    for (size_t i = 0; i <= end; ++i) {
        const char c = s[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!(letter || (i > 0 && c >= '0' && c <= '9'))) return 1;
    }
    return 0;
}

// The four format strings of the format-name builder: "%*b" is a length and
// a text printed without its trailing blanks, "%d" an int.
int32_t ScriptedFormat(void* context, char* buffer, int32_t capacity, const char* format, ...) {
    if (int32_t answer; vt::Enter(39, 95, {I(context), I(buffer), capacity, 0}, &answer, format)) return answer;
    FormatCall call{context, capacity, format, 0, {}, {}};
    std::string out;
    va_list ap;
    va_start(ap, format);
    // Arguments are taken strictly in the order their markers appear, so the caller's argument
    // list must match the format exactly. With "%*b%d." and 8, "DOLLAR  ", 12 the output is
    // "DOLLAR12.".
    for (const char* p = format; *p; ++p) {
        if (std::strncmp(p, "%*b", 3) == 0) {
            call.nameLength = va_arg(ap, int);
            const char* text = va_arg(ap, const char*);
            call.name.assign(text, static_cast<size_t>(std::max(call.nameLength, 0)));
            // Only the output is trimmed; call.name keeps its blanks for the tests to compare.
            const size_t end = call.name.find_last_not_of(' ');
            out += end == std::string::npos ? "" : call.name.substr(0, end + 1);
            // Skips two of the marker's three characters; the loop's own increment skips the
            // third.
            p += 2;
        } else if (std::strncmp(p, "%d", 2) == 0) {
            call.numbers.push_back(va_arg(ap, int));
            out += std::to_string(call.numbers.back());
            p += 1;
        } else {
            out += *p;
        }
    }
    va_end(ap);
    g_script->formats.push_back(call);
    // The output is cut to the capacity and the return value is the number of bytes copied. No
    // terminating zero is written, so callers must go by the length.
    const auto n = static_cast<int32_t>(std::min<size_t>(out.size(), static_cast<size_t>(capacity)));
    std::memcpy(buffer, out.data(), static_cast<size_t>(n));
    return n;
}

// Captures the raw inserts (the host's own entry decodes them for the text).
void CapturingInserts(int32_t count, ...) {
    if (vt::Enter(0, 144, {count, 0, 0, 0})) return;
    // Only the inserts of the latest call are kept, so tests look at them before causing another
    // message.
    g_script->rawInserts.clear();
    va_list ap;
    va_start(ap, count);
    // The arguments come as pairs of address and length, and count is the number of pairs. The
    // bytes are copied, so they can be compared after the caller's buffers are gone.
    for (int32_t k = 0; k < count; ++k) {
        const char* address = va_arg(ap, const char*);
        const int len = va_arg(ap, int);
        g_script->rawInserts.emplace_back(address, static_cast<size_t>(len));
    }
    va_end(ap);
}

// Entry 0/144 is left alone so that message texts come out of the host's own decoding. Tests that
// want the raw inserts replace it themselves.
void Install(vh::Host& host, Script* script) {
    g_script = script;
    host.SetEntryFn(48, 42, &ScriptedVarInfo);
    host.SetEntryFn(212, 60, &ScriptedVarFind);
    host.SetEntryFn(39, 188, &ScriptedCheckName);
    host.SetEntryFn(39, 95, &ScriptedFormat);
}

// A slot as a successful OPEN of WORK.CLASS leaves it.
int32_t OpenSlot(World& w, void* handle) {
    // The slot number returned here is the identifier that the tests pass to the functions.
    const int32_t n = AllocSlot(w.ctx());
    Slot* slot = SlotByNumber(w.ctx(), n);
    slot->dsHandle = handle;
    NameRecord name{};
    std::memcpy(name.library, "WORK    ", 8);
    // The member name carries its own length, so the bytes after "CLASS" stay zero, while library
    // and member type are padded with blanks to 8.
    name.memberLength = 5;
    std::memcpy(name.member, "CLASS", 5);
    std::memcpy(name.memberType, "DATA    ", 8);
    std::memcpy(slot->nameRecord, &name, sizeof name);
    // Not a limit on what is asked: tests expect requests for variable 17 and even 2147483647 to
    // reach the descriptor entry.
    slot->varCount = 5;
    std::memcpy(slot->openMode, "I       ", 8);
    return n;
}

// What one call left behind, copied out so it survives the frame and later calls that set the
// status again. The flags tell whether the first and second argument were marked as wrong.
struct Outcome {
    int32_t status = 0;
    double number = 0;
    std::string text;
    std::string area;  // a character result's whole area
    int64_t length = 0;
    int32_t sysrc = 0;
    bool flag1 = false, flag2 = false;
};

// Has to run while the frame still exists and before another function is called, since that call
// may overwrite the status.
void Finish(World& w, Frame& f, Outcome* o) {
    o->sysrc = GetStatusBlock(w.ctx())->sysrc;
    o->flag1 = f.Flagged(0);
    o->flag2 = f.Flagged(1);
}

Outcome CallNum(World& w, NumericImpl fn, double id, double varnum) {
    Frame f(w.ctx());
    f.Num(id).Num(varnum);
    Outcome o;
    // A preset that is not an expected result, so a function that forgets to store its result
    // fails the test instead of passing on a leftover 0.
    o.number = -99;
    o.status = fn(f.get(), &o.number);
    Finish(w, f, &o);
    return o;
}

// Runs a character function on an area filled with '#' and a preset length of 99, so bytes or a
// length left unset become visible. With capacity 200 and the result "AGE", bytes 0 to 2 are the
// text and bytes 3 to 199 must be blanks.
Outcome CallChar(World& w, CharImpl fn, double id, double varnum, int64_t capacity = 200) {
    Frame f(w.ctx());
    f.Num(id).Num(varnum);
    // At least one byte is allocated even for capacity 0, so the data pointer refers to real
    // storage.
    std::string buffer(static_cast<size_t>(std::max<int64_t>(capacity, 1)), '#');
    CharValue result{capacity, 99, buffer.data()};
    Outcome o;
    o.status = fn(f.get(), &result);
    o.length = result.length;
    o.area = buffer;
    // For length 0 the area is not checked here; a test that cares compares o.area itself.
    if (result.length > 0) {
        o.text = buffer.substr(0, static_cast<size_t>(result.length));
        EXPECT_EQ(buffer.substr(static_cast<size_t>(result.length), static_cast<size_t>(capacity - result.length)),
                  std::string(static_cast<size_t>(capacity - result.length), ' '));
    }
    Finish(w, f, &o);
    return o;
}

// The name goes into the frame as given, trailing blanks included, because trimming is part of
// what the tests check.
Outcome Varnum(World& w, double id, const std::string& name) {
    Frame f(w.ctx());
    f.Num(id).Char(name);
    Outcome o;
    o.number = -99;
    o.status = FnVarnum(f.get(), &o.number);
    Finish(w, f, &o);
    return o;
}

// Reads the message belonging to the current status, so it has to follow the call in question
// directly.
std::string CallSysmsg(World& w) {
    Frame f(w.ctx());
    std::string text(600, ' ');
    CharValue r{600, 0, text.data()};
    FnSysmsg(f.get(), &r);
    return text.substr(0, static_cast<size_t>(r.length));
}

// Compares bits instead of values: a NaN is unequal even to itself, and an ordinary NaN must not
// pass for the missing value.
bool IsMissingPattern(double x) { return std::bit_cast<uint64_t>(x) == kMissingBits; }

// The functions that read one descriptor, with their result on failure.
struct Fn {
    // Exactly one of the two function pointers is set in a row, and Call and ExpectFailureResult
    // choose their path by testing the numeric one.
    const char* name;
    NumericImpl numeric;
    CharImpl character;
    bool missingOnFailure;  // numeric: the missing value, else 0
};
// Three tests loop over this table, so a row added here is also covered by the success, argument
// and descriptor failure checks. VARNUM is absent because it takes a name and uses the lookup
// entry.
const Fn kDescriptorFns[] = {
    {"VARFMT", nullptr, &FnVarfmt, false},      {"VARINFMT", nullptr, &FnVarinfmt, false},
    {"VARLABEL", nullptr, &FnVarlabel, false},  {"VARLEN", &FnVarlen, nullptr, false},
    {"VARNAME", nullptr, &FnVarname, false},    {"VARTYPE", nullptr, &FnVartype, false},
    {"VARTRANSCODE", &FnVartranscode, nullptr, true},
};

// The capacity matters only for character functions.
Outcome Call(World& w, const Fn& fn, double id, double varnum, int64_t capacity = 200) {
    return fn.numeric ? CallNum(w, fn.numeric, id, varnum) : CallChar(w, fn.character, id, varnum, capacity);
}

// A failed character function must give length 0. A failed numeric one must give 0 or the missing
// value, depending on the row.
void ExpectFailureResult(const Fn& fn, const Outcome& o) {
    if (!fn.numeric)
        EXPECT_EQ(o.length, 0);
    else if (fn.missingOnFailure)
        EXPECT_TRUE(IsMissingPattern(o.number));
    else
        EXPECT_EQ(o.number, 0);
}

class VarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Install(w.host, &script);
        script.handle = &handle;
        id = OpenSlot(w, &handle);
        // The numbers are format width and decimals, informat width and decimals, then length.
        // This variable therefore has format PCT6.1 and informat COMMA8.
        script.Add(1, {"AGE", "Age in years", "PCT", "COMMA", 6, 1, 8, 0, 8, kVarNumeric, 0});
        // Flag 0x800 is the bit that makes VARTRANSCODE answer 0. The neighbouring bit 0x400 on
        // variable 3 must not have that effect.
        script.Add(2, {"NAME", "", "", "", 0, 0, 0, 0, 20, kVarCharacter, 0x800});
        // Type 0 is neither of the named types and must be reported as "C". The all-blank format
        // name with width 8 and decimals 2 is the nameless format case.
        script.Add(3, {"LONGNAME", "A label", "        ", "", 8, 2, 0, 0, 200, 0, 0x400});
        // Cleared last, so that calls made during setup do not count in a test's trace checks.
        w.host.trace().Clear();
    }
    // The script dies with the fixture, so the global must not keep pointing at it.
    void TearDown() override { g_script = nullptr; }

    // Returns the variable numbers asked for since the trace was last cleared, and clears it
    // again. Each use therefore reports only the calls since the one before, and other trace
    // records are lost too.
    std::vector<int64_t> DescriptorsAsked() {
        std::vector<int64_t> asked;
        for (const vh::TraceRecord& r : w.host.trace().Calls(48, 42)) asked.push_back(r.args[1]);
        w.host.trace().Clear();
        return asked;
    }

    World w;
    Script script;
    // Only its address is used, as the data set handle that the scripted entries compare.
    int handle = 0;
    int32_t id = 0;
};

TEST_F(VarsTest, Results) {
    EXPECT_EQ(CallChar(w, &FnVarname, id, 1).text, "AGE");
    // A text longer than the area is cut to fit, and the reported length is the cut length.
    EXPECT_EQ(CallChar(w, &FnVarname, id, 3, 4).text, "LONG");
    EXPECT_EQ(CallChar(w, &FnVarname, id, 3, 4).length, 4);
    EXPECT_EQ(CallChar(w, &FnVarlabel, id, 1).text, "Age in years");
    EXPECT_EQ(CallChar(w, &FnVarlabel, id, 1, 3).text, "Age");
    // An empty label blank-fills the whole area: a host may show all of it.
    Outcome empty = CallChar(w, &FnVarlabel, id, 2);
    EXPECT_EQ(empty.status, kStatusOk);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.area, std::string(200, ' '));
    EXPECT_EQ(CallNum(w, &FnVarlen, id, 1).number, 8);
    EXPECT_EQ(CallNum(w, &FnVarlen, id, 3).number, 200);
    EXPECT_EQ(CallChar(w, &FnVartype, id, 1).text, "N");
    EXPECT_EQ(CallChar(w, &FnVartype, id, 2).text, "C");
    EXPECT_EQ(CallChar(w, &FnVartype, id, 3).text, "C");  // N only for type 1
    // With no room for even one character the result is empty.
    EXPECT_EQ(CallChar(w, &FnVartype, id, 1, 0).length, 0);
    EXPECT_EQ(CallNum(w, &FnVartranscode, id, 1).number, 1);
    EXPECT_EQ(CallNum(w, &FnVartranscode, id, 2).number, 0);
    EXPECT_EQ(CallNum(w, &FnVartranscode, id, 3).number, 1);
    // All flag bits set shows that 0x800 decides even when other bits are on.
    script.Add(4, {"T", "", "", "", 0, 0, 0, 0, 8, kVarNumeric, 0xFFFFFFFFu});
    EXPECT_EQ(CallNum(w, &FnVartranscode, id, 4).number, 0);

    // Each function asks for the descriptor of the variable and records success.
    w.host.trace().Clear();
    for (const Fn& fn : kDescriptorFns) {
        SCOPED_TRACE(fn.name);
        // A failure status is put in place first, so sysrc 0 afterwards proves that the function
        // itself recorded success.
        SetStatus(w.ctx(), kStatusBadIdentifier);
        // The fraction is dropped, so 3.9 asks for variable 3.
        Outcome o = Call(w, fn, id, 3.9);
        EXPECT_EQ(o.status, kStatusOk);
        EXPECT_EQ(o.sysrc, 0);
        EXPECT_EQ(DescriptorsAsked(), std::vector<int64_t>{3});
    }
}

// Pins how the builder chooses its format string. Width and decimals count as present when they
// are not 0, so -1 is printed as well. The point is always there once something is printed: PCT
// with width 0 and decimals 2 gives "PCT.2", and width 10 with decimals 0 gives "PCT10.". A blank
// name with both numbers 0 gives an empty result without a formatter call.
TEST_F(VarsTest, FormatNameBuilder) {
    struct Case {
        std::string name;
        int16_t w, d;
        std::string format;  // "" when the formatter is not called
        std::string expected;
        int64_t capacity = 200;
    } cases[] = {
        {"", 0, 0, "", ""},
        {"        ", 0, 0, "", ""},
        {"PCT", 0, 0, "%*b.", "PCT."},
        {"PCT", 0, 2, "%*b.%d", "PCT.2"},
        {"PCT", 10, 0, "%*b%d.", "PCT10."},
        {"PCT", 6, 1, "%*b%d.%d", "PCT6.1"},
        {"        ", 8, 2, "%*b%d.%d", "8.2"},
        {"", 8, 0, "%*b%d.", "8."},
        {"", 0, 3, "%*b.%d", ".3"},
        {"DOLLAR  ", 12, 2, "%*b%d.%d", "DOLLAR12.2"},
        {"DOLLAR  ", 12, 2, "%*b%d.%d", "DOLL", 4},
        {"$CHAR", -1, 0, "%*b%d.", "$CHAR-1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.w) + " " + std::to_string(c.d));
        // VARFMT reads the format fields, VARINFMT the informat fields.
        script.Add(5, {"V", "", c.name, "WRONG", c.w, c.d, 99, 9, 8, kVarNumeric, 0});
        script.Add(6, {"V", "", "WRONG", c.name, 99, 9, c.w, c.d, 8, kVarNumeric, 0});
        // Each case runs through both functions. The other set of fields holds "WRONG" and 99.9,
        // so reading the wrong set shows in the text.
        for (const auto& [fn, varnum] : {std::pair{&FnVarfmt, 5}, std::pair{&FnVarinfmt, 6}}) {
            script.formats.clear();
            Outcome o = CallChar(w, fn, id, varnum, c.capacity);
            EXPECT_EQ(o.status, kStatusOk);
            EXPECT_EQ(o.sysrc, 0);
            EXPECT_EQ(o.text, c.expected);
            if (c.format.empty()) {
                EXPECT_TRUE(script.formats.empty());
                continue;
            }
            ASSERT_EQ(script.formats.size(), 1u);
            const FormatCall& call = script.formats[0];
            EXPECT_EQ(call.format, c.format);
            // The formatter gets 256 bytes whatever the result area holds. In the case with
            // capacity 4, "DOLLAR12.2" is therefore built in full and cut to "DOLL" only when it
            // is stored.
            EXPECT_EQ(call.capacity, 256);
            EXPECT_EQ(call.context, CurrentServiceHandle());
            // The name is handed over untrimmed, so "DOLLAR  " arrives with length 8 and removing
            // its blanks is left to the formatter.
            EXPECT_EQ(call.nameLength, static_cast<int32_t>(c.name.size()));
            EXPECT_EQ(call.name, c.name);
            std::vector<int32_t> numbers;
            // A zero width or zero decimals must not be passed at all, because the chosen format
            // has no marker for it and later arguments would shift.
            if (c.w != 0) numbers.push_back(c.w);
            if (c.d != 0) numbers.push_back(c.d);
            EXPECT_EQ(call.numbers, numbers);
        }
    }
}

TEST_F(VarsTest, IdentifierAndNumberChecks) {
    // Takes the next slot after the fixture's, which identifier 2 below is meant to hit. A slot
    // that is in use but has no data set handle must be refused like a free one.
    SlotByNumber(w.ctx(), AllocSlot(w.ctx()))->fileHandle = &handle;  // a file, not a data set
    for (const Fn& fn : kDescriptorFns) {
        SCOPED_TRACE(fn.name);
        // The variable number is valid here, so only the first argument may be flagged.
        for (double bad : {0.0, -1.0, 2.0, 3.0, 99.0, MissingValue(), std::nan("")}) {
            Outcome o = Call(w, fn, bad, 1);
            EXPECT_EQ(o.status, kStatusArgError) << bad;
            EXPECT_EQ(o.sysrc, 70021);
            EXPECT_TRUE(o.flag1);
            EXPECT_FALSE(o.flag2);
            ExpectFailureResult(fn, o);
        }
        // The range is checked on the value before its fraction is dropped: 2147483647.5 is
        // refused although it would truncate to the largest int32. At the low end 0.999 is refused
        // too, since it would become 0.
        for (double bad : {0.0, 0.999, -1.0, 2147483647.5, 2147483648.0, 1e300, -HUGE_VAL, HUGE_VAL, MissingValue(),
                           std::nan("")}) {
            Outcome o = Call(w, fn, id, bad);
            EXPECT_EQ(o.status, kStatusArgError) << bad;
            EXPECT_EQ(o.sysrc, 40010);
            EXPECT_FALSE(o.flag1);
            EXPECT_TRUE(o.flag2);
            ExpectFailureResult(fn, o);
        }
        // Bad arguments must be turned away before the descriptor entry is called.
        EXPECT_TRUE(DescriptorsAsked().empty());
        // The largest number is asked for.
        Call(w, fn, id, 2147483647.0);
        // No such variable is scripted, so the call itself fails; only the request matters here.
        EXPECT_EQ(DescriptorsAsked(), std::vector<int64_t>{2147483647});
    }
}

// The failure result 0 does not explain itself, so status, flag, sysrc and message text must all
// be there to tell a caller what went wrong.
TEST_F(VarsTest, VarlenOfZeroLeaves40010) {
    Outcome o = CallNum(w, &FnVarlen, id, 0);
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(o.status, kStatusArgError);
    EXPECT_TRUE(o.flag2);
    EXPECT_EQ(o.sysrc, 40010);
    EXPECT_EQ(CallSysmsg(w), "Invalid numeric argument.");
}

// No such variable: the engine's status with the number and the data set
// name record as inserts; any other descriptor failure without inserts.
TEST_F(VarsTest, DescriptorFailures) {
    // Replaces the host's own insert handling, so this test sees the exact bytes passed but cannot
    // read message texts.
    w.host.SetEntryFn(0, 144, &CapturingInserts);
    for (const Fn& fn : kDescriptorFns) {
        SCOPED_TRACE(fn.name);
        w.host.trace().Clear();
        Outcome o = Call(w, fn, id, 17);
        EXPECT_EQ(o.status, kStatusArgError);
        EXPECT_EQ(o.sysrc, SysrcOf(kNoSuchVariable));
        EXPECT_TRUE(o.flag2);
        ExpectFailureResult(fn, o);
        ASSERT_EQ(script.rawInserts.size(), 2u);
        // The number is left-justified and padded with blanks to 10 characters.
        EXPECT_EQ(script.rawInserts[0], "17        ");
        // The whole 120-byte name record is passed, not a formatted "WORK.CLASS".
        EXPECT_EQ(script.rawInserts[1], std::string(reinterpret_cast<const char*>(SlotByNumber(w.ctx(), id)->nameRecord), 120));
        // The inserts have to be supplied before entry 39/104 is called.
        EXPECT_TRUE(w.host.trace().InOrder({{48, 42}, {0, 144}, {39, 104}}));

        script.rawInserts.clear();
        w.host.trace().Clear();
        for (int32_t status : {kOtherFailure, int32_t{0x1F874}}) {  // a warning fails too
            // Overrides variable 1, which exists. 0x1F874 is positive, so a function that tested
            // only for negative statuses would wrongly go on to use the descriptor.
            script.varStatuses[1] = status;
            o = Call(w, fn, id, 1);
            EXPECT_EQ(o.status, kStatusArgError);
            EXPECT_EQ(o.sysrc, SysrcOf(status));
            EXPECT_TRUE(o.flag2);
            ExpectFailureResult(fn, o);
        }
        // Without this, the next function in the loop would start with variable 1 still failing.
        script.varStatuses.clear();
        EXPECT_EQ(w.host.trace().Count(0, 144), 0u);
    }
    // The largest number fits its 10-character field.
    CallNum(w, &FnVarlen, id, 2147483647);
    ASSERT_EQ(script.rawInserts.size(), 2u);
    EXPECT_EQ(script.rawInserts[0], "2147483647");
}

// Uses the host's own insert handling, so it shows that the padded number and the raw name record
// come out as readable text.
TEST_F(VarsTest, NoSuchVariableMessage) {
    CallNum(w, &FnVarlen, id, 9);
    EXPECT_EQ(CallSysmsg(w), "Variable 9 is not in data set WORK.CLASS.");
}

// Traces a name through the two entries: the check sees the argument untouched, then the lookup
// sees it upper-cased and without trailing blanks. For "myvar  " that is 7 characters checked and
// "MYVAR" looked up.
TEST_F(VarsTest, VarnumLooksTheNameUpUpperCasedAndTrimmed) {
    script.numbers["X"] = 3;
    script.numbers["MYVAR"] = 2;
    struct Case {
        std::string argument;
        std::string looked;
        double result;
    } cases[] = {
        {"x", "X", 3}, {"x    ", "X", 3}, {"X", "X", 3}, {"MyVar", "MYVAR", 2}, {"myvar  ", "MYVAR", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.argument + "]");
        script.found.clear();
        script.checked.clear();
        w.host.trace().Clear();
        Outcome o = Varnum(w, id, c.argument);
        EXPECT_EQ(o.status, kStatusOk);
        EXPECT_EQ(o.number, c.result);
        EXPECT_EQ(o.sysrc, 0);
        EXPECT_EQ(script.checked, std::vector<std::string>{c.argument});  // the whole text, blanks too
        EXPECT_EQ(script.found, std::vector<std::string>{c.looked});
        EXPECT_TRUE(w.host.trace().InOrder({{39, 188}, {212, 60}}));
        // Names this short must not cost a pool allocation.
        EXPECT_EQ(w.host.trace().Count(vh::kTracePool, 0), 0u);
    }
}

// Invalid names are an argument error on the second argument, and the message quotes at most 32
// characters. The 41-character case therefore shows 32 times 'z' and loses the '!' that made it
// invalid.
TEST_F(VarsTest, VarnumRejectsInvalidNames) {
    struct Case {
        std::string argument;
        std::string message;
    } cases[] = {
        {"1abc", "1abc is not a valid variable name."},
        {"a b", "a b is not a valid variable name."},
        {"", " is not a valid variable name."},
        {std::string(40, 'z') + "!", std::string(32, 'z') + " is not a valid variable name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.argument + "]");
        w.host.trace().Clear();
        Outcome o = Varnum(w, id, c.argument);
        EXPECT_EQ(o.status, kStatusArgError);
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(o.sysrc, 630009);
        EXPECT_TRUE(o.flag2);
        EXPECT_FALSE(o.flag1);
        // A name that fails the check must never reach the lookup.
        EXPECT_EQ(w.host.trace().Count(212, 60), 0u);
        EXPECT_EQ(CallSysmsg(w), c.message);
    }
    // The inserts: the length capped at 32, and a 34-byte name part.
    w.host.SetEntryFn(0, 144, &CapturingInserts);
    // Checks the two inserts byte by byte. For "9x" the first holds the length 2 as a 4-byte
    // integer; the second holds a 2-byte length, low byte first, then the name padded with blanks
    // to 32, which makes 34 bytes.
    Varnum(w, id, "9x");
    ASSERT_EQ(script.rawInserts.size(), 2u);
    int32_t length = 0;
    // The integer is copied out because the insert was captured as plain characters.
    std::memcpy(&length, script.rawInserts[0].data(), 4);
    EXPECT_EQ(length, 2);
    // The explicit count 2 is needed: the literal contains a zero byte that would otherwise end
    // the string early.
    EXPECT_EQ(script.rawInserts[1], std::string("\x02\x00", 2) + "9x" + std::string(30, ' '));
    Varnum(w, id, std::string(50, '#'));
    std::memcpy(&length, script.rawInserts[0].data(), 4);
    // The 50 characters are capped at 32, which is 0x20 in the 2-byte length, and no padding is
    // left.
    EXPECT_EQ(length, 32);
    EXPECT_EQ(script.rawInserts[1], std::string("\x20\x00", 2) + std::string(32, '#'));
}

// Separates the two kinds of failure. A bad identifier is an argument error that flags the first
// argument, while a failed lookup gives kStatusFailed and flags neither, unlike a failed
// descriptor request.
TEST_F(VarsTest, VarnumFailures) {
    SlotByNumber(w.ctx(), AllocSlot(w.ctx()))->fileHandle = &handle;
    for (double bad : {0.0, 2.0, 3.0, MissingValue()}) {
        Outcome o = Varnum(w, bad, "X");
        EXPECT_EQ(o.status, kStatusArgError);
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(o.sysrc, 70021);
        EXPECT_TRUE(o.flag1);
    }
    // Not found, or an engine failure: the status, the failure status, 0.
    for (int32_t status : {static_cast<int32_t>(0x8001F82Du), kOtherFailure, int32_t{0x1F874}}) {
        // The scripted lookup returns this for a name it does not know, so one call covers both
        // not found and other engine failures.
        script.findStatus = status;
        Outcome o = Varnum(w, id, "nosuch");
        EXPECT_EQ(o.status, kStatusFailed);
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(o.sysrc, SysrcOf(status));
        EXPECT_FALSE(o.flag1 || o.flag2);
    }
}

// Names longer than 256 characters are copied into a pool buffer of their
// length, freed before the call returns.
TEST_F(VarsTest, VarnumLongNames) {
    const std::string upper(300, 'L');
    script.numbers[upper] = 4;
    // The baseline that later counts must return to, so blocks already live before the calls do
    // not disturb the check.
    const size_t live = w.task->pool().LiveCount();
    // Covers both sides of the limit: 300 characters, 302 with two trailing blanks, and exactly
    // 256, which must still do without the pool.
    for (const std::string& argument : {std::string(300, 'l'), std::string(300, 'l') + "  ", std::string(256, 'l')}) {
        SCOPED_TRACE(argument.size());
        w.host.trace().Clear();
        script.found.clear();
        Outcome o = Varnum(w, id, argument);
        const auto allocations = w.host.trace().Calls(vh::kTracePool, 0);
        if (argument.size() > 256) {
            EXPECT_EQ(o.number, 4);
            EXPECT_EQ(script.found, std::vector<std::string>{upper});
            ASSERT_EQ(allocations.size(), 1u);
            // The buffer is sized by the untrimmed argument: 302 bytes for the second case,
            // although the lookup then gets 300 characters.
            EXPECT_EQ(allocations[0].args[0], static_cast<int64_t>(argument.size()));
            EXPECT_EQ(allocations[0].args[1], 0x2004);
            EXPECT_EQ(w.host.trace().Count(vh::kTracePool, 1), 1u);
        } else {
            EXPECT_EQ(o.number, 0);  // not found
            EXPECT_EQ(script.found, std::vector<std::string>{std::string(256, 'L')});
            EXPECT_TRUE(allocations.empty());
        }
        EXPECT_EQ(w.task->pool().LiveCount(), live);
    }
    // An invalid long name frees its buffer too.
    Outcome o = Varnum(w, id, std::string(299, 'l') + "-");
    // The early return for an invalid name has to release the copy as well.
    EXPECT_EQ(o.sysrc, 630009);
    EXPECT_EQ(w.task->pool().LiveCount(), live);
    // No memory for the copy.
    w.host.FailAllocationAt(1);
    o = Varnum(w, id, std::string(300, 'l'));
    // Ends the injection before the checks, so nothing later in the test runs into it.
    w.host.ClearInjection();
    EXPECT_EQ(o.status, kStatusFailed);
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(o.sysrc, 10003);
}

// Under the fault loop: whatever allocation or host entry fails, the outcome
// is documented, nothing stays claimed and nothing stays allocated.
TEST(VarsFaults, EachAllocationAndEntry) {
    struct Case {
        const char* label;
        std::function<Outcome(World&, int32_t)> call;
        // The word "argument" marks calls that must fail with an argument error even when nothing
        // is injected.
        std::string expected;     // the result on success, as text
        bool numeric;
        bool missingOnFailure = false;
        bool descriptorCall = true;  // else VARNUM
    } cases[] = {
        {"VARFMT", [](World& w, int32_t id) { return CallChar(w, &FnVarfmt, id, 1); }, "PCT6.1", false},
        {"VARINFMT", [](World& w, int32_t id) { return CallChar(w, &FnVarinfmt, id, 1); }, "COMMA8.", false},
        {"VARLABEL", [](World& w, int32_t id) { return CallChar(w, &FnVarlabel, id, 1); }, "Age in years", false},
        {"VARNAME", [](World& w, int32_t id) { return CallChar(w, &FnVarname, id, 1); }, "AGE", false},
        {"VARTYPE", [](World& w, int32_t id) { return CallChar(w, &FnVartype, id, 1); }, "N", false},
        {"VARLEN", [](World& w, int32_t id) { return CallNum(w, &FnVarlen, id, 1); }, "8", true},
        {"VARTRANSCODE", [](World& w, int32_t id) { return CallNum(w, &FnVartranscode, id, 1); }, "1", true, true},
        {"VARLEN missing", [](World& w, int32_t id) { return CallNum(w, &FnVarlen, id, 9); }, "argument", true},
        {"VARNUM", [](World& w, int32_t id) { return Varnum(w, id, "age  "); }, "1", true, false, false},
        {"VARNUM long", [](World& w, int32_t id) { return Varnum(w, id, std::string(300, 'v')); }, "2", true, false,
         false},
        {"VARNUM invalid", [](World& w, int32_t id) { return Varnum(w, id, "a-b"); }, "argument", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Declared outside the lambdas because preparation, operation and check share them.
        Script script;
        int handle = 0;
        int32_t id = 0;
        Outcome o;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // Starts each preparation from an empty script. The handle must be set after this,
                // since the assignment resets it to null.
                script = Script{};
                script.handle = &handle;
                Install(w.host, &script);
                id = OpenSlot(w, &handle);
                // Variable 1 is the only one, so the "VARLEN missing" case gets no such variable
                // for number 9.
                script.Add(1, {"AGE", "Age in years", "PCT", "COMMA", 6, 1, 8, 0, 8, kVarNumeric, 0});
                script.numbers["AGE"] = 1;
                script.numbers[std::string(300, 'V')] = 2;
            })
            .Operation([&](World& w) { o = c.call(w, id); })
            .Check([&](World& w, const FaultRun& run) {
                // These four checks apply whatever was injected; the outcome is judged only
                // afterwards.
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed);
                const bool entry = run.injected && run.kind == FaultRun::kEntryCall;
                const bool noMemory = run.injected && run.kind == FaultRun::kAllocation;
                // One name for both engine entries: the descriptor request and the name lookup.
                // The branches below tell them apart by descriptorCall, because the two report
                // failure differently.
                const bool engine = entry && ((run.vector == 48 && run.entry == 42) ||
                                              (run.vector == 212 && run.entry == 60));
                const bool nameCheck = entry && run.vector == 39 && run.entry == 188;
                const bool formatter = entry && run.vector == 39 && run.entry == 95;
                // This branch must come first. It takes the calls that fail by design, a failing
                // name check in VARNUM and a failing descriptor request; an engine failure that
                // gets past it can only be VARNUM's lookup.
                if (c.expected == "argument" || (nameCheck && !c.descriptorCall) || (engine && c.descriptorCall)) {
                    EXPECT_EQ(o.status, kStatusArgError);
                    EXPECT_EQ(o.flag2, true);
                    // Also holds for "VARLEN missing": an injected status replaces the scripted no
                    // such variable status.
                    if (engine) {
                        EXPECT_EQ(o.sysrc, SysrcOf(vh::kStatusUnexpected));
                    }
                    if (nameCheck) {
                        EXPECT_EQ(o.sysrc, 630009);
                    }
                    if (c.numeric)
                        EXPECT_TRUE(c.missingOnFailure ? IsMissingPattern(o.number) : o.number == 0);
                    else
                        EXPECT_EQ(o.length, 0);
                } else if (noMemory || engine) {
                    EXPECT_EQ(o.status, kStatusFailed);
                    EXPECT_EQ(o.number, 0);
                    EXPECT_EQ(o.sysrc, noMemory ? 10003 : SysrcOf(vh::kStatusUnexpected));
                } else if (formatter) {
                    // The formatter answered a negative length: no text.
                    EXPECT_EQ(o.status, kStatusOk);
                    EXPECT_EQ(o.length, 0);
                } else {
                    // Reached without an injection and when the failing entry has no say in the
                    // result; in both cases the call must succeed as usual.
                    EXPECT_EQ(o.status, kStatusOk);
                    EXPECT_EQ(o.sysrc, 0);
                    if (c.numeric)
                        EXPECT_EQ(o.number, std::stod(c.expected));
                    else
                        EXPECT_EQ(o.text, c.expected);
                }
            });
        // The status given here is what the checks above expect to find again in sysrc.
        loop.Everything(vh::kStatusUnexpected);
    }
}

// ---- end to end: a data set written into WORK, opened with OPEN ------------

namespace ds = vh::dsfile;

ds::Variable MakeVariable(const char* name, ds::VarType type, uint32_t length) {
    ds::Variable v;
    v.name = name;
    v.type = type;
    v.length = length;
    return v;
}

// WORK.CLASS with labels, formats and informats of every shape.
void WriteClass(World& w) {
    ds::DataSetWriter d;
    ds::Variable name = MakeVariable("NAME", ds::VarType::kCharacter, 8);
    name.label = "First name";
    name.format = "$";
    name.formatWidth = 8;
    name.informat = "$CHAR";
    name.informatWidth = 8;
    // Written in mixed case but expected back as "AGE".
    ds::Variable age = MakeVariable("Age", ds::VarType::kNumeric, 8);
    age.format = "F";
    age.formatWidth = 3;
    ds::Variable height = MakeVariable("HEIGHT", ds::VarType::kNumeric, 8);
    height.label = "Height in inches";
    // Width and decimals without a format name, which must read back as "6.1".
    height.formatWidth = 6;
    height.formatDecimals = 1;
    height.informat = "comma";
    height.informatWidth = 8;
    height.informatDecimals = 2;
    ds::Variable sex = MakeVariable("SEX", ds::VarType::kCharacter, 1);
    sex.notTranscoded = true;
    // The name is exactly 32 characters long. Its format has decimals but no width, which reads
    // back as "PERCENT.2".
    ds::Variable ratio = MakeVariable("A_RATHER_LONG_VARIABLE_NAME_32CH", ds::VarType::kNumeric, 8);
    ratio.format = "PERCENT";
    ratio.formatDecimals = 2;
    // The order here fixes the variable numbers 1 to 5 that the tests use, and the values appended
    // below follow it.
    for (ds::Variable* v : {&name, &age, &height, &sex, &ratio}) EXPECT_TRUE(d.AddVariable(*v));
    EXPECT_TRUE(d.Append({"Alfred", 14.0, 69.0, "M", 0.5}));
    ds::Error error;
    EXPECT_TRUE(d.Write(w.host.WorkDirectory(), "class", &error)) << error.message;
}

// Uses EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
// Callers therefore check the identifier themselves.
double Open(World& w, const std::string& name) {
    Frame f(w.ctx());
    f.Char(name);
    double id = -1;
    EXPECT_EQ(FnOpen(f.get(), &id), kStatusOk);
    EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 0) << CallSysmsg(w);
    return id;
}

double Close(World& w, double id) {
    Frame f(w.ctx());
    f.Num(id);
    double rc = -1;
    EXPECT_EQ(FnClose(f.get(), &rc), kStatusOk);
    return rc;
}

// The host's formatter prints "%*b" (a length, then a text shown without its
// trailing blanks).
bool HostFormatsNames() {
    // Probes the host's formatter. Trimming "PCT  " and adding 6 gives "PCT6." with length 5;
    // printing the blanks would give 7 characters, so both length and text are compared.
    char buffer[16] = {};
    const int32_t n = HostFormat(CurrentServiceHandle(), buffer, 16, "%*b%d.", 5, "PCT  ", 6);
    return n == 5 && std::string(buffer, 5) == "PCT6.";
}

TEST(VarsEndToEnd, MetadataOfAWrittenDataSet) {
    World w;
    WriteClass(w);
    const double id = Open(w, "work.class");
    ASSERT_GE(id, 1);

    // Rows stand in variable number order, so row k - 1 describes variable k.
    struct Row {
        const char* name;
        const char* label;
        double length;
        const char* type;
        double transcoded;
    } rows[] = {
        {"NAME", "First name", 8, "C", 1},
        {"AGE", "", 8, "N", 1},
        {"HEIGHT", "Height in inches", 8, "N", 1},
        {"SEX", "", 1, "C", 0},
        {"A_RATHER_LONG_VARIABLE_NAME_32CH", "", 8, "N", 1},
    };
    for (int32_t k = 1; k <= 5; ++k) {
        const Row& row = rows[k - 1];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CallChar(w, &FnVarname, id, k).text, row.name);
        EXPECT_EQ(CallChar(w, &FnVarlabel, id, k).text, row.label);
        EXPECT_EQ(CallNum(w, &FnVarlen, id, k).number, row.length);
        EXPECT_EQ(CallChar(w, &FnVartype, id, k).text, row.type);
        EXPECT_EQ(CallNum(w, &FnVartranscode, id, k).number, row.transcoded);
        std::string lower = row.name;
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The lower-case name with blanks added must find the same variable, now through the
        // host's real check and lookup.
        EXPECT_EQ(Varnum(w, id, lower + "   ").number, k);
        EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 0);
    }
    EXPECT_EQ(CallChar(w, &FnVarname, id, 5, 6).text, "A_RATH");

    // One past the last of the five variables.
    Outcome none = CallNum(w, &FnVarlen, id, 6);
    EXPECT_EQ(none.status, kStatusArgError);
    EXPECT_TRUE(none.flag2);
    EXPECT_EQ(CallSysmsg(w), "Variable 6 is not in data set WORK.CLASS.");

    Outcome unknown = Varnum(w, id, "weight");
    EXPECT_EQ(unknown.status, kStatusFailed);
    EXPECT_EQ(unknown.number, 0);
    EXPECT_EQ(unknown.sysrc, SysrcOf(static_cast<int32_t>(0x8001F82Du)));
    // Only the beginning of the message is pinned. The name appears upper-cased, as it was looked
    // up, not as the caller wrote it.
    EXPECT_EQ(CallSysmsg(w).rfind("Variable WEIGHT is not in data set ", 0), 0u);

    Outcome invalid = Varnum(w, id, "1x");
    EXPECT_EQ(invalid.status, kStatusArgError);
    EXPECT_EQ(invalid.sysrc, 630009);
    EXPECT_EQ(CallSysmsg(w), "1x is not a valid variable name.");

    EXPECT_EQ(Close(w, id), 0);
    // After closing, the number is refused with the same sysrc as an identifier that was never
    // opened.
    EXPECT_EQ(CallChar(w, &FnVarname, id, 1).sysrc, 70021);
    EXPECT_TRUE(w.host.OpenHandles().empty());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(w.host.errors().empty()) << w.host.errors().front();
}

// Runs with the scripted formatter while the host's lacks "%*b".
TEST(VarsEndToEnd, FormatsAndInformats) {
    World w;
    Script script;
    // Only the formatter is replaced, and the data set entries stay the host's own. The script is
    // needed because ScriptedFormat records its calls there.
    if (!HostFormatsNames()) {
        g_script = &script;
        w.host.SetEntryFn(39, 95, &ScriptedFormat);
    }
    WriteClass(w);
    const double id = Open(w, "work.class");
    ASSERT_GE(id, 1);
    // Follows from WriteClass: "$" with width 8 gives "$8.", "F" with 3 gives "F3.", and SEX has
    // no format at all and stays empty.
    const char* formats[] = {"$8.", "F3.", "6.1", "", "PERCENT.2"};
    // The informat was written as "comma" and is expected in upper case.
    const char* informats[] = {"$CHAR8.", "", "COMMA8.2", "", ""};
    for (int32_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(CallChar(w, &FnVarfmt, id, k).text, formats[k - 1]) << k;
        EXPECT_EQ(CallChar(w, &FnVarinfmt, id, k).text, informats[k - 1]) << k;
    }
    EXPECT_EQ(CallChar(w, &FnVarinfmt, id, 3, 5).text, "COMMA");
    EXPECT_EQ(Close(w, id), 0);
    // The script is a local variable, so the global must be cleared before it goes out of scope.
    g_script = nullptr;
}

TEST(VarsEndToEnd, HostFormatterPrintsNames) {
    World w;
    if (!HostFormatsNames()) GTEST_SKIP() << "the host's formatter (vector 39 entry 95) lacks %*b";
    char buffer[16] = {};
    // A name of length 0 prints nothing, leaving only the point and the 2.
    EXPECT_EQ(HostFormat(CurrentServiceHandle(), buffer, 16, "%*b.%d", 0, "", 2), 2);
    EXPECT_EQ(std::string(buffer, 2), ".2");
    // An all-blank name is trimmed to nothing, so the result is 3 characters and not 7.
    EXPECT_EQ(HostFormat(CurrentServiceHandle(), buffer, 16, "%*b%d.%d", 4, "    ", 8, 2), 3);
    EXPECT_EQ(std::string(buffer, 3), "8.2");
}

TEST(VarsEndToEnd, FaultLoop) {
    double id = 0;
    Outcome number, label;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            WriteClass(w);
            // Opening belongs to the preparation, so the operation consists only of the two
            // functions under test.
            id = Open(w, "work.class");
        })
        .Operation([&](World& w) {
            // Two independent calls in one operation: a failure in one must leave the other's
            // result intact, which is why they are checked separately below.
            number = Varnum(w, id, "height");
            label = CallChar(w, &FnVarlabel, id, 3);
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectNoSlotClaimed(w, run);
            vt::ExpectNoHandleOpen(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            ASSERT_TRUE(run.completed);
            const bool entry = run.injected && run.kind == FaultRun::kEntryCall;
            if (entry && run.vector == 39 && run.entry == 188) {
                EXPECT_EQ(number.sysrc, 630009);
            } else if (entry && run.vector == 212 && run.entry == 60) {
                EXPECT_EQ(number.status, kStatusFailed);
                EXPECT_EQ(number.number, 0);
            } else {
                // Holds for failed allocations too: "height" is short enough to need no pool copy.
                EXPECT_EQ(number.number, 3);
            }
            if (entry && run.vector == 48 && run.entry == 42) {
                EXPECT_EQ(label.status, kStatusArgError);
                EXPECT_EQ(label.length, 0);
                // The sysrc that belongs to the status injected below.
                EXPECT_EQ(label.sysrc, 10005);
            } else {
                EXPECT_EQ(label.text, "Height in inches");
            }
        });
    loop.Everything(vh::kStatusUnexpected);
}

}  // namespace

}  // namespace test_ds_vars
