// OPEN, DSNAME, ATTRC and CLOSE against the stand-in host's own engine and
// name parser: the name a data set is known by, and the data sets the host
// closes when a step ends with them still open.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_engine.h"
#include "host/dataset/vh_services.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"

namespace test_ds_host_engine {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Writes a data set with one numeric variable, AGE, and two rows, 14 and 13, into the host's work
// directory. The ASSERT macros return from this helper only, so the caller runs on after a failed
// write and then fails at its first open.
void WriteClass(vh::Host& host, const std::string& member) {
    vh::dsfile::DataSetWriter w;
    vh::dsfile::Variable age;
    age.name = "AGE";
    ASSERT_TRUE(w.AddVariable(age));
    ASSERT_TRUE(w.Append({14.0}));
    ASSERT_TRUE(w.Append({13.0}));
    vh::dsfile::Error e;
    ASSERT_TRUE(w.Write(host.WorkDirectory(), member, &e)) << e.message;
}

std::string ClassPath(vh::Host& host) {
    return vh::dsfile::MemberPath(host.WorkDirectory(), "class", vh::dsfile::MemberType::kData);
}

// Opens for input through FnOpen and hands back the id. The type is OPEN's fourth argument, so the
// third has to be passed as omitted to keep its place. Without a type the frame holds just the
// name and the mode.
double Open(void* task, const std::string& name, const char* type = nullptr) {
    Frame f(task);
    f.Char(name).Char("i");
    if (type) f.Omit().Char(type);
    // Starts at -1 so that an id FnOpen never wrote differs from the 0 of a failed open.
    double id = -1;
    FnOpen(f.get(), &id);  // a failed open answers kStatusFailed, with 0
    return id;
}

double Close(void* task, double id) {
    Frame f(task);
    f.Num(id);
    double rc = -1;
    EXPECT_EQ(FnClose(f.get(), &rc), kStatusOk);
    return rc;
}

// Runs a character function on a 256-byte buffer and returns the part its result length covers.
// The buffer is filled with '#' beforehand, so a length that runs past the written bytes shows up
// as '#' in the comparison. A negative length counts as empty.
std::string CharResult(int32_t (*fn)(CallFrame*, CharValue*), Frame& f) {
    std::string text(256, '#');
    CharValue r{256, 0, text.data()};
    EXPECT_EQ(fn(f.get(), &r), kStatusOk);
    return text.substr(0, static_cast<size_t>(std::max<int64_t>(r.length, 0)));
}

std::string Dsname(void* task, double id) {
    Frame f(task);
    f.Num(id);
    return CharResult(&FnDsname, f);
}

// Asks ATTRC for the library and strips trailing blanks, so that the result can be compared with,
// or joined to, unpadded text.
std::string Lib(void* task, double id) {
    Frame f(task);
    f.Num(id).Char("lib");
    std::string lib = CharResult(&FnAttrc, f);
    while (!lib.empty() && lib.back() == ' ') lib.pop_back();
    return lib;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own World
// holding just the CLASS data set.
class HostEngine : public ::testing::Test {
protected:
    void SetUp() override {
        w.host.SetErrorPrint(false);
        WriteClass(w.host, "class");
    }
    World w;
};

TEST_F(HostEngine, DsnameNamesTheLibraryAndNeverHoldsNulBytes) {
    const std::string path = ClassPath(w.host);
    struct Case {
        std::string name;
        const char* type;  // OPEN's fourth argument
        // A physical name's library is not known beforehand. The expected name is therefore built
        // from what ATTRC returns, and that library is checked separately.
        std::string want;  // empty: the library of a physical name, then .CLASS.DATA
    } cases[] = {
        {"class", nullptr, "WORK.CLASS.DATA"},
        {"work.class", nullptr, "WORK.CLASS.DATA"},
        {"'class'n", nullptr, "WORK.class.DATA"},
        {"class(keep=age)", nullptr, "WORK.CLASS.DATA"},
        {path, "F", ""},
        {path + "            ", "F", ""},  // a blank-padded variable
    };
    // Each case closes its id before the next one opens, which is what lets the check after the
    // loop demand that no handle is left.
    for (const Case& c : cases) {
        const double id = Open(w.ctx(), c.name, c.type);
        ASSERT_GT(id, 0) << c.name << " " << GetStatusBlock(w.ctx())->sysrc;
        const std::string dsn = Dsname(w.ctx(), id);
        // The string is built from the returned length and not up to a terminator, so a NUL inside
        // the result would be kept and found here.
        EXPECT_EQ(dsn.find('\0'), std::string::npos) << c.name;
        const std::string lib = Lib(w.ctx(), id);
        if (c.want.empty()) {
            EXPECT_EQ(dsn, lib + ".CLASS.DATA") << c.name;
            // rfind with position 0 tests for a prefix: the library must begin with _PH.
            EXPECT_EQ(lib.rfind("_PH", 0), 0u) << lib;
            // Asked while the data set is still open: the library must stand for the work
            // directory and nothing else.
            EXPECT_EQ(w.host.LibraryPaths(lib), std::vector<std::string>{w.host.WorkDirectory()});
        } else {
            EXPECT_EQ(dsn, c.want) << c.name;
            EXPECT_EQ(lib, "WORK") << c.name;
        }
        EXPECT_EQ(Close(w.ctx(), id), 0);
    }
    // Leading blanks are part of a path.
    EXPECT_EQ(Open(w.ctx(), " " + path, "F"), 0);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(HostEngine, OptionListsThatAreNotClosedAreRefusedWithWhatIsWrong) {
    struct Case {
        const char* name;
        // Compared in full, position included. In the second case the quote is the seventh
        // character of the text that follows the opening parenthesis of where=.
        const char* message;
    } cases[] = {
        {"class(keep=age", "The data set option list is not closed: a ')' is missing at its end."},
        {"class(where=(age = \"abc)", "The WHERE= option is not valid: unterminated character literal at column 7."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(w.ctx(), c.name), 0) << c.name;
        EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, SysrcOf(vh::kStatusDsExplained)) << c.name;
        Frame f(w.ctx());
        EXPECT_EQ(CharResult(&FnSysmsg, f), c.message) << c.name;
    }
    EXPECT_TRUE(w.host.OpenHandles().empty());
    // A refused open must also give back any options it had already parsed.
    EXPECT_EQ(w.host.engineState().LiveOptionSets(), 0u);
}

TEST_F(HostEngine, ThePhysicalNameOfAnOpenIsReopenedThroughItsDsname) {
    const double id = Open(w.ctx(), ClassPath(w.host) + "  ", "F");
    ASSERT_GT(id, 0);
    // Expected to be the library, then .CLASS.DATA. Cutting the last five characters leaves a
    // two-level name that OPEN takes without type F.
    std::string dsn = Dsname(w.ctx(), id);
    dsn.resize(dsn.size() - 5);  // without .DATA
    // The first id is still open here, so the library it was given is used while that open lives.
    const double again = Open(w.ctx(), dsn);
    EXPECT_GT(again, 0) << dsn;
    EXPECT_EQ(Close(w.ctx(), again), 0);
    EXPECT_EQ(Close(w.ctx(), id), 0);
}

TEST_F(HostEngine, TheEndOfAStepClosesWhatTheTaskLeftOpenNewestFirst) {
    WriteClass(w.host, "other");
    vh::Task* second = w.host.NewTask();
    const double kept = Open(second->context(), "other");  // another task's
    const double a = Open(w.ctx(), "class");
    const double b = Open(w.ctx(), "other");
    const double c = Open(w.ctx(), "class");
    ASSERT_GT(kept, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    // Closed by hand, so the step end must not report it. That leaves b (OTHER) and c (CLASS), and
    // newest first means CLASS is reported before OTHER.
    EXPECT_EQ(Close(w.ctx(), a), 0);
    vh::Steps(w.host).DefineNumeric("age");
    Frame set(w.ctx());
    // Attaches b to the step and reads a row, so that the step end has a live binding to release
    // as well as a data set to close.
    set.Num(b);
    ASSERT_EQ(FnSet(set.get()), kStatusOk);
    Frame fetch(w.ctx());
    fetch.Num(b);
    double rc = -1;
    ASSERT_EQ(FnFetch(fetch.get(), &rc), kStatusOk);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(w.host.engineState().LiveBindings(), 1u);
    // Drops the lines reported so far, so the comparison below sees only what CloseStep says.
    w.host.TakeReports();

    w.host.CloseStep(w.task);
    EXPECT_EQ(w.host.TakeReports(),
              (std::vector<std::string>{
                  "NOTE: The data set WORK.CLASS was still open at the end of the step and has been closed.",
                  "NOTE: The data set WORK.OTHER was still open at the end of the step and has been closed."}));
    EXPECT_EQ(w.host.ReportedErrors(), 0u);
    EXPECT_EQ(w.host.engineState().OpenDataSets(), 1u);  // the other task's
    EXPECT_EQ(w.host.engineState().LiveBindings(), 0u);
    EXPECT_TRUE(w.host.errors().empty());

    w.host.CloseStep(second);
    EXPECT_EQ(w.host.TakeReports().size(), 1u);
    EXPECT_TRUE(w.host.OpenHandles().empty());
    w.host.CloseStep(second);  // nothing left: nothing said
    EXPECT_TRUE(w.host.TakeReports().empty());
    w.host.EndTask(second);
}

TEST_F(HostEngine, AFailedCloseAtTheEndOfAStepIsAnError) {
    ASSERT_GT(Open(w.ctx(), "class"), 0);
    w.host.TakeReports();
    // Set after the open so that it strikes the close. Vector 212, entry 11 is the pair the fault
    // tests below treat as a failed close. It fails once: the second CloseStep gets through.
    w.host.FailEntryAt(212, 11, 1, vh::kStatusUnexpected);
    w.host.CloseStep(w.task);
    const std::vector<std::string> lines = w.host.TakeReports();
    // An ASSERT, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR: The data set WORK.CLASS could not be closed at the end of the step: ", 0), 0u)
        << lines[0];
    EXPECT_EQ(w.host.ReportedErrors(), 1u);
    // A data set whose close failed stays counted as open and stays with the task, so that a later
    // step end can try again.
    EXPECT_EQ(w.host.engineState().OpenDataSets(), 1u);
    w.host.CloseStep(w.task);  // the next step end closes it
    EXPECT_EQ(w.host.engineState().OpenDataSets(), 0u);
}

// OPEN with options, cut short anywhere: the end of the step leaves nothing
// open and nothing attached.
TEST(HostEngineFaults, OpenWithOptionsAndTheEndOfTheStep) {
    double id = 0;
    std::optional<Frame> open;  // made outside the operation, which a fatal stop leaves by a long jump
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            w.host.SetErrorPrint(false);
            WriteClass(w.host, "class");
            // Reset for each run, so an id from an earlier run is not taken for this one's.
            id = 0;
            open.emplace(w.ctx());
            open->Char("class(keep=age where=(age > 13))").Char("i");
        })
        .Operation([&](World&) { FnOpen(open->get(), &id); })
        .Check([&](World& w, const FaultRun& run) {
            // Ends the step before looking, whether the open finished or was cut short, since the
            // checks are about what remains afterwards.
            w.host.CloseStep(w.task);
            vt::ExpectNoHostErrors(w, run);
            // The one case where a handle may remain is when the injected failure hit the close
            // itself. Option sets must be gone even then.
            const bool closeFailed = run.injected && run.vector == 212 && run.entry == 11;
            if (!closeFailed) vt::ExpectNoHandleOpen(w, run);
            EXPECT_EQ(w.host.engineState().LiveOptionSets(), 0u) << run.Describe();
            // With a failure injected the open may or may not succeed, so only the undisturbed run
            // has to yield an id.
            if (!run.injected) {
                EXPECT_GT(id, 0);
            }
            // Picks up the data set that a failed close left behind.
            w.host.CloseStep(w.task);
        });
    loop.EachAllocation();
    loop.EachEntryCalled(vh::kStatusUnexpected);
}

// OPEN of a padded physical name, DSNAME and the end of the step, with each
// allocation and each host entry failing in turn.
TEST(HostEngineFaults, PhysicalOpenAndTheEndOfTheStep) {
    // What the operation uses is made before it: a fatal stop leaves the
    // operation by a long jump, past the destructors of its locals.
    double id = 0;
    std::string path, text;
    std::optional<Frame> open, name;
    // Points into text, so text must keep its storage from Prepare until Check has read the
    // result.
    CharValue dsname{};
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            w.host.SetErrorPrint(false);
            WriteClass(w.host, "class");
            id = 0;
            path = ClassPath(w.host) + "    ";
            open.emplace(w.ctx());
            open->Char(path).Char("i").Omit().Char("F");
            name.emplace(w.ctx());
            // Filled before its address is taken, as assign may move the storage. The length
            // starts at 0, so a run stopped before DSNAME reads as an empty name.
            text.assign(256, '#');
            dsname = CharValue{256, 0, text.data()};
        })
        .Operation([&](World& w) {
            FnOpen(open->get(), &id);  // a failed open answers kStatusFailed, with 0
            if (id > 0) {
                name->Num(id);
                FnDsname(name->get(), &dsname);
            }
            // Part of the operation here, unlike in the test above, so the failures also strike
            // inside the end of the step.
            w.host.CloseStep(w.task);
        })
        .Check([&](World& w, const FaultRun& run) {
            // A fatal stop ends the step too.
            if (!run.completed) w.host.CloseStep(w.task);
            vt::ExpectNoHostErrors(w, run);
            const std::string dsn = text.substr(0, static_cast<size_t>(std::clamp<int64_t>(dsname.length, 0, 256)));
            EXPECT_EQ(dsn.find('\0'), std::string::npos) << run.Describe();
            // An id and a completed run mean DSNAME was called, and it must then give the full
            // name even if something else failed.
            if (id > 0 && run.completed) {
                EXPECT_NE(dsn.find(".CLASS.DATA"), std::string::npos) << run.Describe() << dsn;
            }
            const bool closeFailed = run.injected && run.vector == 212 && run.entry == 11;
            // A failed close leaves exactly one data set open; every other run leaves none.
            EXPECT_EQ(w.host.engineState().OpenDataSets(), closeFailed ? 1u : 0u) << run.Describe();
            if (!closeFailed) vt::ExpectNoHandleOpen(w, run);
            w.host.CloseStep(w.task);
        });
    loop.EachAllocation();
    loop.EachEntryCalled(vh::kStatusUnexpected);
}

}  // namespace

}  // namespace test_ds_host_engine
