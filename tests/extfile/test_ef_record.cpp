// The record functions (FREAD, FGET, FPUT, FWRITE, FAPPEND, FCOL, FPOS,
// FSEP, FREWIND, FNOTE, FPOINT, FRLEN, DREAD) against scripted file
// services: the buffer, the columns, the positions and the host calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "extfile/ef_common.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/dataset/vh_services.h"
#include "tests/extfile/ef_file_script.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_world.h"

namespace test_ef_record {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::FileScript;
using vt::Frame;
using vt::World;

// Calls the record functions through argument frames and compares the returned number, the status,
// the recorded outcome and the slot behind the identifier. Files plays the calling program: over
// scripted services, where host calls can be counted and refused, or over real files in the host's
// work directory. The fault tests at the end rebuild world and file for each injected failure and
// look for leftover blocks. Order matters: a file is opened and normally read before its columns,
// notes or rewrite position mean anything, and the trace is cleared just before the call being
// counted.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
// The top bit is set, so the value is negative as int32_t. Tests compare results with SysrcOf of
// it instead of a literal.
constexpr int32_t kHostRefusal = static_cast<int32_t>(0x80001004u);

using vt::Sysrc;
Slot* SlotOf(World& w, double id) { return SlotByNumber(w.ctx(), static_cast<int32_t>(id)); }

// flagged[0] belongs to the identifier and the next two to the arguments after it, in call order.
// So a refused second argument of FSEP, its third in the frame, shows in flagged[2].
struct Outcome {
    double result;
    int32_t rc;
    bool flagged[3];
};

using NumFn = int32_t (*)(CallFrame*, double*);

// 0/303: pairs of hexadecimal digits; anything else is refused.
int32_t HexDecode(const char* hex, int32_t len, int32_t nbytes, int32_t one, uint8_t* out) {
    vh::Host* h = vh::Host::Active();
    // The call is traced before a planned failure is looked up, so a refused call still counts as
    // made.
    h->trace().Add(0, 303, {len, nbytes, one, 0}, std::string(hex, static_cast<size_t>(len)));
    int64_t answer = 0;
    if (h->TakeEntryFailure(0, 303, &answer)) return static_cast<int32_t>(answer);
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd number of digits is refused before the loop, so "2C3" stores nothing at all, not even
    // the byte of its first pair.
    if (len % 2 != 0) return static_cast<int32_t>(0x8000200Au);
    // The loop runs over nbytes, which the caller derives from the digits: "2c3b" comes with len 4
    // and nbytes 2 and gives 0x2C and 0x3B, a comma and a semicolon. A bad digit in a later pair
    // returns with the earlier bytes already stored, so the output counts only when the answer is
    // 0.
    for (int32_t k = 0; k < nbytes; ++k) {
        const int hi = digit(hex[2 * k]), lo = digit(hex[2 * k + 1]);
        if (hi < 0 || lo < 0) return static_cast<int32_t>(0x8000200Au);
        out[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return 0;
}

// Calls against one world with a scripted file.
class Files {
public:
    // Scripted services, or the stand-in host's own on real files.
    explicit Files(World& w, bool scripted = true) : w_(w) {
        // Without the script neither its services nor HexDecode are installed, and the host's own
        // answer instead.
        if (!scripted) return;
        script.Install(w.host);
        w.host.SetEntryFn(0, 303, &HexDecode);
    }
    // The reset also runs for an unscripted Files. Since w_ is a reference, the World has to
    // outlive this object.
    ~Files() { script.Reset(); }

    // FOPEN of a file holding `records`.
    double Open(const char* mode, std::vector<std::string> records = {}, const char* format = nullptr) {
        // One script holds one list of records, so each Open replaces the list, and with the
        // default argument it empties it.
        script.records = std::move(records);
        return OpenRef("f", mode, format);
    }
    // FOPEN of a fileref, with an optional record length and format.
    double OpenRef(const char* fileref, const char* mode, const char* format = nullptr, double length = 0) {
        Frame f(w_.ctx());
        f.Char(fileref).Char(mode);
        // FOPEN takes its arguments by position and the format is the fourth, so a length has to
        // go before it. A length given without a format is not passed on at all.
        if (format) f.Num(length).Char(format);
        double id = -99;
        // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
        // failed open the caller therefore goes on with whatever id holds.
        EXPECT_EQ(FnFopen(f.get(), &id), kStatusOk);
        EXPECT_GE(id, 1);
        return id;
    }
    // A call whose further arguments are numbers or texts.
    struct A {
        // Each constructor fills just one of the two members. They are left implicit so that a
        // call can list plain values, as in {"2C3B", "x"} or {10.0}.
        std::optional<double> num;
        std::optional<std::string> text;
        A(double n) : num(n) {}
        A(const char* t) : text(t) {}
        A(std::string t) : text(std::move(t)) {}
    };
    Outcome Call(NumFn fn, double id, std::vector<A> more = {}) {
        Frame f(w_.ctx());
        f.Num(id);
        for (const A& a : more) a.num ? (void)f.Num(*a.num) : (void)f.Char(*a.text);
        // No test expects -99, so a function that returns without storing a result is noticed.
        Outcome o{-99, 0, {}};
        o.rc = fn(f.get(), &o.result);
        for (int k = 0; k < 3; ++k) o.flagged[k] = f.Flagged(k);
        return o;
    }

    struct Got {
        double result;
        int32_t rc;
        std::string value;  // the variable's text over its length
        bool flagged;       // the length argument
    };
    // FGET into a variable of `capacity` whose current length is `current`.
    Got Fget(double id, std::optional<double> length = std::nullopt, size_t capacity = 20, size_t current = 0) {
        Frame f(w_.ctx());
        // The variable starts as `current` dots, a character no test record contains. Bytes that
        // FGET should have replaced by text or blanks then stand out in the value read back.
        f.Num(id).Char(std::string(current, '.'), capacity);
        if (length) f.Num(*length);
        Got g{-99, 0, {}, false};
        g.rc = FnFget(f.get(), &g.result);
        // The frame owns the variable, so its text and length are copied out here, before the
        // frame goes out of scope on return.
        const auto* v = static_cast<const CharValue*>(f.get()->args[1].value);
        g.value.assign(v->text, static_cast<size_t>(v->length));
        g.flagged = f.Flagged(2);
        return g;
    }
    Slot* slot(double id) { return SlotOf(w_, id); }

    FileScript script;

private:
    World& w_;
};

class RecordTest : public ::testing::Test {
protected:
    // The declaration order counts: files keeps a reference to w, so w must be built before it and
    // destroyed after it. script is an alias into files, not a second script.
    World w;
    Files files{w};
    FileScript& script = files.script;
};

// ---- FREAD ------------------------------------------------------------------------------

TEST_F(RecordTest, FreadCopiesTheRecordAndSetsTheColumns) {
    // Modes i and u keep a position for rewriting; w, s and o do not. In u and w the end column
    // becomes one past the record, 5 + 1 = 6, which is what lets FWRITE put back a record that no
    // FPUT has touched. The other modes leave it at 1.
    struct Case {
        const char* mode;
        int32_t endColumn;  // after reading "hello"
        uint32_t flags;
    } cases[] = {
        {"i", 1, kFileInfoStale | kFileTracksPositions | kFileRewritePosition | kFileRecordRead},
        {"u", 6, kFileInfoStale | kFileTracksPositions | kFileRewritePosition | kFileRecordRead},
        {"w", 6, kFileInfoStale | kFileRecordRead},
        {"s", 1, kFileInfoStale | kFileRecordRead},
        {"o", 1, kFileInfoStale | kFileRecordRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const double id = files.Open(c.mode, {"hello", "xy"});
        const Outcome o = files.Call(FnFread, id);
        EXPECT_EQ(o.rc, kStatusOk);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(Sysrc(w), 0);
        const Slot* s = files.slot(id);
        EXPECT_EQ(std::string(s->recordBuffer, 5), "hello");
        EXPECT_EQ(s->readLength, 5);
        EXPECT_EQ(s->frlen, 5);
        EXPECT_EQ(s->column, 1);
        EXPECT_EQ(s->endColumn, c.endColumn);
        EXPECT_EQ(s->flags, c.flags);
        EXPECT_EQ(files.Call(FnFrlen, id).result, 5);
        files.Call(FnFclose, id);
    }
}

TEST_F(RecordTest, FreadCallsInOrderThroughEitherTable) {
    for (const bool alternative : {false, true}) {
        SCOPED_TRACE(alternative ? "alternative table" : "operations table");
        script.alternative = alternative;
        // Two requests to be called again mean three read calls for one record, which is the count
        // expected below. FREAD has to repeat the call itself and show the program a single
        // result.
        script.again = 2;  // the host asks twice to be called again
        const double id = files.Open("i", {"abc", "de"});
        FileScript::Handle* h = script.LastHandle();
        w.host.trace().Clear();
        ASSERT_EQ(files.Call(FnFread, id).result, 0);
        // The same read is operation 5 in the alternative table and 1 in the other. The tables
        // also differ in the object passed first: the handle itself, or the object inside it.
        const int32_t read = alternative ? 5 : 1;
        const auto& trace = w.host.trace();
        EXPECT_TRUE(trace.InOrder({{vh::kTraceFileMethod, 3}, {vh::kTraceFileMethod, read}}));
        const auto reads = trace.Calls(vh::kTraceFileMethod, read);
        ASSERT_EQ(reads.size(), 3u);
        EXPECT_EQ(reads[0].args[0], alternative ? vh::I(h) : vh::I(&h->object));
        EXPECT_EQ(reads[0].args[2], ' ');  // the carriage-control byte goes in as a blank
        // The read number of the table not chosen must not turn up, or FREAD would be mixing the
        // two.
        EXPECT_EQ(trace.Count(vh::kTraceFileMethod, alternative ? 1 : 5), 0u);
        EXPECT_EQ(std::string(files.slot(id)->recordBuffer, 3), "abc");

        // The next read asks for the length of the record before.
        w.host.trace().Clear();
        ASSERT_EQ(files.Call(FnFread, id).result, 0);
        // "abc" was read before, so the length asked for is 3, although the record about to come,
        // "de", has 2.
        EXPECT_EQ(trace.Calls(vh::kTraceFileMethod, read)[0].args[1], 3);
        files.Call(FnFclose, id);
    }
}

TEST_F(RecordTest, FreadOfBinaryRecordsAsksForTheRecordLength) {
    script.recordLength = 6;
    const double id = files.Open("i", {"abcdef"}, "b");
    // The first read has no earlier record to take a length from, so the 6 found below can come
    // from the record length alone.
    w.host.trace().Clear();
    files.Call(FnFread, id);
    EXPECT_EQ(w.host.trace().Calls(vh::kTraceFileMethod, 1)[0].args[1], 6);
}

TEST_F(RecordTest, FreadCarriageControl) {
    // The codes 3, 0 and 6 come out as the characters '1', blank and '='. The values 7 and 'X'
    // have no such translation and reach the slot unchanged. FWRITE maps the same characters the
    // other way.
    script.codes = {3, 0, 6, 7, 'X'};
    const double id = files.Open("i", {"a", "b", "c", "d", "e"});
    for (uint8_t expected : {uint8_t{'1'}, uint8_t{' '}, uint8_t{'='}, uint8_t{7}, uint8_t{'X'}}) {
        files.Call(FnFread, id);
        EXPECT_EQ(files.slot(id)->carriageControl, expected);
    }
}

TEST_F(RecordTest, FreadEndOfFileAndRefusals) {
    const double id = files.Open("u", {"only"});
    files.Call(FnFread, id);
    // Moving the column off 1 makes it visible that a read at the end of the file does not reset
    // it. A successful FREAD would have put it back to 1.
    files.Call(FnFpos, id, {3.0});
    const Outcome end = files.Call(FnFread, id);
    // The end of the file is an outcome and not a failed call: the result and the recorded value
    // are -1 while the status stays kStatusOk.
    EXPECT_EQ(end.result, -1);
    EXPECT_EQ(end.rc, kStatusOk);
    EXPECT_EQ(Sysrc(w), -1);
    const Slot* s = files.slot(id);
    EXPECT_EQ(std::string(s->recordBuffer, 4), "only");  // left as it was
    EXPECT_EQ(s->column, 3);
    // One past the four columns of "only", kept from the successful read. The length that FRLEN
    // reports is the part that drops to 0.
    EXPECT_EQ(s->endColumn, 5);
    EXPECT_EQ(s->frlen, 0);

    // A host error is reported as it came.
    script.endStatus = kHostRefusal;
    EXPECT_EQ(files.Call(FnFread, id).result, SysrcOf(kHostRefusal));

    const double append = files.Open("a", {"x"});
    w.host.trace().Clear();
    EXPECT_EQ(files.Call(FnFread, append).result, 20032);
    EXPECT_EQ(Sysrc(w), 20032);
    // The mode is tested before the host is involved, so a file opened for appending sees no read
    // call.
    EXPECT_EQ(w.host.trace().Count(vh::kTraceFileMethod, 1), 0u);
}

// A record longer than the buffer: the buffer grows to hold it, so nothing
// is cut and an update writes it back whole.
TEST_F(RecordTest, FreadOfARecordLongerThanTheBuffer) {
    // The first record has 10 bytes against a record length of 4. Update mode matters here: had
    // the tail been cut, the rewrite would put back "abcd" and lose the other six bytes in the
    // file.
    script.recordLength = 4;
    const double id = files.Open("u", {"abcdefghij", "k"});
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    const Slot* s = files.slot(id);
    EXPECT_EQ(s->recordLength, 10);
    EXPECT_EQ(s->readLength, 10);
    EXPECT_EQ(files.Fget(id).value, "abcdefghij");
    ASSERT_EQ(files.Call(FnFwrite, id).result, 0);
    EXPECT_EQ(script.records[0], "abcdefghij");
    // A shorter record after it reads as usual.
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    // The buffer still has room for 10 bytes, so the token has to end at the length of the latest
    // record. Otherwise remains of "abcdefghij" could follow the k.
    EXPECT_EQ(files.Fget(id).value, "k");
}

// ---- FGET -------------------------------------------------------------------------------

TEST_F(RecordTest, FgetTokens) {
    // column is what FCOL reports after the call: the place where the next FGET starts. In "A,B"
    // the first token ends in column 1, the comma in column 2 is passed over and the column
    // becomes 3. After B it is 4, one past the record, and the next call gives -1.
    struct Step {
        double result;
        std::string value;
        int32_t column;
    };
    // Without a length a token ends at a separator, and leading or repeated separators are
    // skipped: in ",,x,,y" the x leaves the column at 6, on the y. With a length, separators are
    // plain text and the fraction is dropped, so 4.9 takes "abcd". Separators that end the record
    // are not passed: after "abc " the column stays 4 and each further call gives an empty token
    // with result 0.
    struct Case {
        const char* label;
        std::string record;
        std::vector<std::string> fsep;  // FSEP arguments after the identifier
        std::optional<double> length;
        std::vector<Step> steps;
    } cases[] = {
        {"comma", "A,B", {","}, {}, {{0, "A", 3}, {0, "B", 4}, {-1, "", 4}}},
        {"blanks around", "  abc  def", {}, {}, {{0, "abc", 8}, {0, "def", 11}, {-1, "", 11}}},
        {"trailing separators", "abc ", {}, {}, {{0, "abc", 4}, {0, "", 4}, {0, "", 4}}},
        {"runs of separators", ",,x,,y", {","}, {}, {{0, "x", 6}, {0, "y", 7}, {-1, "", 7}}},
        {"hexadecimal set", "a;b,c", {"2C3B", "x"}, {}, {{0, "a", 3}, {0, "b", 5}, {0, "c", 6}}},
        {"blank no longer a separator", "a b,c", {","}, {}, {{0, "a b", 5}, {0, "c", 6}}},
        {"no separators at all", " a b ", {""}, {}, {{0, " a b ", 6}, {-1, "", 6}}},
        {"by length", "abcdef", {}, 3.0, {{0, "abc", 4}, {0, "def", 7}, {-1, "", 7}}},
        {"length past the end", "abcdef", {}, 4.9, {{0, "abcd", 5}, {0, "ef", 7}}},
        {"length ignores separators", "a b c", {}, 2.0, {{0, "a ", 3}, {0, "b ", 5}, {0, "c", 6}}},
        {"length 0", "abcdef", {}, 0.0, {{0, "", 1}, {0, "", 1}}},
        {"empty record", "", {}, {}, {{-1, "", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const double id = files.Open("i", {c.record});
        // An empty list means that FSEP is not called and the blank stays the separator. That
        // differs from a list holding one empty text, which leaves no separators, so that " a b "
        // comes back whole.
        if (!c.fsep.empty()) {
            std::vector<Files::A> args(c.fsep.begin(), c.fsep.end());
            ASSERT_EQ(files.Call(FnFsep, id, args).result, 0);
        }
        ASSERT_EQ(files.Call(FnFread, id).result, 0);
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            const Files::Got g = files.Fget(id, c.length);
            EXPECT_EQ(g.rc, kStatusOk);
            EXPECT_EQ(g.result, s.result);
            // Running out of record is recorded as -1, and a token found, even an empty one, as 0.
            EXPECT_EQ(Sysrc(w), s.result == -1 ? -1 : 0);
            EXPECT_EQ(g.value, s.value);
            EXPECT_EQ(files.Call(FnFcol, id).result, s.column);
        }
        files.Call(FnFclose, id);
    }
}

TEST_F(RecordTest, FgetKeepsTheVariablesLengthWithinItsCapacity) {
    const double id = files.Open("i", {"abc xyzxyz"});
    files.Call(FnFread, id);
    // The token "abc" is shorter than the variable's current length of 5, so blanks fill the rest.
    // In the next call "xyzxyz" is longer than the current length of 2, and the variable grows as
    // far as its capacity of 4.
    Files::Got g = files.Fget(id, {}, 10, 5);
    EXPECT_EQ(g.value, "abc  ");  // the length stays 5
    g = files.Fget(id, {}, 4, 2);
    EXPECT_EQ(g.value, "xyzx");  // cut at the capacity
    g = files.Fget(id, {}, 10, 4);
    // The column moved past all of "xyzxyz" although just four characters fitted, so the "yz" cut
    // off is not delivered by a later call.
    EXPECT_EQ(g.result, -1);
    EXPECT_EQ(g.value, "    ");  // blanks over the current length
}

TEST_F(RecordTest, FgetLengthArgumentRefused) {
    const double id = files.Open("i", {"abcdef"});
    files.Call(FnFread, id);
    // A missing value, a negative one and 2147483648, one above the largest int32_t, are refused
    // alike with the length argument flagged.
    for (double bad : {kMissing, -1.0, 2147483648.0}) {
        const Files::Got g = files.Fget(id, bad);
        EXPECT_EQ(g.result, 1);
        EXPECT_EQ(g.rc, kStatusArgError);
        EXPECT_TRUE(g.flagged);
        EXPECT_EQ(Sysrc(w), 40010);
    }
    // None of the refused calls used up any of the record.
    EXPECT_EQ(files.Call(FnFcol, id).result, 1);
}

TEST_F(RecordTest, FgetInTheNamedVariableEnvironment) {
    const double id = files.Open("i", {"abc def"});
    files.Call(FnFread, id);
    auto fget = [&](const char* name, double* result) {
        // In this environment the character argument holds the name of a variable, not its value.
        // The token goes to that variable through the host, and the argument has to keep the
        // length of the name.
        Frame f(w.ctx(), kCallerNamed);
        f.Num(id).Char(name, 16);
        const int32_t rc = FnFget(f.get(), result);
        EXPECT_EQ(static_cast<const CharValue*>(f.get()->args[1].value)->length, static_cast<int64_t>(strlen(name)));
        return rc;
    };
    double result = -99;
    EXPECT_EQ(fget("first", &result), kStatusOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(vh::Named(w.host).Get("FIRST"), "abc");

    // The planned failure hits one assignment: the same name is accepted on the next try.
    vh::Named(w.host).FailAssign("SECOND", "No room for SECOND.");
    EXPECT_EQ(fget("second", &result), kStatusCharBackFailed);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Sysrc(w), 10005);
    const StatusBlock* sb = GetStatusBlock(w.ctx());
    EXPECT_NE(std::string(sb->message, static_cast<size_t>(sb->messageLen)).find("No room for SECOND."),
              std::string::npos);
    // "abc " took columns 1 to 4, so the column is 5. It may move just after the assignment has
    // succeeded; otherwise the token "def" would be lost, and the repeated call below could not
    // fetch it.
    EXPECT_EQ(files.Call(FnFcol, id).result, 5);  // the column did not move

    EXPECT_EQ(fget("second", &result), kStatusOk);
    EXPECT_EQ(vh::Named(w.host).Get("SECOND"), "def");
    EXPECT_EQ(fget("third", &result), kStatusOk);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(vh::Named(w.host).Get("THIRD"), "");  // an empty value is assigned
    EXPECT_EQ(Sysrc(w), -1);
}

// ---- FPUT, FPOS, FCOL, FRLEN -----------------------------------------------------------------

TEST_F(RecordTest, FputGrowsTheBufferAndKeepsWhatIsThere) {
    // The first value ends in column 8 and leaves the buffer alone. The second ends in column 10,
    // equal to the record length, and that is already enough to grow: 10 + 2 + 256 = 268. Growth
    // must keep the text and fill the new room with blanks.
    script.recordLength = 10;
    const double id = files.Open("o");
    EXPECT_EQ(files.Call(FnFput, id, {"abcdefgh"}).result, 0);
    EXPECT_EQ(files.slot(id)->recordLength, 10);
    EXPECT_EQ(files.Call(FnFput, id, {"xy"}).result, 0);  // reaches the record length
    const Slot* s = files.slot(id);
    EXPECT_EQ(s->recordLength, 10 + 2 + 256);
    EXPECT_EQ(std::string(s->recordBuffer, 12), "abcdefghxy  ");
    EXPECT_EQ(std::string(s->recordBuffer, static_cast<size_t>(s->recordLength)).find_first_not_of(' ', 10),
              std::string::npos);
    // FCOL names the next free column and FRLEN the last one used, so they differ by one.
    EXPECT_EQ(files.Call(FnFcol, id).result, 11);
    EXPECT_EQ(files.Call(FnFrlen, id).result, 10);
    EXPECT_EQ(Sysrc(w), 0);
}

TEST_F(RecordTest, FposThenFputThenFwrite) {
    const double id = files.Open("o");
    EXPECT_EQ(files.Call(FnFpos, id, {10.0}).result, 0);
    EXPECT_EQ(files.Call(FnFput, id, {"x"}).result, 0);
    EXPECT_EQ(files.Call(FnFwrite, id).result, 0);
    ASSERT_EQ(script.writes.size(), 1u);
    // Columns 1 to 9 were never put and come out as blanks, so a gap left by FPOS is part of the
    // record.
    EXPECT_EQ(script.writes[0].bytes, "         x");
}

// The column FPOS can set lies anywhere; FPUT grows the buffer to hold the
// value's last column however far that is.
TEST_F(RecordTest, FputFarBeyondTheRecordLength) {
    script.recordLength = 10;
    const double id = files.Open("o");
    ASSERT_EQ(files.Call(FnFput, id, {"ab"}).result, 0);
    ASSERT_EQ(files.Call(FnFpos, id, {1000.0}).result, 0);
    ASSERT_EQ(files.Call(FnFput, id, {"xyz"}).result, 0);
    // "xyz" goes into columns 1000 to 1002, so the buffer needs at least 1002. The record written
    // is 2 + 997 + 3 bytes, with blanks in columns 3 to 999.
    EXPECT_GE(files.slot(id)->recordLength, 1002);
    EXPECT_EQ(files.Call(FnFrlen, id).result, 1002);
    ASSERT_EQ(files.Call(FnFwrite, id).result, 0);
    EXPECT_EQ(script.writes[0].bytes, "ab" + std::string(997, ' ') + "xyz");

    // A last column no record length can reach: no memory, nothing changes.
    ASSERT_EQ(files.Call(FnFpos, id, {2147483647.0}).result, 0);
    // Taken after FPOS, which moves the column without touching the buffer. The value would end in
    // column 2147483647, the largest int32_t, so FPUT has to give up before it changes the record
    // length.
    const int32_t length = files.slot(id)->recordLength;
    const Outcome o = files.Call(FnFput, id, {"x"});
    EXPECT_EQ(o.rc, kStatusFailed);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Sysrc(w), 10003);
    EXPECT_EQ(files.slot(id)->recordLength, length);
}

TEST_F(RecordTest, FputInUpdateModeStaysWithinTheRecordRead) {
    // Update mode does not grow the buffer as output mode does, because the record is put back
    // over the one read. "xy" and "zw" fill columns 1 to 4 exactly; the "q" would need column 5
    // and is refused with 590076.
    const double id = files.Open("u", {"abcd"});
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    EXPECT_EQ(files.Call(FnFput, id, {"xy"}).result, 0);
    EXPECT_EQ(files.Call(FnFpos, id, {3.0}).result, 0);
    EXPECT_EQ(files.Call(FnFput, id, {"zw"}).result, 0);  // ends at the record's last column
    const Outcome o = files.Call(FnFput, id, {"q"});
    EXPECT_EQ(o.rc, kStatusFailed);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Sysrc(w), 590076);
    // The refused FPUT leaves the buffer usable, and the four columns put before it are still
    // written.
    EXPECT_EQ(files.Call(FnFwrite, id).result, 0);
    EXPECT_EQ(script.records[0], "xyzw");
}

TEST_F(RecordTest, FposArguments) {
    const double id = files.Open("i");
    // The cases run on one file and each inherits the column of the one before. Fractions are
    // dropped, so 3.7 sets 3 and 0.5 becomes 0, which is too small. After 2147483647 has been
    // accepted, each refused value must leave it standing.
    struct Case {
        double column;
        double result;
        int32_t expected;  // the column afterwards
    } cases[] = {
        {3.7, 0, 3}, {1, 0, 1}, {2147483647.0, 0, 2147483647}, {0.5, 20012, 2147483647},
        {0, 20012, 2147483647}, {-3, 20012, 2147483647}, {kMissing, 20012, 2147483647},
        {2147483648.0, 20012, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const Outcome o = files.Call(FnFpos, id, {c.column});
        // A bad column is reported through the result alone; the status stays kStatusOk and no
        // argument error is raised.
        EXPECT_EQ(o.rc, kStatusOk);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(Sysrc(w), c.result);
        EXPECT_EQ(files.slot(id)->column, c.expected);
    }
}

// ---- FWRITE and FAPPEND ------------------------------------------------------------------------

TEST_F(RecordTest, FwriteCarriageControl) {
    // Just the first character of the argument counts, so "1xx" acts as "1". Lower-case p is taken
    // as P, and a character without a code, such as q, falls back to code 0 and a blank. The slot
    // keeps the character, while the host is given the code.
    struct Case {
        std::optional<std::string> arg;
        int32_t code;
        char stored;
    } cases[] = {
        {std::nullopt, 0, ' '}, {"", 0, ' '}, {" ", 0, ' '}, {"0", 1, '0'}, {"-", 2, '-'},
        {"1", 3, '1'}, {"+", 4, '+'}, {"p", 5, 'P'}, {"P", 5, 'P'}, {"=", 6, '='},
        {"q", 0, ' '}, {"1xx", 3, '1'},
    };
    const double id = files.Open("o");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg.value_or("(none)"));
        // Emptying the list makes writes[0] the write of the present case.
        script.writes.clear();
        files.Call(FnFput, id, {"r"});
        const Outcome o = c.arg ? files.Call(FnFwrite, id, {*c.arg}) : files.Call(FnFwrite, id);
        EXPECT_EQ(o.result, 0);
        ASSERT_EQ(script.writes.size(), 1u);
        EXPECT_EQ(script.writes[0].code, c.code);
        EXPECT_EQ(files.slot(id)->carriageControl, static_cast<uint8_t>(c.stored));
    }
}

TEST_F(RecordTest, FwriteInUpdateModeRewritesTheRecordRead) {
    for (const bool alternative : {false, true}) {
        SCOPED_TRACE(alternative ? "alternative table" : "operations table");
        script.alternative = alternative;
        const double id = files.Open("u", {"abc", "defg", "hi"});
        ASSERT_EQ(files.Call(FnFread, id).result, 0);
        // The trace now starts after FREAD, so the point call found below belongs to FWRITE.
        // Reading moved the file past the record, and without going back first the write would
        // land on the next one.
        w.host.trace().Clear();
        ASSERT_EQ(files.Call(FnFwrite, id).result, 0);  // without FPUT: as read
        const int32_t write = alternative ? 6 : 2;
        EXPECT_TRUE(w.host.trace().InOrder({{vh::kTraceFileMethod, 4}, {vh::kTraceFileMethod, write}}));
        EXPECT_EQ(w.host.trace().Calls(vh::kTraceFileMethod, 4)[0].args[2], 0);  // back to record 0
        ASSERT_EQ(files.Call(FnFread, id).result, 0);
        ASSERT_EQ(files.Call(FnFput, id, {"X"}).result, 0);
        ASSERT_EQ(files.Call(FnFwrite, id).result, 0);
        // FPUT changed one column of "defg" and FWRITE wrote all four, giving "Xefg". The record
        // in between was not skipped, because rewriting the first left the file just behind it.
        EXPECT_EQ(script.records, (std::vector<std::string>{"abc", "Xefg", "hi"}));
        const Slot* s = files.slot(id);
        // After a successful rewrite the buffer is blank and the columns and lengths are back at
        // their start, so nothing of this record can leak into the next.
        EXPECT_EQ(s->column, 1);
        EXPECT_EQ(s->endColumn, 1);
        EXPECT_EQ(s->readLength, 0);
        EXPECT_EQ(s->frlen, 0);
        EXPECT_EQ(std::string(s->recordBuffer, 4), "    ");

        // A second write without a read.
        w.host.trace().Clear();
        // One read allows one rewrite. The kept position has been used up, so a second FWRITE is
        // refused with 590075 before any host call.
        EXPECT_EQ(files.Call(FnFwrite, id).result, 590075);
        EXPECT_EQ(w.host.trace().Count(vh::kTraceFileMethod, write), 0u);
        // The next read goes on after the record rewritten.
        ASSERT_EQ(files.Call(FnFread, id).result, 0);
        EXPECT_EQ(files.Fget(id).value, "hi");
        files.Call(FnFclose, id);
    }
}

TEST_F(RecordTest, FwritePositioningByMode) {
    // Moving back depends on a kept rewrite position: i has one after a read, while w has none
    // even then and writes where the file stands. Mode u without a read is refused, having no
    // record to replace.
    struct Case {
        const char* mode;
        bool read;    // FREAD first
        bool points;  // FWRITE moves back first
        double result;
    } cases[] = {
        {"i", false, false, 0}, {"i", true, true, 0}, {"o", false, false, 0}, {"w", true, false, 0},
        {"u", false, false, 590075},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.read ? " after a read" : ""));
        const double id = files.Open(c.mode, {"rec"});
        if (c.read) {
            ASSERT_EQ(files.Call(FnFread, id).result, 0);
        }
        w.host.trace().Clear();
        EXPECT_EQ(files.Call(FnFwrite, id).result, c.result);
        EXPECT_EQ(w.host.trace().Count(vh::kTraceFileMethod, 4), c.points ? 1u : 0u);
        // Holds in each case: a position that was there has been used up by the write, and one
        // that was not there must not appear.
        EXPECT_EQ(files.slot(id)->flags & kFileRewritePosition, 0u);
        files.Call(FnFclose, id);
    }
}

TEST_F(RecordTest, WriteStatuses) {
    // The functions treat 0x1009 differently: FWRITE counts the record as written and empties the
    // buffer, while FAPPEND keeps it. After a refusal both keep the four bytes, so the program can
    // try again.
    struct Case {
        int32_t status;
        bool fappend;
        bool reset;  // the buffer is emptied
    } cases[] = {
        {0, false, true}, {0x1009, false, true}, {kHostRefusal, false, false},
        {0, true, true},  {0x1009, true, false}, {kHostRefusal, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fappend ? "FAPPEND " : "FWRITE ") + std::to_string(c.status));
        script.writeStatus = c.status;
        const double id = files.Open("o");
        files.Call(FnFput, id, {"data"});
        const Outcome o = files.Call(c.fappend ? FnFappend : FnFwrite, id);
        EXPECT_EQ(o.rc, kStatusOk);
        EXPECT_EQ(o.result, SysrcOf(c.status));
        EXPECT_EQ(Sysrc(w), SysrcOf(c.status));
        EXPECT_EQ(files.Call(FnFrlen, id).result, c.reset ? 0 : 4);
        EXPECT_EQ(std::string(files.slot(id)->recordBuffer, 4), c.reset ? "    " : "data");
        // Set back before the file is closed, so the status planned for the write does not reach
        // into the next case.
        script.writeStatus = 0;
        files.Call(FnFclose, id);
    }
}

TEST_F(RecordTest, FappendInUpdateModeGoesToTheEnd) {
    const double id = files.Open("u", {"abc", "b"});
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    ASSERT_EQ(files.Call(FnFput, id, {"new"}).result, 0);
    w.host.trace().Clear();
    // "new" covers all three columns of "abc" in the buffer, but it is added as a third record and
    // "abc" stays in the file. The argument "1" reaches the host as code 3.
    ASSERT_EQ(files.Call(FnFappend, id, {"1"}).result, 0);
    const auto points = w.host.trace().Calls(vh::kTraceFileMethod, 4);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].args[2], -1);  // the end-of-file position
    EXPECT_EQ(script.records, (std::vector<std::string>{"abc", "b", "new"}));
    EXPECT_EQ(script.writes.back().code, 3);
    // The rewrite position stays: FWRITE still replaces the record read.
    EXPECT_NE(files.slot(id)->flags & kFileRewritePosition, 0u);

    // Output mode needs no move to the end before the record is added, so the same function makes
    // no point call here.
    const double out = files.Open("o", {"x"});
    w.host.trace().Clear();
    files.Call(FnFappend, out);
    EXPECT_EQ(w.host.trace().Count(vh::kTraceFileMethod, 4), 0u);
}

// ---- FSEP -----------------------------------------------------------------------------------

TEST_F(RecordTest, FsepRefusals) {
    const double id = files.Open("i", {"a,b c"});
    // A comma is set first so that the state to be kept differs from the default blank. Falling
    // back to the default would otherwise look like success.
    ASSERT_EQ(files.Call(FnFsep, id, {","}).result, 0);
    struct Case {
        std::vector<Files::A> args;
        // flagged is the frame position at fault: 2 for an option other than x, 1 for digits that
        // cannot be decoded. The option is judged first, since "2C" is valid and still refused
        // with y.
        int32_t sysrc;
        int flagged;
    } cases[] = {
        {{"2C", "y"}, -590007, 2},
        {{"2C", ""}, -590007, 2},
        {{"2G", "x"}, 40010, 1},  // the host's refusal of the digits
        {{"2C3", "X"}, 40010, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.args[0].text + " " + *c.args[1].text);
        const Outcome o = files.Call(FnFsep, id, c.args);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.rc, kStatusArgError);
        EXPECT_EQ(Sysrc(w), c.sysrc);
        EXPECT_TRUE(o.flagged[c.flagged]);
        // The separators stay the comma.
        const Slot* s = files.slot(id);
        EXPECT_EQ(std::string(s->separators, static_cast<size_t>(s->separatorCount)), ",");
        // The separators are held twice, as a list and as a table indexed by character. A refused
        // call must leave both alone, or the list would say one thing and the lookup another.
        EXPECT_EQ(s->separatorTable[','], 1);
        EXPECT_EQ(s->separatorTable[' '], 0);
    }
    // The hexadecimal text's bytes, as many as whole pairs of digits.
    w.host.trace().Clear();
    ASSERT_EQ(files.Call(FnFsep, id, {"2c3b", "x"}).result, 0);
    EXPECT_EQ(w.host.trace().Calls(0, 303)[0].args, (std::array<int64_t, 4>{4, 2, 1, 0}));
    const Slot* s = files.slot(id);
    EXPECT_EQ(std::string(s->separators, static_cast<size_t>(s->separatorCount)), ",;");
}

// ---- FREWIND ---------------------------------------------------------------------------------

TEST_F(RecordTest, Frewind) {
    const double out = files.Open("o");
    files.Call(FnFpos, out, {0.0});  // leaves 20012 as the last outcome
    w.host.trace().Clear();
    const Outcome o = files.Call(FnFrewind, out);
    // Rewinding a file opened for output reports 0 without doing anything: no host call is made,
    // and even the outcome left by the FPOS before it stays in place.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.rc, kStatusOk);
    EXPECT_EQ(Sysrc(w), 20012);  // nothing recorded
    EXPECT_TRUE(w.host.trace().Calls(vh::kTraceFileMethod, 4).empty());

    const double id = files.Open("i", {"r1", "r2"});
    files.Call(FnFread, id);
    files.Call(FnFread, id);
    files.Call(FnFpos, id, {2.0});
    w.host.trace().Clear();
    EXPECT_EQ(files.Call(FnFrewind, id).result, 0);
    EXPECT_EQ(Sysrc(w), 0);
    EXPECT_TRUE(w.host.trace().InOrder({{vh::kTraceFileMethod, 4}, {vh::kTraceFileMethod, 3}}));
    EXPECT_EQ(w.host.trace().Calls(vh::kTraceFileMethod, 4)[0].args[2], 0);  // the start-of-file position
    EXPECT_EQ(files.slot(id)->column, 2);  // the buffer's state is not touched
    // The next read delivers the first record again and sets the column to 1, which is why the
    // whole of "r1" comes back although the column was 2.
    files.Call(FnFread, id);
    EXPECT_EQ(files.Fget(id).value, "r1");

    script.pointStatus = kHostRefusal;
    EXPECT_EQ(files.Call(FnFrewind, id).result, SysrcOf(kHostRefusal));
}

TEST_F(RecordTest, FrewindWithALargePositionBuffer) {
    // A position of 2000 bytes is borrowed from the pool for the length of the call.
    script.positionSize = 2000;
    const double id = files.Open("i", {"r1"});
    // Counted after FOPEN, so the blocks of the open file are in both numbers and any difference
    // comes from FREWIND.
    const size_t live = w.task->pool().LiveBlocks().size();
    w.host.trace().Clear();
    EXPECT_EQ(files.Call(FnFrewind, id).result, 0);
    EXPECT_EQ(w.host.trace().Calls(vh::kTraceFileMethod, 4)[0].args[2], 0);
    EXPECT_EQ(w.task->pool().LiveBlocks().size(), live);
}

// ---- FNOTE and FPOINT --------------------------------------------------------------------------

TEST_F(RecordTest, NotesAndPoints) {
    const double id = files.Open("i", {"r0", "r1", "r2"});
    // Before the first read there is no record to note. The call fails with result 0, yet it uses
    // up a number, which is why the first good note further down is 2.
    const Outcome early = files.Call(FnFnote, id);
    EXPECT_EQ(early.rc, kStatusFailed);
    EXPECT_EQ(early.result, 0);
    EXPECT_EQ(Sysrc(w), 590075);

    files.Call(FnFread, id);
    files.Call(FnFread, id);
    const Outcome note = files.Call(FnFnote, id);
    EXPECT_EQ(note.rc, kStatusOk);
    EXPECT_EQ(note.result, 2);  // note 1 stays taken
    files.Call(FnFread, id);
    EXPECT_EQ(files.Fget(id).value, "r2");

    w.host.trace().Clear();
    // FPOINT just marks the note as pending. The move is made by the following FREAD, which calls
    // 4, then 3, then 1 and clears the mark.
    EXPECT_EQ(files.Call(FnFpoint, id, {2.0}).result, 0);
    EXPECT_EQ(w.host.trace().Count(vh::kTraceFileMethod, 4), 0u);  // the file moves at the next read
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    EXPECT_TRUE(w.host.trace().InOrder({{vh::kTraceFileMethod, 4}, {vh::kTraceFileMethod, 3}, {vh::kTraceFileMethod, 1}}));
    EXPECT_EQ(files.Fget(id).value, "r1");
    EXPECT_EQ(files.slot(id)->flags & kFilePendingPoint, 0u);

    // Fractions are dropped, so 0.9 is note 0 and refused as an argument, while 2.5 finds note 2.
    // Numbers in range that no FNOTE has given, such as 3 and 33, have their own outcome, 20018.
    struct Case {
        double note;
        double result;
    } cases[] = {{kMissing, 40010}, {0, 40010}, {0.9, 40010}, {2147483648.0, 40010},
                 {3, 20018}, {33, 20018}, {2.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(files.Call(FnFpoint, id, {c.note}).result, c.result);
        EXPECT_EQ(Sysrc(w), c.result);
    }
}

TEST_F(RecordTest, NotesNeedATrackingMode) {
    // Mode s keeps no positions, so both functions answer 20033 even though a record has been read
    // and 1 is a well-formed note number.
    const double id = files.Open("s", {"r0"});
    files.Call(FnFread, id);
    const Outcome o = files.Call(FnFnote, id);
    EXPECT_EQ(o.rc, kStatusFailed);
    EXPECT_EQ(Sysrc(w), 20033);
    EXPECT_EQ(files.Call(FnFpoint, id, {1.0}).result, 20033);
}

// ---- invalid identifiers ---------------------------------------------------------------------

TEST_F(RecordTest, InvalidIdentifiers) {
    // An identifier that is in use, but for a directory. It shows that the functions test the kind
    // of slot and not just whether the number is taken.
    const double dir = [&] {
        Frame f(w.ctx());
        f.Char("dir");
        double r = 0;
        FnDopen(f.get(), &r);
        return r;
    }();
    // Two ways of refusing: one group returns 70021 as its result with status kStatusOk; the other
    // flags the identifier, returns kStatusArgError and gives 1 or 0. The recorded outcome is
    // 70021 in both, so a caller can rely on that one.
    struct Case {
        const char* name;
        NumFn fn;
        std::vector<Files::A> more;
        double result;
        bool flagged;
    } cases[] = {
        {"FREAD", FnFread, {}, 70021, false},      {"FWRITE", FnFwrite, {}, 70021, false},
        {"FPOS", FnFpos, {1.0}, 70021, false},     {"FREWIND", FnFrewind, {}, 70021, false},
        {"FPOINT", FnFpoint, {1.0}, 70021, false}, {"FAPPEND", FnFappend, {}, 70021, false},
        {"FPUT", FnFput, {"x"}, 1, true},          {"FSEP", FnFsep, {","}, 1, true},
        {"FCOL", FnFcol, {}, 0, true},             {"FNOTE", FnFnote, {}, 0, true},
        {"FRLEN", FnFrlen, {}, 0, true},
    };
    for (const Case& c : cases) {
        for (double id : {dir, 0.0, 9.0, kMissing}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(id));
            const Outcome o = files.Call(c.fn, id, c.more);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.rc, c.flagged ? kStatusArgError : kStatusOk);
            EXPECT_EQ(o.flagged[0], c.flagged);
            EXPECT_EQ(Sysrc(w), 70021);
        }
    }
    const Files::Got g = files.Fget(dir);
    EXPECT_EQ(g.result, 1);
    EXPECT_EQ(g.rc, kStatusArgError);
    EXPECT_EQ(Sysrc(w), 70021);
}

// ---- DREAD -------------------------------------------------------------------------------------

TEST_F(RecordTest, Dread) {
    script.members = {"a.txt", "bb", "Ccc dir"};
    Frame open(w.ctx());
    open.Char("dir");
    double dir = 0;
    ASSERT_EQ(FnDopen(open.get(), &dir), kStatusOk);
    const double file = files.Open("i");

    // A number past the last name is no error: it gives blanks and length 0. The name "Ccc dir" is
    // cut to the capacity of 4, and so is its length. Here 1.5 reads the second name, where FPOS
    // would have dropped the fraction; 0.5 is still refused.
    struct Case {
        double id;
        double number;
        int64_t capacity;
        std::string text;  // the whole result area
        int64_t length;
        int32_t rc;
        int flagged;  // -1 none
        int32_t sysrc;
    } cases[] = {
        {dir, 1, 8, "a.txt   ", 5, kStatusOk, -1, 0},
        {dir, 1.5, 8, "bb      ", 2, kStatusOk, -1, 0},
        {dir, 2, 8, "bb      ", 2, kStatusOk, -1, 0},
        {dir, 3, 4, "Ccc ", 4, kStatusOk, -1, 0},
        {dir, 4, 4, "    ", 0, kStatusOk, -1, 0},
        {dir, 2147483647.0, 4, "    ", 0, kStatusOk, -1, 0},
        {dir, 0.5, 4, "####", 0, kStatusArgError, 1, 40010},
        {dir, kMissing, 4, "####", 0, kStatusArgError, 1, 40010},
        {file, 1, 4, "####", 0, kStatusArgError, 0, 70021},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.number));
        std::string area(static_cast<size_t>(c.capacity), '#');
        // The area starts as # signs and the length as -5, values no good result has. Refusals
        // thus prove to set the length to 0 while leaving the text alone.
        CharValue result{c.capacity, -5, area.data()};
        Frame f(w.ctx());
        f.Num(c.id).Num(c.number);
        EXPECT_EQ(FnDread(f.get(), &result), c.rc);
        EXPECT_EQ(result.length, c.length);
        EXPECT_EQ(area, c.text);
        EXPECT_EQ(Sysrc(w), c.sysrc);
        // The identifier is argument 0 and the member number argument 1; with -1 in the table
        // neither may be flagged.
        for (int k = 0; k < 2; ++k) EXPECT_EQ(f.Flagged(k), k == c.flagged);
    }
}


// ---- end to end: real files through the stand-in host ---------------------------------------------

namespace fs = std::filesystem;

class RealFileTest : public ::testing::Test {
protected:
    RealFileTest() {
        const std::string work = w.host.fileState().WorkDirectory();
        // The work directory arrives as UTF-8 bytes. Going through u8string makes the path decode
        // them as such instead of by the platform's narrow encoding. The blanks and accents in the
        // name then run through each test of the fixture.
        dir_ = fs::path(std::u8string(work.begin(), work.end())) / fs::path(u8"dïr with späces");
        fs::create_directories(dir_);
    }
    // A file of the directory with `bytes`, assigned to `fileref`.
    // (Streams take the path itself: a narrow text of it would not name a
    // non-ASCII file on Windows.)
    fs::path Make(const char* fileref, const char8_t* name, const std::string& bytes) {
        const fs::path p = dir_ / fs::path(name);
        {
            // The inner block closes the stream, so all bytes are on disk before a test opens the
            // file through the host.
            std::ofstream out(p, std::ios::binary);
            EXPECT_TRUE(out.good());
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // The host takes the name as UTF-8 in a plain string, so the characters are copied one by
        // one from the u8string.
        const std::u8string u = p.u8string();
        const std::string path(u.begin(), u.end());
        EXPECT_EQ(w.host.fileState().Assign(fileref, path), 0);
        return p;
    }
    static std::string Contents(const fs::path& path) {
        // Binary mode keeps line ends as they are on disk, so the comparisons see the exact bytes
        // written.
        std::ifstream in(path, std::ios::binary);
        if (!in) return "(missing)";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every FGET token of the record read; a record that ends in separators
    // gives one empty token, which FGET would give again and again.
    std::vector<std::string> Tokens(double id) {
        std::vector<std::string> out;
        for (;;) {
            const Files::Got g = files.Fget(id, {}, 64);
            // Both the end of the record and a refused call stop the loop, since either gives a
            // result other than 0.
            if (g.result != 0) break;
            out.push_back(g.value);
            if (g.value.empty()) break;
        }
        return out;
    }
    void TearDown() override {
        // Each test has to close what it opened, or use the end of the step, and no misuse may
        // have been reported by the host. This runs before the members are destroyed, so their
        // clean-up cannot hide a handle left open.
        EXPECT_TRUE(w.host.OpenHandles().empty());
        EXPECT_TRUE(w.host.errors().empty()) << w.host.errors().front();
    }

    World w;
    Files files{w, false};
    fs::path dir_;
};

TEST_F(RealFileTest, ReadEachFormat) {
    // V accepts both kinds of line end, an empty line and a last line without an end. F fills
    // "abc" with blanks to 8 columns, which adds an empty token. B ignores lines and cuts 10 bytes
    // into 4, 4 and 2. P takes the first byte as carriage control, so "1Title" has length 5.
    struct Case {
        const char* label;
        std::string bytes;
        const char* format;
        double length;
        std::vector<std::vector<std::string>> records;  // tokens per record
        std::vector<int32_t> lengths;                   // FRLEN per record
    } cases[] = {
        {"V", "alpha beta\r\n  gamma\n\nlast one", nullptr, 0,
         {{"alpha", "beta"}, {"gamma"}, {}, {"last", "one"}}, {10, 7, 0, 8}},
        {"F", "abc\nde fg\n", "f", 8, {{"abc", ""}, {"de", "fg", ""}}, {8, 8}},
        {"B", "0123 567 9", "b", 4, {{"0123"}, {"567"}, {"9"}}, {4, 4, 2}},
        {"P", "1Title\n Body text\n", "p", 0, {{"Title"}, {"Body", "text"}}, {5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Make("IN", u8"dätä file.txt", c.bytes);
        const double id = files.OpenRef("in", "i", c.format, c.length);
        for (size_t r = 0; r < c.records.size(); ++r) {
            SCOPED_TRACE("record " + std::to_string(r));
            ASSERT_EQ(files.Call(FnFread, id).result, 0);
            EXPECT_EQ(files.Call(FnFrlen, id).result, c.lengths[r]);
            EXPECT_EQ(Tokens(id), c.records[r]);
        }
        EXPECT_EQ(files.Call(FnFread, id).result, -1);
        EXPECT_EQ(Sysrc(w), -1);
        EXPECT_EQ(files.Call(FnFclose, id).result, 0);
    }
}

TEST_F(RealFileTest, PrintFileCarriageControl) {
    Make("P", u8"print.lst", "1First\n0Second\n+Third\n");
    const double id = files.OpenRef("p", "i", "p");
    // The loop condition reads and the body collects the control byte taken off each line; the
    // first result other than 0 ends it.
    std::string controls;
    while (files.Call(FnFread, id).result == 0) controls += static_cast<char>(files.slot(id)->carriageControl);
    EXPECT_EQ(controls, "10+");
    files.Call(FnFclose, id);

    const fs::path path = Make("Q", u8"out.lst", "");
    const double out = files.OpenRef("q", "o", "p");
    files.Call(FnFput, out, {"Head"});
    files.Call(FnFwrite, out, {"1"});
    files.Call(FnFput, out, {"line"});
    // No argument means a blank as control byte, which print format still writes to the file: "
    // line" starts with it, just as "1Head" starts with the 1 given above.
    files.Call(FnFwrite, out);
    EXPECT_EQ(files.Call(FnFclose, out).result, 0);
    EXPECT_EQ(Contents(path), "1Head\n line\n");
}

TEST_F(RealFileTest, WriteThenReadBack) {
    const fs::path path = Make("OUT", u8"nëw öutput.txt", "old contents\n");
    const double id = files.OpenRef("out", "o");
    EXPECT_EQ(files.Call(FnFput, id, {"hello"}).result, 0);
    // "hello" fills columns 1 to 5 and the x goes to column 10, so four blanks appear between them
    // in the file.
    EXPECT_EQ(files.Call(FnFpos, id, {10.0}).result, 0);
    EXPECT_EQ(files.Call(FnFput, id, {"x"}).result, 0);
    EXPECT_EQ(files.Call(FnFwrite, id).result, 0);
    EXPECT_EQ(files.Call(FnFput, id, {"second"}).result, 0);
    EXPECT_EQ(files.Call(FnFwrite, id).result, 0);
    EXPECT_EQ(files.Call(FnFclose, id).result, 0);
    EXPECT_EQ(Contents(path), "hello    x\nsecond\n");

    // The output file is closed by now, so its records are on disk before it is opened again for
    // reading.
    const double in = files.OpenRef("out", "i");
    ASSERT_EQ(files.Call(FnFread, in).result, 0);
    EXPECT_EQ(Tokens(in), (std::vector<std::string>{"hello", "x"}));
    ASSERT_EQ(files.Call(FnFread, in).result, 0);
    EXPECT_EQ(files.Fget(in, 3.0).value, "sec");
    EXPECT_EQ(files.Call(FnFread, in).result, -1);
    files.Call(FnFclose, in);

    const double append = files.OpenRef("out", "a");
    // Appending refuses to read on real files too, and the refusal leaves the file fit for the
    // FPUT and FAPPEND that follow.
    EXPECT_EQ(files.Call(FnFread, append).result, 20032);
    files.Call(FnFput, append, {"third"});
    EXPECT_EQ(files.Call(FnFappend, append).result, 0);
    files.Call(FnFclose, append);
    EXPECT_EQ(Contents(path), "hello    x\nsecond\nthird\n");
}

TEST_F(RealFileTest, UpdateInPlace) {
    const fs::path path = Make("UPD", u8"ùpdate.txt", "aaa\nbbb\nccc\n");
    const double id = files.OpenRef("upd", "u");
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    // The X goes to column 1 of "bbb", so "yyy" would need columns 2 to 4 of a record with 3. It
    // is refused whole: the file ends up with "Xbb", without the part that would have fitted.
    ASSERT_EQ(files.Call(FnFput, id, {"X"}).result, 0);
    EXPECT_EQ(files.Call(FnFput, id, {"yyy"}).result, 1);  // beyond the record read
    EXPECT_EQ(Sysrc(w), 590076);
    ASSERT_EQ(files.Call(FnFwrite, id).result, 0);
    // The rewrite has used up the record read, and a new FREAD is needed before the next FWRITE.
    EXPECT_EQ(files.Call(FnFwrite, id).result, 590075);
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    EXPECT_EQ(files.Fget(id).value, "ccc");
    ASSERT_EQ(files.Call(FnFwrite, id).result, 0);  // as read
    EXPECT_EQ(files.Call(FnFclose, id).result, 0);
    EXPECT_EQ(Contents(path), "aaa\nXbb\nccc\n");
}

TEST_F(RealFileTest, NotePointAndRewind) {
    Make("NP", u8"nötes.txt", "r0\nr1\nr2\n");
    const double id = files.OpenRef("np", "i");
    files.Call(FnFread, id);
    files.Call(FnFread, id);
    const double note = files.Call(FnFnote, id).result;
    // No FNOTE failed before this one, so numbering starts at 1.
    ASSERT_EQ(note, 1);
    files.Call(FnFread, id);
    EXPECT_EQ(files.Fget(id).value, "r2");
    // The note was taken after reading r1, and pointing to it delivers r1 itself again, not the
    // record after it.
    ASSERT_EQ(files.Call(FnFpoint, id, {note}).result, 0);
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    EXPECT_EQ(files.Fget(id).value, "r1");
    ASSERT_EQ(files.Call(FnFrewind, id).result, 0);
    ASSERT_EQ(files.Call(FnFread, id).result, 0);
    EXPECT_EQ(files.Fget(id).value, "r0");
    EXPECT_EQ(files.Call(FnFclose, id).result, 0);
}

TEST_F(RealFileTest, DirectoryAndMembers) {
    // This member is created first but expected second: the names come back in sorted order, not
    // in the order of creation. The subdirectory counts as a member as well, hence the 3 from
    // DNUM.
    Make("A", u8"b membér.txt", "inside b\n");
    Make("B", u8"a first.txt", "inside a\n");
    fs::create_directories(dir_ / "sub");
    const std::u8string u = dir_.u8string();
    ASSERT_EQ(w.host.fileState().Assign("D", std::string(u.begin(), u.end())), 0);

    Frame open(w.ctx());
    open.Char("d");
    double dir = 0;
    ASSERT_EQ(FnDopen(open.get(), &dir), kStatusOk);
    ASSERT_GE(dir, 1);
    EXPECT_EQ(files.Call(FnDnum, dir).result, 3);
    std::vector<std::string> names;
    for (double k = 1; k <= 3; ++k) {
        std::string area(40, '#');
        CharValue result{40, 0, area.data()};
        Frame f(w.ctx());
        f.Num(dir).Num(k);
        ASSERT_EQ(FnDread(f.get(), &result), kStatusOk);
        // The length set by the function separates the name from the blanks that fill the area of
        // 40.
        names.push_back(area.substr(0, static_cast<size_t>(result.length)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a first.txt", "b memb\xc3\xa9r.txt", "sub"}));

    Frame m(w.ctx());
    // The blanks added to the name must be ignored, as a name held in a fixed-length variable
    // would carry them.
    m.Num(dir).Char(names[1] + "   ");
    double member = 0;
    ASSERT_EQ(FnMopen(m.get(), &member), kStatusOk);
    ASSERT_GE(member, 1);
    EXPECT_EQ(files.Call(FnDclose, dir).result, 0);  // the member stays open
    ASSERT_EQ(files.Call(FnFread, member).result, 0);
    EXPECT_EQ(Tokens(member), (std::vector<std::string>{"inside", "b"}));
    EXPECT_EQ(files.Call(FnFclose, member).result, 0);
}

// The usual read loop over a file with lines longer than the record length:
// every record arrives, cut to the record buffer, and the host warns once.
TEST_F(RealFileTest, FreadLoopReadsPastLongRecords) {
    // One byte above 1 MiB, so 1048577 is the longest length the report has to name. It also
    // exceeds the record length of each case.
    const std::string huge((1 << 20) + 1, 'h');
    const fs::path path = Make("LONG", u8"löng.txt", "first\n" + std::string(40000, 'x') + "\n" + huge + "\nlast");
    struct Case {
        const char* format;
        double length;
        int32_t cutTo;
    } cases[] = {{nullptr, 0, 32767}, {"v", 10, 10}, {"f", 10, 10}, {"p", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutTo);
        // Takes away the reports of earlier passes, so the single report required below belongs to
        // this one.
        w.host.TakeReports();
        const double id = files.OpenRef("long", "i", c.format, c.length);
        std::vector<double> lengths;
        while (files.Call(FnFread, id).result == 0) lengths.push_back(files.Call(FnFrlen, id).result);
        EXPECT_EQ(Sysrc(w), -1);  // the end of the file ended the loop
        // Format F fills short records up to the record length, so all four records have 10
        // columns. In the other formats "first" and "last" keep their 5 and 4.
        const double lastLength = c.format && c.format[0] == 'f' ? c.cutTo : 4;
        const double first = c.format && c.format[0] == 'f' ? c.cutTo : 5;
        EXPECT_EQ(lengths, (std::vector<double>{first, double(c.cutTo), double(c.cutTo), lastLength}));
        // The file is closed before the reports are taken. Two records were cut, yet one report
        // covers both.
        EXPECT_EQ(files.Call(FnFclose, id).result, 0);
        const std::vector<std::string> reports = w.host.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("records were longer than the record length " + std::to_string(c.cutTo)),
                  std::string::npos)
            << reports[0];
        EXPECT_NE(reports[0].find("the longest had " + std::to_string(huge.size())),
                  std::string::npos)
            << reports[0];
    }
}

// FAPPEND adds a record in every mode that writes; in W it leaves the
// record FREAD reads next where it was.
TEST_F(RealFileTest, FappendAddsARecordInEveryWritingMode) {
    for (const char* mode : {"o", "a", "u", "w"}) {
        SCOPED_TRACE(mode);
        const fs::path path = Make("APP", u8"äpp.txt", "one\ntwo\n");
        const double id = files.OpenRef("app", mode);
        files.Call(FnFput, id, {"added"});
        EXPECT_EQ(files.Call(FnFappend, id).result, 0);
        if (mode[0] == 'u' || mode[0] == 'w') {
            // Adding in mode u moved the file to its end, so the next read finds nothing and gives
            // -1. In mode w the read place is separate, and the first record is still to come.
            ASSERT_EQ(files.Call(FnFread, id).result, mode[0] == 'w' ? 0 : -1);
            if (mode[0] == 'w') {
                EXPECT_EQ(files.Fget(id).value, "one");
            }
        }
        EXPECT_EQ(files.Call(FnFclose, id).result, 0);
        // Mode o discards the old contents on opening; the other three keep them and add behind.
        EXPECT_EQ(Contents(path), mode[0] == 'o' ? "added\n" : "one\ntwo\nadded\n");
    }
}

#if !defined(_WIN32)
// FWRITE failing again and again (a loop that does not test the result):
// the record buffer stays as it was, nothing else piles up in the pool or
// the host, and the host reports the failure once.
TEST_F(RealFileTest, FailedWritesHoldNoMoreMemory) {
    // Writes to this Linux device fail for want of space, which gives a real device error without
    // filling a disk.
    ASSERT_EQ(w.host.fileState().Assign("FULL", "/dev/full"), 0);
    const double id = files.OpenRef("full", "a");
    double rc = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i) {  // until the host's buffer goes to the device
        files.Call(FnFput, id, {std::string(1700, 'r')});
        rc = files.Call(FnFwrite, id).result;
    }
    EXPECT_EQ(rc, 70123);  // "No space left on device" as the program sees it
    // The baseline is set after the first failure. Whatever the slot or host set up once to handle
    // it is already there, so later growth can come from the repeated writes alone.
    w.TakeBaseline();
    // Bytes are summed as well as blocks counted, since one block replaced by a larger one would
    // not change the count.
    size_t bytes = 0;
    for (const vh::BlockInfo& b : w.NewBlocks()) bytes += b.size;
    const size_t blocks = w.NewBlocks().size();
    const size_t buffered = w.host.fileState().BufferedBytes();
    for (int i = 0; i < 100000; ++i) rc = files.Call(FnFwrite, id).result;
    EXPECT_EQ(rc, 70123);
    size_t after = 0;
    for (const vh::BlockInfo& b : w.NewBlocks()) after += b.size;
    EXPECT_EQ(w.NewBlocks().size(), blocks);
    EXPECT_EQ(after, bytes);
    EXPECT_EQ(w.host.fileState().BufferedBytes(), buffered);
    // 1700 columns plus one. A failed write must not empty the buffer, or the program could not
    // try the record again.
    EXPECT_EQ(files.slot(id)->endColumn, 1701);  // the record is still there to write
    EXPECT_NE(files.Call(FnFclose, id).result, 0);
    // More than 100000 failures and the failing close lead to a single message, so a loop that
    // ignores results does not flood the log.
    EXPECT_EQ(w.host.TakeReports(), std::vector<std::string>{"ERROR: /dev/full: " + std::string(std::strerror(ENOSPC))});
}
#endif

// Files a program leaves open are closed at the end of its step: output
// reaches the disk and the host names each file.
TEST_F(RealFileTest, EndOfStepKeepsTheOutputOfFilesLeftOpen) {
    const fs::path out = Make("OUT", u8"öut.txt", "old\n");
    const fs::path app = Make("APP", u8"äpp.txt", "one\n");
    const double o = files.OpenRef("out", "o");
    files.Call(FnFput, o, {"new"});
    EXPECT_EQ(files.Call(FnFwrite, o).result, 0);
    const double a = files.OpenRef("app", "a");
    files.Call(FnFput, a, {"two"});
    EXPECT_EQ(files.Call(FnFappend, a).result, 0);
    w.host.TakeReports();
    // Neither file is closed by the program; ending the step has to write their records out and
    // close them.
    w.host.CloseStep(w.task);
    EXPECT_EQ(Contents(out), "new\n");
    EXPECT_EQ(Contents(app), "one\ntwo\n");
    const auto text = [](const fs::path& p) {
        const std::u8string u = p.u8string();
        return "NOTE: The file " + std::string(u.begin(), u.end()) +
               " was still open at the end of the step and has been closed.";
    };
    // Both notes are expected in a fixed order, the appended file first although it was opened
    // second.
    EXPECT_EQ(w.host.TakeReports(), (std::vector<std::string>{text(app), text(out)}));
    EXPECT_EQ(w.host.fileState().OpenFiles(), 0u);
}

// ---- under the fault loop ----------------------------------------------------------------------

void RunAllFaults(FaultLoop& loop) {
    // Allocations fail first, then each host entry the call reached. File operations 1 to 6 that
    // were already failed as entries are left out of the last loop, so no failure is run twice.
    loop.EachAllocation();
    const auto entries = loop.EachEntryCalled(vh::kStatusUnexpected);
    for (int32_t op = 1; op <= 6; ++op)
        if (std::find(entries.begin(), entries.end(), std::make_pair(vh::kTraceFileMethod, op)) == entries.end())
            loop.EachCall(vh::kTraceFileMethod, op, vh::kStatusUnexpected);
}

// The blocks a slot owns now.
std::set<const void*> SlotBlocks(const Slot* s) {
    std::set<const void*> blocks{s->recordBuffer, s->separators, s->notes};
    // Each note is a block of its own beside the array. The array may be missing and entries may
    // be null, which is why null is taken out of the set at the end.
    for (int32_t k = 0; s->notes && k < s->noteCount; ++k) blocks.insert(s->notes[k]);
    blocks.erase(nullptr);
    return blocks;
}

// call and check receive the Files of the present run as a parameter, because each run builds a
// new one. Of `before` just the number of elements is used, not the texts. The last argument of
// check is the result that call returned.
struct RecordCall {
    const char* label;
    const char* mode;
    int32_t recordLength;
    std::vector<std::string> before;  // FREAD first, this many times
    std::function<double(Files&, double)> call;
    std::function<void(World&, Files&, double, const FaultRun&, double)> check;
};

TEST(RecordFaults, EachFunction) {
    const RecordCall calls[] = {
        {"FREAD", "i", 80, {}, [](Files& f, double id) { return f.Call(FnFread, id).result; },
         [](World& w, Files& f, double id, const FaultRun& run, double result) {
             EXPECT_EQ(result, Sysrc(w)) << run.Describe();
             if (result == 0) {
                 EXPECT_EQ(std::string(f.slot(id)->recordBuffer, 5), "first") << run.Describe();
             }
         }},
        {"FREAD growing the buffer", "u", 2, {}, [](Files& f, double id) { return f.Call(FnFread, id).result; },
         [](World& w, Files& f, double id, const FaultRun& run, double result) {
             EXPECT_EQ(result, Sysrc(w)) << run.Describe();
             const Slot* s = f.slot(id);
             if (result == 0) {
                 EXPECT_EQ(std::string(s->recordBuffer, 5), "first") << run.Describe();
             }
             // Must hold after failed runs as well: a read length above the buffer's size would
             // send later calls past its end.
             EXPECT_LE(s->readLength, s->recordLength) << run.Describe();
             if (run.injected && run.kind == FaultRun::kAllocation) {
                 EXPECT_EQ(result, 10003) << run.Describe();
             }
         }},
        {"FWRITE rewriting", "u", 80, {"x"}, [](Files& f, double id) {
             // The F replaces the first column of "first". If any step of the rewrite fails, the
             // record has to be unchanged, so a half-written record would show here.
             f.Call(FnFput, id, {"F"});
             return f.Call(FnFwrite, id).result;
         },
         [](World& w, Files& f, double, const FaultRun& run, double result) {
             EXPECT_EQ(result, Sysrc(w)) << run.Describe();
             EXPECT_EQ(f.script.records[0], result == 0 ? "First" : "first") << run.Describe();
         }},
        {"FPUT growing the buffer", "o", 4, {}, [](Files& f, double id) {
             return f.Call(FnFput, id, {"abcdef"}).result;
         },
         [](World& w, Files& f, double id, const FaultRun& run, double result) {
             const Slot* s = f.slot(id);
             if (result == 0) {
                 EXPECT_EQ(std::string(s->recordBuffer, 6), "abcdef") << run.Describe();
                 // The value needs 6 columns of a buffer with 4, so it grows to 4 + 6 + 256 = 266.
                 // When memory is refused, length and column have to stay at 4 and 1, as if the
                 // call had not been made.
                 EXPECT_EQ(s->recordLength, 4 + 6 + 256) << run.Describe();
             } else {
                 EXPECT_EQ(result, 1) << run.Describe();
                 EXPECT_EQ(Sysrc(w), 10003) << run.Describe();
                 EXPECT_EQ(s->recordLength, 4) << run.Describe();
                 EXPECT_EQ(s->column, 1) << run.Describe();
             }
         }},
        {"FSEP hexadecimal", "i", 80, {}, [](Files& f, double id) { return f.Call(FnFsep, id, {"2c3b", "x"}).result; },
         [](World& w, Files& f, double id, const FaultRun& run, double result) {
             const Slot* s = f.slot(id);
             const std::string seps(s->separators, static_cast<size_t>(s->separatorCount));
             // A failure at any point, in memory or in decoding, leaves the default blank in the
             // list and in the table. The new set takes over just when all of it is ready.
             EXPECT_EQ(seps, result == 0 ? ",;" : " ") << run.Describe();
             EXPECT_EQ(s->separatorTable[' '], result == 0 ? 0 : 1) << run.Describe();
             if (result != 0) {
                 EXPECT_NE(Sysrc(w), 0) << run.Describe();
             }
         }},
        {"FSEP plain", "i", 80, {}, [](Files& f, double id) { return f.Call(FnFsep, id, {"ab"}).result; },
         [](World& w, Files& f, double id, const FaultRun& run, double result) {
             const Slot* s = f.slot(id);
             // Two separators come from "ab"; the one left after a failure is the default blank.
             EXPECT_EQ(s->separatorCount, result == 0 ? 2 : 1) << run.Describe();
             if (result != 0) {
                 EXPECT_EQ(Sysrc(w), 10003) << run.Describe();
             }
         }},
        {"FNOTE", "i", 80, {"x"}, [](Files& f, double id) { return f.Call(FnFnote, id).result; },
         [](World& w, Files&, double, const FaultRun& run, double result) {
             // FNOTE has no error number as its result: 0 means failure and the reason is in the
             // recorded outcome, here lack of memory. Success on a fresh file gives note 1.
             EXPECT_EQ(Sysrc(w), result == 0 ? 10003 : 0) << run.Describe();
             EXPECT_EQ(result == 0 || result == 1, true) << run.Describe();
         }},
        {"FGET", "i", 80, {"x"}, [](Files& f, double id) { return f.Fget(id).result; },
         [](World& w, Files& f, double id, const FaultRun& run, double result) {
             // Has to succeed in each run, injected or not. The token is the whole record "first",
             // so the column ends at 5 + 1 = 6.
             EXPECT_EQ(result, 0) << run.Describe();
             EXPECT_EQ(Sysrc(w), 0) << run.Describe();
             EXPECT_EQ(f.slot(id)->column, 6) << run.Describe();
         }},
    };
    for (const RecordCall& c : calls) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Files> files;
        double id = 0, result = -99;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // Built anew for each run because it binds the world of that run. The script's
                // record length has to be set before Open, which is when the slot gets its buffer.
                files = std::make_unique<Files>(w);
                files->script.recordLength = c.recordLength;
                id = files->Open(c.mode, {"first", "second"});
                for (size_t k = 0; k < c.before.size(); ++k) ASSERT_EQ(files->Call(FnFread, id).result, 0);
            })
            .Operation([&](World&) { result = c.call(*files, id); })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                // The slot is looked up after the operation, so a buffer that was replaced while
                // growing is in the set under its new address, and an old one left behind counts
                // as a leak.
                std::set<const void*> kept = SlotBlocks(files->slot(id));
                vt::ExpectOnlyKeptBlocks(w, run, kept);
                c.check(w, *files, id, run, result);
                // Released while the run's world still exists, since Files refers to it.
                files.reset();
            });
        RunAllFaults(loop);
    }
}

// The paths of the record functions on real files that the host's long
// records, mode W and failed writes take, with every allocation and entry
// failing in turn.
TEST(RealFileFaults, LongRecordsModeWAndFailedWrites) {
    struct Case {
        const char* label;
        const char* mode;
        double length;
        std::string content;
        std::function<double(Files&, double)> call;
        std::string path;  // "" : a file of the work directory with the content
    };
    const Case cases[] = {
        {"FREAD of a long line", "i", 10, "0123456789abc\nnext\n",
         [](Files& f, double id) { return f.Call(FnFread, id).result; }, ""},
        {"FAPPEND in mode W", "w", 0, "one\n", [](Files& f, double id) {
             f.Call(FnFput, id, {"added"});
             return f.Call(FnFappend, id).result;
         }, ""},
#if !defined(_WIN32)
        {"FWRITE to a full device", "a", 0, "", [](Files& f, double id) {
             f.Call(FnFput, id, {std::string(70000, 'r')});
             return f.Call(FnFwrite, id).result;
         }, "/dev/full"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Files> files;
        double id = 0, result = -99;
        fs::path file;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                files = std::make_unique<Files>(w, false);
                std::string path = c.path;
                if (path.empty()) {
                    const std::string work = w.host.fileState().WorkDirectory();
                    file = fs::path(std::u8string(work.begin(), work.end())) / "f.txt";
                    // The temporary stream is closed at the end of the statement, so the content
                    // is complete before FOPEN. The file is written afresh each time because the
                    // mode W case adds to it.
                    std::ofstream(file, std::ios::binary) << c.content;
                    const std::u8string u = file.u8string();
                    path.assign(u.begin(), u.end());
                }
                ASSERT_EQ(w.host.fileState().Assign("f", path), 0);
                id = c.length > 0 ? files->OpenRef("f", c.mode, "v", c.length) : files->OpenRef("f", c.mode);
                // Asking for the status block here keeps its first use out of the operation whose
                // allocations are failed.
                GetStatusBlock(w.ctx());
            })
            .Operation([&](World&) { result = c.call(*files, id); })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, SlotBlocks(files->slot(id)));
                EXPECT_EQ(result, Sysrc(w)) << run.Describe();
                // The full device is left out because its write fails even without an injected
                // failure. For that case the comparison with the recorded outcome above is the
                // test.
                if (!run.injected && c.path.empty()) {
                    EXPECT_EQ(result, 0) << run.Describe();
                }
                if (result == 0 && c.mode[0] == 'i') {
                    // The line has 13 characters and the record length is 10, so three are cut.
                    EXPECT_EQ(files->Call(FnFrlen, id).result, 10) << run.Describe();
                }
                Frame close(w.ctx());
                close.Num(id);
                double closed = -1;
                // Closing comes after the block check, which needs the slot, and before the file
                // is read, since the added record may still be in the host's buffer until then.
                FnFclose(close.get(), &closed);
                if (c.mode[0] == 'w' && !run.injected) {
                    std::ifstream in(file, std::ios::binary);
                    // Compared in the run without injected failures alone; when a step was made to
                    // fail, the record may rightly be absent.
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\nadded\n") << run.Describe();
                }
                files.reset();
            });
        RunAllFaults(loop);
    }
}

}  // namespace

}  // namespace test_ef_record
