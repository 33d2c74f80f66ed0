// EXIST and CEXIST against scripted member and catalog services: the records
// they build, the statuses they record, and every failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dataset/ds_common.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "tests/dataset/ds_script.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"
#include "tests/harness/vt_world.h"

namespace test_ds_exist {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// The record fields have a fixed width, so the length is passed in rather than taken from a
// terminating zero. Trailing blanks stay in the result, so a comparison with "WORK    " checks the
// padding as well as the letters.
std::string Text(const char* p, size_t n) { return std::string(p, n); }

// Member lookup and catalog services answering from a script.
struct Catalogs : vt::Script<Catalogs> {
    int32_t memberStatus = 0;
    std::vector<NameRecord> lookups;
    std::vector<int32_t> openStatus;  // n-th open (0 past the end)
    int32_t entryStatus = 0;
    std::vector<CatalogRequest> opens;
    std::vector<EntryRequest> entries;
    // Catalogs open at this moment: a successful Open adds one, a Close that runs to its end takes
    // one away. Tests expect 0 after a call to show that the function closed what it opened.
    int32_t open = 0;
    uint8_t handle[64] = {};

    // The routed handlers are static functions, so they reach the script through Active(). Each
    // first passes the call to vt::Enter; when that yields an answer, the handler returns it at
    // once, records no request and leaves the open count alone.
    void Install(vh::Host& host) {
        Route(host, {{48, 85, &Member}, {48, 142, &Open}, {48, 128, &Entry}, {48, 35, &Close}});
    }
    static int32_t Member(void* handle, void* record) {
        if (int32_t a; vt::Enter(48, 85, {vh::I(handle), vh::I(record), 0, 0}, &a)) return a;
        // The record belongs to the caller, so a copy is kept; the tests read it after the
        // function under test has returned.
        Active()->lookups.push_back(*static_cast<NameRecord*>(record));
        return Active()->memberStatus;
    }
    static int32_t Open(void* request, void** out) {
        if (int32_t a; vt::Enter(48, 142, {vh::I(request), 0, 0, 0}, &a)) return a;
        Catalogs* c = Active();
        c->opens.push_back(*static_cast<CatalogRequest*>(request));
        // The position in openStatus comes from the number of recorded opens, this one included.
        // With {0, code} the first open succeeds and the second fails. A test that clears opens
        // therefore also starts the script again from its first answer.
        const size_t n = c->opens.size() - 1;
        const int32_t status = vt::NthAnswer(c->openStatus, n);
        // A failed open leaves *out unwritten and the count unchanged, so a caller that went on to
        // close it would drive the count below zero.
        if (status != 0) return status;
        *out = c->handle;
        ++c->open;
        return 0;
    }
    static int32_t Entry(void* request) {
        if (int32_t a; vt::Enter(48, 128, {vh::I(request), 0, 0, 0}, &a)) return a;
        Active()->entries.push_back(*static_cast<EntryRequest*>(request));
        return Active()->entryStatus;
    }
    static int32_t Close(void* catalog, int32_t zero) {
        if (int32_t a; vt::Enter(48, 35, {vh::I(catalog), zero, 0, 0}, &a)) return a;
        --Active()->open;
        return 0;
    }
};

class ExistTest : public vt::WorldTest {
protected:
    void SetUp() override {
        // Relative generations count back from this number: in the Generations test -2 gives 7 - 2
        // = 5, member HIST#005, while -8 would give -1 and is refused.
        engine.Set<int32_t>(kAttrNextGen, 7);
        engine.Install(w.host);
        catalogs.Install(w.host);
        Ready();
    }
    double Call(NumericImpl fn, std::initializer_list<vt::Arg> args, Frame* keep = nullptr,
                int32_t* status = nullptr) {
        if (status) return Run(fn, args, status, keep);
        return Num(fn, args, keep);
    }
    double Exist(std::initializer_list<vt::Arg> args) { return Call(FnExist, args); }
    double Cexist(std::initializer_list<vt::Arg> args) { return Call(FnCexist, args); }
    std::string Message() { return Sysmsg(); }

    vt::ScriptedEngine engine;
    Catalogs catalogs;
};

TEST_F(ExistTest, MemberRecord) {
    EXPECT_EQ(Exist({"work.class"}), 1);
    EXPECT_EQ(Sysrc(), 0);
    ASSERT_EQ(catalogs.lookups.size(), 1u);
    const NameRecord& r = catalogs.lookups[0];
    EXPECT_EQ(Text(r.library, 8), "WORK    ");
    EXPECT_EQ(Text(r.member, static_cast<size_t>(r.memberLength)), "CLASS");
    EXPECT_EQ(Text(r.memberType, 8), "DATA    ");
    EXPECT_EQ(w.host.trace().Calls(48, 85).at(0).args[0], vh::I(w.host.serviceHandle()));

    // One part: a blank library; the type argument upper-cased, a blank one kept DATA.
    EXPECT_EQ(Exist({"class", "view"}), 1);
    EXPECT_EQ(Text(catalogs.lookups[1].library, 8), "        ");
    EXPECT_EQ(Text(catalogs.lookups[1].memberType, 8), "VIEW    ");
    EXPECT_EQ(Exist({"class", "  "}), 1);
    EXPECT_EQ(Text(catalogs.lookups[2].memberType, 8), "DATA    ");
}

// An omitted name and a name of blanks only are treated alike: both look up _LAST_ and succeed
// like a named member.
TEST_F(ExistTest, NoNameAsksForLast) {
    EXPECT_EQ(Exist({}), 1);
    EXPECT_EQ(Text(catalogs.lookups.at(0).member, 6), "_LAST_");
    EXPECT_EQ(Exist({"   "}), 1);
    EXPECT_EQ(Text(catalogs.lookups.at(1).member, 6), "_LAST_");
}

TEST_F(ExistTest, MissingMembers) {
    // Pairs the status the member service answers with the one EXIST records. 0x8000380F is
    // recorded as 0x8040380F; the other three are recorded as they came. 0x380D has no high bits
    // set, yet it still means the member does not exist.
    struct Row {
        uint32_t lookup;
        uint32_t recorded;
    };
    const Row rows[] = {{0x8000380Fu, 0x8040380Fu}, {0x8040380Fu, 0x8040380Fu}, {0x0000380Du, 0x380Du},
                        {0x80001234u, 0x80001234u}};
    for (const Row& row : rows) {
        catalogs.memberStatus = static_cast<int32_t>(row.lookup);
        EXPECT_EQ(Exist({"work.nope"}), 0);
        EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(row.recorded))) << std::hex << row.lookup;
        // True for the first two rows: the first because its status was changed, the second
        // through the explicit comparison. Only there must the message name the member, as
        // WORK.NOPE in upper case.
        if (row.recorded != row.lookup || row.lookup == 0x8040380Fu) {
            EXPECT_NE(Message().find("WORK.NOPE"), std::string::npos) << Message();
        }
    }
}

TEST_F(ExistTest, LongLibraryPart) {
    // The library part has nine letters and the record's library field is compared as eight
    // characters, so the name is refused before the member service is called.
    EXPECT_EQ(Exist({"abcdefghi.x"}), 0);
    EXPECT_EQ(Sysrc(), 630096);
    EXPECT_NE(Message().find("ABCDEFGHI"), std::string::npos) << Message();
    EXPECT_TRUE(catalogs.lookups.empty());
}

TEST_F(ExistTest, RejectedName) {
    // EXIST records 630017 for this name, while CEXIST records 10005 for the same text in
    // CexistArguments. The two functions report a name they cannot parse in different ways.
    EXPECT_EQ(Exist({"a b c"}), 0);
    EXPECT_EQ(Sysrc(), 630017);
    EXPECT_TRUE(catalogs.lookups.empty());
}

TEST_F(ExistTest, Generations) {
    EXPECT_EQ(Call(FnExist, {"hist", "data"}), 1);
    Frame f(w.ctx());
    f.Char("hist").Char("data").Num(-2);
    double result = -1;
    EXPECT_EQ(FnExist(f.get(), &result), kStatusOk);
    EXPECT_EQ(result, 1);
    const NameRecord& r = catalogs.lookups.back();
    EXPECT_EQ(Text(r.member, static_cast<size_t>(r.memberLength)), "HIST#005");

    Frame g(w.ctx());
    g.Char("hist").Char("data").Num(-8);
    // result still holds 1 from the call before, so the 0 expected below shows that FnExist writes
    // its result even when it returns an argument error. The flagged argument is the third, index
    // 2, and no engine handle may stay open after the refusal.
    EXPECT_EQ(FnExist(g.get(), &result), kStatusArgError);
    EXPECT_TRUE(g.Flagged(2));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Sysrc(), 70021);
    EXPECT_EQ(engine.handlesOpen, 0);
}

TEST_F(ExistTest, CatalogEntries) {
    EXPECT_EQ(Exist({"sasuser.profile.mykeys"}), 1);
    ASSERT_EQ(catalogs.opens.size(), 1u);
    const CatalogRequest& c = catalogs.opens[0];
    EXPECT_EQ(Text(c.library, 8), "SASUSER ");  // as the parser gives it
    EXPECT_EQ(Text(c.catalog, static_cast<size_t>(c.catalogLength)), "PROFILE");
    EXPECT_EQ(c.access, kCatalogRead);
    EXPECT_EQ(c.task, w.ctx());
    const EntryRequest& e = catalogs.entries.at(0);
    EXPECT_EQ(e.catalog, catalogs.handle);
    EXPECT_EQ(Text(e.entry, static_cast<size_t>(e.entryLength)), "MYKEYS");
    // A three-part name has no entry type, so PROGRAM is filled in; the fourth part of a.b.c.keys
    // replaces it.
    EXPECT_EQ(Text(e.entryType, 8), "PROGRAM ");
    EXPECT_EQ(catalogs.open, 0);

    EXPECT_EQ(Exist({"a.b.c.keys"}), 1);
    EXPECT_EQ(Text(catalogs.entries.at(1).entryType, 8), "KEYS    ");

    catalogs.entryStatus = static_cast<int32_t>(0x80003876u);
    EXPECT_EQ(Exist({"a.b.c.keys"}), 0);
    EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(0x80003876u)));
    EXPECT_EQ(catalogs.open, 0);

    // Three opens were recorded before this call, so the failing answer stands at index 3. The
    // entry list stays at 3 and the close entry has run 3 times, since a catalog that did not open
    // is neither searched nor closed.
    catalogs.openStatus = {0, 0, 0, static_cast<int32_t>(0x8000380Fu)};
    EXPECT_EQ(Exist({"a.b.c.keys"}), 0);
    EXPECT_EQ(catalogs.entries.size(), 3u) << "no lookup without a catalog";
    EXPECT_EQ(w.host.trace().Count(48, 35), 3u);
}

TEST_F(ExistTest, CexistArguments) {
    Frame f(w.ctx());
    int32_t status = -1;
    // An option other than the update one is refused through the recorded status and a result of
    // 0, while the function itself still returns kStatusOk. A null name ends with the same code,
    // and neither case opens a catalog.
    EXPECT_EQ(Call(FnCexist, {"a.b", "x"}, &f, &status), 0);
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(0x8001C803u)));
    EXPECT_EQ(Cexist({nullptr}), 0);
    EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(0x8001C803u)));
    EXPECT_TRUE(catalogs.opens.empty());

    EXPECT_EQ(Cexist({"a b c"}), 0);
    EXPECT_EQ(Sysrc(), 10005);
    EXPECT_EQ(Message(), "Invalid data set or catalog name a b c.");
}

TEST_F(ExistTest, CexistParts) {
    EXPECT_EQ(Cexist({"cat"}), 1);
    EXPECT_EQ(Text(catalogs.opens.back().library, 8), "        ");
    EXPECT_EQ(Text(catalogs.opens.back().catalog, 3), "CAT");
    EXPECT_EQ(Cexist({"lib.cat"}), 1);
    EXPECT_EQ(Text(catalogs.opens.back().library, 8), "LIB     ");
    // Names of one or two parts are settled by opening the catalog alone; the entry service is
    // asked only from three parts on.
    EXPECT_TRUE(catalogs.entries.empty());
    EXPECT_EQ(Cexist({"lib.cat.entry"}), 1);
    EXPECT_EQ(Text(catalogs.entries.back().entryType, 8), "PROGRAM ");
    EXPECT_EQ(Cexist({"lib.cat.entry.keys"}), 1);
    EXPECT_EQ(Text(catalogs.entries.back().entryType, 8), "KEYS    ");
    EXPECT_EQ(catalogs.open, 0);

    // Update: opened for reading, closed, opened for update.
    catalogs.opens.clear();
    // The option is accepted in lower case and with a trailing blank.
    EXPECT_EQ(Cexist({"lib.cat", "u "}), 1);
    ASSERT_EQ(catalogs.opens.size(), 2u);
    EXPECT_EQ(catalogs.opens[0].access, kCatalogRead);
    EXPECT_EQ(catalogs.opens[1].access, kCatalogUpdate);
    EXPECT_EQ(catalogs.open, 0);
}

// A locked or busy catalog exists for reading, not for update.
TEST_F(ExistTest, CexistLockedCatalogs) {
    for (uint32_t code : {0x8000381Fu, 0x80003819u, 0x8040381Fu}) {
        catalogs.opens.clear();
        // The first open, the one for reading, gets the code; CEXIST still answers 1 and leaves
        // Sysrc at 0.
        catalogs.openStatus = {static_cast<int32_t>(code)};
        EXPECT_EQ(Cexist({"lib.cat"}), 1);
        EXPECT_EQ(Sysrc(), 0);
        // Clearing the recorded opens takes the script back to index 0. The read open then
        // succeeds and the update open at index 1 gets the code, which now makes the result 0 and
        // is recorded.
        catalogs.opens.clear();
        catalogs.openStatus = {0, static_cast<int32_t>(code)};
        EXPECT_EQ(Cexist({"lib.cat", "U"}), 0);
        EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(code)));
        EXPECT_EQ(catalogs.open, 0);
    }
    catalogs.openStatus = {};
    // The same leniency holds for the entry lookup: 0x8000381F counts as existing, 0x80003876 does
    // not.
    catalogs.entryStatus = static_cast<int32_t>(0x8000381Fu);
    EXPECT_EQ(Cexist({"lib.cat.e"}), 1);
    EXPECT_EQ(Sysrc(), 0);
    catalogs.entryStatus = static_cast<int32_t>(0x80003876u);
    EXPECT_EQ(Cexist({"lib.cat.e"}), 0);
    EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(0x80003876u)));
}

// Each function with every allocation, then every host entry, failing.
TEST(ExistFaults, Everything) {
    struct Case {
        int32_t (*fn)(CallFrame*, double*);
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {FnExist, {"work.hist", "data"}},
        {FnExist, {"lib.cat.entry"}},
        {FnExist, {"a b"}},
        {FnCexist, {"lib.cat.entry.keys", "u"}},
        {FnCexist, {"lib.cat"}},
        {FnCexist, {"a b"}},
    };
    for (const Case& c : cases) {
        // Both scripts live through all runs of a case, because Check reads them after the
        // operation. Prepare resets them by assignment, so requests and open counts of one run do
        // not reach the next.
        auto engine = std::make_shared<vt::ScriptedEngine>();
        auto catalogs = std::make_shared<Catalogs>();
        FaultLoop loop;
        loop.Prepare([&](World& w) {
            *engine = vt::ScriptedEngine{};
            engine->Set<int32_t>(kAttrNextGen, 7);
            engine->Install(w.host);
            *catalogs = Catalogs{};
            catalogs->Install(w.host);
            GetStatusBlock(w.ctx());
        });
        double result = -1;
        loop.Operation([&](World& w) {
            Frame f(w.ctx());
            for (const std::string& a : c.args) f.Char(a);
            // CEXIST with "u" also has two arguments, so the function is compared too; only EXIST
            // takes the generation as its third argument.
            if (c.fn == FnExist && c.args.size() == 2) f.Num(-2);
            result = -1;
            // Without the base data set a relative generation is rejected.
            const int32_t status = c.fn(f.get(), &result);
            EXPECT_TRUE(status == kStatusOk || (status == kStatusArgError && f.Flagged(2)));
        });
        loop.Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectNoSlotClaimed(w, run);
            vt::ExpectNoHandleOpen(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, vt::InstanceBlocks(w));
            EXPECT_TRUE(result == 0 || result == 1) << run.Describe();
            // A result of 0 must have a recorded reason, whichever call or allocation was failed.
            if (result == 0) {
                EXPECT_NE(GetStatusBlock(w.ctx())->sysrc, 0) << run.Describe() << " " << c.args[0];
            }
            // Entry 35 is Catalogs::Close. When that call is the one failed, vt::Enter returns
            // before the count goes down, so the count cannot be used to judge the function.
            const bool closeFailed = run.kind == FaultRun::kEntryCall && (run.entry == 35 || run.entry == 11);
            if (!closeFailed) {
                EXPECT_EQ(catalogs->open, 0) << run.Describe();
                EXPECT_EQ(engine->handlesOpen, 0) << run.Describe();
            }
        });
        loop.Everything(static_cast<int32_t>(0x80001234u));
    }
}

}  // namespace

}  // namespace test_ds_exist
