// ATTRC and ATTRN on an identifier set up as OPEN leaves it, against a
// scripted engine that records the attribute codes it is asked for.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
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

namespace test_ds_attr {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Checks FnAttrn and FnAttrc against a scripted engine, under injected faults, and on a data set
// file written for the purpose. In the scripted tests a Script holds bytes and statuses, Install
// points two host entries at functions that read it through g_script, and OpenSlot fills in an
// open identifier by hand. The helpers Attrn and Attrc build the call frame and gather status,
// result, SYSRC and argument flags into one Outcome. Install must come before a call that reaches
// the engine, since the scripted entries use g_script unchecked. The end-to-end tests write
// WORK.CLASS and go through FnOpen and FnClose instead.
constexpr int32_t kHostFailure = static_cast<int32_t>(0x80003877u);

using vt::I;

// Copies the value's own bytes, so the type written at the call fixes the width the engine
// delivers: int32_t{7} gives four bytes, int64_t{1} eight, uint8_t{2} one.
template <class T>
std::string Bytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A 16-bit length followed by the text, in an area of `size` bytes.
std::string Counted(int16_t length, const std::string& text, size_t size) {
    // The length is stored as given and need not match the text, which lets a case claim 300 or -4
    // characters. Just the copied text is clipped, to size - 2, so size must be at least 2.
    std::string area(size, '\0');
    std::memcpy(area.data(), &length, 2);
    std::memcpy(area.data() + 2, text.data(), std::min(text.size(), size - 2));
    return area;
}

// The scripted engine: attribute values and statuses by host code, and the
// descriptors of the variables that sort keys name.
struct Script {
    // Both scripted entries expect this handle; a call that passes another one fails the test.
    void* handle = nullptr;
    // A code without an entry writes nothing, so the caller's value area keeps what it held before
    // the call.
    std::map<int32_t, std::string> values;  // bytes written into the value area
    std::map<int32_t, int32_t> statuses;
    std::map<int32_t, std::string> names;   // variable number -> name
    std::map<int32_t, VarDescriptor> vars;
    // Looked up before vars, so a status given here hides the descriptor of that variable.
    std::map<int32_t, int32_t> varStatuses;
    // Owns the array whose address the sort record carries, so it has to stay unchanged while that
    // record is in use.
    std::vector<int32_t> keys;

    // The descriptor points into the string kept in names. Map elements stay in place when others
    // are added, so Var(2, ...) leaves the pointer of variable 1 valid. A copied Script would
    // still point at the strings of its source.
    void Var(int32_t number, const std::string& name) {
        names[number] = name;
        VarDescriptor d{};
        d.name = names[number].data();
        d.nameLength = static_cast<int16_t>(name.size());
        vars[number] = d;
    }
    // The sort record with the keys given.
    void Sort(std::vector<int32_t> sortKeys, const char* sequence = "ASCII   ", uint8_t level = 0,
              int16_t charset = 0) {
        // Moved into the member first, because the record built below stores the address of these
        // elements and not the keys themselves.
        keys = std::move(sortKeys);
        // The record has the sequence at byte 0, the level at 8, the character set at 10, the key
        // count at 12 and the key address at 16. The sequence is copied as eight characters
        // without a length, so callers pass it blank-padded.
        std::string area(24, '\0');
        std::memcpy(area.data(), sequence, 8);
        area[8] = static_cast<char>(level);
        std::memcpy(area.data() + 10, &charset, 2);
        const auto count = static_cast<int32_t>(keys.size());
        std::memcpy(area.data() + 12, &count, 4);
        const int32_t* address = keys.data();
        std::memcpy(area.data() + 16, &address, 8);
        values[56] = area;
    }
    // The DATAREPNM list record.
    void List(const std::vector<std::pair<int16_t, std::string>>& entries) {
        // The usual case, where the count in the record agrees with the entries supplied.
        List(entries, static_cast<int32_t>(entries.size()));
    }
    // Takes the count separately so that a test can claim none, a negative number, or more entries
    // than the record has room for.
    void List(const std::vector<std::pair<int16_t, std::string>>& entries, int32_t count) {
        // 548 bytes are the 4-byte count and 16 entries of 34, each a 2-byte length and 32
        // characters. Entry 1 therefore starts at 4 + 34 = 38. Entries after the sixteenth are not
        // stored.
        std::string area(548, '\0');
        std::memcpy(area.data(), &count, 4);
        for (size_t k = 0; k < entries.size() && k < 16; ++k)
            std::memcpy(area.data() + 4 + 34 * k, Counted(entries[k].first, entries[k].second, 34).data(), 34);
        values[116] = area;
    }
};
// The host entries are plain functions without a context argument, so they reach the current
// script through this pointer.
Script* g_script = nullptr;

// Scripted entries trace their calls and take injected failures as the
// host's own entries do.
int32_t ScriptedAttr(void* ds, int32_t code, void* value) {
    // An injected failure returns before the expectations and before anything is written, as if
    // the engine had refused the call.
    if (int32_t answer; vt::Enter(212, 50, {I(ds), code, I(value), 0}, &answer)) return answer;
    EXPECT_EQ(ds, g_script->handle);
    EXPECT_NE(value, nullptr);
    // The bytes are written before the status is looked up, even when that status is a failure.
    // HostQueryFailures relies on this to show that a filled area is ignored once the call has
    // failed.
    if (auto v = g_script->values.find(code); v != g_script->values.end() && value)
        std::memcpy(value, v->second.data(), v->second.size());
    auto s = g_script->statuses.find(code);
    return s == g_script->statuses.end() ? 0 : s->second;
}

// Answers in a fixed order: a scripted status first, then the failure for an unknown number, then
// the descriptor. The caller's pointer is set in the last case alone, and it points into the
// script, which keeps ownership.
int32_t ScriptedVarInfo(void* ds, int32_t varnum, VarDescriptor** out) {
    if (int32_t answer; vt::Enter(48, 42, {I(ds), varnum, I(out), 0}, &answer)) return answer;
    EXPECT_EQ(ds, g_script->handle);
    if (auto s = g_script->varStatuses.find(varnum); s != g_script->varStatuses.end()) return s->second;
    auto v = g_script->vars.find(varnum);
    if (v == g_script->vars.end()) return static_cast<int32_t>(0x8041F82Du);
    *out = &v->second;
    return 0;
}

// Replaces just the two entries that the attribute functions need here. The script is kept by
// address, so it must outlive the calls made through the host.
void Install(vh::Host& host, Script* script) {
    g_script = script;
    host.SetEntryFn(212, 50, &ScriptedAttr);
    host.SetEntryFn(48, 42, &ScriptedVarInfo);
}

// A slot as a successful OPEN of WORK.CLASS in mode IN leaves it.
int32_t OpenSlot(World& w, void* handle, const char* mode = "IN") {
    // The slot is claimed from the context and filled directly; no engine open takes place, so the
    // handle is simply the address the script expects back.
    const int32_t n = AllocSlot(w.ctx());
    Slot* slot = SlotByNumber(w.ctx(), n);
    slot->dsHandle = handle;
    // Library and type are blank-padded to eight characters, while the member name carries its own
    // length of 5.
    NameRecord name{};
    std::memcpy(name.library, "WORK    ", 8);
    name.memberLength = 5;
    std::memcpy(name.member, "CLASS", 5);
    std::memcpy(name.memberType, "DATA    ", 8);
    std::memcpy(slot->nameRecord, &name, sizeof name);
    slot->varCount = 3;
    // The mode field is padded with blanks too: IN is stored as two letters and six blanks, which
    // ATTRC has to strip. The mode given must fit in eight characters.
    std::memset(slot->openMode, ' ', 8);
    std::memcpy(slot->openMode, mode, std::strlen(mode));
    return n;
}

// What one call leaves behind for a caller to see. Attrn leaves text and length at their defaults
// and Attrc leaves number at 0. flag1 belongs to the identifier argument and flag2 to the keyword.
struct Outcome {
    int32_t status = 0;
    double number = 0;
    std::string text;
    int64_t length = 0;
    int32_t sysrc = 0;
    bool flag1 = false, flag2 = false;
};

Outcome Attrn(World& w, double id, const std::string& keyword) {
    Frame f(w.ctx());
    f.Num(id).Char(keyword);
    Outcome o;
    // A marker that is neither the missing value nor an expected result, so a function that
    // returns without storing a number is noticed.
    o.number = -99;
    o.status = FnAttrn(f.get(), &o.number);
    o.sysrc = GetStatusBlock(w.ctx())->sysrc;
    o.flag1 = f.Flagged(0);
    o.flag2 = f.Flagged(1);
    return o;
}

// Capacity is the room the caller offers for the result, which is how the tests provoke
// truncation. The length starts at 99 so that a call that leaves it unset does not pass for an
// empty result.
Outcome Attrc(World& w, double id, const std::string& keyword, int64_t capacity = 200) {
    Frame f(w.ctx());
    f.Num(id).Char(keyword);
    // Filled with # so that positions the function fails to blank show up in the padding check
    // below.
    std::string buffer(static_cast<size_t>(std::max<int64_t>(capacity, 1)), '#');
    CharValue result{capacity, 99, buffer.data()};
    Outcome o;
    o.status = FnAttrc(f.get(), &result);
    o.length = result.length;
    // Text and padding are examined for non-empty results alone. With LIB and a capacity of 2 the
    // text is WO and the compared tail is empty.
    if (result.length > 0) {
        o.text = buffer.substr(0, static_cast<size_t>(result.length));
        EXPECT_EQ(buffer.substr(static_cast<size_t>(result.length), static_cast<size_t>(capacity - result.length)),
                  std::string(static_cast<size_t>(capacity - result.length), ' '))
            << "blank-filled to the capacity";
    }
    o.sysrc = GetStatusBlock(w.ctx())->sysrc;
    o.flag1 = f.Flagged(0);
    o.flag2 = f.Flagged(1);
    return o;
}

// Fetches the message that the preceding call left in the context. A capacity of 600 leaves room
// for the longest one tested, a 256-character keyword followed by the fixed words.
std::string CallSysmsg(World& w) {
    Frame f(w.ctx());
    std::string text(600, ' ');
    CharValue r{600, 0, text.data()};
    FnSysmsg(f.get(), &r);
    return text.substr(0, static_cast<size_t>(r.length));
}

// Compares bits, not values: a NaN is unequal even to itself under ==, and some other NaN must not
// pass for the missing value.
bool IsMissingPattern(double x) { return std::bit_cast<uint64_t>(x) == kMissingBits; }

// Gives each test a fresh World with one open identifier. Its script starts empty, so attribute
// calls succeed with status 0 and write nothing until a test adds values.
class AttrTest : public ::testing::Test {
protected:
    void SetUp() override {
        Install(w.host, &script);
        script.handle = &handle;
        id = OpenSlot(w, &handle);
        // Drops whatever was traced during the preparation, so the counts in a test start with its
        // own calls.
        w.host.trace().Clear();
    }
    // The script is a member of the fixture, so the global pointer must not keep its address after
    // the test.
    void TearDown() override { g_script = nullptr; }

    // Takes the code from the second traced argument. It also clears the whole trace, so the next
    // use sees newer calls alone; calls to other entries have to be examined before this one.
    std::vector<int32_t> CodesAsked() {
        std::vector<int32_t> codes;
        for (const vh::TraceRecord& r : w.host.trace().Calls(212, 50)) codes.push_back(static_cast<int32_t>(r.args[1]));
        w.host.trace().Clear();
        return codes;
    }

    World w;
    Script script;
    int handle = 0;
    int32_t id = 0;
};

// The attribute table as documented: each keyword is accepted by one of the
// two functions, which asks for its code (the shared records for password
// flags and sort information); the other function rejects it.
TEST_F(AttrTest, EveryKeywordAsksForItsCodeInItsFunction) {
    struct Row {
        const char* keyword;
        char function;  // 'C' ATTRC, 'N' ATTRN
        int32_t hostCode;  // -1: none asked
    } rows[] = {
        {"CHARSET", 'C', 56},  {"ENGINE", 'C', 16},    {"LABEL", 'C', 14},       {"LIB", 'C', 11},
        {"MEM", 'C', 12},      {"MODE", 'C', -1},      {"MTYPE", 'C', 46},       {"SORTEDBY", 'C', 56},
        {"SORTLVL", 'C', 56},  {"SORTSEQ", 'C', 56},   {"TYPE", 'C', 13},        {"ALTERPW", 'N', 52},
        {"ANOBS", 'N', 28},    {"ANY", 'N', 23},       {"AUDIT", 'N', 90},       {"AUDIT_BEFORE", 'N', 90},
        {"AUDIT_ADMIN", 'N', 90}, {"AUDIT_ERROR", 'N', 90}, {"AUDIT_DATA", 'N', 90}, {"VAROBS", 'N', 23},
        {"ARAND", 'N', 30},    {"RANDOM", 'N', 30},    {"ARWU", 'N', 29},        {"COMPRESS", 'C', 49},
        {"CRDTE", 'N', 150},   {"DATAREP", 'C', 54},   {"DATAREPNM", 'C', 116},  {"ENCODING", 'C', 115},
        {"ENCRYPT", 'C', 72},  {"FOBS", 'N', 42},      {"INDEX", 'N', 34},       {"ICONST", 'N', 86},
        {"ISINDEX", 'N', 38},  {"ISSUBSET", 'N', 40},  {"SUBSET", 'N', 40},      {"LRECL", 'N', 8},
        {"LRID", 'N', 9},      {"MAXGEN", 'N', 76},    {"GENMAX", 'N', 76},      {"MAXRC", 'N', 10},
        {"MODTE", 'N', 151},   {"MODDTE", 'N', 151},   {"NDEL", 'N', 5},         {"NEXTGEN", 'N', 77},
        {"GENNEXT", 'N', 77},  {"NLOBS", 'N', 3},      {"NLOBSF", 'N', 24},      {"NOBS", 'N', 2},
        {"NVARS", 'N', 97},    {"NVAR", 'N', 97},      {"OBS", 'N', 41},         {"PW", 'N', 52},
        {"RADIX", 'N', 17},    {"READPW", 'N', 52},    {"REQVECTOR", 'C', 110},  {"REUSE", 'N', 50},
        {"TAPE", 'N', 37},     {"WHSTMT", 'N', 35},    {"WRITEPW", 'N', 52},
    };
    // Notices a row that is lost or added by mistake, which the loop by itself would not.
    ASSERT_EQ(std::size(rows), 59u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keyword);
        // MODE has -1 because its text comes from the slot; for it the list of expected codes is
        // empty.
        const std::vector<int32_t> asked = row.hostCode < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{row.hostCode};
        Outcome right = row.function == 'C' ? Attrc(w, id, row.keyword) : Attrn(w, id, row.keyword);
        EXPECT_EQ(right.status, kStatusOk);
        EXPECT_EQ(right.sysrc, 0);
        EXPECT_EQ(CodesAsked(), asked);

        // The same keyword goes through the other function, which must refuse it as an unknown
        // keyword: the second argument is flagged, the first is not, and the engine is not asked.
        Outcome wrong = row.function == 'C' ? Attrn(w, id, row.keyword) : Attrc(w, id, row.keyword);
        EXPECT_EQ(wrong.status, kStatusArgError);
        EXPECT_EQ(wrong.sysrc, 70022);
        EXPECT_TRUE(wrong.flag2);
        EXPECT_FALSE(wrong.flag1);
        EXPECT_TRUE(CodesAsked().empty());
        // A refused call still has to set its result, to the missing value for a number and to
        // length 0 for a text.
        if (row.function == 'C')
            EXPECT_TRUE(IsMissingPattern(wrong.number));
        else
            EXPECT_EQ(wrong.length, 0);
    }
}

TEST_F(AttrTest, KeywordsCompareUpperCasedWithoutTrailingBlanks) {
    script.values[2] = Bytes(int64_t{42});
    // Case and trailing blanks make no difference; each spelling must reach code 2 and bring back
    // 42.
    for (const char* keyword : {"NOBS", "nobs", "NoBs", "NOBS     ", "nobs\x20\x20"}) {
        Outcome o = Attrn(w, id, keyword);
        EXPECT_EQ(o.status, kStatusOk) << keyword;
        EXPECT_EQ(o.number, 42) << keyword;
    }
    // Keywords shorter than their blank padding, and the NUL-padded ones.
    EXPECT_EQ(Attrn(w, id, "pw").status, kStatusOk);
    EXPECT_EQ(Attrn(w, id, "audit_data").status, kStatusOk);

    const std::string longName(300, 'N');
    // Near misses: a prefix, a leading blank, an extra letter, empty and blank keywords, an
    // embedded tab, and a name of 300 characters, far longer than the known ones.
    const std::vector<std::string> rejected = {"NOB", " NOBS", "NOBSX", "", "   ", "NOBS\tX", "AUDIT_", "AUDIT DATA", longName};
    for (const std::string& keyword : rejected) {
        SCOPED_TRACE("[" + keyword + "]");
        w.host.trace().Clear();
        Outcome o = Attrn(w, id, keyword);
        EXPECT_EQ(o.status, kStatusArgError);
        EXPECT_TRUE(IsMissingPattern(o.number));
        EXPECT_EQ(o.sysrc, 70022);
        EXPECT_TRUE(o.flag2);
        EXPECT_EQ(w.host.trace().Count(212, 50), 0u);
    }
}

TEST_F(AttrTest, RejectedKeywordNamesItselfUpperCased) {
    // The message shows the keyword as it was compared, so the trailing blanks are gone and the
    // letters are capitals.
    Outcome o = Attrn(w, id, "nob  ");
    ASSERT_EQ(o.sysrc, 70022);
    EXPECT_EQ(CallSysmsg(w), "NOB is not a known attribute or information item.");
    o = Attrc(w, id, "nobs");
    ASSERT_EQ(o.sysrc, 70022);
    EXPECT_EQ(CallSysmsg(w), "NOBS is not a known attribute or information item.");

    // The inserts: the length as a 4-byte integer, then at most 256 characters.
    const std::string longName = std::string(290, 'q') + "   ";
    w.host.trace().Clear();
    // The keyword has 290 letters before its trailing blanks, so the message has to cut it to 256.
    Attrc(w, id, longName);
    const auto inserts = w.host.trace().Calls(0, 144);
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_EQ(inserts[0].args[0], 2);
    EXPECT_EQ(CallSysmsg(w), std::string(256, 'Q') + " is not a known attribute or information item.");
}

TEST_F(AttrTest, IdentifiersThatNameNoOpenDataSet) {
    SlotByNumber(w.ctx(), AllocSlot(w.ctx()))->fileHandle = &handle;  // a file, not a data set
    // 0.5 truncates to 0, which names no slot, and 2.0 is the file slot claimed above when the
    // fixture's own slot is 1. The missing value and NaN have no integer value to look up.
    for (double bad : {0.0, -1.0, 0.5, 2.0, 3.0, 40.0, 1e10, MissingValue(), std::nan("")}) {
        SCOPED_TRACE(bad);
        Outcome n = Attrn(w, bad, "NOBS");
        EXPECT_EQ(n.status, kStatusArgError);
        EXPECT_TRUE(IsMissingPattern(n.number));
        EXPECT_EQ(n.sysrc, 70021);
        EXPECT_TRUE(n.flag1);
        EXPECT_FALSE(n.flag2);
        Outcome c = Attrc(w, bad, "MODE");
        EXPECT_EQ(c.status, kStatusArgError);
        EXPECT_EQ(c.length, 0);
        EXPECT_EQ(c.sysrc, 70021);
        EXPECT_TRUE(c.flag1);
    }
    // The identifier is checked before the engine is asked, so none of the refused calls leaves an
    // attribute call in the trace.
    EXPECT_EQ(w.host.trace().Count(212, 50), 0u);
    EXPECT_EQ(Attrn(w, id + 0.9, "NOBS").status, kStatusOk);  // truncated
}

// NOBS is capped at 2^53 = 9007199254740992, the limit up to which a double holds each integer
// exactly: 2^53 - 1 comes back unchanged, while 2^53 + 1 and INT64_MAX both give 2^53. INDEX,
// REUSE and TAPE become 1 for a nonzero value, wherever the set bit is, so 0x100 gives 1.
TEST_F(AttrTest, NumericConversions) {
    // The password rows share code 52 and differ by the bit tested: 0x1000 read, 0x2000 write,
    // 0x4000 alter. PW accepts one of the three, so 0x8FFF, which has none of them, gives 0. The
    // audit rows do the same on a single byte, with bits 2, 4, 8, 16 and 32; 0xFD lacks bit 2, so
    // AUDIT is 0.
    struct Case {
        const char* keyword;
        int32_t code;
        std::string value;
        double expected;
    } cases[] = {
        {"ANOBS", 28, Bytes(int32_t{7}), 7},
        {"MAXRC", 10, Bytes(int32_t{-3}), -3},
        {"LRECL", 8, Bytes(int32_t{80}), 80},
        {"NVARS", 97, Bytes(int32_t{12}), 12},
        {"CRDTE", 150, Bytes(1.9e9 + 0.25), 1.9e9 + 0.25},
        {"MODTE", 151, Bytes(-1.5), -1.5},
        {"INDEX", 34, Bytes(int32_t{5}), 1},
        {"INDEX", 34, Bytes(int32_t{-1}), 1},
        {"REUSE", 50, Bytes(int32_t{0}), 0},
        {"TAPE", 37, Bytes(int32_t{0x100}), 1},
        {"NOBS", 2, Bytes(int64_t{1} << 60), 9007199254740992.0},
        {"NOBS", 2, Bytes((int64_t{1} << 53) + 1), 9007199254740992.0},
        {"NOBS", 2, Bytes(int64_t{1} << 53), 9007199254740992.0},
        {"NOBS", 2, Bytes(INT64_MAX), 9007199254740992.0},
        {"NOBS", 2, Bytes((int64_t{1} << 53) - 1), 9007199254740991.0},
        {"OBS", 41, Bytes(int64_t{-1}), -1},
        {"FOBS", 42, Bytes(int64_t{1}), 1},
        {"NLOBSF", 24, Bytes(int64_t{5000000000}), 5000000000.0},
        {"READPW", 52, Bytes(int32_t{0x1000}), 1},
        {"READPW", 52, Bytes(int32_t{0x7FFF & ~0x1000}), 0},
        {"READPW", 52, Bytes(int32_t{-1}), 1},
        {"WRITEPW", 52, Bytes(int32_t{0x2000}), 1},
        {"WRITEPW", 52, Bytes(int32_t{0x5000}), 0},
        {"ALTERPW", 52, Bytes(int32_t{0x4000}), 1},
        {"ALTERPW", 52, Bytes(int32_t{0x3000}), 0},
        {"PW", 52, Bytes(int32_t{0x1000}), 1},
        {"PW", 52, Bytes(int32_t{0x2000}), 1},
        {"PW", 52, Bytes(int32_t{0x4000}), 1},
        {"PW", 52, Bytes(int32_t{0x8FFF}), 0},
        {"AUDIT", 90, Bytes(uint8_t{2}), 1},
        {"AUDIT", 90, Bytes(uint8_t{0xFD}), 0},
        {"AUDIT_BEFORE", 90, Bytes(uint8_t{4}), 1},
        {"AUDIT_BEFORE", 90, Bytes(uint8_t{0xFB}), 0},
        {"AUDIT_ERROR", 90, Bytes(uint8_t{8}), 1},
        {"AUDIT_ADMIN", 90, Bytes(uint8_t{16}), 1},
        {"AUDIT_ADMIN", 90, Bytes(uint8_t{8 | 32}), 0},
        {"AUDIT_DATA", 90, Bytes(uint8_t{32}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.expected));
        // Leaves the engine with one answer, so a function that asked for the wrong code would
        // find nothing there.
        script.values.clear();
        script.values[c.code] = c.value;
        Outcome o = Attrn(w, id, c.keyword);
        EXPECT_EQ(o.status, kStatusOk);
        EXPECT_EQ(o.sysrc, 0);
        EXPECT_EQ(o.number, c.expected);
    }
}

TEST_F(AttrTest, CharacterConversions) {
    // Two kinds of area appear here. ENGINE or LIB deliver blank-padded text without a length, and
    // trailing blanks go. Counted areas carry a length that is bounded by the area: 300 claimed in
    // a 40-byte area yields 38 characters, and zero or a negative length yields an empty text. MEM
    // keeps blanks that lie within its length, whereas ENCODING drops them.
    struct Case {
        const char* keyword;
        int32_t code;
        std::string value;
        std::string expected;
        int64_t capacity = 200;
    } cases[] = {
        {"ENGINE", 16, "V9      ", "V9"},
        {"LIB", 11, "LONGLIBR", "LONGLIBR"},
        {"lib", 11, "WORK    ", "WO", 2},
        {"MTYPE", 46, "DATA    ", "DATA"},
        {"COMPRESS", 49, "NO", "NO"},  // the rest of the 8 stays blank
        {"ENCRYPT", 72, "  X     ", "  X"},
        {"REQVECTOR", 110, "ABC", "ABC"},  // blank-filled before the call
        {"REQVECTOR", 110, std::string(40, 'R'), std::string(40, 'R')},
        {"MEM", 12, Counted(5, "CLASS", 40), "CLASS"},
        {"MEM", 12, Counted(7, "CLASS  ", 40), "CLASS  "},  // the text of that length
        {"MEM", 12, Counted(0, "CLASS", 40), ""},
        {"MEM", 12, Counted(-4, "CLASS", 40), ""},
        {"MEM", 12, Counted(300, std::string(38, 'M'), 40), std::string(38, 'M')},  // never beyond the area
        {"DATAREP", 54, Counted(6, "NATIVE", 40), "NATIVE"},
        {"LABEL", 14, Counted(12, "Student data", 258), "Student data"},
        {"LABEL", 14, Counted(12, "Student data", 258), "Stud", 4},
        {"LABEL", 14, Counted(256, std::string(256, 'L'), 258), std::string(256, 'L'), 300},
        {"LABEL", 14, Counted(-1, "x", 258), ""},
        {"ENCODING", 115, Counted(10, "utf-8     ", 258), "utf-8"},
        {"ENCODING", 115, Counted(6, "a b   ", 258), "a b"},
        {"ENCODING", 115, Counted(8, "ab  cdef", 258), "ab", 3},  // copied, then trailing blanks dropped
        {"ENCODING", 115, Counted(0, "latin1", 258), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " -> [" + c.expected + "]");
        script.values.clear();
        script.values[c.code] = c.value;
        Outcome o = Attrc(w, id, c.keyword, c.capacity);
        EXPECT_EQ(o.status, kStatusOk);
        EXPECT_EQ(o.sysrc, 0);
        EXPECT_EQ(o.length, static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(o.text, c.expected);
    }
}

TEST_F(AttrTest, ModeComesFromTheSlotWithoutAHostCall) {
    // A second identifier with another mode shows that the text comes from the slot named in the
    // call.
    const int32_t other = OpenSlot(w, &handle, "IS");
    w.host.trace().Clear();
    EXPECT_EQ(Attrc(w, id, "MODE").text, "IN");
    EXPECT_EQ(Attrc(w, other, "mode").text, "IS");
    EXPECT_EQ(Attrc(w, other, "mode", 1).text, "I");
    EXPECT_EQ(w.host.trace().Count(212, 50), 0u);
}

TEST_F(AttrTest, SortRecordItems) {
    // CHARSET maps 1 to 5 to names and leaves other numbers empty. SORTLVL gives WEAK for both 1
    // and 3, STRONG for 2, and an empty text otherwise; neither treats an unknown number as an
    // error.
    struct Case {
        const char* keyword;
        uint8_t level;
        int16_t charset;
        const char* sequence;
        std::string expected;
    } cases[] = {
        {"CHARSET", 0, 1, "ASCII   ", "EBCDIC"}, {"CHARSET", 0, 2, "ASCII   ", "ASCII"},
        {"CHARSET", 0, 3, "ASCII   ", "HASCII"}, {"CHARSET", 0, 4, "ASCII   ", "OEM"},
        {"CHARSET", 0, 5, "ASCII   ", "ANSI"},   {"CHARSET", 0, 0, "ASCII   ", ""},
        {"CHARSET", 0, 6, "ASCII   ", ""},      {"CHARSET", 0, -1, "ASCII   ", ""},
        {"SORTLVL", 1, 0, "ASCII   ", "WEAK"},  {"SORTLVL", 3, 0, "ASCII   ", "WEAK"},
        {"SORTLVL", 2, 0, "ASCII   ", "STRONG"}, {"SORTLVL", 0, 0, "ASCII   ", ""},
        {"SORTLVL", 4, 0, "ASCII   ", ""},      {"SORTSEQ", 0, 0, "LINGUIST", "LINGUIST"},
        {"SORTSEQ", 0, 0, "EBCDIC  ", "EBCDIC"}, {"SORTSEQ", 0, 0, "        ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " -> [" + c.expected + "]");
        script.Sort({}, c.sequence, c.level, c.charset);
        Outcome o = Attrc(w, id, c.keyword);
        EXPECT_EQ(o.status, kStatusOk);
        EXPECT_EQ(o.text, c.expected);
        // The whole record comes from one call with code 56, whichever item is wanted.
        EXPECT_EQ(CodesAsked(), std::vector<int32_t>{56});
    }
}

TEST_F(AttrTest, SortedByListsKeysWithTheirDirection) {
    script.Var(1, "A");
    script.Var(2, "B");
    script.Var(3, "LONGER_NAME");
    script.Sort({1, -2});
    Outcome o = Attrc(w, id, "SORTEDBY");
    EXPECT_EQ(o.status, kStatusOk);
    // An ascending key contributes a blank and its name, a descending one DESCENDING, a blank and
    // its name, and a further blank joins them. That gives 2 + 1 + 12 = 15 characters here, and
    // two blanks before an ascending key that is not the first.
    EXPECT_EQ(o.text, " A DESCENDING B");
    EXPECT_EQ(o.length, 15);
    // Descriptors asked after the sort record, in key order, by magnitude.
    std::vector<int64_t> asked;
    // The sign of a key is its direction only, so key -2 must be asked for as variable 2.
    for (const vh::TraceRecord& r : w.host.trace().Calls(48, 42)) asked.push_back(r.args[1]);
    EXPECT_EQ(asked, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(w.host.trace().InOrder({{212, 50}, {48, 42}, {48, 42}}));

    script.Sort({1, 3});
    EXPECT_EQ(Attrc(w, id, "SORTEDBY").text, " A  LONGER_NAME");
    script.Sort({-3, -1});
    EXPECT_EQ(Attrc(w, id, "SORTEDBY").text, "DESCENDING LONGER_NAME DESCENDING A");
    // DESCENDING and its blank take 11 characters, so a capacity of 12 leaves one letter of the
    // name.
    EXPECT_EQ(Attrc(w, id, "SORTEDBY", 12).text, "DESCENDING L");

    w.host.trace().Clear();
    // A record without keys is an unsorted data set: an empty text with status OK, and no
    // descriptor is asked for.
    script.Sort({});
    o = Attrc(w, id, "SORTEDBY");
    EXPECT_EQ(o.status, kStatusOk);
    EXPECT_EQ(o.length, 0);
    EXPECT_EQ(w.host.trace().Count(48, 42), 0u);
}

// Up to five keys fit the buffer on the stack; more take a pool buffer of 74
// bytes a key, freed before the call returns.
TEST_F(AttrTest, LongSortedByListsUseAPoolBuffer) {
    // Names of the full 32 characters make each key as long as it can get, which is what the
    // buffer has to hold.
    for (int32_t k = 1; k <= 6; ++k) script.Var(k, std::string(32, static_cast<char>('A' + k - 1)));
    std::string five, six;
    for (int32_t k = 1; k <= 6; ++k) {
        std::string key = " " + std::string(32, static_cast<char>('A' + k - 1));
        // Odd keys are descending, matching the signs passed to Sort below. The five-key text is
        // the start of the six-key one.
        if (k <= 5) five += (k > 1 ? " " : "") + std::string(k % 2 ? "DESCENDING" : "") + key;
        six += (k > 1 ? " " : "") + std::string(k % 2 ? "DESCENDING" : "") + key;
    }
    const uint64_t allocationsBefore = w.task->pool().AllocationCount();
    script.Sort({-1, 2, -3, 4, -5});
    EXPECT_EQ(Attrc(w, id, "SORTEDBY", 400).text, five);
    // The total count of allocations is compared, not the live blocks, so a buffer taken and freed
    // again would also be noticed.
    EXPECT_EQ(w.task->pool().AllocationCount(), allocationsBefore);

    const size_t live = w.task->pool().LiveCount();
    script.Sort({-1, 2, -3, 4, -5, 6});
    w.host.trace().Clear();
    EXPECT_EQ(Attrc(w, id, "SORTEDBY", 400).text, six);
    const auto pool = w.host.trace().Calls(vh::kTracePool, 0);
    ASSERT_EQ(pool.size(), 1u);
    // Six keys ask for 6 * 74 = 444 bytes in a single allocation.
    EXPECT_EQ(pool[0].args[0], 6 * 74);
    EXPECT_EQ(pool[0].args[1], 0x2004);
    EXPECT_EQ(w.host.trace().Count(vh::kTracePool, 1), 1u);
    EXPECT_EQ(w.task->pool().LiveCount(), live);
}

TEST_F(AttrTest, SortedByListIsCappedAt32767) {
    // Each descending key takes 11 + 32 characters and a joining blank, so 800 keys make 800 * 44
    // - 1 = 35199. That exceeds the cap of 32767 but fits the capacity of 40000, so the cap and
    // not the caller's buffer does the cutting.
    for (int32_t k = 1; k <= 800; ++k) script.Var(k, std::string(32, 'V'));
    std::vector<int32_t> keys;
    for (int32_t k = 1; k <= 800; ++k) keys.push_back(-k);
    script.Sort(keys);
    Outcome o = Attrc(w, id, "SORTEDBY", 40000);  // 800 keys of 44 characters, less the last blank
    EXPECT_EQ(o.status, kStatusOk);
    EXPECT_EQ(o.length, 32767);
    EXPECT_EQ(o.text.substr(0, 44), "DESCENDING " + std::string(32, 'V') + " ");
    o = Attrc(w, id, "SORTEDBY", 100);
    EXPECT_EQ(o.length, 100);
}

// A key whose descriptor the engine does not give fails the call: a list
// without that name would look complete.
TEST_F(AttrTest, SortedByFailsWhenAKeyHasNoDescriptor) {
    for (int32_t k = 1; k <= 6; ++k) script.Var(k, "K" + std::to_string(k));
    const size_t live = w.task->pool().LiveCount();
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled);
        // Variable 7 is never described, so the scripted entry refuses it after the earlier keys
        // have succeeded. Two keys stay on the stack buffer and six take the pool buffer, which
        // has to be freed on this path as well.
        script.Sort(pooled ? std::vector<int32_t>{1, 2, 3, 4, 5, 7} : std::vector<int32_t>{1, -7});
        Outcome o = Attrc(w, id, "SORTEDBY");
        EXPECT_EQ(o.status, kStatusFailed);
        EXPECT_EQ(o.length, 0);
        EXPECT_EQ(o.sysrc, SysrcOf(static_cast<int32_t>(0x8041F82Du)));
        EXPECT_FALSE(o.flag1 || o.flag2);
        EXPECT_EQ(w.task->pool().LiveCount(), live);
    }
}

TEST_F(AttrTest, DataRepresentationNames) {
    // Names are joined by a comma and a blank. A name that does not fit is left out whole, and the
    // text so far is cut to make room for three dots: ALPHA, BETA needs 11, so a capacity of 10
    // gives 7 characters and the dots, and 7 gives ALPH and the dots. Below 3 even the dots do not
    // fit and the result is empty. Entries of zero or negative length are skipped along with their
    // separator.
    struct Case {
        std::vector<std::pair<int16_t, std::string>> entries;
        int64_t capacity;
        std::string expected;
        // INT32_MIN marks a case that uses the real number of entries; 0 and -5 are counts under
        // test.
        int32_t count = INT32_MIN;  // the number of entries
    } cases[] = {
        {{{5, "ALPHA"}, {4, "BETA"}}, 200, "ALPHA, BETA"},
        {{{5, "ALPHA"}, {4, "BETA"}}, 11, "ALPHA, BETA"},
        {{{5, "ALPHA"}, {4, "BETA"}}, 10, "ALPHA, ..."},
        {{{5, "ALPHA"}, {4, "BETA"}}, 7, "ALPH..."},
        {{{5, "ALPHA"}, {4, "BETA"}}, 6, "ALP..."},
        {{{5, "ALPHA"}, {4, "BETA"}}, 3, "..."},
        {{{5, "ALPHA"}, {4, "BETA"}}, 2, ""},
        {{{5, "ALPHA"}}, 5, "ALPHA"},
        {{{5, "ALPHA"}, {0, "GAMMA"}, {-2, "X"}, {4, "BETA"}}, 200, "ALPHA, BETA"},
        {{{5, "ALPHA"}, {0, ""}}, 5, "ALPHA"},
        {{{7, "ALPHA  "}, {4, "BETA"}}, 200, "ALPHA  , BETA"},
        {{{7, "ALPHA  "}}, 200, "ALPHA"},  // trailing blanks dropped
        {{{5, "ALPHA"}, {4, "BETA"}}, 200, "", 0},
        {{{5, "ALPHA"}, {4, "BETA"}}, 200, "", -5},
        {{{40, std::string(32, 'W')}}, 200, std::string(32, 'W')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " -> [" + c.expected + "]");
        script.List(c.entries, c.count == INT32_MIN ? static_cast<int32_t>(c.entries.size()) : c.count);
        Outcome o = Attrc(w, id, "DATAREPNM", c.capacity);
        EXPECT_EQ(o.status, kStatusOk);
        EXPECT_EQ(o.text, c.expected);
    }
    // Sixteen entries at most, all of which fit a long result.
    std::vector<std::pair<int16_t, std::string>> many;
    std::string all;
    for (int k = 0; k < 16; ++k) {
        many.push_back({32, std::string(32, static_cast<char>('a' + k))});
        all += (k ? ", " : "") + many.back().second;
    }
    // The record claims 99 entries but holds 16. The joined text has 16 * 32 + 15 * 2 = 542
    // characters, so a capacity of 1000 shows that reading stops at the sixteenth.
    script.List(many, 99);
    EXPECT_EQ(Attrc(w, id, "DATAREPNM", 1000).text, all);
    Outcome cut = Attrc(w, id, "DATAREPNM", 100);
    // Three names and two separators take exactly 100 characters, but more follow, so the last
    // three give way to the dots.
    EXPECT_EQ(cut.text, all.substr(0, 97) + "...");
}

TEST_F(AttrTest, HostQueryFailures) {
    script.statuses[2] = kHostFailure;
    Outcome n = Attrn(w, id, "NOBS");
    EXPECT_EQ(n.status, kStatusFailed);
    EXPECT_TRUE(IsMissingPattern(n.number));
    EXPECT_EQ(n.sysrc, SysrcOf(kHostFailure));
    EXPECT_FALSE(n.flag1 || n.flag2);

    script.statuses[14] = kHostFailure;
    // A label is delivered along with the failing status; it must not reach the result.
    script.values[14] = Counted(5, "LABEL", 258);
    Outcome c = Attrc(w, id, "LABEL");
    EXPECT_EQ(c.status, kStatusFailed);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.sysrc, SysrcOf(kHostFailure));

    script.statuses[56] = kHostFailure;
    script.Var(1, "A");
    script.Sort({1});
    w.host.trace().Clear();
    c = Attrc(w, id, "SORTEDBY");
    EXPECT_EQ(c.status, kStatusFailed);
    // A failed sort record ends the call, although the script did fill in a key that could have
    // been looked up.
    EXPECT_EQ(w.host.trace().Count(48, 42), 0u);

    // A warning is a success.
    script.statuses[2] = 0x1F874;
    script.values[2] = Bytes(int64_t{9});
    // Plants an old error in the context, so the SYSRC of 0 below shows that a successful call
    // clears it.
    SetStatus(w.ctx(), kStatusBadIdentifier);
    n = Attrn(w, id, "NOBS");
    EXPECT_EQ(n.status, kStatusOk);
    EXPECT_EQ(n.number, 9);
    EXPECT_EQ(n.sysrc, 0);
}

// Under the fault loop: whatever allocation or host entry fails, the outcome
// is documented, nothing stays claimed and nothing stays allocated.
TEST(AttrFaults, EachAllocationAndEntry) {
    // The cases cover a number, a flag, a text, the slot's mode, both SORTEDBY buffers, a
    // shortened list and a keyword that is refused. For SORTEDBY with capacity 20 the six names
    // make 23 characters, and the cut falls just after K5 and one blank.
    struct Call {
        const char* keyword;
        bool character;
        std::string expected;  // character result, or the number as text
        int64_t capacity = 200;
    } calls[] = {
        {"NOBS", false, "12"},
        {"readpw", false, "1"},
        {"LABEL", true, "Student data"},
        {"MODE", true, "IN"},
        {"SORTEDBY", true, " K1 DESCENDING K2"},
        {"SORTEDBY", true, std::string(" K1  K2  K3  K4  K5  K6").substr(0, 20), 20},  // pool buffer
        {"DATAREPNM", true, "ALPHA, ..."},
        {"nob", false, "bad keyword"},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.keyword + std::string(" ") + c.expected);
        Script script;
        int handle = 0;
        int32_t id = 0;
        Outcome o;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // The preparation starts from an empty script each time it is called, so answers
                // from an earlier run cannot carry over.
                script = Script{};
                script.handle = &handle;
                Install(w.host, &script);
                id = OpenSlot(w, &handle);
                script.values[2] = Bytes(int64_t{12});
                script.values[52] = Bytes(int32_t{0x1000});
                script.values[14] = Counted(12, "Student data", 258);
                for (int32_t k = 1; k <= 6; ++k) script.Var(k, "K" + std::to_string(k));
                // A capacity of 20 doubles as the mark of the six-key case, which needs the pool
                // buffer.
                if (c.capacity == 20)
                    script.Sort({1, 2, 3, 4, 5, 6});
                else
                    script.Sort({1, -2});
                script.List({{5, "ALPHA"}, {4, "BETA"}});
            })
            .Operation([&](World& w) {
                // DATAREPNM gets a capacity of 10 here, because its row keeps the default of 200
                // and expects the shortened text.
                o = c.character ? Attrc(w, id, c.keyword, c.keyword == std::string("DATAREPNM") ? 10 : c.capacity)
                                : Attrn(w, id, c.keyword);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed);
                // Failures of these two entries alone may change the outcome; a fault injected
                // into another entry must leave the result as it is without one.
                const bool engineFailed =
                    run.injected && run.kind == FaultRun::kEntryCall &&
                    ((run.vector == 212 && run.entry == 50) || (run.vector == 48 && run.entry == 42));
                const bool noMemory = run.injected && run.kind == FaultRun::kAllocation;
                // Tested first, because a refused keyword ends the call before the engine is
                // asked: the answer is the same whichever fault was planned.
                if (c.expected == "bad keyword") {
                    EXPECT_EQ(o.status, kStatusArgError);
                    EXPECT_TRUE(IsMissingPattern(o.number));
                    EXPECT_EQ(o.sysrc, 70022);
                } else if (engineFailed || noMemory) {
                    EXPECT_EQ(o.status, kStatusFailed);
                    // SYSRC tells the two causes apart: 10003 when memory ran out, otherwise the
                    // code derived from the injected engine status.
                    EXPECT_EQ(o.sysrc, noMemory ? 10003 : SysrcOf(vh::kStatusUnexpected));
                    if (c.character)
                        EXPECT_EQ(o.length, 0);
                    else
                        EXPECT_TRUE(IsMissingPattern(o.number));
                } else {
                    EXPECT_EQ(o.status, kStatusOk);
                    EXPECT_EQ(o.sysrc, 0);
                    if (c.character)
                        EXPECT_EQ(o.text, c.expected);
                    else
                        EXPECT_EQ(o.number, std::stod(c.expected));
                }
            });
        // The status handed over here is the one the failing entries answer with, and the check
        // above derives its expected SYSRC from the same constant.
        loop.Everything(vh::kStatusUnexpected);
    }
}

// ---- end to end: a data set written into WORK, opened with OPEN ------------

namespace ds = vh::dsfile;

// Seconds from 1960-01-01, where the host's date-times count from, to 1970.
constexpr double kEpochShift = 315619200.0;

// Sets name, type and length; whatever else a variable holds keeps its default.
ds::Variable MakeVariable(const char* name, ds::VarType type, uint32_t length) {
    ds::Variable v;
    v.name = name;
    v.type = type;
    v.length = length;
    return v;
}

// WORK.CLASS: four variables, five observations of which one is deleted,
// and every data set attribute the file format keeps.
uint32_t WriteClass(World& w) {
    // Variables are added before observations, and the values of each row follow that order: NAME,
    // AGE, HEIGHT, SEX.
    ds::DataSetWriter d;
    EXPECT_TRUE(d.AddVariable(MakeVariable("NAME", ds::VarType::kCharacter, 8)));
    EXPECT_TRUE(d.AddVariable(MakeVariable("AGE", ds::VarType::kNumeric, 8)));
    EXPECT_TRUE(d.AddVariable(MakeVariable("HEIGHT", ds::VarType::kNumeric, 8)));
    EXPECT_TRUE(d.AddVariable(MakeVariable("SEX", ds::VarType::kCharacter, 1)));
    EXPECT_TRUE(d.Append({"Alfred", 14.0, 69.0, "M"}));
    EXPECT_TRUE(d.Append({"Alice", 13.0, 56.5, "F"}));
    EXPECT_TRUE(d.Append({"Barbara", 13.0, 65.3, "F"}));
    EXPECT_TRUE(d.Append({"Carol", 14.0, 62.8, "F"}));
    EXPECT_TRUE(d.Append({"Henry", 14.0, 63.5, "M"}));
    EXPECT_TRUE(d.MarkDeleted(2));
    ds::DataSetAttributes& a = d.attributes();
    a.label = "Students of the class";
    a.type = "SURVEY";
    // Date-times are given in seconds from 1970, one year for the creation and 366 days and half a
    // second for the change. The attributes report them from 1960, so the expected values add
    // kEpochShift.
    a.created = 86400.0 * 365;
    a.modified = 86400.0 * 366 + 0.5;
    a.encoding = "utf-8";
    a.representation = "LINUX_X86_64";
    // Keys are variable numbers with a descending flag: 2 is AGE ascending and 3 is HEIGHT
    // descending.
    a.sortKeys = {{2, false}, {3, true}};
    a.sortSequence = "ASCII";
    a.sortLevel = ds::SortLevel::kStrong;
    a.charset = ds::CharSet::kEbcdic;
    a.compression = "CHAR";
    // Read and alter are set and write is left out, so that READPW, WRITEPW and ALTERPW cannot all
    // be answered alike. The audit flags below are mixed for the same reason.
    a.passwordFlags = ds::kPasswordRead | ds::kPasswordAlter;
    a.auditFlags = ds::kAuditEnabled | ds::kAuditErrorImage;
    ds::Error error;
    EXPECT_TRUE(d.Write(w.host.WorkDirectory(), "class", &error)) << error.message;
    // Returned so that the test can compare LRECL with the writer's own figure.
    return d.recordLength();
}

// The expectations record a failure without stopping, so callers also assert that the identifier
// is at least 1 before they use it.
double Open(World& w, const std::string& name) {
    Frame f(w.ctx());
    f.Char(name);
    double id = -1;
    EXPECT_EQ(FnOpen(f.get(), &id), kStatusOk);
    EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 0) << CallSysmsg(w);
    return id;
}

// The return code starts at -1, so the 0 that callers expect must come from FnClose.
double Close(World& w, double id) {
    Frame f(w.ctx());
    f.Num(id);
    double rc = -1;
    EXPECT_EQ(FnClose(f.get(), &rc), kStatusOk);
    return rc;
}

TEST(AttrEndToEnd, AttributesOfAWrittenDataSet) {
    World w;
    const uint32_t recordLength = WriteClass(w);
    const double id = Open(w, "work.class");
    ASSERT_GE(id, 1);

    // NOBS counts the deleted observation and NLOBS does not: 5 - 1 = 4. OBS is -1 and FOBS 1
    // because the data set was opened without options that limit the rows.
    struct Number {
        const char* keyword;
        double expected;
    } numbers[] = {
        {"NOBS", 5}, {"NLOBS", 4}, {"NDEL", 1}, {"NLOBSF", 4}, {"nvars", 4}, {"NVAR", 4},
        {"LRECL", static_cast<double>(recordLength)}, {"ANY", 1}, {"VAROBS", 1}, {"ANOBS", 1},
        {"CRDTE", 86400.0 * 365 + kEpochShift}, {"MODTE", 86400.0 * 366 + 0.5 + kEpochShift},
        {"MODDTE", 86400.0 * 366 + 0.5 + kEpochShift},
        {"READPW", 1}, {"WRITEPW", 0}, {"ALTERPW", 1}, {"PW", 1},
        {"AUDIT", 1}, {"AUDIT_BEFORE", 0}, {"AUDIT_ERROR", 1}, {"AUDIT_ADMIN", 0}, {"AUDIT_DATA", 0},
        {"WHSTMT", 0}, {"ISSUBSET", 0}, {"SUBSET", 0}, {"OBS", -1}, {"FOBS", 1},
        {"INDEX", 0}, {"REUSE", 0}, {"TAPE", 0}, {"MAXGEN", 0}, {"GENMAX", 0},
    };
    for (const Number& n : numbers) {
        Outcome o = Attrn(w, id, n.keyword);
        EXPECT_EQ(o.status, kStatusOk) << n.keyword << ": " << CallSysmsg(w);
        EXPECT_EQ(o.number, n.expected) << n.keyword;
    }

    struct Text {
        const char* keyword;
        const char* expected;
    } texts[] = {
        {"ENGINE", "VAK"}, {"LIB", "WORK"}, {"MEM", "CLASS"}, {"MTYPE", "DATA"}, {"TYPE", "SURVEY"},
        {"LABEL", "Students of the class"}, {"MODE", "I"}, {"COMPRESS", "CHAR"}, {"ENCODING", "utf-8"},
        {"DATAREP", "LINUX_X86_64"}, {"DATAREPNM", "LINUX_X86_64"}, {"SORTEDBY", " AGE DESCENDING HEIGHT"},
        {"SORTLVL", "STRONG"}, {"SORTSEQ", "ASCII"}, {"CHARSET", "EBCDIC"}, {"REQVECTOR", ""},
    };
    for (const Text& t : texts) {
        Outcome o = Attrc(w, id, t.keyword);
        EXPECT_EQ(o.status, kStatusOk) << t.keyword << ": " << CallSysmsg(w);
        EXPECT_EQ(o.text, t.expected) << t.keyword;
    }
    EXPECT_EQ(Attrc(w, id, "DATAREPNM", 8).text, "...");  // the only entry does not fit

    // SORTEDBY belongs to ATTRC, so the numeric function refuses it even though this data set is
    // sorted.
    EXPECT_EQ(Attrn(w, id, "SORTEDBY").sysrc, 70022);
    EXPECT_EQ(CallSysmsg(w), "SORTEDBY is not a known attribute or information item.");
    EXPECT_EQ(Close(w, id), 0);
    // Once closed, the identifier is refused as an argument, and the host must have no handle
    // left.
    EXPECT_EQ(Attrn(w, id, "NOBS").sysrc, 70021);
    EXPECT_TRUE(w.host.OpenHandles().empty());
    EXPECT_TRUE(w.host.errors().empty()) << w.host.errors().front();
}

// Data set options reach the attributes that describe what a read delivers.
TEST(AttrEndToEnd, OptionsAndModes) {
    World w;
    WriteClass(w);
    const double id = Open(w, "work.class(where=(age>13))");
    ASSERT_GE(id, 1);
    EXPECT_EQ(Attrn(w, id, "WHSTMT").number, 1);
    EXPECT_EQ(Attrn(w, id, "ISSUBSET").number, 1);
    // The condition leaves Alfred, Carol and Henry, so NLOBSF is 3. NLOBS still gives the 4
    // undeleted observations, as it takes no notice of the filter.
    EXPECT_EQ(Attrn(w, id, "NLOBSF").number, 3);
    EXPECT_EQ(Attrn(w, id, "NLOBS").number, 4);

    // Opens the same data set a second time while the first identifier is still open; the mode is
    // given in small letters and must be reported in capitals.
    Frame f(w.ctx());
    f.Char("work.class").Char("is");
    double sequential = 0;
    ASSERT_EQ(FnOpen(f.get(), &sequential), kStatusOk);
    ASSERT_GE(sequential, 1);
    EXPECT_EQ(Attrc(w, sequential, "MODE").text, "IS");
    EXPECT_EQ(Close(w, sequential), 0);
    EXPECT_EQ(Close(w, id), 0);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST(AttrEndToEnd, FaultLoop) {
    double id = 0;
    Outcome sorted, nobs;
    FaultLoop loop;
    // Writing and opening belong to the preparation, which leaves the two attribute calls as the
    // operation under test.
    loop.Prepare([&](World& w) {
            WriteClass(w);
            id = Open(w, "work.class");
        })
        .Operation([&](World& w) {
            sorted = Attrc(w, id, "SORTEDBY");
            nobs = Attrn(w, id, "NOBS");
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectNoSlotClaimed(w, run);
            vt::ExpectNoHandleOpen(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            ASSERT_TRUE(run.completed);
            // Without a fault both calls must give their exact results; these values would not
            // hold in a run where one of them failed.
            if (!run.injected) {
                EXPECT_EQ(sorted.text, " AGE DESCENDING HEIGHT");
                EXPECT_EQ(nobs.number, 5);
                return;
            }
            // A fault may strike either call or neither, so each is judged by itself: it succeeds,
            // or it fails with SYSRC 10005 and the empty or missing result checked below.
            for (const Outcome* o : {&sorted, &nobs})
                EXPECT_TRUE(o->status == kStatusOk || (o->status == kStatusFailed && o->sysrc == 10005));
            if (sorted.status == kStatusFailed) {
                EXPECT_EQ(sorted.length, 0);
            }
            if (nobs.status == kStatusFailed) {
                EXPECT_TRUE(IsMissingPattern(nobs.number));
            }
        });
    loop.Everything(vh::kStatusUnexpected);
}

}  // namespace

}  // namespace test_ds_attr
