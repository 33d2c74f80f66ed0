// GETVARC, GETVARN, REWIND, NOTE, POINT, DROPNOTE and CUROBS against a
// scripted engine (ds_fake_engine.h) and slots set up as OPEN leaves them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host/dataset/vh_dsfile.h"
#include "tests/dataset/ds_fake_engine.h"

namespace test_ds_position {

namespace {

using namespace vak;
using fake::DataSet;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Compares bit patterns, so just the one plain missing value passes; any other pattern, another
// NaN included, is refused.
bool IsPlainMissing(double x) { return std::bit_cast<uint64_t>(x) == kMissingBits; }

// Fixture with one open data set of four observations: variable 1 is the numeric N, variable 2 the
// character S of length 10. Tests place the engine on an observation by hand, call one function
// through a fresh frame, then look at the result, the slot and the host's call trace.
class PositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Install(w.host);
        ds.Observations(4);
        ds.Num("N", {1.25, -2, 3e300, 4});
        ds.Char("S", 10, {"alpha", "beta", "gamma", "delta"});
        id = fake::Open(w, ds, kAccessAddressable, kCapBackward);
    }
    Slot* slot() { return SlotByNumber(w.ctx(), id); }
    // Sets the scripted engine's current observation directly, with no FETCH; 0 means that none
    // has been read.
    void At(int64_t obs) { ds.cur = obs; }

    // A numeric function of (identifier[, number]); the call's status in *status.
    double Num(int32_t (*fn)(CallFrame*, double*), double which, double arg = -1e300, int32_t* status = nullptr,
               bool* flagged = nullptr) {
        Frame f(w.ctx());
        f.Num(which);
        // The value -1e300 means "no second argument", which is why NOTE, REWIND and CUROBS are
        // called without one. A test cannot pass that number itself.
        if (arg != -1e300) f.Num(arg);
        double result = -99;
        const int32_t s = fn(f.get(), &result);
        if (status) *status = s;
        if (flagged) *flagged = f.Flagged(0) || f.Flagged(1);
        return result;
    }
    std::string Getvarc(double varnum, int64_t capacity, int32_t* status, int32_t* flaggedArg = nullptr) {
        Frame f(w.ctx());
        f.Num(id).Num(varnum);
        std::string text(static_cast<size_t>(capacity), '#');
        CharValue r{capacity, 99, text.data()};
        *status = FnGetvarc(f.get(), &r);
        // Gives the index of the flagged argument, or -1 for none; if both were flagged, the first
        // would win.
        if (flaggedArg) *flaggedArg = f.Flagged(0) ? 0 : f.Flagged(1) ? 1 : -1;
        return text.substr(0, static_cast<size_t>(r.length));
    }
    // For notes that must succeed: returns the new identifier, while the failure tests go through
    // Num to see the status.
    double Note() {
        int32_t status = 0;
        const double r = Num(&FnNote, id, -1e300, &status);
        EXPECT_EQ(status, kStatusOk);
        return r;
    }

    World w;
    DataSet ds;
    int32_t id = 0;
};

// ---- GETVARC and GETVARN --------------------------------------------------------

TEST_F(PositionTest, GetvarcValues) {
    At(3);
    int32_t status = -1;
    // The value comes back padded to the variable's length of 10, not to the result's capacity of
    // 200.
    EXPECT_EQ(Getvarc(2, 200, &status), "gamma     ");
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(fake::Sysrc(w), 0);
    auto get = w.host.trace().Calls(212, 20);
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].args[1], 2);
    // The engine is asked for the smaller of the variable's length and the capacity: min(10, 200)
    // = 10 here, and min(10, 3) = 3 in the second call, where the variable number 2.9 is cut to 2.
    EXPECT_EQ(get[0].args[2], 10);
    // A result narrower than the variable gets its first characters.
    EXPECT_EQ(Getvarc(2.9, 3, &status), "gam");
    EXPECT_EQ(w.host.trace().Calls(212, 20)[1].args[2], 3);
}

TEST_F(PositionTest, GetvarnValues) {
    At(2);
    int32_t status = -1;
    EXPECT_EQ(Num(&FnGetvarn, id, 1, &status), -2);
    EXPECT_EQ(status, kStatusOk);
    At(3);
    EXPECT_EQ(Num(&FnGetvarn, id, 1, &status), 3e300);
    // The entry through vector 48 has to come before the value read at 212/21. The fault tests
    // below show that its failure is reported as an argument error, not as a failed read.
    EXPECT_TRUE(w.host.trace().InOrder({{48, 42}, {212, 21}}));
}

TEST_F(PositionTest, VariableFunctionFailures) {
    At(1);
    // A slot that is claimed but has no data set in it: the number itself exists, yet the
    // identifier must be refused.
    int32_t closed = AllocSlot(w.ctx());
    // The identifier is judged first, then the variable number as a number, then its presence in
    // the data set. So 0.5, which cuts to 0, and 2^31, one more than an int32_t can hold, give
    // 40010, while 7 is a proper number and gives 630045.
    struct Case {
        const char* label;
        double which;
        double varnum;
        int32_t status;   // returned
        int32_t flagged;  // argument, -1 none
        int32_t sysrc;
        const char* message;
    } cases[] = {
        {"closed identifier", double(closed), 1, kStatusArgError, 0, 70021, "Invalid identifier."},
        {"missing identifier", MissingValue(), 1, kStatusArgError, 0, 70021, nullptr},
        {"varnum 0", double(id), 0, kStatusArgError, 1, 40010, "Invalid numeric argument."},
        {"varnum 0.5", double(id), 0.5, kStatusArgError, 1, 40010, nullptr},
        {"varnum missing", double(id), MissingValue(), kStatusArgError, 1, 40010, nullptr},
        {"varnum 2^31", double(id), 2147483648.0, kStatusArgError, 1, 40010, nullptr},
        {"no variable 7", double(id), 7, kStatusArgError, 1, 630045, "Variable 7 is not in data set WORK.CLASS."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Frame f(w.ctx());
        f.Num(c.which).Num(c.varnum);
        std::string text(20, '#');
        CharValue r{20, 99, text.data()};
        EXPECT_EQ(FnGetvarc(f.get(), &r), c.status);
        // The length started at 99, so the failing call itself must have set it to 0.
        EXPECT_EQ(r.length, 0);
        EXPECT_EQ(f.Flagged(0), c.flagged == 0);
        EXPECT_EQ(f.Flagged(1), c.flagged == 1);
        EXPECT_EQ(fake::Sysrc(w), c.sysrc);
        if (c.message) {
            EXPECT_EQ(fake::Sysmsg(w), c.message);
        }
        // The same case through GETVARN, in a new frame because the first one already carries
        // argument flags. Status, flagged argument and SYSRC must agree with GETVARC; just the
        // empty result differs, a missing value in place of length 0.
        Frame g(w.ctx());
        g.Num(c.which).Num(c.varnum);
        double result = 0;
        EXPECT_EQ(FnGetvarn(g.get(), &result), c.status);
        EXPECT_TRUE(IsPlainMissing(result));
        EXPECT_EQ(g.Flagged(0), c.flagged == 0);
        EXPECT_EQ(g.Flagged(1), c.flagged == 1);
        EXPECT_EQ(fake::Sysrc(w), c.sysrc);
    }
}

TEST_F(PositionTest, IncompatibleTypes) {
    At(1);
    int32_t status = 0, flagged = -1;
    EXPECT_EQ(Getvarc(1, 20, &status, &flagged), "");
    EXPECT_EQ(status, kStatusArgError);
    EXPECT_EQ(flagged, 1);
    EXPECT_EQ(fake::Sysrc(w), 10005);
    EXPECT_EQ(fake::Sysmsg(w), "Incompatible variable types.");
    // The type is checked before the engine is asked, so no read appears in the trace.
    EXPECT_EQ(w.host.trace().Count(212, 20), 0u);

    bool wasFlagged = false;
    EXPECT_TRUE(IsPlainMissing(Num(&FnGetvarn, id, 2, &status, &wasFlagged)));
    EXPECT_EQ(status, kStatusArgError);
    EXPECT_TRUE(wasFlagged);
    EXPECT_EQ(fake::Sysmsg(w), "Incompatible variable types.");
    EXPECT_EQ(w.host.trace().Count(212, 21), 0u);
}

TEST_F(PositionTest, ValueReadFailures) {
    // Both arguments are valid here, so the engine's refusal comes back as kStatusFailed and not
    // as kStatusArgError.
    At(0);  // no current observation
    int32_t status = 0;
    EXPECT_EQ(Getvarc(2, 20, &status), "");
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(fake::Sysrc(w), SysrcOf(fake::kNoRecord));
    EXPECT_TRUE(IsPlainMissing(Num(&FnGetvarn, id, 1, &status)));
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(fake::Sysmsg(w), "No record has been read.");
}

// ---- REWIND --------------------------------------------------------------------

TEST_F(PositionTest, Rewind) {
    // Any one of the three capabilities is enough for a rewind, so each is set alone.
    for (uint32_t caps : {kCapBackward, kCapRewindable, kCapRestart}) {
        slot()->capabilities = caps;
        // Puts the slot into a state that REWIND has to undo; otherwise the checks on the flag and
        // the mark would pass without any reset.
        slot()->accessFlags &= ~kAccessAtStart;
        slot()->obsMark = 5;
        At(3);
        w.host.trace().Clear();
        EXPECT_EQ(Num(&FnRewind, id), 0);
        EXPECT_EQ(ds.cur, 0);
        auto point = w.host.trace().Calls(212, 18);
        ASSERT_EQ(point.size(), 1u);
        EXPECT_EQ(point[0].args[1], kOpStart);
        EXPECT_EQ(slot()->accessFlags & kAccessAtStart, kAccessAtStart);
        EXPECT_EQ(slot()->obsMark, 0);
    }
    // The positioning state is reset even when the engine fails.
    ds.pointStatus = static_cast<int32_t>(0x8000380Fu);
    slot()->accessFlags &= ~kAccessAtStart;
    slot()->obsMark = 5;
    // The engine's failure is the function's result, translated to its SYSRC value.
    EXPECT_EQ(Num(&FnRewind, id), SysrcOf(ds.pointStatus));
    EXPECT_EQ(slot()->accessFlags & kAccessAtStart, kAccessAtStart);
    EXPECT_EQ(slot()->obsMark, 0);

    slot()->capabilities = 0x20000FF;  // none of the three
    EXPECT_EQ(Num(&FnRewind, id), 590077);
    EXPECT_EQ(fake::Sysmsg(w), "The data set cannot be rewound.");
    EXPECT_EQ(Num(&FnRewind, 9), 70021);
}

// ---- NOTE, POINT, DROPNOTE --------------------------------------------------------

TEST_F(PositionTest, NoteAndPointRoundTrip) {
    At(2);
    const double first = Note();
    EXPECT_EQ(first, 1);
    auto note = w.host.trace().Calls(212, 17);
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0].args[1], kOpTakeNote);
    // The engine writes the note into position2, and the bytes then reach the table; note 1 is
    // kept in notes[0], note n in notes[n - 1].
    EXPECT_EQ(note[0].args[2], fake::I(slot()->position2));
    EXPECT_EQ(std::memcmp(static_cast<char*>(slot()->notes[0]) + 8, "NOTEMARK", 8), 0);
    At(4);
    EXPECT_EQ(Note(), 2);

    w.host.trace().Clear();
    EXPECT_EQ(Num(&FnPoint, id, 1), 0);
    EXPECT_EQ(ds.cur, 2);
    auto point = w.host.trace().Calls(212, 18);
    ASSERT_EQ(point.size(), 1u);
    EXPECT_EQ(point[0].args[1], kOpPointAtNote);
    // POINT copies the note into the slot's position buffer and hands that to the engine, so the
    // table entry stays as it was and can be used again.
    EXPECT_EQ(point[0].args[2], fake::I(slot()->position));
    EXPECT_EQ(slot()->lastPositioning, kOpPointAtNote);
    EXPECT_EQ(std::memcmp(slot()->position, slot()->notes[0], fake::kPositionSize), 0);
    // 2.7 names note 2.
    EXPECT_EQ(Num(&FnPoint, id, 2.7), 0);
    // Note 2 was taken at observation 4; had 2.7 been rounded up to 3, there would be no such
    // note.
    EXPECT_EQ(ds.cur, 4);
}

TEST_F(PositionTest, PointMinusOneReadsBackwardWithoutANote) {
    At(1);
    // Leaves a note at observation 1, so that going to a note by mistake would end there and not
    // on observation 2, one back from 3.
    Note();
    At(3);
    // A recognisable fill: if a note were copied into the position buffer, the first byte would no
    // longer be 0x5A.
    std::memset(slot()->position, 0x5A, fake::kPositionSize);
    EXPECT_EQ(Num(&FnPoint, id, -1), 0);
    EXPECT_EQ(ds.cur, 2);
    EXPECT_EQ(slot()->lastPositioning, kOpReadBackward);
    EXPECT_EQ(w.host.trace().Calls(212, 18)[0].args[1], kOpReadBackward);
    EXPECT_EQ(static_cast<uint8_t*>(slot()->position)[0], 0x5A);  // no note copied
}

TEST_F(PositionTest, PointIdentifiers) {
    // One note is enough to create the table of 32 entries, which sets the upper bound for the
    // identifiers below.
    Note();
    for (double bad : {0.0, 0.5, -0.5, -2.0, -1.5, 32.5, 33.0, MissingValue(),
                       std::numeric_limits<double>::infinity()}) {
        // The range is tested before the fraction is cut: 32.5 is refused although it would cut to
        // 32, and -1.5 although it would cut to -1. Of the negative numbers tried in these tests,
        // -1 alone is accepted.
        EXPECT_EQ(Num(&FnPoint, id, bad), 40010) << bad;
    }
    EXPECT_EQ(Num(&FnPoint, id, 32), 630015);  // within the table, no note
    EXPECT_EQ(fake::Sysmsg(w), "No position has been noted for data set WORK.CLASS.");
    EXPECT_EQ(Num(&FnPoint, 7, 1), 70021);
    // All the refusals above happen before the engine is asked to move.
    EXPECT_EQ(w.host.trace().Count(212, 18), 0u);
    // Without any note only -1 is valid.
    World other;
    fake::Install(other.host);
    DataSet d;
    d.Observations(2);
    const int32_t n = fake::Open(other, d, 0, 0);
    Frame f(other.ctx());
    double result = -99;
    ASSERT_EQ(FnPoint(f.Num(n).Num(1).get(), &result), kStatusOk);
    // With no note taken there is no table, so 1 is out of range (40010), whereas an empty entry
    // inside a table gives 630015.
    EXPECT_EQ(result, 40010);
}

TEST_F(PositionTest, NoteIdentifiersAreReusedAndTheTableGrows) {
    EXPECT_EQ(Note(), 1);
    EXPECT_EQ(Note(), 2);
    EXPECT_EQ(Num(&FnDropnote, id, 1), 0);
    EXPECT_EQ(slot()->notes[0], nullptr);
    // A new note takes the freed entry 1 before the unused entry 3.
    EXPECT_EQ(Note(), 1);
    // Notes 1 and 2 are in use, so these thirty fill the table up to its 32 entries.
    for (int k = 3; k <= 32; ++k) ASSERT_EQ(Note(), k);
    EXPECT_EQ(slot()->noteCount, 32);
    // The 33rd note finds the table full, which makes it grow by another 32 entries to 64.
    EXPECT_EQ(Note(), 33);
    EXPECT_EQ(slot()->noteCount, 64);
    // The bounds follow the grown table: 64 is now an empty entry, and 65 is the first number out
    // of range.
    EXPECT_EQ(Num(&FnPoint, id, 64), 630015);
    EXPECT_EQ(Num(&FnPoint, id, 65), 40010);
}

TEST_F(PositionTest, Dropnote) {
    Note();
    // 1.9 is cut to 1, so this drops the note just taken.
    EXPECT_EQ(Num(&FnDropnote, id, 1.9), 0);
    EXPECT_EQ(fake::Sysrc(w), 0);
    EXPECT_EQ(Num(&FnDropnote, id, 1), 20018);
    EXPECT_EQ(fake::Sysmsg(w), "Invalid note identifier.");
    // Unlike POINT, DROPNOTE gives the same code for an empty entry within the table, such as 1
    // above, and for a number past its end.
    EXPECT_EQ(Num(&FnDropnote, id, 33), 20018);

    // A file's notes share the table.
    const int32_t file = AllocSlot(w.ctx());
    int fileHandle = 0;
    Slot* f = SlotByNumber(w.ctx(), file);
    // The slot is made to look like an open file by hand; the address of a local variable serves
    // as its handle.
    f->fileHandle = &fileHandle;
    f->positionSize = 8;
    // Takes the file's first note buffer, hence identifier 1, without going through a file
    // function.
    ASSERT_EQ(AddSlotBuffer(w.ctx(), f), 1);
    EXPECT_EQ(Num(&FnDropnote, file, 1), 0);
    EXPECT_EQ(f->notes[0], nullptr);

    int32_t status = 0;
    bool flagged = false;
    // A claimed slot with neither a data set nor a file behind it. Here the result is 1 and the
    // call fails with the argument flagged; the code itself can be read just through SYSRC.
    EXPECT_EQ(Num(&FnDropnote, AllocSlot(w.ctx()), 1, &status, &flagged), 1);
    EXPECT_EQ(status, kStatusArgError);
    EXPECT_TRUE(flagged);
    EXPECT_EQ(fake::Sysrc(w), 70021);
    for (double bad : {0.0, -1.0, MissingValue(), 2147483648.0}) {
        EXPECT_EQ(Num(&FnDropnote, id, bad, &status, &flagged), 1) << bad;
        EXPECT_EQ(status, kStatusArgError);
        EXPECT_EQ(fake::Sysrc(w), 40010);
    }
}

TEST_F(PositionTest, NoteFailures) {
    ds.noteStatus = static_cast<int32_t>(0x8000380Fu);
    int32_t status = 0;
    EXPECT_EQ(Num(&FnNote, id, -1e300, &status), 0);
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(fake::Sysrc(w), SysrcOf(ds.noteStatus));
    // The note buffer stays in the table until the identifier closes.
    ASSERT_EQ(slot()->noteCount, 32);
    EXPECT_NE(slot()->notes[0], nullptr);
    ds.noteStatus = 0;
    // The failed NOTE still occupies entry 1, so the next one gets 2 and not 1.
    EXPECT_EQ(Note(), 2);

    // The buffer for the note is allocated before the engine is asked. When that fails, the trace
    // still holds two note calls: the failed one and the good one from above.
    w.host.FailAllocationAt(1);
    EXPECT_EQ(Num(&FnNote, id, -1e300, &status), 0);
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(fake::Sysrc(w), 10003);
    EXPECT_EQ(w.host.trace().Count(212, 17), 2u);

    bool flagged = false;
    EXPECT_EQ(Num(&FnNote, 0, -1e300, &status, &flagged), 0);
    EXPECT_EQ(status, kStatusArgError);
    EXPECT_TRUE(flagged);
}

// ---- CUROBS --------------------------------------------------------------------

TEST_F(PositionTest, Curobs) {
    At(3);
    int32_t status = -1;
    EXPECT_EQ(Num(&FnCurobs, id, -1e300, &status), 3);
    EXPECT_EQ(status, kStatusOk);
    // CUROBS asks the engine for a note too, but into position2, so the buffer that POINT fills is
    // not used for it.
    EXPECT_EQ(w.host.trace().Calls(212, 17)[0].args[2], fake::I(slot()->position2));
    At(int64_t{1} << 60);  // beyond 2^53
    // A double holds every whole number exactly just up to 2^53, so the larger observation number
    // 2^60 is reported as that limit.
    EXPECT_EQ(Num(&FnCurobs, id), kTwoTo53);

    ds.noteStatus = static_cast<int32_t>(0x8000380Fu);
    EXPECT_TRUE(IsPlainMissing(Num(&FnCurobs, id, -1e300, &status)));
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(fake::Sysrc(w), SysrcOf(ds.noteStatus));

    slot()->accessFlags &= ~kAccessAddressable;
    w.host.trace().Clear();
    EXPECT_TRUE(IsPlainMissing(Num(&FnCurobs, id, -1e300, &status)));
    // Not being addressable is no failure of the call: the status is kStatusOk, the result is
    // missing and the reason is left in SYSRC. The engine is not asked at all.
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(fake::Sysrc(w), 630066);
    EXPECT_EQ(fake::Sysmsg(w), "Observations of data set WORK.CLASS cannot be addressed by number.");
    EXPECT_EQ(w.host.trace().Count(212, 17), 0u);

    bool flagged = false;
    EXPECT_TRUE(IsPlainMissing(Num(&FnCurobs, 0, -1e300, &status, &flagged)));
    EXPECT_EQ(status, kStatusArgError);
    EXPECT_TRUE(flagged);
}

// ---- under the fault loop ---------------------------------------------------------

struct FaultCase {
    const char* label;
    int32_t (*numeric)(CallFrame*, double*);
    double arg;        // second argument; -1e300 none
    int notesBefore;   // NOTE calls in Prepare
    int keptNotes;     // note buffers the call may keep
};

TEST(PositionFaults, EveryAllocationAndEntry) {
    // POINT and DROPNOTE need note 1 to exist. "NOTE growing" starts with 32 notes, a full table,
    // so the call under test also has to enlarge it, which adds allocations that can fail.
    const FaultCase cases[] = {
        {"GETVARN", &FnGetvarn, 1, 0, 0},     {"REWIND", &FnRewind, -1e300, 0, 0},
        {"NOTE", &FnNote, -1e300, 0, 1},      {"NOTE growing", &FnNote, -1e300, 32, 1},
        {"POINT", &FnPoint, 1, 1, 0},         {"POINT -1", &FnPoint, -1, 1, 0},
        {"DROPNOTE", &FnDropnote, 1, 1, 0},   {"CUROBS", &FnCurobs, -1e300, 0, 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.label);
        // These variables carry one run from Prepare through Operation to Check. Prepare builds a
        // new data set and identifier for its world, so nothing is left over from the run before.
        std::unique_ptr<DataSet> ds;
        int32_t id = 0;
        double result = 0;
        int32_t status = 0;
        std::vector<void*> notesBefore;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                fake::Install(w.host);
                ds = std::make_unique<DataSet>();
                ds->Observations(3);
                ds->Num("N", {1, 2, 3});
                ds->cur = 2;
                id = fake::Open(w, *ds, kAccessAddressable, kCapBackward);
                for (int k = 0; k < c.notesBefore; ++k) {
                    Frame f(w.ctx());
                    double r = 0;
                    ASSERT_EQ(FnNote(f.Num(id).get(), &r), kStatusOk);
                }
            })
            .Operation([&](World& w) {
                Frame f(w.ctx());
                f.Num(id);
                if (c.arg != -1e300) f.Num(c.arg);
                // Reset for each run, so that a value stored by an earlier run cannot satisfy the
                // checks.
                result = -99;
                status = c.numeric(f.get(), &result);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                ASSERT_TRUE(run.completed);
                Slot* slot = SlotByNumber(w.ctx(), id);
                // The blocks that may remain allocated after the call. For NOTE these are the
                // table and the buffers in it, read from the slot after the call because growing
                // may have moved the table.
                std::set<const void*> kept;
                if (c.keptNotes) {
                    kept.insert(slot->notes);
                    for (int32_t k = 0; k < slot->noteCount; ++k) kept.insert(slot->notes[k]);
                }
                vt::ExpectOnlyKeptBlocks(w, run, kept);
                if (!run.injected) {
                    EXPECT_EQ(status, kStatusOk);
                    return;
                }
                // Failed host calls: the return-code functions report through
                // their result, the others fail the call.
                if (c.numeric == &FnRewind || c.numeric == &FnPoint || c.numeric == &FnDropnote) {
                    EXPECT_EQ(status, kStatusOk) << run.Describe();
                    EXPECT_EQ(result, fake::Sysrc(w)) << run.Describe();
                } else if (run.kind == FaultRun::kEntryCall && run.vector == 48) {
                    EXPECT_EQ(status, kStatusArgError) << run.Describe();
                    EXPECT_TRUE(IsPlainMissing(result)) << run.Describe();
                } else if (run.kind == FaultRun::kAllocation || run.vector == 212) {
                    EXPECT_EQ(status, kStatusFailed) << run.Describe();
                    if (c.numeric == &FnNote) {
                        // Identifiers start at 1, so 0 tells the caller that there is no note.
                        EXPECT_EQ(result, 0);
                    } else {
                        EXPECT_TRUE(IsPlainMissing(result)) << run.Describe();
                    }
                }
            });
        loop.Everything(vh::kStatusUnexpected);
    }
}

// GETVARC has a character result and so does not fit the numeric function pointer of the table
// above; it gets a loop of its own.
TEST(PositionFaults, Getvarc) {
    std::unique_ptr<DataSet> ds;
    int32_t id = 0;
    int32_t status = 0;
    std::string text;
    CharValue r{};
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            fake::Install(w.host);
            ds = std::make_unique<DataSet>();
            ds->Observations(1);
            ds->Char("S", 6, {"abc"});
            ds->cur = 1;
            id = fake::Open(w, *ds, 0, 0);
        })
        .Operation([&](World& w) {
            Frame f(w.ctx());
            text.assign(10, '#');
            r = CharValue{10, 99, text.data()};
            status = FnGetvarc(f.Num(id).Num(1).get(), &r);
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            // The value is copied into the caller's buffer, so no block may remain from the call,
            // whether it succeeds or fails.
            vt::ExpectOnlyKeptBlocks(w, run, {});
            if (!run.injected) {
                EXPECT_EQ(status, kStatusOk);
                // "abc" is padded to the variable's length of 6, although the buffer has room for
                // 10.
                EXPECT_EQ(text.substr(0, static_cast<size_t>(r.length)), "abc   ");
            } else if (run.kind == FaultRun::kEntryCall && run.vector == 48) {
                EXPECT_EQ(status, kStatusArgError);
                EXPECT_EQ(r.length, 0);
            } else if (run.kind == FaultRun::kEntryCall && run.vector == 212) {
                EXPECT_EQ(status, kStatusFailed);
                EXPECT_EQ(r.length, 0);
            }
        });
    loop.Everything(vh::kStatusUnexpected);
}

}  // namespace

// ---- end to end on the stand-in host's engine ------------------------------------------

namespace e2e {

// Runs against a real data set file in the work directory, opened through OPEN itself and not by
// the scripted helper, so notes and positions come from an actual engine. Each test must leave the
// identifier open, because TearDown closes it and then expects no open handles and no host errors.
class PositionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        vh::dsfile::DataSetWriter writer;
        vh::dsfile::Variable name;
        name.name = "NAME";
        name.type = vh::dsfile::VarType::kCharacter;
        name.length = 8;
        ASSERT_TRUE(writer.AddVariable(name));
        // AGE keeps the writer's default type, which accepts the numbers appended below.
        vh::dsfile::Variable age;
        age.name = "AGE";
        ASSERT_TRUE(writer.AddVariable(age));
        for (const auto& [n, a] : {std::pair{"Alfred", 14.0}, {"Alice", 13.0}, {"Barbara", 13.5}, {"Carol", 14.0}})
            ASSERT_TRUE(writer.Append({std::string_view(n), a}));
        vh::dsfile::Error error;
        ASSERT_TRUE(writer.Write(w.host.WorkDirectory(), "CLASS", &error)) << error.message;
        Frame f(w.ctx());
        double r = 0;
        ASSERT_EQ(FnOpen(f.Char("work.class").Char("i").get(), &r), kStatusOk);
        ASSERT_GT(r, 0) << fake::Sysmsg(w);
        id = static_cast<int32_t>(r);
    }
    void TearDown() override {
        Frame f(w.ctx());
        double r = 0;
        FnClose(f.Num(id).get(), &r);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(w.host.OpenHandles().empty());
        // The streamed text is evaluated just when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(w.host.errors().empty()) << w.host.errors().front();
    }
    double Call(int32_t (*fn)(CallFrame*, double*), double n = -1) {
        Frame f(w.ctx());
        f.Num(id);
        // Here -1 means "no second argument", except for POINT, where -1 is a valid request and
        // has to be passed on.
        if (n != -1 || fn == &FnPoint) f.Num(n);
        double result = -99;
        EXPECT_EQ(fn(f.get(), &result), kStatusOk) << fake::Sysmsg(w);
        return result;
    }
    // Reads variable 1; the names come back padded to its length of 8, hence "Alice" with three
    // blanks.
    std::string Name() {
        Frame f(w.ctx());
        std::string text(20, '#');
        CharValue r{20, 0, text.data()};
        EXPECT_EQ(FnGetvarc(f.Num(id).Num(1).get(), &r), kStatusOk) << fake::Sysmsg(w);
        return text.substr(0, static_cast<size_t>(r.length));
    }

    World w;
    int32_t id = 0;
};

TEST_F(PositionEndToEnd, ValuesNotesAndPositions) {
    // Two reads make Alice, observation 2, the current one; the first note is taken there, and the
    // second on Carol after two more reads.
    ASSERT_EQ(Call(&FnFetch), 0);
    ASSERT_EQ(Call(&FnFetch), 0);
    EXPECT_EQ(Name(), "Alice   ");
    EXPECT_EQ(Call(&FnGetvarn, 2), 13);
    EXPECT_EQ(Call(&FnCurobs), 2);
    const double second = Call(&FnNote);
    EXPECT_EQ(second, 1);
    ASSERT_EQ(Call(&FnFetch), 0);
    ASSERT_EQ(Call(&FnFetch), 0);
    EXPECT_EQ(Name(), "Carol   ");
    const double fourth = Call(&FnNote);
    EXPECT_EQ(fourth, 2);

    EXPECT_EQ(Call(&FnPoint, second), 0);
    ASSERT_EQ(Call(&FnFetch), 0);
    EXPECT_EQ(Name(), "Alice   ");  // the next read returns the noted observation
    EXPECT_EQ(Call(&FnPoint, fourth), 0);
    ASSERT_EQ(Call(&FnFetch), 0);
    EXPECT_EQ(Name(), "Carol   ");
    // Carol is the last of the four observations, so the read after her reports the end with -1.
    EXPECT_EQ(Call(&FnFetch), -1);

    EXPECT_EQ(Call(&FnDropnote, second), 0);
    // The dropped number still lies within the table, so POINT finds an empty entry (630015) and
    // not an invalid number (40010).
    EXPECT_EQ(Call(&FnPoint, second), 630015);

    // Rewinding leaves no observation current; it takes a read to get to Alfred, after which
    // CUROBS counts from 1 again.
    EXPECT_EQ(Call(&FnRewind), 0);
    ASSERT_EQ(Call(&FnFetch), 0);
    EXPECT_EQ(Name(), "Alfred  ");
    EXPECT_EQ(Call(&FnNote), 1);  // the dropped identifier again
    EXPECT_EQ(Call(&FnCurobs), 1);
}

}  // namespace e2e

}  // namespace test_ds_position
