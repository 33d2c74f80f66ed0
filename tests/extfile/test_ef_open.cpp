// FOPEN, MOPEN, DOPEN, DNUM, FCLOSE and DCLOSE against scripted file
// services: arguments, host calls and their order, the slot they leave, and
// every failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "extfile/ef_common.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "tests/extfile/ef_file_script.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_world.h"

namespace test_ef_open {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::FileScript;
using vt::Frame;
using vt::World;

// Used only as an argument. A NaN compares unequal even to itself, so it could not serve as an
// expected result in EXPECT_EQ.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
// The top bit makes this negative as an int32_t. The tests contrast it with 0x1009, a positive
// non-zero status that some calls accept and others treat as a failure.
constexpr int32_t kFailedOpen = static_cast<int32_t>(0x80001004u);  // what a failing host answers

using vt::Sysrc;

// The tests dereference the returned pointer without a null check, so the id should come from an
// open already known to have succeeded. The cast drops any fraction.
Slot* SlotOf(World& w, double id) { return SlotByNumber(w.ctx(), static_cast<int32_t>(id)); }

// The two values move separately. A refused argument gives result 0 with rc kStatusOk, while a
// refusing host gives result 0 with rc kStatusFailed, so tests check both.
struct Outcome {
    double result;
    int32_t rc;
};

// An optional argument of FOPEN or MOPEN: absent, character or numeric.
struct Arg {
    // kOmit differs from a character argument of length zero: an omitted mode means input, whereas
    // "" is refused as an invalid mode.
    enum { kOmit, kChar, kNum } kind = kOmit;
    std::string text;
    double number = 0;
    Arg() = default;
    // The constructors are implicit so that a brace list can mix strings and numbers. A zero
    // length must be written 0.0, because a plain 0 converts equally well to a null pointer and to
    // a double and would not compile.
    Arg(const char* t) : kind(kChar), text(t) {}
    Arg(double n) : kind(kNum), number(n) {}
};
// Arguments are positional, so an omitted one still has to be pushed. Otherwise a format given
// after a skipped length would land in the length's place.
void Push(Frame& f, const Arg& a) {
    if (a.kind == Arg::kChar) f.Char(a.text);
    else if (a.kind == Arg::kNum) f.Num(a.number);
    else f.Omit();
}

// The result starts at -99, a value no test expects, so a call that returns without storing a
// result shows up as a mismatch instead of passing for 0.
Outcome Fopen(World& w, std::vector<Arg> args) {
    Frame f(w.ctx());
    for (const Arg& a : args) Push(f, a);
    Outcome o{-99, 0};
    o.rc = FnFopen(f.get(), &o.result);
    return o;
}

// Serves the functions that take one numeric identifier. The argument flag belongs to the frame,
// so it is read here, before the frame goes out of scope, and only when the caller asks for it.
Outcome NumCall(World& w, int32_t (*fn)(CallFrame*, double*), double id, bool* flagged = nullptr) {
    Frame f(w.ctx());
    f.Num(id);
    Outcome o{-99, 0};
    o.rc = fn(f.get(), &o.result);
    if (flagged) *flagged = f.Flagged(0);
    return o;
}

// Each test gets its own world with a script installed as its file services. The script is a plain
// member, so a test changes the host's answers by setting its fields before the call.
class OpenTest : public ::testing::Test {
protected:
    OpenTest() { script.Install(w.host); }
    // The destructor body runs before either member is destroyed, so the script is reset while the
    // world it was installed in still exists.
    ~OpenTest() override { script.Reset(); }
    World w;
    FileScript script;
};

// ---- FOPEN arguments -------------------------------------------------------------

TEST_F(OpenTest, OpenArgumentsBecomeTheOpenParameters) {
    const double inf = std::numeric_limits<double>::infinity();
    // Lengths are range-checked before the fraction is dropped: 2.9 becomes 2 and 0.5 becomes 0,
    // but -0.5 is refused although truncation would also give 0. The largest accepted value is
    // 2147483647; one more no longer fits an int32_t.
    struct Case {
        // In order: mode, record length, format. Arg() skips a position so that a later one can be
        // tested alone.
        std::vector<Arg> extra;  // after the fileref
        // Converted with SysrcOf before it is compared, since the program sees that form and not
        // the raw status.
        int32_t status;          // 0: opened
        int32_t mode, format, length;
    } cases[] = {
        {{}, 0, kModeInput, kFormatDefault, 0},
        {{"input"}, 0, kModeInput, kFormatDefault, 0},
        {{"a"}, 0, kModeAppend, kFormatDefault, 0},
        {{"O"}, 0, kModeOutput, kFormatDefault, 0},
        {{"s"}, 0, kModeSequential, kFormatDefault, 0},
        {{"Update"}, 0, kModeUpdate, kFormatDefault, 0},
        {{"w"}, 0, kModeWrite, kFormatDefault, 0},
        {{""}, static_cast<int32_t>(0x8000100Fu), 0, 0, 0},
        {{"x"}, static_cast<int32_t>(0x8000100Fu), 0, 0, 0},
        {{" i"}, static_cast<int32_t>(0x8000100Fu), 0, 0, 0},  // only the first character counts
        {{Arg(), 0.0}, 0, kModeInput, kFormatDefault, 0},
        {{Arg(), 0.5}, 0, kModeInput, kFormatDefault, 0},
        {{Arg(), 2.9}, 0, kModeInput, kFormatDefault, 2},
        {{Arg(), 2147483647.0}, 0, kModeInput, kFormatDefault, 2147483647},
        {{Arg(), kMissing}, static_cast<int32_t>(0x8000100Cu), 0, 0, 0},
        {{Arg(), inf}, static_cast<int32_t>(0x8000100Cu), 0, 0, 0},
        {{Arg(), -0.5}, static_cast<int32_t>(0x8000100Cu), 0, 0, 0},
        {{Arg(), 2147483648.0}, static_cast<int32_t>(0x8000100Cu), 0, 0, 0},
        {{Arg(), Arg(), "b"}, 0, kModeInput, kFormatBinary, 0},
        {{Arg(), Arg(), "D"}, 0, kModeInput, kFormatDefault, 0},
        {{Arg(), Arg(), "e"}, 0, kModeInput, kFormatDefault, 0},
        {{Arg(), Arg(), "fixed"}, 0, kModeInput, kFormatFixed, 0},
        {{Arg(), Arg(), "p"}, 0, kModeInput, kFormatPrint, 0},
        {{Arg(), Arg(), "V"}, 0, kModeInput, kFormatVariable, 0},
        {{Arg(), Arg(), ""}, static_cast<int32_t>(0x80001013u), 0, 0, 0},
        {{Arg(), Arg(), "z"}, static_cast<int32_t>(0x80001013u), 0, 0, 0},
        {{"o", 132.0, "f"}, 0, kModeOutput, kFormatFixed, 132},
        // The first invalid one ends the call.
        {{"q", kMissing, "z"}, static_cast<int32_t>(0x8000100Fu), 0, 0, 0},
        {{"i", kMissing, "z"}, static_cast<int32_t>(0x8000100Cu), 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n++));
        // The script keeps adding to this list, so it is emptied for opens[0] to be the open of
        // the current case.
        script.opens.clear();
        std::vector<Arg> args{"f"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = Fopen(w, args);
        EXPECT_EQ(o.rc, kStatusOk);
        // A refused argument is reported through this code alone; the call itself still returns
        // kStatusOk.
        EXPECT_EQ(Sysrc(w), SysrcOf(c.status));
        if (c.status != 0) {
            EXPECT_EQ(o.result, 0);
            // Validation comes before the host call, so a bad argument must not reach the open at
            // all.
            EXPECT_TRUE(script.opens.empty());
            continue;
        }
        // These two are ASSERTs because the lines below index opens[0] and dereference the slot.
        ASSERT_GE(o.result, 1);
        ASSERT_EQ(script.opens.size(), 1u);
        const OpenParams& p = script.opens[0];
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.recordLength, c.length);
        // The three fields checked above are the only ones these arguments set. The remaining
        // bytes up to 40 are compared raw, so uninitialised memory handed to the host would be
        // caught.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
        for (int k = 12; k < 40; ++k) EXPECT_EQ(bytes[k], 0) << "byte " << k;
        EXPECT_EQ(SlotOf(w, o.result)->openModeCode, c.mode);
        EXPECT_EQ(SlotOf(w, o.result)->recordFormat, c.format);
        // Closing in each pass keeps the cases independent and lets the final check find no handle
        // left from any of them.
        EXPECT_EQ(NumCall(w, FnFclose, o.result).result, 0);
    }
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// 39/125 as the fileref rule calls it, recorded here to see its arguments.
std::vector<std::string> g_groupMessages;
// Turns a call into one comparable line. For the fileref "longfileref" it records "744/220 FOPEN
// 11 [longfileref] 8": group, number, calling function, length, text and limit.
void GroupMessage(void* task, int32_t group, int32_t number, ...) {
    (void)task;
    va_list ap;
    va_start(ap, number);
    // Variadic arguments carry no type information, so these reads must match the caller's order
    // and types exactly; a mismatch is undefined behaviour.
    const char* function = va_arg(ap, const char*);
    const int length = va_arg(ap, int);
    const char* text = va_arg(ap, const char*);
    const int limit = va_arg(ap, int);
    va_end(ap);
    // The text is built from the passed length, so the recorder does not depend on a terminating
    // NUL.
    g_groupMessages.push_back(std::to_string(group) + "/" + std::to_string(number) + " " + function + " " +
                              std::to_string(length) + " [" + std::string(text, static_cast<size_t>(length)) +
                              "] " + std::to_string(limit));
}

// The fileref is upper-cased, cut to 8 characters and padded with blanks, with leading blanks
// kept. The warning goes by the length without outer blanks: "  abcdefgh  " counts as 8 and gives
// none, although its stored form ends at F.
TEST_F(OpenTest, FilerefArgumentRule) {
    w.host.SetEntryFn(39, 125, &GroupMessage);
    struct Case {
        std::string arg;
        std::string fileref;
        std::string warning;  // empty: none
    } cases[] = {
        {"myfile", "MYFILE  ", ""},
        {"  abc", "  ABC   ", ""},
        {"abcdefgh   ", "ABCDEFGH", ""},
        {"  abcdefgh  ", "  ABCDEF", ""},
        {"longfileref", "LONGFILE", "744/220 FOPEN 11 [longfileref] 8"},
        {"a b c d e", "A B C D ", "744/220 FOPEN 9 [a b c d e] 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        g_groupMessages.clear();
        // Opens and closes of earlier cases are in the trace too; without this the count of one
        // open below would fail from the second case on.
        w.host.trace().Clear();
        const Outcome o = Fopen(w, {c.arg.c_str()});
        // A name that is too long only warns, so the open must succeed in every row.
        ASSERT_GE(o.result, 1);
        const auto opens = w.host.trace().Calls(39, 207);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].text, c.fileref);
        EXPECT_EQ(std::string(SlotOf(w, o.result)->fileref, 8), c.fileref);
        EXPECT_EQ(g_groupMessages, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        NumCall(w, FnFclose, o.result);
    }
    // DOPEN names itself.
    g_groupMessages.clear();
    // The rule is shared, but the message carries the name of the function called, so the same
    // check is made once through DOPEN.
    Frame f(w.ctx());
    f.Char("directories");
    double result = -1;
    FnDopen(f.get(), &result);
    EXPECT_EQ(g_groupMessages, std::vector<std::string>{"744/220 DOPEN 11 [directories] 8"});
    NumCall(w, FnDclose, result);
}

// ---- FOPEN: calls, slot, failures ---------------------------------------------------

TEST_F(OpenTest, InputOpenNotesTheStartAndSetsUpTheSlot) {
    // Both sizes are set before the open because the slot's buffers are expected to follow them:
    // 40 blanks in the record buffer and a position size of 24.
    script.recordLength = 40;
    script.positionSize = 24;
    w.host.trace().Clear();
    const Outcome o = Fopen(w, {"in", "i"});
    ASSERT_EQ(o.rc, kStatusOk);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(Sysrc(w), 0);

    FileScript::Handle* h = script.LastHandle();
    const auto& trace = w.host.trace();
    // The file must be open before its information can be asked for, and the first position is
    // noted last.
    ASSERT_TRUE(trace.InOrder({{39, 207}, {39, 204}, {vh::kTraceFileMethod, 3}}));
    const auto info = trace.Calls(39, 204);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].args, (std::array<int64_t, 4>{vh::I(h), 0, kInfoOpen, 0}));
    EXPECT_EQ(info[0].text, vh::Ptr(w.ctx()));
    const auto notes = trace.Calls(vh::kTraceFileMethod, 3);
    ASSERT_EQ(notes.size(), 1u);
    const Slot* slot = SlotOf(w, o.result);
    EXPECT_EQ(notes[0].args[0], vh::I(&h->object));  // the object pointer, not the handle
    EXPECT_EQ(notes[0].args[1], vh::I(slot->position));

    EXPECT_EQ(slot->fileHandle, h);
    EXPECT_EQ(slot->kind, kSlotFile);
    EXPECT_EQ(slot->recordLength, 40);
    EXPECT_EQ(slot->positionSize, 24);
    EXPECT_NE(slot->position2, nullptr);
    EXPECT_EQ(slot->flags, kFileInfoStale | kFileTracksPositions);
    // The buffer is blank over the whole record length from the start, so nothing undefined can be
    // read from it before the first record arrives.
    EXPECT_EQ(std::string(slot->recordBuffer, 40), std::string(40, ' '));
    // A blank is the only separator by default. The two tables are opposites: a blank is 1 in the
    // first and 0 in the second, and an ordinary letter is 1 in the second.
    EXPECT_EQ(slot->separatorCount, 1);
    EXPECT_EQ(slot->separators[0], ' ');
    EXPECT_EQ(slot->separatorTable[' '], 1);
    EXPECT_EQ(slot->separatorTable[','], 0);
    EXPECT_EQ(slot->nonSeparatorTable[' '], 0);
    EXPECT_EQ(slot->nonSeparatorTable['a'], 1);
    // Columns count from 1, so a fresh slot starts at 1 and not at 0.
    EXPECT_EQ(slot->column, 1);
    EXPECT_EQ(slot->endColumn, 1);
    EXPECT_EQ(std::string(slot->fileref, 8), "IN      ");
}

// Only input and update opens track positions. The other four modes must not call the note
// operation at all, and their slots carry the stale-information flag alone.
TEST_F(OpenTest, ModesWithoutTrackingDoNotNote) {
    for (const char* mode : {"a", "o", "s", "w"}) {
        SCOPED_TRACE(mode);
        w.host.trace().Clear();
        const Outcome o = Fopen(w, {"out", mode});
        ASSERT_GE(o.result, 1);
        EXPECT_EQ(w.host.trace().Count(vh::kTraceFileMethod, 3), 0u);
        EXPECT_EQ(SlotOf(w, o.result)->flags, kFileInfoStale);
        NumCall(w, FnFclose, o.result);
    }
    for (const char* mode : {"i", "u"}) {
        const Outcome o = Fopen(w, {"in", mode});
        EXPECT_EQ(SlotOf(w, o.result)->flags & kFileTracksPositions, kFileTracksPositions);
        NumCall(w, FnFclose, o.result);
    }
}

// A failure after the host has opened the file must undo that open. The cases fail one step later
// each time, and all end with no handle open and no slot claimed.
TEST_F(OpenTest, OpenFailures) {
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas in the table cannot capture and work only on
        // the script passed to them.
        void (*arrange)(FileScript&);
        int32_t rc;
        // What the program sees, which is not always the host's answer: when the first note is
        // refused with 0x1009, the general kStatusFailed is reported instead.
        int32_t status;
        // Empty when the open itself was refused, since there is nothing to close. Otherwise
        // 39/210 must be called exactly once, so a double close fails as well.
        std::vector<std::pair<int32_t, int32_t>> closes;  // entries called after the failure
    } cases[] = {
        {"open refused", [](FileScript& s) { s.openStatus = kFailedOpen; }, kStatusFailed, kFailedOpen, {}},
        {"information refused", [](FileScript& s) { s.infoStatus = kFailedOpen; }, kStatusFailed, kFailedOpen,
         {{39, 210}}},
        {"information warning", [](FileScript& s) { s.infoStatus = 0x1009; }, kStatusFailed, 0x1009, {{39, 210}}},
        {"first note refused", [](FileScript& s) { s.noteStatus = 0x1009; }, kStatusFailed, kStatusFailed,
         {{39, 210}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh script drops the failure arranged by the previous case. It has to be installed
        // again, and the new failure is arranged after that.
        script = FileScript{};
        script.Install(w.host);
        c.arrange(script);
        w.host.trace().Clear();
        const Outcome o = Fopen(w, {"in"});
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(Sysrc(w), SysrcOf(c.status));
        for (const auto& e : c.closes) EXPECT_EQ(w.host.trace().Count(e.first, e.second), 1u);
        EXPECT_TRUE(w.host.OpenHandles().empty());
        EXPECT_TRUE(w.ClaimedSlots().empty());
    }
    // A warning from the open itself is no failure.
    script = FileScript{};
    script.Install(w.host);
    // The same 0x1009 that ends the call when it comes from the information request or the note is
    // accepted here.
    script.openStatus = 0x1009;
    const Outcome o = Fopen(w, {"in"});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Sysrc(w), 0);
}

// An omitted fileref is refused before any host call. It gives result 0 with rc kStatusOk, and
// only the 70021 tells the program why.
TEST_F(OpenTest, MissingFilerefValue) {
    Frame f(w.ctx());
    f.Omit();
    double result = -1;
    EXPECT_EQ(FnFopen(f.get(), &result), kStatusOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Sysrc(w), 70021);
    EXPECT_EQ(w.host.trace().Count(39, 207), 0u);
}

// ---- MOPEN --------------------------------------------------------------------------

class DirectoryTest : public OpenTest {
protected:
    // Returns the identifier alone, which is what most tests need. The return code is kept in
    // last_rc and is overwritten by the next call.
    double Dopen(const char* fileref = "dir") {
        Frame f(w.ctx());
        f.Char(fileref);
        double result = -99;
        last_rc = FnDopen(f.get(), &result);
        return result;
    }
    // A nullopt member is pushed as an omitted argument, so the mode, length and format in extra
    // keep their positions.
    Outcome Mopen(double dir, std::optional<std::string> member, std::vector<Arg> extra = {}) {
        Frame f(w.ctx());
        f.Num(dir);
        // The casts give both arms of the conditional the same type, since only the side effect on
        // the frame is wanted.
        member ? (void)f.Char(*member) : (void)f.Omit();
        for (const Arg& a : extra) Push(f, a);
        Outcome o{-99, 0};
        o.rc = FnMopen(f.get(), &o.result);
        return o;
    }
    int32_t last_rc = 0;
};

// A member takes its own slot: the directory holds 1 and the member 2. The same optional arguments
// apply as for FOPEN, and the same information request and first note follow the open.
TEST_F(DirectoryTest, MopenOpensAMemberAsAFile) {
    script.members = {"a.txt", "b.txt"};
    const double dir = Dopen();
    ASSERT_EQ(dir, 1);
    w.host.trace().Clear();
    const Outcome o = Mopen(dir, "  Mixed Case.txt   ", {"u", 20.0, "f"});
    ASSERT_EQ(o.rc, kStatusOk);
    ASSERT_EQ(o.result, 2);
    EXPECT_EQ(Sysrc(w), 0);
    // Leading blanks and case stay; trailing blanks go; the name ends with a NUL.
    ASSERT_EQ(script.memberNames.size(), 1u);
    EXPECT_EQ(script.memberNames[0], "  Mixed Case.txt");
    // Two leading blanks and 14 characters of name; the three trailing blanks are not counted.
    EXPECT_EQ(script.memberLengths[0], 16);
    const auto calls = w.host.trace().Calls(39, 218);
    ASSERT_EQ(calls.size(), 1u);
    // The host finds the member through the directory's handle, not through a fileref, which is
    // why the fileref buffer goes in blank.
    EXPECT_EQ(calls[0].args[1], vh::I(SlotOf(w, dir)->fileHandle));
    EXPECT_EQ(calls[0].text, "        ");  // the fileref buffer, blank on entry
    EXPECT_EQ(script.opens[0].mode, kModeUpdate);
    EXPECT_EQ(script.opens[0].format, kFormatFixed);
    EXPECT_EQ(script.opens[0].recordLength, 20);
    EXPECT_TRUE(w.host.trace().InOrder({{39, 218}, {39, 204}, {vh::kTraceFileMethod, 3}}));

    const Slot* member = SlotOf(w, o.result);
    EXPECT_EQ(member->kind, kSlotMember);
    EXPECT_EQ(std::string(member->fileref, 8), "#LN00001");  // what the host wrote back

    // The member is independent of its directory.
    EXPECT_EQ(NumCall(w, FnDclose, dir).result, 0);
    EXPECT_NE(SlotOf(w, o.result)->fileHandle, nullptr);
    w.host.trace().Clear();
    EXPECT_EQ(NumCall(w, FnFclose, o.result).result, 0);
    // Members have a close entry of their own, 39/216. Using the ordinary file close 39/210 would
    // be wrong for this kind of slot.
    EXPECT_EQ(w.host.trace().Count(39, 216), 1u);
    EXPECT_EQ(w.host.trace().Count(39, 210), 0u);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// Every refusal happens before 39/218 is called and leaves rc at kStatusOk. Identifiers are
// checked for kind as well as for being open, so the slot of an ordinary file is refused like an
// unused number.
TEST_F(DirectoryTest, MopenRefusals) {
    const double dir = Dopen();
    const Outcome file = Fopen(w, {"plain"});
    // The two sides of the 260-character limit. It applies after trailing blanks are dropped, so
    // 261 characters plus blanks is still too long, while 260 plus blanks fits.
    const std::string name260(260, 'n'), name261(261, 'n');
    struct Case {
        const char* label;
        double dir;
        std::optional<std::string> member;
        std::vector<Arg> extra;
        int32_t sysrc;
    } cases[] = {
        {"file identifier", file.result, "m", {}, 70021},
        {"unused identifier", 7, "m", {}, 70021},
        {"missing identifier", kMissing, "m", {}, 70021},
        {"no member value", dir, std::nullopt, {}, 70021},
        {"name of 261", dir, name261, {}, 20017},
        {"name of 261 with trailing blanks", dir, name260 + "n   ", {}, 20017},
        {"bad mode", dir, "m", {"k"}, 20015},
        {"bad length", dir, "m", {"i", -1.0}, 20012},
        {"bad format", dir, "m", {"i", 0.0, "q"}, 20019},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        w.host.trace().Clear();
        const Outcome o = Mopen(c.dir, c.member, c.extra);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.rc, kStatusOk);
        EXPECT_EQ(Sysrc(w), c.sysrc);
        EXPECT_EQ(w.host.trace().Count(39, 218), 0u);
    }
    // 260 after the trailing blanks are dropped is accepted.
    const Outcome o = Mopen(dir, name260 + "   ");
    // The directory has slot 1 and the plain file slot 2. Getting 3 also shows that none of the
    // refused calls kept a slot.
    EXPECT_EQ(o.result, 3);
    EXPECT_EQ(script.memberLengths.back(), 260);
    // The host's refusal is recorded as it came.
    script.openStatus = kFailedOpen;
    const Outcome refused = Mopen(dir, "m");
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.rc, kStatusFailed);
    EXPECT_EQ(Sysrc(w), SysrcOf(kFailedOpen));
}

// ---- DOPEN, DNUM, DCLOSE -------------------------------------------------------------

TEST_F(DirectoryTest, DopenTakesASnapshotInDeliveryOrder) {
    // Includes the two extremes, a name that fills all 260 characters and an empty one. Both must
    // be kept, and the unsorted order shows that nothing rearranges them.
    script.members = {"zeta", "alpha", std::string(260, 'L'), ""};
    script.memberStatus = 0x1009;  // any non-negative status delivers a name
    script.dirEndStatus = 0x40000802;  // the end, whatever the flag bits
    w.host.trace().Clear();
    const double dir = Dopen("Mydir");
    ASSERT_EQ(last_rc, kStatusOk);
    ASSERT_EQ(dir, 1);
    EXPECT_EQ(Sysrc(w), 0);
    EXPECT_TRUE(w.host.trace().InOrder({{39, 215}, {39, 212}, {39, 214}}));
    EXPECT_EQ(w.host.trace().Calls(39, 215)[0].text, "MYDIR   ");
    const auto entries = w.host.trace().Calls(39, 214);
    // Four members need five reads, because only the read after the last one returns the end
    // status.
    ASSERT_EQ(entries.size(), 5u);
    for (size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].args[0], static_cast<int64_t>(k));  // the cursor goes on from 0
        EXPECT_EQ(entries[k].args[2], 1);
        EXPECT_EQ(entries[k].args[3], 0);
    }
    const Slot* slot = SlotOf(w, dir);
    EXPECT_EQ(slot->kind, kSlotDirectory);
    EXPECT_EQ(slot->memberCount, 4);
    EXPECT_NE(slot->infoList, nullptr);
    EXPECT_EQ(std::string(slot->fileref, 8), "MYDIR   ");
    std::vector<std::string> names;
    uint64_t value = 0;
    // The list must run in delivery order, so each new node has to be linked at the tail.
    for (const MemberNode* n = slot->members; n; n = n->next) {
        names.emplace_back(n->name, static_cast<size_t>(n->nameLen));
        // The name field is padded to 260 with blanks. For "zeta" that is 256 blanks after the
        // name, and for the full-length name none.
        EXPECT_EQ(std::string(n->name + n->nameLen, 260 - static_cast<size_t>(n->nameLen)),
                  std::string(260 - static_cast<size_t>(n->nameLen), ' '));
        // The value is raw bytes in the node, so it is copied out instead of being read through a
        // cast pointer.
        std::memcpy(&value, n->value, 8);
        // The name has already been added, hence the minus one: the first node expects 1000 and
        // the fourth 1003.
        EXPECT_EQ(value, 1000 + names.size() - 1);
    }
    EXPECT_EQ(names, script.members);
    EXPECT_EQ(NumCall(w, FnDnum, dir).result, 4);

    // Both pointers are saved now because DCLOSE gives up the slot they are stored in.
    const void* handle = slot->fileHandle;
    const void* reader = slot->infoList;
    w.host.trace().Clear();
    EXPECT_EQ(NumCall(w, FnDclose, dir).result, 0);
    // The reader is released through the directory's handle, so it has to go before the directory
    // is closed.
    EXPECT_TRUE(w.host.trace().InOrder({{39, 213}, {39, 211}}));
    EXPECT_EQ(w.host.trace().Calls(39, 213)[0].args, (std::array<int64_t, 4>{vh::I(handle), vh::I(reader), 0, 0}));
    EXPECT_EQ(w.host.trace().Calls(39, 211)[0].args[0], vh::I(handle));
    EXPECT_TRUE(w.host.OpenHandles().empty());
    EXPECT_TRUE(w.ClaimedSlots().empty());
}

// Having no members is no error: the directory still gets a slot, DNUM answers 0 and the list is
// null.
TEST_F(DirectoryTest, EmptyDirectory) {
    const double dir = Dopen();
    ASSERT_EQ(dir, 1);
    EXPECT_EQ(NumCall(w, FnDnum, dir).result, 0);
    EXPECT_EQ(SlotOf(w, dir)->members, nullptr);
}

TEST_F(DirectoryTest, DopenFailures) {
    struct Case {
        const char* label;
        void (*arrange)(FileScript&);
        int32_t status;
        // Zero in both rows: when the directory or the reader is refused there is no reader to
        // give back.
        size_t readerReleases;
    } cases[] = {
        {"directory refused", [](FileScript& s) { s.dirOpenStatus = kFailedOpen; }, kFailedOpen, 0},
        {"reader refused", [](FileScript& s) { s.readerStatus = 0x1009; }, 0x1009, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script = FileScript{};
        script.Install(w.host);
        script.members = {"a"};
        c.arrange(script);
        const double dir = Dopen();
        EXPECT_EQ(dir, 0);
        EXPECT_EQ(last_rc, kStatusFailed);
        EXPECT_EQ(Sysrc(w), SysrcOf(c.status));
        EXPECT_EQ(script.readerReleases, c.readerReleases);
        EXPECT_TRUE(w.host.OpenHandles().empty());
        EXPECT_TRUE(w.ClaimedSlots().empty());
    }
    // An entry read failing half-way: the reader, directory and members all go.
    script = FileScript{};
    script.Install(w.host);
    script.members = {"a", "b", "c"};
    // The third read fails, after "a" and "b" have been stored, so there is a partial list to
    // discard as well as a reader and a directory handle.
    w.host.FailEntryAt(39, 214, 3, kFailedOpen);
    const double dir = Dopen();
    EXPECT_EQ(dir, 0);
    EXPECT_EQ(last_rc, kStatusFailed);
    EXPECT_EQ(Sysrc(w), SysrcOf(kFailedOpen));
    EXPECT_EQ(script.readerReleases, 1u);
    EXPECT_TRUE(w.host.OpenHandles().empty());
    EXPECT_TRUE(w.ClaimedSlots().empty());
}

// DNUM is stricter than the closing functions: a bad identifier is an argument error that also
// flags the argument. The result 0 alone would look like an empty directory.
TEST_F(DirectoryTest, DnumOfWhatIsNoDirectory) {
    const Outcome file = Fopen(w, {"f"});
    for (double id : {file.result, 0.0, 5.0, kMissing}) {
        bool flagged = false;
        const Outcome o = NumCall(w, FnDnum, id, &flagged);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.rc, kStatusArgError);
        EXPECT_TRUE(flagged);
        EXPECT_EQ(Sysrc(w), 70021);
    }
}

// ---- FCLOSE and DCLOSE -----------------------------------------------------------------

TEST_F(DirectoryTest, ClosingTheWrongKindOrTwice) {
    const double dir = Dopen();
    const Outcome file = Fopen(w, {"f"});
    EXPECT_EQ(NumCall(w, FnFclose, dir).result, 70021);
    EXPECT_EQ(NumCall(w, FnDclose, file.result).result, 70021);
    EXPECT_NE(SlotOf(w, dir)->fileHandle, nullptr);
    EXPECT_NE(SlotOf(w, file.result)->fileHandle, nullptr);
    EXPECT_EQ(NumCall(w, FnFclose, file.result).result, 0);
    EXPECT_EQ(NumCall(w, FnFclose, file.result).result, 70021);
    EXPECT_EQ(NumCall(w, FnDclose, dir).result, 0);
    EXPECT_EQ(NumCall(w, FnDclose, dir).result, 70021);
    EXPECT_EQ(NumCall(w, FnDclose, kMissing).result, 70021);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// A close status of 0x1009 counts as success and gives 0. Only a negative one is reported, and the
// slot is freed in that case too.
TEST_F(DirectoryTest, CloseStatusesAndTheInformationList) {
    struct Case {
        int32_t closeStatus;
        double result;
    } cases[] = {{0, 0}, {0x1009, 0}, {kFailedOpen, static_cast<double>(SysrcOf(kFailedOpen))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closeStatus);
        // The previous pass may have left a failing status behind, so the script is put back to
        // success before the next open.
        script.closeStatus = 0;
        const Outcome file = Fopen(w, {"f"});
        // The list lives on the test's stack and the slot only points at it, so it must outlast
        // the close. The scripted release counts the call.
        vak::InfoList list{};
        SlotOf(w, file.result)->infoList = &list;  // as FINFO leaves it
        script.closeStatus = c.closeStatus;
        script.infoReleases = 0;
        w.host.trace().Clear();
        EXPECT_EQ(NumCall(w, FnFclose, file.result).result, c.result);
        EXPECT_EQ(Sysrc(w), c.result);
        // The information list goes back while the file is still open; its release comes before
        // the close.
        EXPECT_TRUE(w.host.trace().InOrder({{39, 206}, {39, 210}}));
        EXPECT_EQ(w.host.trace().Calls(39, 206)[0].args[1], vh::I(&list));
        EXPECT_EQ(script.infoReleases, 1u);
        EXPECT_TRUE(w.ClaimedSlots().empty());  // freed whatever the close answered

        script.dirCloseStatus = c.closeStatus;
        const double dir = Dopen();
        EXPECT_EQ(NumCall(w, FnDclose, dir).result, c.result);
        EXPECT_TRUE(w.ClaimedSlots().empty());
        script.dirCloseStatus = 0;
    }
}

// ---- under the fault loop ------------------------------------------------------------------

// Every allocation, every host entry and every file operation the call makes,
// failing in turn.
void RunAllFaults(FaultLoop& loop) {
    loop.EachAllocation();
    // The returned list of entries already failed is used below to avoid failing the same file
    // operation twice.
    const auto entries = loop.EachEntryCalled(vh::kStatusUnexpected);
    // File operations count as entries once the harness knows them; until
    // then they are failed here.
    for (int32_t op = 1; op <= 6; ++op)
        if (std::find(entries.begin(), entries.end(), std::make_pair(vh::kTraceFileMethod, op)) == entries.end())
            loop.EachCall(vh::kTraceFileMethod, op, vh::kStatusUnexpected);
}

TEST(OpenFaults, FopenAndMopen) {
    struct Call {
        const char* label;
        const char* mode;
        bool member;
    } calls[] = {{"FOPEN input", "i", false}, {"FOPEN output", "o", false}, {"MOPEN update", "u", true}};
    for (const Call& c : calls) {
        SCOPED_TRACE(c.label);
        // Declared outside the callbacks because they capture it by reference and the loop runs
        // them again for each fault. Prepare resets it so that no run sees what an earlier one
        // left.
        FileScript script;
        double result = -99;
        int32_t rc = 0;
        double dir = 0;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                script.Reset();
                script.Install(w.host);
                // Called before the operation so that whatever it sets up is already in place when
                // the tested call starts.
                GetStatusBlock(w.ctx());
                // The directory is opened during preparation, which keeps DOPEN's own calls out of
                // the operation being tested.
                if (c.member) {
                    Frame f(w.ctx());
                    f.Char("dir");
                    ASSERT_EQ(FnDopen(f.get(), &dir), kStatusOk);
                }
            })
            .Operation([&](World& w) {
                Frame f(w.ctx());
                if (c.member) f.Num(dir).Char("member");
                else f.Char("file");
                f.Char(c.mode);
                // Reset in the operation because the variable outlives a run; a value from the
                // previous run could otherwise pass for this one's result.
                result = -99;
                rc = c.member ? FnMopen(f.get(), &result) : FnFopen(f.get(), &result);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                // Not every injected fault has to stop the open. If it succeeds it must be
                // complete, and it is closed here because the checks below expect nothing left
                // open.
                if (result > 0) {
                    // Nothing failed that mattered: the file is open.
                    EXPECT_EQ(rc, kStatusOk) << run.Describe();
                    EXPECT_EQ(Sysrc(w), 0) << run.Describe();
                    NumCall(w, FnFclose, result);
                }
                // Catches the -99 that remains when the function returns without storing a result.
                EXPECT_GE(result, 0) << run.Describe();
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, vt::InstanceBlocks(w));
                // A failed call has to say so in both places, the return code and the
                // program-visible status. Running out of memory has its own code, 10003, whichever
                // allocation failed.
                if (run.injected && result == 0) {
                    EXPECT_EQ(rc, kStatusFailed) << run.Describe();
                    EXPECT_NE(Sysrc(w), 0) << run.Describe();
                    if (run.kind == FaultRun::kAllocation) {
                    EXPECT_EQ(Sysrc(w), 10003) << run.Describe();
                }
                }
            });
        RunAllFaults(loop);
    }
}

// DOPEN makes many calls in a row, so faults can hit it with the reader open and part of the list
// built. Each run must end either with a full directory or with nothing kept.
TEST(OpenFaults, Dopen) {
    FileScript script;
    double result = -99;
    int32_t rc = 0;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            script.Reset();
            script.Install(w.host);
            script.members = {"one", "two", "three"};
            GetStatusBlock(w.ctx());
        })
        .Operation([&](World& w) {
            Frame f(w.ctx());
            f.Char("dir");
            result = -99;
            rc = FnDopen(f.get(), &result);
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            if (result > 0) {
                // A directory that opened in spite of a fault must still count all three members;
                // a shortened list must not pass as success.
                EXPECT_EQ(NumCall(w, FnDnum, result).result, 3) << run.Describe();
                NumCall(w, FnDclose, result);
            } else {
                EXPECT_EQ(result, 0) << run.Describe();
                EXPECT_EQ(rc, kStatusFailed) << run.Describe();
                if (run.kind == FaultRun::kAllocation) {
                    EXPECT_EQ(Sysrc(w), 10003) << run.Describe();
                }
            }
            // Checked after the close above, so the same leak checks serve the runs that succeeded
            // and those that failed.
            vt::ExpectNoSlotClaimed(w, run);
            vt::ExpectNoHandleOpen(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, vt::InstanceBlocks(w));
        });
    RunAllFaults(loop);
}

TEST(OpenFaults, FcloseAndDclose) {
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "DCLOSE" : "FCLOSE");
        FileScript script;
        double id = 0, result = -99;
        // The slot refers to this object from preparation until the close, so it has to outlive
        // both callbacks.
        vak::InfoList list{};
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                script.Reset();
                script.Install(w.host);
                script.members = {"one"};
                Frame f(w.ctx());
                f.Char("x");
                ASSERT_EQ(directory ? FnDopen(f.get(), &id) : FnFopen(f.get(), &id), kStatusOk);
                ASSERT_EQ(id, 1);
                // Gives FCLOSE a list to release, so that the release is among the calls made to
                // fail. DOPEN stores its reader in that field itself, so the directory case needs
                // nothing.
                if (!directory) SlotOf(w, id)->infoList = &list;
            })
            .Operation([&](World& w) {
                result = NumCall(w, directory ? FnDclose : FnFclose, id).result;
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                // The slot goes whatever happened; a failed close reports the host's status.
                EXPECT_TRUE(w.ClaimedSlots().empty()) << run.Describe();
                // The value returned and the status left behind must agree in every run, whether
                // it failed or not.
                EXPECT_EQ(result, Sysrc(w)) << run.Describe();
                // Only a fault in the close entry itself, 210 for files or 211 for directories,
                // changes the result. A fault in releasing the list or the reader beforehand is
                // ignored, and the result stays 0.
                const bool closeFailed = run.injected && run.kind == FaultRun::kEntryCall &&
                                         (run.entry == 210 || run.entry == 211);
                EXPECT_EQ(result, closeFailed ? SysrcOf(vh::kStatusUnexpected) : 0) << run.Describe();
                vt::ExpectOnlyKeptBlocks(w, run, vt::InstanceBlocks(w));
            });
        RunAllFaults(loop);
    }
}

}  // namespace

}  // namespace test_ef_open
