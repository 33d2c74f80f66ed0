// FETCH, FETCHOBS, SET and the transfer into the caller's variables, against
// a scripted engine (ds_fake_engine.h) and slots set up as OPEN leaves them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dataset/ds_transfer.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_engine.h"
#include "host/dataset/vh_services.h"
#include "tests/dataset/ds_fake_engine.h"

namespace test_ds_fetch {

namespace {

using namespace vak;
using fake::DataSet;
using fake::kEof;
using fake::kMethodVector;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

using Calls = std::vector<std::pair<int32_t, int32_t>>;

// Only the calls that reach the engine or the caller's variables.
Calls EngineCalls(vh::Host& host) {
    Calls out;
    // Entry 184 is the only one of vector 39 that is kept: it formats numbers for the transfer by
    // name. The tests compare the filtered list exactly, so a further entry added here would
    // change the expected sequences.
    for (const auto& e : fake::Entries(host))
        if (e.first == 212 || e.first == 48 || e.first == 243 || e.first == 49 || e.first == 40 ||
            e.first == kMethodVector || (e.first == 39 && e.second == 184))
            out.push_back(e);
    return out;
}

// Holds one data set of five observations with variables A, B and C. Nothing is open and the step
// has no variables at the start of a test, so a test can first change ds and then call Open. The
// helpers work on the slot of the latest Open.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Install(w.host);
        fake::g_step = &step;
        fake::g_named = &named;
        ds.Observations(5);
        ds.Num("A", {1.5, 2.5, 3.5, 4.5, 5.5});
        ds.Char("B", 8, {"one", "two", "three", "four", "five"});
        ds.Num("C", {10, 20, 30, 40, 50});
    }
    void TearDown() override {
        // The globals point at members of this fixture, which end with it, so they are cleared
        // before the next test sets its own.
        fake::g_step = nullptr;
        fake::g_named = nullptr;
    }
    int32_t Open(uint32_t access = kAccessAddressable, uint32_t caps = kCapBackward | kCapRewindable) {
        id = fake::Open(w, ds, access, caps);
        return id;
    }
    Slot* slot() { return SlotByNumber(w.ctx(), id); }
    void StepDefinesAll() {
        step.Num("A");
        // B has 5 characters here and 8 in the data set, so a transfer has to use the step
        // variable's length: "one" arrives as "one" and two blanks.
        step.Char("B", 5);
        step.Num("C");
    }

    double Fetch(const char* options = nullptr, uint8_t kind = kCallerDataStep, double which = -1) {
        Frame f(w.ctx(), kind);
        // A negative which stands for the slot opened last, so this helper cannot be used to try a
        // negative identifier.
        f.Num(which < 0 ? id : which);
        if (options) f.Char(options);
        double result = -99;
        EXPECT_EQ(FnFetch(f.get(), &result), kStatusOk);
        // The returned number and the recorded Sysrc must agree on each call, success included, so
        // the tests need to check only the result.
        EXPECT_EQ(result, fake::Sysrc(w));
        return result;
    }
    double Fetchobs(double obs, const char* options = nullptr, uint8_t kind = kCallerDataStep) {
        Frame f(w.ctx(), kind);
        f.Num(id).Num(obs);
        if (options) f.Char(options);
        double result = -99;
        EXPECT_EQ(FnFetchobs(f.get(), &result), kStatusOk);
        EXPECT_EQ(result, fake::Sysrc(w));
        return result;
    }
    void Set() {
        Frame f(w.ctx());
        f.Num(id);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(FnSet(f.get()), kStatusOk);
    }
    // (operation, observation reached) of every move since the last call.
    std::vector<std::pair<int32_t, int64_t>> Moves() {
        // The list is emptied as it is read, so a call whose result is ignored just drops the
        // moves made so far.
        auto m = ds.moves;
        ds.moves.clear();
        return m;
    }

    World w;
    DataSet ds;
    fake::Step step;
    fake::Named named;
    int32_t id = 0;
};

// ---- FETCH -------------------------------------------------------------------

TEST_F(FetchTest, IdentifiersThatNameNoOpenDataSet) {
    Open();
    // This slot is claimed but holds a file handle and no data set, so a number that is in range
    // and in use must still be refused.
    const int32_t file = AllocSlot(w.ctx());
    int fileHandle = 0;
    SlotByNumber(w.ctx(), file)->fileHandle = &fileHandle;
    // 3e9 does not fit in an int32_t, whose largest value is 2147483647, and 0.5 would become 0.
    // FETCH still returns kStatusOk for all of these; the error is in the result and the message.
    for (double which : {0.0, 0.5, double(file), 40.0, MissingValue(), 3e9}) {
        EXPECT_EQ(Fetch(nullptr, kCallerDataStep, which), 70021) << which;
        EXPECT_EQ(fake::Sysmsg(w), "Invalid identifier.");
    }
    Frame f(w.ctx());
    double result = -99;
    EXPECT_EQ(FnFetchobs(f.Num(file).Num(1).get(), &result), kStatusOk);
    EXPECT_EQ(result, 70021);
    EXPECT_TRUE(EngineCalls(w.host).empty());
}

TEST_F(FetchTest, ReadsThroughTheMethodTableAndKeepsTheHandlesCounters) {
    Open();
    for (int k = 1; k <= 5; ++k) {
        ASSERT_EQ(Fetch(), 0);
        EXPECT_EQ(ds.engine().record, &ds.records[static_cast<size_t>(k - 1)]);
        EXPECT_EQ(ds.engine().obsRead, k);
        EXPECT_EQ(ds.engine().lastStatus, 0);
    }
    // The sixth read meets the end: the result is -1, the status is kept in the handle, and the
    // count of observations read stays at 5.
    EXPECT_EQ(Fetch(), -1);
    EXPECT_EQ(fake::Sysmsg(w), "End of data.");
    EXPECT_EQ(ds.engine().lastStatus, kEof);
    EXPECT_EQ(ds.engine().obsRead, 5);
    // Every read went through entry 0 with the slot's position buffer; the
    // vector's read entry was never used.
    ASSERT_EQ(ds.methodRequests.size(), 6u);
    for (const EngineRequest& r : ds.methodRequests) {
        EXPECT_EQ(r.dataSet, ds.handle());
        EXPECT_EQ(r.position, slot()->position);
        EXPECT_EQ(r.note, nullptr);
        EXPECT_EQ(r.operation, kOpReadNext);
        EXPECT_EQ(r.flags, kRequestInline);
    }
    EXPECT_EQ(w.host.trace().Count(212, 12), 0u);
    EXPECT_EQ(w.host.trace().Count(kMethodVector, 0), 6u);
    // At end of data the status went through the host's failed-read entry.
    auto failed = w.host.trace().Calls(48, 39);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].args[1], kEof);
    EXPECT_EQ(failed[0].args[2], 1);
}

// How a read through the method table is settled.
TEST_F(FetchTest, InlineReadOutcomes) {
    const int32_t error = static_cast<int32_t>(0x8001D84Bu);
    const int32_t other = static_cast<int32_t>(0x8000380Fu);
    // Two things decide the outcome: what the method answered and whether the request still
    // carries the inline flag. With the flag set, an error or a failed state goes to 48/39 and its
    // answer becomes the result. With the flag cleared, the method's own status is the result, so
    // a failed state with status 0 ends as 0.
    struct Case {
        const char* label;
        int32_t answer;     // of the method
        bool failedState;
        bool clearsFlag;
        int32_t readFailed;  // answer of 48/39, 0: echo
        int32_t result;
        bool askedReadFailed;
        bool counted;        // observations read + 1 and record stored
    } cases[] = {
        {"success", 0, false, false, 0, 0, false, true},
        {"success, flag cleared", 0, false, true, 0, 0, false, false},
        {"error", error, false, false, 0, SysrcOf(error), true, false},
        {"error replaced by the host", error, false, false, other, SysrcOf(other), true, false},
        {"failed state with status 0", 0, true, false, other, SysrcOf(other), true, false},
        {"error, flag cleared", error, false, true, other, SysrcOf(error), false, false},
        {"failed state, flag cleared", 0, true, true, other, 0, false, false},
        {"end of data", kEof, false, false, 0, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new host and data set for each row keep the counts of 48/39 and of observations read
        // from adding up over the rows.
        World world;
        fake::Install(world.host);
        DataSet d;
        d.Observations(2);
        d.methodAnswers = {c.answer};
        d.failedState = c.failedState;
        d.clearsInlineFlag = c.clearsFlag;
        d.readFailedAnswer = c.readFailed;
        const int32_t n = fake::Open(world, d, 0, 0);
        Frame f(world.ctx());
        double result = -99;
        ASSERT_EQ(FnFetch(f.Num(n).get(), &result), kStatusOk);
        EXPECT_EQ(result, c.result);
        // The handle keeps what the method answered, even in the rows where the host's answer
        // replaced it as the result.
        EXPECT_EQ(d.engine().lastStatus, c.answer);
        EXPECT_EQ(world.host.trace().Count(48, 39), c.askedReadFailed ? 1u : 0u);
        EXPECT_EQ(d.engine().obsRead, c.counted && !c.clearsFlag ? 1 : 0);
        // The record depends on the answer and the failed state, not on the counted column: in the
        // row "success, flag cleared" it is set although the count stays 0.
        EXPECT_EQ(d.engine().record != nullptr, c.answer == 0 && !c.failedState);
    }
}

TEST_F(FetchTest, SetAndNosetOptions) {
    Open();
    StepDefinesAll();
    Set();
    EXPECT_EQ(slot()->flags & kSlotSetFlag, kSlotSetFlag);
    EXPECT_EQ(slot()->binding, nullptr);  // SET builds nothing
    // The keyword is looked for anywhere in the options and in either case, so xNOSETy suppresses
    // the transfer, while NO SET with a blank inside does not.
    struct Case {
        const char* options;
        bool transferred;
    } cases[] = {
        {nullptr, true}, {"", true}, {"   ", true},        {"noset", false},
        {"NoSet  ", false}, {"xNOSETy", false}, {"NO SET", true}, {"abs", true},
    };
    int64_t obs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(omitted)");
        // -1 is not among the values of A, so finding it afterwards proves that nothing was
        // copied.
        step.vars["A"].num = -1;
        ASSERT_EQ(Fetch(c.options), 0);
        ++obs;
        EXPECT_EQ(step.vars["A"].num, c.transferred ? ds.vars[0].nums[static_cast<size_t>(obs - 1) % 5] : -1);
        // There are eight cases for five observations. After the fifth the engine's position and
        // the expected number go back to 0 together, or the sixth fetch would report the end of
        // data.
        if (obs == 5) {
            ds.cur = 0;
            obs = 0;
        }
    }
    // A second SET changes nothing.
    void* binding = slot()->binding;
    Set();
    EXPECT_EQ(slot()->binding, binding);
}

TEST_F(FetchTest, OptionsLongerThan256AreCut) {
    Open();
    StepDefinesAll();
    Set();
    // The 256 letters fill the part that is looked at, so NOSET starts just beyond it. Further
    // down, 251 letters and the five of NOSET make exactly 256, and the keyword counts.
    std::string options(256, 'x');
    options += "NOSET";
    step.vars["A"].num = -1;
    ASSERT_EQ(Fetch(options.c_str()), 0);
    EXPECT_EQ(step.vars["A"].num, 1.5);  // the keyword lies beyond the cut
    options = std::string(251, 'x') + "NOSET";
    step.vars["A"].num = -1;
    ASSERT_EQ(Fetch(options.c_str()), 0);
    EXPECT_EQ(step.vars["A"].num, -1);
}

TEST_F(FetchTest, SetRejectsIdentifiersThatNameNoDataSet) {
    // No data set was opened here. Unlike FETCH, which returns kStatusOk with 70021 as its result,
    // SET has no result to carry the error, so it returns an argument error and flags the
    // identifier.
    for (double which : {0.0, 1.0, MissingValue()}) {
        Frame f(w.ctx());
        f.Num(which);
        EXPECT_EQ(FnSet(f.get()), kStatusArgError);
        EXPECT_TRUE(f.Flagged(0));
        EXPECT_EQ(fake::Sysrc(w), 70021);
    }
}

// ---- transfer into a compiled step -------------------------------------------------

TEST_F(FetchTest, BindingIsBuiltOnceThenEachFetchIsOneEngineCall) {
    Open();
    StepDefinesAll();
    Set();
    w.host.trace().Clear();
    ASSERT_EQ(Fetch(), 0);
    // The read comes first, then 212/63 creates the binding. Each of the three variables takes a
    // descriptor (48/42), the step variable (243/3) and a bind (212/61). 212/62 finishes the
    // binding and 212/27 copies the values.
    const Calls first = {{kMethodVector, 0}, {212, 63}, {48, 42}, {243, 3}, {212, 61}, {48, 42}, {243, 3},
                         {212, 61},          {48, 42},  {243, 3}, {212, 61}, {212, 62}, {212, 27}};
    EXPECT_EQ(EngineCalls(w.host), first);
    ASSERT_NE(slot()->binding, nullptr);
    fake::Binding* b = fake::BindingOf(slot()->binding);
    auto binds = w.host.trace().Calls(212, 61);
    ASSERT_EQ(binds.size(), 3u);
    // Numeric: the double itself, 8 bytes, kind 1; character: the step
    // variable's text with the step variable's length, kind 2.
    EXPECT_EQ(binds[0].args[1], 1);
    EXPECT_EQ(binds[0].args[2], fake::I(&step.vars["A"].num));
    // The last argument packs the length above the low byte and the kind into it: 8 << 8 | 1 is
    // 2049 for A, 5 << 8 | 2 is 1282 for B.
    EXPECT_EQ(binds[0].args[3], 8 << 8 | 1);
    EXPECT_EQ(binds[1].args[2], fake::I(step.vars["B"].text.data()));
    EXPECT_EQ(binds[1].args[3], 5 << 8 | 2);
    EXPECT_EQ(binds[2].args[1], 3);
    auto create = w.host.trace().Calls(212, 63);
    EXPECT_EQ(create[0].args[1], 3);
    // Create gets the address of the slot's own field and fills it in itself. That is why a
    // failing create can still leave a binding behind, a case BuildFailures covers.
    EXPECT_EQ(create[0].args[2], fake::I(&slot()->binding));
    EXPECT_EQ(step.vars["A"].num, 1.5);
    EXPECT_EQ(step.vars["B"].text, "one  ");
    EXPECT_EQ(step.vars["C"].num, 10);

    w.host.trace().Clear();
    ASSERT_EQ(Fetch(), 0);
    // The binding holds the addresses of the step's variables, so later fetches need no
    // descriptor, step lookup or bind: one read and one copy are left.
    EXPECT_EQ(EngineCalls(w.host), (Calls{{kMethodVector, 0}, {212, 27}}));
    EXPECT_EQ(b->transfers, 2);
    EXPECT_EQ(step.vars["B"].text, "two  ");
    EXPECT_EQ(step.vars["C"].num, 20);
    EXPECT_EQ(ds.liveBindings, 1);
}

TEST_F(FetchTest, DirectCopyRoutineReplacesTheEngineCall) {
    ds.directBinding = true;
    Open();
    StepDefinesAll();
    Set();
    ASSERT_EQ(Fetch(), 0);
    fake::Binding* b = fake::BindingOf(slot()->binding);
    EXPECT_EQ(b->directCopies, 1);
    w.host.trace().Clear();
    // A value other than 0 is planted so that the check below can tell that the field is reset
    // before the direct copy runs.
    b->object.binding.cleared = 77;
    ASSERT_EQ(Fetch(), 0);
    EXPECT_EQ(EngineCalls(w.host), (Calls{{kMethodVector, 0}}));
    EXPECT_EQ(b->directCopies, 2);
    EXPECT_EQ(b->object.binding.record, &ds.records[1]);
    EXPECT_EQ(b->object.binding.cleared, 0u);
    EXPECT_EQ(step.vars["B"].text, "two  ");
    // Without a current record at the source, the engine copies.
    ds.source.record = nullptr;
    slot()->flags |= kSlotSetFlag;
    // Called directly so that no read comes between clearing the source record and the transfer.
    // The temporary Frame lives to the end of this statement, long enough for the pointer taken
    // from it.
    TransferToVariables(slot(), Frame(w.ctx()).get());
    EXPECT_EQ(b->transfers, 1);
}

TEST_F(FetchTest, UndefinedStepVariableFailsEveryFetchAndLeavesNoBinding) {
    Open();
    step.Num("A");
    step.Num("C");
    Set();
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        // With the trace cleared in each round, the counts show one full attempt per fetch:
        // created once, destroyed once, not finished. The failure is not remembered, so a later
        // fetch can succeed.
        w.host.trace().Clear();
        EXPECT_EQ(Fetch(), 10005);
        EXPECT_EQ(fake::Sysmsg(w), "DATA step variable B not defined.");
        EXPECT_EQ(slot()->binding, nullptr);
        EXPECT_EQ(ds.liveBindings, 0);
        EXPECT_EQ(ds.engine().obsRead, k);  // the observation was read
        EXPECT_EQ(w.host.trace().Count(212, 63), 1u);
        EXPECT_EQ(w.host.trace().Count(212, 23), 1u);
        EXPECT_EQ(w.host.trace().Count(212, 62), 0u);
    }
    // The step gains B: the next FETCH builds and copies.
    step.Char("B", 8);
    EXPECT_EQ(Fetch(), 0);
    // The two failed fetches had already read observations 1 and 2, and a failed transfer does not
    // take a read back, so this one delivers the third.
    EXPECT_EQ(step.vars["B"].text, "three   ");
}

TEST_F(FetchTest, IncompatibleTypesFailTheBuild) {
    Open();
    step.Num("A");
    // B is a character variable in the data set, so the build fails at its second variable and the
    // binding begun for A must be destroyed again.
    step.Num("B");
    step.Num("C");
    Set();
    EXPECT_EQ(Fetch(), 10005);
    EXPECT_EQ(fake::Sysmsg(w), "Incompatible variable types.");
    EXPECT_EQ(ds.liveBindings, 0);
    EXPECT_EQ(slot()->binding, nullptr);
}

TEST_F(FetchTest, VariablesOfClass1F874AreLeftOut) {
    ds.vars[1].infoStatus = 0x4001F874;  // a note, severity bits set
    Open();
    step.Num("A");
    step.Num("C");
    Set();
    ASSERT_EQ(Fetch(), 0);
    // Two step lookups for three variables: B is dropped on its descriptor's status, before the
    // step is asked for it. The step does not define B, so a lookup would have failed the build.
    EXPECT_EQ(w.host.trace().Count(243, 3), 2u);
    EXPECT_EQ(fake::BindingOf(slot()->binding)->bound.size(), 2u);
    EXPECT_EQ(step.vars["C"].num, 10);
    // The same in the named-variable environment.
    ASSERT_EQ(Fetch(nullptr, kCallerNamed), 0);
    EXPECT_EQ(named.values.count("B"), 0u);
    EXPECT_EQ(named.values["C"], "20");
}

TEST_F(FetchTest, BuildFailures) {
    const int32_t bad = static_cast<int32_t>(0x8000380Fu);
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas in the table can capture nothing; the failing
        // status reaches them as the second parameter.
        void (*script)(DataSet&, int32_t);
        int32_t result;
        // It is 0 only where create failed and left no binding. Once a binding exists, each later
        // failure must destroy it exactly once.
        uint64_t frees;  // binding destroyed
        std::string message;
    } cases[] = {
        {"create fails", [](DataSet& d, int32_t s) { d.createStatus = s; }, SysrcOf(bad), 0, ""},
        {"create fails leaving a binding",
         [](DataSet& d, int32_t s) {
             d.createStatus = s;
             d.createKeepsFieldOnFailure = true;
         },
         SysrcOf(bad), 1, ""},
        {"bind fails", [](DataSet& d, int32_t s) { d.bindVarStatus = s; }, SysrcOf(bad), 1, ""},
        {"finish fails", [](DataSet& d, int32_t s) { d.finishStatus = s; }, SysrcOf(bad), 1, ""},
        {"variable 2 unknown", [](DataSet& d, int32_t) { d.vars[1].infoStatus = kStatusNoSuchVariable; }, 630045,
         1, "Variable 2 is not in data set WORK.CLASS."},
        {"variable 3 unreadable", [](DataSet& d, int32_t s) { d.vars[2].infoStatus = s; }, SysrcOf(bad), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        World world;
        fake::Install(world.host);
        DataSet d;
        d.Observations(2);
        d.Num("A", {1, 2});
        d.Char("B", 4, {"x", "y"});
        d.Num("C", {3, 4});
        c.script(d, bad);
        fake::Step s;
        s.Num("A");
        s.Char("B", 4);
        s.Num("C");
        fake::g_step = &s;
        const int32_t n = fake::Open(world, d, 0, 0);
        // Sets the flag that SET would set, straight in the slot, so the host calls counted below
        // come from FETCH alone.
        SlotByNumber(world.ctx(), n)->flags |= kSlotSetFlag;
        Frame f(world.ctx());
        double result = -99;
        ASSERT_EQ(FnFetch(f.Num(n).get(), &result), kStatusOk);
        EXPECT_EQ(result, c.result);
        if (!c.message.empty()) {
            EXPECT_EQ(fake::Sysmsg(world), c.message);
        }
        EXPECT_EQ(world.host.trace().Count(212, 23), c.frees);
        EXPECT_EQ(world.host.trace().Count(212, 27), 0u);
        EXPECT_EQ(SlotByNumber(world.ctx(), n)->binding, nullptr);
        EXPECT_EQ(d.liveBindings, 0);
        // The global pointed at s, which ends with this round, so it goes back to the fixture's
        // step.
        fake::g_step = &step;
    }
}

TEST_F(FetchTest, BuildWithoutBindingCopiesNothing) {
    ds.createLeavesFieldEmpty = true;
    Open();
    StepDefinesAll();
    Set();
    // Create reports success but leaves the slot's field empty. FETCH treats this as nothing to
    // copy: it succeeds and A keeps its starting 0 instead of 1.5.
    EXPECT_EQ(Fetch(), 0);
    EXPECT_EQ(slot()->binding, nullptr);
    EXPECT_EQ(w.host.trace().Count(212, 27), 0u);
    EXPECT_EQ(step.vars["A"].num, 0);
}

TEST_F(FetchTest, TransferStatusIsTheOutcome) {
    Open();
    StepDefinesAll();
    Set();
    ASSERT_EQ(Fetch(), 0);
    ds.transferStatus = 0x0001D808;  // a warning
    // A warning from the copy is passed on as a negative result, an error as the positive one from
    // SysrcOf. Neither drops the binding; only a failed build does.
    EXPECT_EQ(Fetch(), -590008);
    ds.transferStatus = static_cast<int32_t>(0x8000380Fu);
    EXPECT_EQ(Fetch(), SysrcOf(ds.transferStatus));
    EXPECT_NE(slot()->binding, nullptr);  // the binding stays
}

TEST_F(FetchTest, UnsupportedCallerKinds) {
    Open();
    StepDefinesAll();
    Set();
    for (uint8_t kind : {uint8_t{'H'}, uint8_t{'X'}, uint8_t{0}, uint8_t{0x88}}) {
        EXPECT_EQ(Fetch(nullptr, kind), 10005) << int{kind};
        EXPECT_EQ(fake::Sysmsg(w), "Unsupported runtime environment.");
    }
    // The four calls each read an observation before the caller kind was refused, so the position
    // has moved although nothing was transferred.
    EXPECT_EQ(ds.engine().obsRead, 4);
    EXPECT_EQ(w.host.trace().Count(212, 63), 0u);
}

// ---- transfer by name --------------------------------------------------------------

TEST_F(FetchTest, NamedVariablesGetTextValues) {
    // The text is 1993 characters long, so the value must arrive with 7 blanks to fill the
    // variable's 2000.
    ds.Char("LONG", 2000, {std::string(1990, 'L') + "end", "", "", "", ""});
    // 1024 bytes is the longest value handled without a pool block; NoMemoryForALongValue uses
    // 1025, the shortest that needs one.
    ds.Char("EDGE", 1024, {std::string(1024, 'E'), "", "", "", ""});
    ds.Num("BIG", {123456789012.0, 0, 0, 0, 0});
    Open();
    Set();
    w.host.trace().Clear();
    ASSERT_EQ(Fetch(nullptr, kCallerNamed), 0);
    EXPECT_EQ(named.values["A"], "1.5");
    EXPECT_EQ(named.values["B"], "one     ");  // the data set's length
    EXPECT_EQ(named.values["C"], "10");
    EXPECT_EQ(named.values["LONG"], std::string(1990, 'L') + "end" + std::string(7, ' '));
    EXPECT_EQ(named.values["EDGE"], std::string(1024, 'E'));
    // Numbers are written with six significant digits, so 123456789012 loses its lower digits on
    // this path.
    EXPECT_EQ(named.values["BIG"], "1.23457e+11");
    EXPECT_EQ(w.host.trace().Count(212, 63), 0u);  // no binding

    // Per numeric variable: descriptor, value, formatting, scope, assignment.
    const Calls numeric = {{48, 42}, {212, 21}, {39, 184}, {40, 277}, {49, 31}};
    const Calls all = EngineCalls(w.host);
    // The first call in the list is the read itself, so the five after it belong to A.
    EXPECT_EQ(Calls(all.begin() + 1, all.begin() + 6), numeric);
    auto format = w.host.trace().Calls(39, 184);
    EXPECT_EQ(format[0].args, (std::array<int64_t, 4>{12, 99, 8, 12}));
    auto assign = w.host.trace().Calls(49, 31);
    EXPECT_EQ(assign[0].args[0], fake::I(&named));
    EXPECT_EQ(assign[0].args[3], 70);

    // Only the 2000-byte value took a pool block (flags 0x2004), freed
    // before the next variable's descriptor.
    int64_t allocated = -1, freed = -1;
    const auto& records = w.host.trace().records();
    for (size_t k = 0; k < records.size(); ++k) {
        if (records[k].vector == vh::kTracePool && records[k].entry == 0) {
            // Still -1 at the first allocation; a second one would find the position already set
            // and fail here, which is how a single block is proved.
            EXPECT_EQ(allocated, -1);
            allocated = static_cast<int64_t>(k);
            EXPECT_EQ(records[k].args[0], 2000);
            EXPECT_EQ(records[k].args[1], 0x2004);
        }
        if (records[k].vector == vh::kTracePool && records[k].entry == 1) freed = static_cast<int64_t>(k);
    }
    ASSERT_GE(allocated, 0);
    ASSERT_GT(freed, allocated);
    // The search starts at the allocation, so it finds the descriptor call for EDGE, the variable
    // after LONG. The block must be freed before that call.
    const int64_t nextInfo = w.host.trace().Find(48, 42, static_cast<size_t>(allocated));
    EXPECT_LT(freed, nextInfo);

    // Nothing survives: the next transfer asks for every descriptor again.
    w.host.trace().Clear();
    ASSERT_EQ(Fetch(nullptr, kCallerNamed), 0);
    // Six calls for A, B, C, LONG, EDGE and BIG: the transfer by name keeps no state between
    // fetches, unlike the binding.
    EXPECT_EQ(w.host.trace().Count(48, 42), 6u);
    EXPECT_EQ(named.values["A"], "2.5");
}

TEST_F(FetchTest, NamedAssignmentFailureStopsWithTheHostsText) {
    named.failName = "B";
    named.failMessage = "Variable B is read-only.";
    Open();
    Set();
    EXPECT_EQ(Fetch(nullptr, kCallerNamed), 10005);
    EXPECT_EQ(fake::Sysmsg(w), "Variable B is read-only.");
    // Variables are assigned one after another in data set order and nothing is undone: A keeps
    // its new value, B fails, and C is not reached.
    EXPECT_EQ(named.values.count("A"), 1u);
    EXPECT_EQ(named.values.count("C"), 0u);
}

TEST_F(FetchTest, NamedValueReadFailures) {
    Open();
    Set();
    ds.getStatus = static_cast<int32_t>(0x8000380Fu);
    w.host.trace().Clear();
    EXPECT_EQ(Fetch(nullptr, kCallerNamed), SysrcOf(ds.getStatus));
    // The number is formatted before its status is looked at.
    EXPECT_TRUE(w.host.trace().InOrder({{212, 21}, {39, 184}}));
    EXPECT_EQ(w.host.trace().Count(49, 31), 0u);
    // Cleared so that the next failure can come only from the descriptor of variable 1.
    ds.getStatus = 0;
    ds.vars[0].infoStatus = kStatusNoSuchVariable;
    EXPECT_EQ(Fetch(nullptr, kCallerNamed), 630045);
    EXPECT_EQ(fake::Sysmsg(w), "Variable 1 is not in data set WORK.CLASS.");
}

TEST_F(FetchTest, NoScopeForNamedVariables) {
    Open();
    Set();
    // The scope is asked for before the assignment, so when the first request gets none, not even
    // A is assigned.
    w.host.FailEntryAt(40, 277, 1, 0);
    EXPECT_EQ(Fetch(nullptr, kCallerNamed), 590074);
    EXPECT_EQ(w.host.trace().Count(49, 31), 0u);
    EXPECT_TRUE(named.values.empty());
}

TEST_F(FetchTest, NoMemoryForALongValue) {
    ds.Char("LONG", 1025, {"x", "", "", "", ""});
    Open();
    Set();
    w.host.FailAllocationAt(1);
    EXPECT_EQ(Fetch(nullptr, kCallerNamed), 590074);
    EXPECT_EQ(fake::Sysmsg(w), "The operation failed.");
    EXPECT_EQ(named.values.count("C"), 1u);  // the ones before it are assigned
}

// ---- FETCHOBS ------------------------------------------------------------------

TEST_F(FetchTest, ObservationNumberArgument) {
    Open(kAccessAddressable | kAccessAbsolute);
    // 0.99 would be cut to 0, and the numbers above 2 to the power 53 are refused as too large.
    // All of these, and an omitted number, end before any request reaches the engine.
    for (double bad : {0.0, 0.99, -1.0, MissingValue(), std::numeric_limits<double>::infinity(), 1e16,
                       kTwoTo53 * 2}) {
        EXPECT_EQ(Fetchobs(bad), 40010) << bad;
        EXPECT_EQ(fake::Sysmsg(w), "Invalid numeric argument.");
    }
    Frame f(w.ctx());
    double result = -99;
    ASSERT_EQ(FnFetchobs(f.Num(id).Omit().get(), &result), kStatusOk);
    EXPECT_EQ(result, 40010);
    EXPECT_TRUE(ds.methodRequests.empty());
    // Fractions are dropped, not rounded: 2.9 asks for observation 2. The upper limit itself is
    // accepted and simply lies past the end of five observations.
    EXPECT_EQ(Fetchobs(2.9), 0);
    EXPECT_EQ(ds.methodRequests.back().obs, 2);
    EXPECT_EQ(Fetchobs(kTwoTo53), -1);
    EXPECT_EQ(ds.methodRequests.back().obs, int64_t{1} << 53);
}

TEST_F(FetchTest, FirstobsAndObsOptionsRefuseFetchobs) {
    struct Case {
        uint32_t access;
        int32_t result;
    } cases[] = {{kAccessFirstObs, 590078}, {kAccessObsLimit, 590079}, {kAccessFirstObs | kAccessObsLimit, 590078}};
    // When both options are present, the FIRSTOBS code and message win. Asking for absolute mode
    // does not get round the refusal.
    for (const Case& c : cases) {
        Open(c.access | kAccessAbsolute);
        EXPECT_EQ(Fetchobs(1), c.result);
        EXPECT_EQ(Fetchobs(1, "abs"), c.result);
    }
    EXPECT_EQ(fake::Sysmsg(w), "FETCHOBS cannot be used with FIRSTOBS=.");
    EXPECT_TRUE(EngineCalls(w.host).empty());
}

TEST_F(FetchTest, AbsoluteModeReadsThroughMethodOne) {
    struct Case {
        uint32_t access;
        const char* options;
    } cases[] = {{kAccessAbsolute, nullptr}, {0, "abs"}, {0, "NOABS"}, {kAccessWhere, " x,Abs "}};
    // ABS, too, is found anywhere in the options and in either case, so NOABS also selects
    // absolute mode. The last row shows the option doing so for a data set opened with
    // kAccessWhere.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "default");
        Open(c.access);
        // A leftover mark from relative reading; an absolute read has to drop it, since the
        // counter no longer tells where the engine stands.
        slot()->obsMark = 3;
        w.host.trace().Clear();
        ds.methodRequests.clear();
        ASSERT_EQ(Fetchobs(4, c.options), 0);
        EXPECT_EQ(EngineCalls(w.host), (Calls{{kMethodVector, 1}}));
        ASSERT_EQ(ds.methodRequests.size(), 1u);
        const EngineRequest& r = ds.methodRequests[0];
        EXPECT_EQ(r.operation, kOpReadAbsolute);
        EXPECT_EQ(r.obs, 4);
        EXPECT_EQ(r.flags, kRequestInline);
        EXPECT_EQ(ds.cur, 4);
        EXPECT_EQ(ds.engine().record, &ds.records[3]);
        EXPECT_EQ(slot()->obsMark, 0);
        EXPECT_EQ(slot()->accessFlags & kAccessAtStart, 0u);
    }
    // A failed absolute read clears the mark too and keeps the at-start flag.
    slot()->obsMark = 3;
    slot()->accessFlags |= kAccessAtStart;
    // Observation 9 lies past the five there are, so the read fails after the mark has already
    // been dropped.
    EXPECT_EQ(Fetchobs(9, "abs"), -1);
    EXPECT_EQ(slot()->obsMark, 0);
    EXPECT_EQ(slot()->accessFlags & kAccessAtStart, kAccessAtStart);
}

TEST_F(FetchTest, RelativeModeStepsFromTheCounter) {
    Open(kAccessWhere | kAccessAddressable);
    // From the start: note, restart (point to start, read next), two steps.
    ASSERT_EQ(Fetchobs(3), 0);
    EXPECT_EQ(EngineCalls(w.host), (Calls{{212, 17}, {212, 18}, {212, 12}, {212, 12}, {212, 12}}));
    EXPECT_EQ(Moves(), (std::vector<std::pair<int32_t, int64_t>>{
                           {kOpStart, 0}, {kOpReadNext, 1}, {kOpReadForward, 2}, {kOpReadForward, 3}}));
    auto note = w.host.trace().Calls(212, 17);
    EXPECT_EQ(note[0].args[1], kOpTakeNote);
    EXPECT_EQ(note[0].args[2], fake::I(slot()->position));  // the position buffer as note buffer
    // The one request serves every step: the note buffer stays set.
    for (const auto& r : w.host.trace().Calls(212, 12)) EXPECT_EQ(r.args[2], fake::I(slot()->position));
    // The counter is where relative stepping starts next time; the steps needed are the wanted
    // number less this one.
    EXPECT_EQ(slot()->relativeObs, 3);
    EXPECT_EQ(slot()->obsMark, 1);
    EXPECT_EQ(slot()->accessFlags & kAccessAtStart, 0u);

    // Further on: the note's observation becomes the mark; two steps forward.
    w.host.trace().Clear();
    // The counter stands at 3, so 5 - 3 = 2 forward reads are enough, and no restart (212/18) is
    // made.
    ASSERT_EQ(Fetchobs(5), 0);
    EXPECT_EQ(EngineCalls(w.host), (Calls{{212, 17}, {212, 12}, {212, 12}}));
    EXPECT_EQ(slot()->obsMark, 3);
    EXPECT_EQ(slot()->relativeObs, 5);
    Moves();

    // Backward where the engine allows it.
    w.host.trace().Clear();
    // The wanted number lies behind the counter: 5 - 2 = 3 backward reads pass observations 4 and
    // 3 and end on 2.
    ASSERT_EQ(Fetchobs(2), 0);
    EXPECT_EQ(Moves(), (std::vector<std::pair<int32_t, int64_t>>{
                           {kOpReadBackward, 4}, {kOpReadBackward, 3}, {kOpReadBackward, 2}}));
    EXPECT_EQ(slot()->relativeObs, 2);

    // The same observation again reads nothing.
    w.host.trace().Clear();
    // The difference is 0, so only the note is taken and the current record stays as it is.
    ASSERT_EQ(Fetchobs(2), 0);
    EXPECT_EQ(EngineCalls(w.host), (Calls{{212, 17}}));
}

TEST_F(FetchTest, BackwardNeedsTheCapabilityAndAddressing) {
    // Both the addressable access and the backward capability are needed. The check applies
    // whenever the wanted number is not ahead of the counter, so even asking for 3 twice fails
    // without them, although no step would be made.
    struct Case {
        uint32_t access;
        uint32_t caps;
        int32_t again;  // FETCHOBS 3 a second time
    } cases[] = {{kAccessAddressable, kCapBackward, 0},
                 {0, kCapBackward, 630109},
                 {kAccessAddressable, kCapRewindable, 630109}};
    for (const Case& c : cases) {
        Open(c.access, c.caps);
        ASSERT_EQ(Fetchobs(3), 0);
        EXPECT_EQ(Fetchobs(3), c.again);
        EXPECT_EQ(Fetchobs(1), c.again);
    }
    EXPECT_EQ(fake::Sysmsg(w), "The data set cannot be read backward.");
}

TEST_F(FetchTest, RestartCapabilityRestartsEveryCall) {
    Open(0, kCapRestart);
    ASSERT_EQ(Fetchobs(4), 0);
    w.host.trace().Clear();
    ASSERT_EQ(Fetchobs(5), 0);
    EXPECT_EQ(w.host.trace().Count(212, 18), 1u);
    // One read for the restart and 5 - 1 = 4 steps, although the engine already stood on
    // observation 4.
    EXPECT_EQ(w.host.trace().Count(212, 12), 5u);  // the restart read and four steps
    EXPECT_EQ(ds.cur, 5);
    // Even for an observation behind the counter, without backward reading.
    ASSERT_EQ(Fetchobs(2), 0);
    EXPECT_EQ(ds.cur, 2);
}

TEST_F(FetchTest, WhenTheNoteDecidesARestart) {
    const int32_t noteError = static_cast<int32_t>(0x8000380Fu);
    // The result depends on the order of the questions. At the start, a failed note ends the call;
    // without a mark, the same failure leads to a restart. With a mark, 0x8001F84B also restarts,
    // while its warning form 0x4001F84B is returned as the outcome.
    struct Case {
        const char* label;
        int32_t noteStatus;
        bool atStart;
        int64_t mark;
        bool restart;
        int32_t result;
    } cases[] = {
        {"established", 0, false, 2, false, 0},
        {"at start", 0, true, 2, true, 0},
        {"no mark", 0, false, 0, true, 0},
        {"note not available", static_cast<int32_t>(0x8001F84Bu), false, 2, true, 0},
        {"note unavailable, warning form", 0x4001F84B, false, 2, false, SysrcOf(0x4001F84B)},
        {"note failed", noteError, false, 2, false, SysrcOf(noteError)},
        {"note failed without a mark", noteError, false, 0, true, 0},
        {"note failed at start", noteError, true, 2, false, SysrcOf(noteError)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Open(kAccessAddressable);
        // Puts the engine and the counter on observation 2 by hand. FETCHOBS 3 then lands on 3
        // both ways, by one step or by a restart and two steps, so the count of 212/18 tells which
        // way was taken.
        ds.cur = 2;
        slot()->relativeObs = 2;
        slot()->obsMark = c.mark;
        // A fresh open leaves the at-start flag set, which would force a restart in the rows that
        // test the mark.
        if (!c.atStart) slot()->accessFlags &= ~kAccessAtStart;
        ds.noteStatus = c.noteStatus;
        w.host.trace().Clear();
        EXPECT_EQ(Fetchobs(3), c.result);
        EXPECT_EQ(w.host.trace().Count(212, 18), c.restart ? 1u : 0u);
        if (c.result == 0) {
            EXPECT_EQ(ds.cur, 3);
        }
        ds.noteStatus = 0;
    }
}

TEST_F(FetchTest, RelativeReadsPastTheEnd) {
    Open(kAccessAddressable);
    EXPECT_EQ(Fetchobs(8), -1);
    // The counter takes the number asked for, not the last observation that exists; the engine
    // holds only five.
    EXPECT_EQ(slot()->relativeObs, 8);
    // A huge number ends at once: past the end the engine only repeats itself.
    EXPECT_EQ(Fetchobs(1e15), -1);
    EXPECT_EQ(slot()->relativeObs, 1000000000000000);
    // The trace still holds the reads of the first call, so the limit covers both calls together.
    EXPECT_LT(w.host.trace().Count(212, 12), 20u);
    // An empty data set: the restart read reports the end.
    World empty;
    fake::Install(empty.host);
    DataSet none;
    const int32_t n = fake::Open(empty, none, 0, 0);
    Frame f(empty.ctx());
    double result = -99;
    ASSERT_EQ(FnFetchobs(f.Num(n).Num(2).get(), &result), kStatusOk);
    EXPECT_EQ(result, -1);
    // The end found by the restart read stops the call, so the step to observation 2 is not tried.
    EXPECT_EQ(empty.host.trace().Count(212, 12), 1u);
}

TEST_F(FetchTest, StepStatuses) {
    Open(kAccessAddressable);
    // Reads: 1 restart, then steps 2..5.  A warning on step 2 does not stop
    // the stepping; the last read's status is the outcome.
    ds.readAnswers = {{3, 0x0001D808}};
    EXPECT_EQ(Fetchobs(4), 0);
    EXPECT_EQ(w.host.trace().Count(212, 12), 4u);
    ds.readAnswers = {{5, 0x0001D808}};
    EXPECT_EQ(Fetchobs(5), -590008);
    EXPECT_EQ(slot()->relativeObs, 5);
    // An error stops at once; the counter keeps the steps made.
    ds.readCalls = 0;
    ds.readAnswers = {{2, static_cast<int32_t>(0x8000380Fu)}};
    Open(kAccessAddressable);
    EXPECT_EQ(Fetchobs(4), SysrcOf(static_cast<int32_t>(0x8000380Fu)));
    EXPECT_EQ(slot()->relativeObs, 1);
    EXPECT_EQ(ds.readCalls, 2);
}

TEST_F(FetchTest, FetchMovesTheEngineButNotTheCounter) {
    Open(kAccessAddressable);
    ASSERT_EQ(Fetchobs(5), 0);
    ds.Observations(8);
    ASSERT_EQ(Fetch(), 0);
    EXPECT_EQ(ds.cur, 6);
    Moves();
    ASSERT_EQ(Fetchobs(6), 0);
    // FETCH moved the engine to 6 while the counter stayed at 5. One step from 5 to 6 therefore
    // brings the engine to 7, not to the observation asked for.
    EXPECT_EQ(Moves(), (std::vector<std::pair<int32_t, int64_t>>{{kOpReadForward, 7}}));
}

TEST_F(FetchTest, AtStartClearedOnlyByAFullSuccess) {
    Open(kAccessAddressable);
    step.Num("A");
    Set();
    // The observation is read, but the step lacks B, so the transfer fails. The at-start flag
    // stays, and the next call begins again from the start.
    EXPECT_EQ(Fetchobs(2), 10005);
    EXPECT_EQ(slot()->accessFlags & kAccessAtStart, kAccessAtStart);
    EXPECT_EQ(Fetchobs(2, "noset"), 0);
    EXPECT_EQ(slot()->accessFlags & kAccessAtStart, 0u);
    StepDefinesAll();
    EXPECT_EQ(Fetchobs(4, "abs"), 0);
    EXPECT_EQ(step.vars["B"].text, "four ");
    EXPECT_EQ(Fetchobs(5, nullptr, kCallerNamed), 0);
    EXPECT_EQ(named.values["B"], "five    ");
}

// ---- under the fault loop ---------------------------------------------------------

struct FaultCase {
    const char* label;
    uint8_t kind;
    bool set;
    bool bound;              // binding built before the call
    double obs;              // 0: FETCH
    const char* options;
    uint32_t access;
};

void RunFaults(const FaultCase& c) {
    SCOPED_TRACE(c.label);
    // These locals carry one run from phase to phase: Prepare builds them anew, Operation stores
    // the status and result, and Check compares them with the slot.
    std::unique_ptr<DataSet> ds;
    fake::Step step;
    fake::Named named;
    int32_t id = 0;
    double result = 0;
    int32_t status = 0;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            fake::Install(w.host);
            ds = std::make_unique<DataSet>();
            ds->Observations(3);
            ds->Num("A", {1, 2, 3});
            // At 1500 characters B is too long to go without a pool block in the transfer by name,
            // which gives that path one allocation to fail. The step's B has only 6.
            ds->Char("B", 1500, {"x", "y", "z"});
            step = fake::Step{};
            step.Num("A");
            step.Char("B", 6);
            named = fake::Named{};
            fake::g_step = &step;
            fake::g_named = &named;
            id = fake::Open(w, *ds, c.access, kCapBackward);
            if (c.set) SlotByNumber(w.ctx(), id)->flags |= kSlotSetFlag;
            // Done while preparing, so the operation then covers only the read and the copy
            // through a finished binding.
            if (c.bound) {
                Frame f(w.ctx());
                double r = 0;
                ASSERT_EQ(FnFetch(f.Num(id).get(), &r), kStatusOk);
                ASSERT_EQ(r, 0);
            }
        })
        .Operation([&](World& w) {
            Frame f(w.ctx(), c.kind);
            f.Num(id);
            if (c.obs > 0) f.Num(c.obs);
            if (c.options) f.Char(c.options);
            // Overwritten by the call; if it were still -99, the comparison with Sysrc in the
            // check would fail.
            result = -99;
            status = c.obs > 0 ? FnFetchobs(f.get(), &result) : FnFetch(f.get(), &result);
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectNoSlotClaimed(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            ASSERT_TRUE(run.completed) << run.Describe();
            EXPECT_EQ(status, kStatusOk) << run.Describe();
            EXPECT_EQ(result, fake::Sysrc(w)) << run.Describe();
            // A binding exists exactly when the slot holds one (a binding
            // the host failed to destroy is the host's).
            Slot* slot = SlotByNumber(w.ctx(), id);
            // 212/23 destroys a binding. If that call is the one failed, the data set's count
            // stays up although the slot has let go of it.
            const bool freeFailed = run.injected && run.vector == 212 && run.entry == 23;
            if (!freeFailed) {
                EXPECT_EQ(ds->liveBindings, slot->binding ? 1 : 0) << run.Describe();
            }
            if (!run.injected) {
                EXPECT_EQ(result, 0);
            }
            if (run.kind == FaultRun::kAllocation && run.injected) {
                EXPECT_EQ(result, 590074) << run.Describe();
            }
        });
    const uint64_t allocationRuns = loop.EachAllocation();
    const auto entries = loop.EachEntryCalled(vh::kStatusUnexpected);
    // The read itself is among the calls failed in turn.
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), std::pair<int32_t, int32_t>{kMethodVector, c.obs > 0 ? 1 : 0}) !=
                    entries.end() ||
                std::find(entries.begin(), entries.end(), std::pair<int32_t, int32_t>{212, 12}) != entries.end());
    // By name there is one run with the block for B failing and a last one with nothing failed.
    // The step cases allocate nothing, so they have the last run only.
    EXPECT_EQ(allocationRuns, c.kind == kCallerNamed ? 2u : 1u);
    fake::g_step = nullptr;
    fake::g_named = nullptr;
}

TEST(FetchFaults, EveryAllocationAndEntry) {
    const FaultCase cases[] = {
        {"FETCH building the binding", kCallerDataStep, true, false, 0, nullptr, 0},
        {"FETCH with the binding", kCallerDataStep, true, true, 0, nullptr, 0},
        {"FETCH by name", kCallerNamed, true, false, 0, nullptr, 0},
        {"FETCH noset", kCallerDataStep, true, false, 0, "noset", 0},
        {"FETCHOBS relative", kCallerNamed, true, false, 3, nullptr, kAccessAddressable},
        {"FETCHOBS absolute", kCallerDataStep, true, false, 2, "abs", 0},
    };
    for (const FaultCase& c : cases) RunFaults(c);
}

TEST(FetchFaults, Set) {
    int32_t id = 0;
    int32_t status = 0;
    DataSet ds;
    FaultLoop loop;
    loop.Prepare([&](World& w) { id = fake::Open(w, ds, 0, 0); })
        .Operation([&](World& w) {
            Frame f(w.ctx());
            status = FnSet(f.Num(id).get());
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            EXPECT_EQ(status, kStatusOk);
            // SET must succeed whichever allocation or entry is failed, and the flag must be the
            // only one set in the slot.
            EXPECT_EQ(SlotByNumber(w.ctx(), id)->flags, kSlotSetFlag);
        });
    loop.Everything(vh::kStatusUnexpected);
}

}  // namespace

// ---- end to end: OPEN, SET, FETCH and FETCHOBS on the stand-in host's engine ------

namespace e2e {

struct Row {
    const char* name;
    double age;
    double height;
};
// The observation number is the index plus one. Age 14 selects Alfred, Carol and Henry, which the
// WHERE= test counts as 1, 2 and 3.
constexpr Row kRows[] = {{"Alfred", 14, 69}, {"Alice", 13, 56.5}, {"Barbara", 13, 65.3}, {"Carol", 14, 62.8},
                         {"Henry", 14, 63.5}, {"James", 12, 57.3}};

// WORK.CLASS: NAME $8, AGE, HEIGHT.
void WriteClass(vh::Host& host) {
    vh::dsfile::DataSetWriter writer;
    vh::dsfile::Variable name;
    name.name = "NAME";
    name.type = vh::dsfile::VarType::kCharacter;
    name.length = 8;
    ASSERT_TRUE(writer.AddVariable(name));
    vh::dsfile::Variable age;
    // Only the name is given for AGE and HEIGHT; type and length keep the defaults of Variable,
    // and the rows are written with doubles.
    age.name = "AGE";
    ASSERT_TRUE(writer.AddVariable(age));
    vh::dsfile::Variable height;
    height.name = "HEIGHT";
    ASSERT_TRUE(writer.AddVariable(height));
    for (const Row& r : kRows) ASSERT_TRUE(writer.Append({std::string_view(r.name), r.age, r.height}));
    vh::dsfile::Error error;
    ASSERT_TRUE(writer.Write(host.WorkDirectory(), "CLASS", &error)) << error.message;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { WriteClass(w.host); }
    void TearDown() override {
        // Every data set that Open returned is closed here, so the checks below also prove that
        // closing releases the binding a slot still holds.
        for (int32_t id : ids) {
            Frame f(w.ctx());
            double r = 0;
            FnClose(f.Num(id).get(), &r);
            EXPECT_EQ(r, 0);
        }
        EXPECT_TRUE(w.host.OpenHandles().empty());
        EXPECT_EQ(w.host.engineState().LiveBindings(), 0u);
        // The message is built only when the expectation fails, and then the list has at least one
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(w.host.errors().empty()) << w.host.errors().front();
    }
    int32_t Open(const char* name) {
        Frame f(w.ctx());
        double id = 0;
        EXPECT_EQ(FnOpen(f.Char(name).Char("i").get(), &id), kStatusOk);
        EXPECT_GT(id, 0) << fake::Sysmsg(w);
        ids.push_back(static_cast<int32_t>(id));
        return static_cast<int32_t>(id);
    }
    double Call(int32_t (*fn)(CallFrame*, double*), int32_t id, double n = -1, const char* options = nullptr,
                uint8_t kind = kCallerDataStep) {
        Frame f(w.ctx(), kind);
        f.Num(id);
        // A negative number is left out altogether, which lets the same helper serve FETCH, where
        // the options directly follow the identifier.
        if (n >= 0) f.Num(n);
        if (options) f.Char(options);
        double result = -99;
        EXPECT_EQ(fn(f.get(), &result), kStatusOk);
        return result;
    }
    void Set(int32_t id) {
        Frame f(w.ctx());
        ASSERT_EQ(FnSet(f.Num(id).get()), kStatusOk);
    }

    World w;
    std::vector<int32_t> ids;
};

TEST_F(EndToEnd, FetchIntoStepVariables) {
    vh::StepVariables& step = vh::Steps(w.host);
    double* age = step.DefineNumeric("age");
    double* height = step.DefineNumeric("HEIGHT");
    char* name = step.DefineCharacter("Name", 5);  // shorter than the data set's
    const int32_t id = Open("work.class");
    Set(id);
    for (const Row& r : kRows) {
        ASSERT_EQ(Call(&FnFetch, id), 0) << fake::Sysmsg(w);
        EXPECT_EQ(*age, r.age);
        EXPECT_EQ(*height, r.height);
        std::string expected(r.name);
        // resize both cuts and pads: Barbara becomes "Barba", while Alice fits exactly.
        expected.resize(5, ' ');
        EXPECT_EQ(std::string(name, 5), expected);
    }
    EXPECT_EQ(Call(&FnFetch, id), -1);
    EXPECT_EQ(fake::Sysmsg(w), "End of data.");
    // Seven fetches, the one at the end of data included, share a single binding.
    EXPECT_EQ(w.host.engineState().LiveBindings(), 1u);
}

TEST_F(EndToEnd, FetchIntoNamedVariables) {
    vh::NamedVariables& named = vh::Named(w.host);
    const int32_t id = Open("work.class");
    Set(id);
    ASSERT_EQ(Call(&FnFetch, id, -1, nullptr, kCallerNamed), 0) << fake::Sysmsg(w);
    EXPECT_EQ(named.Get("NAME"), "Alfred  ");
    EXPECT_EQ(named.Get("AGE"), "14");
    EXPECT_EQ(named.Get("HEIGHT"), "69");
    ASSERT_EQ(Call(&FnFetch, id, -1, nullptr, kCallerNamed), 0);
    EXPECT_EQ(named.Get("HEIGHT"), "56.5");
    EXPECT_EQ(w.host.engineState().LiveBindings(), 0u);
}

TEST_F(EndToEnd, MissingStepVariable) {
    vh::Steps(w.host).DefineNumeric("AGE");
    const int32_t id = Open("work.class");
    Set(id);
    // NAME is the data set's first variable, so the build stops there. With noset the transfer is
    // skipped and the same step can still read.
    EXPECT_EQ(Call(&FnFetch, id), 10005);
    EXPECT_EQ(fake::Sysmsg(w), "DATA step variable NAME not defined.");
    EXPECT_EQ(w.host.engineState().LiveBindings(), 0u);
    EXPECT_EQ(Call(&FnFetch, id, -1, "noset"), 0);
}

TEST_F(EndToEnd, FetchobsAbsoluteAndRelative) {
    double* age = vh::Steps(w.host).DefineNumeric("AGE");
    vh::Steps(w.host).DefineNumeric("HEIGHT");
    vh::Steps(w.host).DefineCharacter("NAME", 8);
    const int32_t plain = Open("work.class");
    Set(plain);
    // The order goes forward and backward, so each call has to find its observation whatever the
    // one before it read.
    for (int obs : {3, 1, 6, 2}) {
        ASSERT_EQ(Call(&FnFetchobs, plain, obs), 0) << obs << ": " << fake::Sysmsg(w);
        EXPECT_EQ(*age, kRows[obs - 1].age);
    }
    EXPECT_EQ(Call(&FnFetchobs, plain, 7), -1);
    // 2.9 is cut to 2, which is Alice, aged 13.
    EXPECT_EQ(Call(&FnFetchobs, plain, 2.9, "noabs"), 0);
    EXPECT_EQ(*age, 13);

    // With WHERE= the observations count among those selected.
    const int32_t where = Open("work.class(where=(age=14))");
    Set(where);
    for (int k : {2, 3, 1, 3}) {
        ASSERT_EQ(Call(&FnFetchobs, where, k), 0) << k << ": " << fake::Sysmsg(w);
        EXPECT_EQ(*age, 14);
    }
    double* height = vh::Steps(w.host).DefineNumeric("HEIGHT");
    // All selected rows have age 14, so the age alone cannot tell them apart. The height does: the
    // second selected row is Carol with 62.8.
    ASSERT_EQ(Call(&FnFetchobs, where, 2), 0) << fake::Sysmsg(w);
    EXPECT_EQ(*height, 62.8);
    EXPECT_EQ(Call(&FnFetchobs, where, 5), -1);
}

// Each allocation and host entry failing in turn, on the real engine: the
// result is the recorded outcome and no binding outlives a failed build.
TEST(EndToEndFaults, FetchAndFetchobs) {
    struct Case {
        const char* label;
        const char* name;
        uint8_t kind;
        double obs;  // 0: FETCH
    } cases[] = {
        {"FETCH into step variables", "work.class", kCallerDataStep, 0},
        {"FETCH into named variables", "work.class", kCallerNamed, 0},
        {"FETCHOBS with WHERE=", "work.class(where=(age=14))", kCallerDataStep, 2},
        {"FETCHOBS absolute", "work.class", kCallerNamed, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t id = 0;
        double result = 0;
        int32_t status = 0;
        FaultLoop loop;
        // The data set is written, opened and set here, outside the operation, so the calls failed
        // in turn are those of FETCH or FETCHOBS alone.
        loop.Prepare([&](World& w) {
                WriteClass(w.host);
                vh::Steps(w.host).DefineNumeric("AGE");
                vh::Steps(w.host).DefineNumeric("HEIGHT");
                vh::Steps(w.host).DefineCharacter("NAME", 8);
                Frame f(w.ctx());
                double r = 0;
                ASSERT_EQ(FnOpen(f.Char(c.name).Char("i").get(), &r), kStatusOk);
                id = static_cast<int32_t>(r);
                ASSERT_GT(id, 0);
                Frame g(w.ctx());
                ASSERT_EQ(FnSet(g.Num(id).get()), kStatusOk);
            })
            .Operation([&](World& w) {
                Frame f(w.ctx(), c.kind);
                f.Num(id);
                if (c.obs > 0) f.Num(c.obs);
                result = -99;
                status = c.obs > 0 ? FnFetchobs(f.get(), &result) : FnFetch(f.get(), &result);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed) << run.Describe();
                EXPECT_EQ(status, kStatusOk);
                EXPECT_EQ(result, fake::Sysrc(w)) << run.Describe();
                Slot* slot = SlotByNumber(w.ctx(), id);
                // The one handle a call may leave open is the binding it keeps.
                auto handles = w.host.OpenHandles();
                // The binding the slot keeps is taken out before the comparison; whatever else is
                // open beyond the baseline was left behind by the call.
                handles.erase(slot->binding);
                EXPECT_EQ(handles, w.BaselineHandles()) << run.Describe();
                const bool freeFailed = run.injected && run.vector == 212 && run.entry == 23;
                if (!freeFailed) {
                    EXPECT_EQ(w.host.engineState().LiveBindings(), slot->binding ? 1u : 0u) << run.Describe();
                }
                if (!run.injected) {
                    EXPECT_EQ(result, 0) << fake::Sysmsg(w);
                }
            });
        loop.Everything(vh::kStatusUnexpected);
    }
}

}  // namespace e2e

}  // namespace test_ds_fetch
