// OPEN against a scripted engine: the request it builds, the calls in their
// order, options, modes, types, generations and every failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "dataset/ds_common.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "tests/dataset/ds_script.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_world.h"

namespace test_ds_open {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::ScriptedEngine;
using vt::World;

std::string Text(const char* p, size_t n) { return std::string(p, n); }

class OpenTest : public vt::WorldTest {
protected:
    void SetUp() override {
        engine.Set<int32_t>(kAttrLrid, 16);
        engine.Install(w.host);
        Ready();
    }
    // OPEN with the given arguments; nullptr stands for an omitted one.
    double Open(std::initializer_list<vt::Arg> args, int32_t* status = nullptr, Frame* keep = nullptr) {
        int32_t st = 0;
        return Run(FnOpen, args, status ? status : &st, keep);
    }
    Slot* SlotOf(double id) { return SlotByNumber(w.ctx(), static_cast<int32_t>(id)); }

    ScriptedEngine engine;
};

TEST_F(OpenTest, BuildsTheRequestAndCallsInOrder) {
    engine.Set<uint32_t>(kAttrCapabilities, 0x4000000);
    engine.Set<int32_t>(kAttrRadix, 1);
    engine.Set<int64_t>(kAttrObs, -1);
    engine.Set<int64_t>(kAttrFirstObs, 1);
    engine.Set<int16_t>(kAttrUpdateFlags, 4);
    engine.varCount = 7;
    int32_t status = -1;
    const double id = Open({"work.class", "i"}, &status);
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Sysrc(), 0);

    ASSERT_EQ(engine.opens.size(), 1u);
    const OpenRequest& r = engine.opens[0];
    EXPECT_EQ(Text(r.name.library, 8), "WORK    ");
    EXPECT_EQ(r.name.memberLength, 5);
    EXPECT_EQ(Text(r.name.member, 5), "CLASS");
    EXPECT_EQ(Text(r.name.memberType, 8), "DATA    ");
    EXPECT_EQ(r.modeFlags, kOpenInput);
    EXPECT_EQ(r.minusOne, -1);
    EXPECT_EQ(r.one, 1u);
    EXPECT_EQ(Text(r.blanks8, 8), "        ");
    EXPECT_EQ(r.eight, 8);
    EXPECT_EQ(r.task, w.ctx());
    EXPECT_EQ(r.physicalName, nullptr);

    const auto& t = w.host.trace();
    EXPECT_TRUE(t.InOrder({{39, 182}, {212, 53}, {212, 50}, {212, 59}, {212, 50}, {46, 44}, {212, 85}}));
    std::vector<int64_t> codes;
    for (const auto& c : t.Calls(212, 50)) codes.push_back(c.args[1]);
    EXPECT_EQ(codes, (std::vector<int64_t>{39, 9, 15, 32, 35, 41, 42, 26, 17, 5}));
    EXPECT_EQ(t.Calls(212, 50)[0].args[2], 0) << "attribute 39 is asked with no value address";

    Slot* slot = SlotOf(id);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->dsHandle, engine.handle);
    EXPECT_EQ(slot->varCount, 7);
    EXPECT_EQ(slot->positionSize, 16);
    EXPECT_NE(slot->position, nullptr);
    EXPECT_NE(slot->position2, nullptr);
    EXPECT_EQ(Text(slot->openMode, 8), "I       ");
    EXPECT_EQ(std::memcmp(slot->nameRecord, &r.name, 120), 0);
    EXPECT_EQ(slot->capabilities, 0x4000000u);
    EXPECT_EQ(slot->accessFlags, kAccessAtStart | kAccessAddressable | kAccessAbsolute);
}

// The access flags from the attributes, one row per rule.
TEST_F(OpenTest, AccessFlagsFollowTheAttributes) {
    struct Row {
        int16_t update;
        int32_t where, radix;
        int64_t obs, fobs, ndel;
        uint32_t caps, further, expected;
    };
    const uint32_t base = kAccessAtStart | kAccessAddressable;
    const Row rows[] = {
        {4, 0, 1, -1, 1, 0, 0x4000000, 0, base | kAccessAbsolute},
        {2, 0, 1, -1, 1, 0, 0x4000000, 0, base | kAccessAbsolute | kAccessNoRewrite},
        {0, 0, 1, -1, 1, 0, 0x4000000, 0, base | kAccessAbsolute | kAccessNoRewrite},
        {4, 1, 1, -1, 1, 0, 0x4000000, 0, base | kAccessWhere},
        {4, 0, 1, 10, 1, 0, 0x4000000, 0, base | kAccessAbsolute | kAccessObsLimit},
        {4, 0, 1, -1, 3, 0, 0x4000000, 0, base | kAccessAbsolute | kAccessFirstObs},
        {4, 0, 0, -1, 1, 0, 0x4000000, 0, kAccessAtStart},
        {4, 0, 1, -1, 1, 2, 0x4000000, 0, base},
        {4, 0, 1, -1, 1, 0, 0, 0, base},
        {4, 0, 1, -1, 1, 0, 0x4000000, 0x100, base},
    };
    for (const Row& row : rows) {
        engine.Set(kAttrUpdateFlags, row.update);
        engine.Set(kAttrWhere, row.where);
        engine.Set(kAttrRadix, row.radix);
        engine.Set(kAttrObs, row.obs);
        engine.Set(kAttrFirstObs, row.fobs);
        engine.Set(kAttrNdel, row.ndel);
        engine.Set(kAttrCapabilities, row.caps);
        engine.Set(kAttrFurther, row.further);
        const double id = Open({"a.b"});
        ASSERT_GE(id, 1);
        EXPECT_EQ(SlotOf(id)->accessFlags, row.expected) << "update " << row.update << " where " << row.where
                                                         << " radix " << row.radix << " ndel " << row.ndel;
        FreeSlot(w.ctx(), static_cast<int32_t>(id));
    }
}

TEST_F(OpenTest, ModesAndTheirFlags) {
    struct Row {
        const char* mode;
        uint32_t flags;
        const char* kept;
    };
    const Row rows[] = {{"i", kOpenInput, "I       "},     {"I  ", kOpenInput, "I       "},
                        {"in", kOpenInputNoRandom, "IN      "}, {"IS", kOpenInputSequential, "IS      "},
                        {"v", kOpenUtility, "V       "}};
    for (const Row& row : rows) {
        engine.opens.clear();
        const double id = Open({"a.b", row.mode});
        ASSERT_GE(id, 1) << row.mode;
        EXPECT_EQ(engine.opens.at(0).modeFlags, row.flags) << row.mode;
        EXPECT_EQ(Text(SlotOf(id)->openMode, 8), row.kept);
        FreeSlot(w.ctx(), static_cast<int32_t>(id));
    }
    // Omitted: I.
    engine.opens.clear();
    EXPECT_EQ(Open({"a.b", nullptr}), 1);
    EXPECT_EQ(engine.opens.at(0).modeFlags, kOpenInput);
}

TEST_F(OpenTest, RejectedModesOpenNothing) {
    for (const char* mode : {"U", " ", "", "IX", "INPUT"}) {
        int32_t status = -1;
        EXPECT_EQ(Open({"work.class", mode}, &status), 0) << mode;
        EXPECT_EQ(status, kStatusOk);
        EXPECT_EQ(Sysrc(), 70018) << mode;
    }
    EXPECT_TRUE(engine.opens.empty());
    // The insert is the name record of the data set.
    const std::string message = Sysmsg();
    EXPECT_NE(message.find("WORK.CLASS"), std::string::npos) << message;
}

TEST_F(OpenTest, Types) {
    Frame f(w.ctx());
    int32_t status = -1;
    EXPECT_EQ(Open({"a.b", "i", nullptr, "x"}, &status, &f), 0);
    EXPECT_EQ(status, kStatusArgError);
    EXPECT_TRUE(f.Flagged(3));
    EXPECT_EQ(Sysrc(), -590008);
    EXPECT_EQ(w.host.trace().Count(39, 182), 0u);

    // F: the text goes to the host unparsed, options included.
    Frame keep(w.ctx());  // the request points into the argument
    const double id = Open({"/data/x(1).vhd", "i", nullptr, "f"}, &status, &keep);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(engine.opens.size(), 1u);
    EXPECT_EQ(Text(engine.opens[0].physicalName, static_cast<size_t>(engine.opens[0].physicalLength)),
              "/data/x(1).vhd");
    EXPECT_EQ(w.host.trace().Count(39, 182), 0u);
    EXPECT_TRUE(engine.optionTokens.empty());
    EXPECT_EQ(Text(engine.opens[0].name.memberType, 8), "DATA    ");
    EXPECT_EQ(Open({"a.b", "i", nullptr, "D "}), 2);
}

TEST_F(OpenTest, NoArgumentsOpensAnEmptyName) {
    EXPECT_EQ(Open({}), 1);
    const OpenRequest& r = engine.opens.at(0);
    EXPECT_EQ(Text(r.name.library, 8), "        ");
    EXPECT_EQ(r.name.memberLength, 0);
    EXPECT_EQ(Text(r.name.member, 32), std::string(32, ' '));
    EXPECT_EQ(r.modeFlags, kOpenInput);
}

// Where the name ends and the options begin.
TEST_F(OpenTest, OptionSplit) {
    struct Row {
        const char* arg;
        const char* firstToken;  // null: no options
        const char* member;
    };
    const Row rows[] = {
        {"lib.mem(where=(x>1))", "where", "MEM"},
        {"lib.mem (keep=a)", "keep", "MEM"},
        {"'abc'n(keep=a)", "keep", "abc"},
        {"'abc'N   (keep=a)", "keep", "abc"},
        {"'a''(b'n", nullptr, "a'(b"},
    };
    for (const Row& row : rows) {
        engine.opens.clear();
        engine.optionTokens.clear();
        w.host.trace().Clear();
        const double id = Open({row.arg});
        ASSERT_GE(id, 1) << row.arg << " sysrc " << Sysrc();
        if (row.firstToken) {
            ASSERT_FALSE(engine.optionTokens.empty()) << row.arg;
            EXPECT_EQ(engine.optionTokens[0], row.firstToken) << row.arg;
        } else {
            EXPECT_TRUE(engine.optionTokens.empty()) << row.arg;
        }
        const OpenRequest& r = engine.opens.at(0);
        EXPECT_EQ(Text(r.name.member, static_cast<size_t>(r.name.memberLength)), row.member) << row.arg;
        FreeSlot(w.ctx(), static_cast<int32_t>(id));
    }
    // A quoted physical name with a parenthesis inside is one name; the
    // parser gets all of it.
    w.host.trace().Clear();
    engine.optionTokens.clear();
    Open({"\"/no/such dir/x(1).vhd\""});
    EXPECT_TRUE(engine.optionTokens.empty());
    ASSERT_EQ(w.host.trace().Calls(39, 182).size(), 1u);
    EXPECT_EQ(w.host.trace().Calls(39, 182)[0].text, "\"/no/such dir/x(1).vhd\"");
    // Text after the closing quote other than N: no options, the parser sees it all.
    w.host.trace().Clear();
    Open({"'abc'x(keep=a)"});
    EXPECT_TRUE(engine.optionTokens.empty());
    EXPECT_EQ(w.host.trace().Calls(39, 182).at(0).text, "'abc'x(keep=a)");
}

TEST_F(OpenTest, OptionsStepAsTheParserSays) {
    // keep=a b  -> 3 further tokens (= a b); obs=2 -> 2.
    engine.option = [](const std::string& token, int32_t* count) {
        *count = token == "keep" ? 3 : token == "obs" ? 2 : 0;
        return 0;
    };
    EXPECT_EQ(Open({"a.b(keep=a b obs=2)"}), 1);
    EXPECT_EQ(engine.optionTokens, (std::vector<std::string>{"keep", "obs"}));
    EXPECT_EQ(w.host.OpenHandles().size(), 0u) << "scanner released";
}

TEST_F(OpenTest, UnknownOptionIsReportedWithItsToken) {
    engine.option = [](const std::string&, int32_t* count) {
        *count = 0;
        return static_cast<int32_t>(0x80401017u);
    };
    int32_t status = -1;
    EXPECT_EQ(Open({"a.b(bogus=1)"}, &status), 0);
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(static_cast<uint32_t>(Sysrc()), static_cast<uint32_t>(SysrcOf(0x80401017u)));
    EXPECT_TRUE(engine.opens.empty());
    EXPECT_EQ(w.host.trace().Count(212, 85), 1u);
    EXPECT_EQ(w.host.trace().Count(46, 44), 1u);
    const std::string message = Sysmsg();
    EXPECT_NE(message.find("bogus"), std::string::npos) << message;
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// A host may read the inserts only when it formats the status: the token's
// text handed over as an insert must outlive the scanner it came from.
const char* g_insertText = nullptr;
int32_t g_insertLength = 0;
std::string g_insertAtFormat;

void KeepInsertPointers(int32_t count, ...) {
    std::va_list ap;
    va_start(ap, count);
    g_insertText = nullptr;
    if (count == 2) {
        (void)va_arg(ap, const void*);
        (void)va_arg(ap, int);
        g_insertText = va_arg(ap, const char*);
        g_insertLength = va_arg(ap, int);
    }
    va_end(ap);
}

int32_t FormatWithKeptInserts(void*, char*, int32_t, int32_t, int32_t, int32_t) {
    if (g_insertText) g_insertAtFormat.assign(g_insertText, static_cast<size_t>(g_insertLength));
    return 0;
}

TEST_F(OpenTest, OptionErrorInsertsLiveUntilTheStatusIsFormatted) {
    engine.option = [](const std::string&, int32_t* count) {
        *count = 0;
        return static_cast<int32_t>(0x80401017u);
    };
    g_insertAtFormat.clear();
    w.host.SetEntry(0, 144, reinterpret_cast<void*>(&KeepInsertPointers));
    w.host.SetEntryFn(39, 104, &FormatWithKeptInserts);
    EXPECT_EQ(Open({"a.b(bogus=1)"}), 0);
    EXPECT_EQ(g_insertAtFormat, "bogus");
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(OpenTest, FailedTokenFetchFailsTheOpen) {
    engine.option = [](const std::string& token, int32_t* count) {
        *count = token == "keep" ? 3 : 0;
        return 0;
    };
    // The first token (the second advance), then the token after KEEP=.
    for (auto [entry, n] : {std::pair{35, 2}, std::pair{31, 1}}) {
        SCOPED_TRACE(entry);
        engine.opens.clear();
        w.host.FailEntryAt(40, entry, static_cast<uint64_t>(n), 0);
        int32_t status = -1;
        EXPECT_EQ(Open({"a.b(keep=a b obs=2)"}, &status), 0);
        EXPECT_EQ(status, kStatusFailed);
        EXPECT_EQ(Sysrc(), SysrcOf(kStatusNoMemory));
        EXPECT_TRUE(engine.opens.empty()) << "opened without its options";
        EXPECT_TRUE(w.host.OpenHandles().empty());
        w.host.ClearInjection();
    }
}

TEST_F(OpenTest, RejectedNames) {
    for (const char* name : {"a.b.c", "1abc", "a..b"}) {
        int32_t status = -1;
        EXPECT_EQ(Open({name}, &status), 0) << name;
        EXPECT_EQ(status, kStatusOk);
        EXPECT_EQ(Sysrc(), 630017) << name;
        const std::string message = Sysmsg();
        EXPECT_NE(message.find("WORK"), std::string::npos) << message;
    }
    EXPECT_TRUE(engine.opens.empty());
}

TEST_F(OpenTest, InputOpenFallsBackOnce) {
    engine.openStatus = {-5, 0};
    EXPECT_EQ(Open({"a.b"}), 1);
    ASSERT_EQ(engine.opens.size(), 2u);
    EXPECT_EQ(engine.opens[0].modeFlags, kOpenInput);
    EXPECT_EQ(engine.opens[1].modeFlags, kOpenInputNoRandom);

    engine.opens.clear();
    engine.openStatus = {-5, -6};
    int32_t status = -1;
    EXPECT_EQ(Open({"a.b", "in"}, &status), 0);
    EXPECT_EQ(engine.opens.size(), 1u) << "IN does not retry";
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(Sysrc(), SysrcOf(-5));
}

TEST_F(OpenTest, FailedQueryFreesTheSlotAndClosesTheHandle) {
    for (int32_t code : {39, 9, 15, 32}) {
        ScriptedEngine e;
        e.Set<int32_t>(kAttrLrid, 16);
        e.attrStatus[code] = static_cast<int32_t>(0x80001234u);
        e.Install(w.host);
        int32_t status = -1;
        EXPECT_EQ(Open({"a.b"}, &status), 0) << code;
        EXPECT_EQ(status, kStatusFailed);
        EXPECT_EQ(e.closes, 1) << code;
        EXPECT_EQ(e.handlesOpen, 0);
        EXPECT_EQ(Sysrc(), SysrcOf(static_cast<int32_t>(0x80001234u)));
        EXPECT_EQ(SlotByNumber(w.ctx(), 1) == nullptr || SlotByNumber(w.ctx(), 1)->dsHandle == nullptr, true);
    }
    // Queries whose statuses are not looked at do not fail the open.
    ScriptedEngine e;
    e.Set<int32_t>(kAttrLrid, 16);
    for (int32_t code : {35, 41, 42, 26, 17, 5}) e.attrStatus[code] = -1;
    e.Install(w.host);
    EXPECT_EQ(Open({"a.b"}), 1);
}

TEST_F(OpenTest, LowestFreeIdentifier) {
    EXPECT_EQ(Open({"a.b"}), 1);
    EXPECT_EQ(Open({"a.c"}), 2);
    Frame f(w.ctx());
    f.Num(1);
    double r = -1;
    FnClose(f.get(), &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Open({"a.d"}), 1);
}

// Generations: attribute 77 of the base data set is 7.
TEST_F(OpenTest, Generations) {
    engine.Set<int32_t>(kAttrNextGen, 7);
    struct Row {
        double gen;
        const char* member;  // null: rejected
        int32_t flagged;
    };
    const Row rows[] = {{0, "HIST", -1},       {5, "HIST#005", -1}, {-2, "HIST#005", -1}, {7, "HIST", -1},
                        {12, "HIST#012", -1},  {1234, "HIST#234", -1}, {-7, "HIST#000", -1}, {-8, nullptr, 2},
                        {2.9, "HIST#002", -1}, {1e12, nullptr, 2}};
    for (const Row& row : rows) {
        engine.opens.clear();
        Frame f(w.ctx());
        f.Char("hist").Char("i").Num(row.gen);
        double result = -1;
        const int32_t status = FnOpen(f.get(), &result);
        if (!row.member) {
            EXPECT_EQ(status, kStatusArgError) << row.gen;
            EXPECT_TRUE(f.Flagged(row.flagged)) << row.gen;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Sysrc(), 70021);
            EXPECT_EQ(engine.handlesOpen, 0);
            continue;
        }
        ASSERT_EQ(status, kStatusOk) << row.gen;
        const OpenRequest& r = engine.opens.back();
        EXPECT_EQ(Text(r.name.member, static_cast<size_t>(r.name.memberLength)), row.member) << row.gen;
        if (row.gen != 0) {
            // The base request: library upper-cased, mode IN, type left zero.
            const OpenRequest& b = engine.opens.front();
            EXPECT_EQ(b.modeFlags, kOpenInputNoRandom);
            EXPECT_EQ(b.baseOnly, 1);
            EXPECT_EQ(b.eight, 8);
            EXPECT_EQ(b.name.memberType[0], 0);
            EXPECT_EQ(Text(b.name.member, 4), "HIST");
        }
        FreeSlot(w.ctx(), static_cast<int32_t>(result));
        EXPECT_EQ(engine.handlesOpen, 1);
        engine.handlesOpen = 0;
    }
    // A missing generation, and a name too long for a suffix.
    Frame f(w.ctx());
    f.Char("hist").Char("i").Num(MissingValue());
    double result = -1;
    EXPECT_EQ(FnOpen(f.get(), &result), kStatusArgError);
    EXPECT_TRUE(f.Flagged(2));
    Frame g(w.ctx());
    g.Char("abcdefghijklmnopqrstuvwxyz012").Char("i").Num(1);
    EXPECT_EQ(FnOpen(g.get(), &result), kStatusArgError);
    EXPECT_TRUE(g.Flagged(0));
}

// Every allocation and every host entry failing in turn: nothing claimed,
// nothing open, nothing leaked; a failure is reported as one.
TEST(OpenFaults, Everything) {
    auto scripted = std::make_shared<ScriptedEngine>();
    FaultLoop loop;
    loop.Prepare([&](World& w) {
        *scripted = ScriptedEngine{};
        scripted->Set<int32_t>(kAttrLrid, 16);
        scripted->option = [](const std::string& token, int32_t* count) {
            *count = token == "keep" ? 2 : 0;
            return 0;
        };
        scripted->Install(w.host);
        GetStatusBlock(w.ctx());
    });
    double result = -1;
    int32_t status = 0;
    loop.Operation([&](World& w) {
        Frame f(w.ctx());
        f.Char("work.a(keep=x)").Char("i").Num(3);
        result = -1;
        status = FnOpen(f.get(), &result);
    });
    loop.Check([&](World& w, const FaultRun& run) {
        vt::ExpectNoHostErrors(w, run);
        std::set<const void*> kept = vt::InstanceBlocks(w);
        if (result >= 1) {
            Slot* slot = SlotByNumber(w.ctx(), static_cast<int32_t>(result));
            ASSERT_NE(slot, nullptr);
            kept.insert(slot->position);
            kept.insert(slot->position2);
            if (!(run.kind == FaultRun::kEntryCall && run.vector == 212 && run.entry == 11)) {
                EXPECT_EQ(scripted->handlesOpen, 1) << run.Describe();
            }
        } else {
            EXPECT_EQ(result, 0) << run.Describe();
            vt::ExpectNoSlotClaimed(w, run);
            // A close that fails leaves the handle as it was.
            if (!(run.kind == FaultRun::kEntryCall && run.vector == 212 && run.entry == 11)) {
                EXPECT_EQ(scripted->handlesOpen, 0) << run.Describe();
            }
            EXPECT_NE(GetStatusBlock(w.ctx())->sysrc, 0) << run.Describe();
        }
        vt::ExpectNoHandleOpen(w, run);
        vt::ExpectOnlyKeptBlocks(w, run, kept);
    });
    loop.Everything(static_cast<int32_t>(0x80001234u));
}

}  // namespace

}  // namespace test_ds_open
