// The anchor, its tables, the vector table with its traps, tasks, the
// fatal stop and the call trace.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/host/vh_test_util.h"

namespace vh_anchor_test {

namespace {

using vhtest::VectorEntry;
using vhtest::Words;

TEST(Anchor, WordsDesignateTheHostRecords) {
    vh::Host host;
    void** a = host.anchorWords();
    EXPECT_EQ(a[1], host.UsageMap());
    EXPECT_EQ(a[6], host.upperTable());
    EXPECT_EQ(a[8], host.classTable());
    EXPECT_EQ(a[10], host.ModulePool().record());
    EXPECT_EQ(a[13], nullptr);
    EXPECT_EQ(a[56], nullptr);
    EXPECT_EQ(a[82], host.platform());
    EXPECT_EQ(a[95], nullptr);
    void** main = Words(a[4]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(main[0]), 1u);
    EXPECT_NE(main[34], nullptr);
    EXPECT_EQ(main[34], host.serviceHandle());
}

TEST(Anchor, CurrentTaskCellAndNoMainTaskFlag) {
    vh::Host host;
    int marker = 0;
    host.SetCurrentTaskCell(&marker);
    void** cell = Words(host.anchorWords()[56]);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, &marker);
    host.ClearCurrentTaskCell();
    EXPECT_EQ(host.anchorWords()[56], nullptr);
    host.SetNoMainTask(true);
    EXPECT_NE(host.anchorWords()[95], nullptr);
    host.SetNoMainTask(false);
    EXPECT_EQ(host.anchorWords()[95], nullptr);
}

TEST(Anchor, UpperCaseAndClassTables) {
    vh::Host host;
    const uint8_t* up = static_cast<const uint8_t*>(host.anchorWords()[6]);
    const uint8_t* cls = static_cast<const uint8_t*>(host.anchorWords()[8]);
    struct Case {
        uint8_t c, upper, cls;
    };
    const Case cases[] = {
        {'a', 'A', 0x02}, {'z', 'Z', 0x02}, {'A', 'A', 0x01}, {'Z', 'Z', 0x01}, {'0', '0', 0x04},
        {'9', '9', 0x04}, {' ', ' ', 0x08},  {'\t', '\t', 0x08}, {'\n', '\n', 0x08}, {'\v', '\v', 0x08},
        {'\f', '\f', 0x08}, {'\r', '\r', 0x08}, {'_', '_', 0}, {'*', '*', 0}, {0, 0, 0},
        {0xE0, 0xC0, 0x02}, {0xE9, 0xC9, 0x02}, {0xFE, 0xDE, 0x02}, {0xF7, 0xF7, 0}, {0xFF, 0xFF, 0},
        {0xC0, 0xC0, 0x01}, {0xDE, 0xDE, 0x01}, {0xD7, 0xD7, 0}, {0xDF, 0xDF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(up[c.c], c.upper) << int(c.c);
        EXPECT_EQ(cls[c.c], c.cls) << int(c.c);
    }
}

TEST(Anchor, EncodingRecordForMultiByteMode) {
    vh::Host host;
    host.SetMultiByte(true);
    void** rec = Words(host.anchorWords()[13]);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec[3], nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(rec[3])[72], 1);
    host.SetMultiByte(false);
    EXPECT_EQ(static_cast<uint8_t*>(Words(host.anchorWords()[13])[3])[72], 0);
    host.SetSingleByte(true);
    ASSERT_NE(host.anchorWords()[13], nullptr);
    EXPECT_EQ(Words(host.anchorWords()[13])[3], nullptr);
    host.SetSingleByte();
    EXPECT_EQ(host.anchorWords()[13], nullptr);
}

TEST(Vectors, UnnamedEntriesTrapAndRecord) {
    vhtest::QuietHost host;
    struct Case {
        int32_t vector, entry;
        const char* text;
        int32_t traced;
    };
    const Case cases[] = {
        {48, 36, "unexpected call of vector 48 entry 36", 48},
        {212, 511, "unexpected call of vector 212 entry 511", 212},
        {0, 0, "unexpected call of vector 0 entry 0", 0},
        {516, 33, "unexpected call of vector 516 entry 33", 516},
        {7, 3, "unexpected call of an unused vector, entry 3", vh::kTraceUnusedVector},
    };
    for (const Case& c : cases) {
        auto fn = VectorEntry<int32_t (*)(void*, int32_t)>(host, c.vector, c.entry);
        EXPECT_EQ(fn(nullptr, 5), static_cast<int32_t>(0x80000805u));
        ASSERT_FALSE(host.UnexpectedCalls().empty());
        EXPECT_EQ(host.UnexpectedCalls().back(), c.text);
        EXPECT_EQ(host.trace().Count(c.traced, c.entry), 1u);
        EXPECT_EQ(host.trace().records().back().vector, vh::kTraceError);
    }
    // A void entry: called for its effect only.
    VectorEntry<void (*)(void*)>(host, 46, 45)(nullptr);
    EXPECT_EQ(host.UnexpectedCalls().back(), "unexpected call of vector 46 entry 45");
    EXPECT_EQ(host.UnexpectedCalls().size(), std::size(cases) + 1);
    EXPECT_EQ(host.errors().size(), host.UnexpectedCalls().size());
}

TEST(Vectors, EveryUsedVectorHasAllEntries) {
    vh::Host host;
    void** table = Words(host.anchorWords()[0]);
    for (int v = 0; v < vh::kVectorCount; ++v) {
        ASSERT_NE(table[v], nullptr) << v;
        for (int e = 0; e < vh::kVectorEntries; ++e) ASSERT_NE(Words(table[v])[e], nullptr) << v << "/" << e;
    }
}

TEST(Vectors, UsageMapIsTheModulesAlone) {
    vhtest::QuietHost host;
    vh::Task* task = host.NewTask();
    VectorEntry<void (*)(void*, int32_t, void*)>(host, 0, 192)(task->context(), 37, nullptr);
    VectorEntry<int32_t (*)()>(host, 48, 1)();
    VectorEntry<void (*)(char*)>(host, 39, 194)(std::array<char, 8>{}.data());
    for (int v = 0; v < vh::kVectorCount; ++v) EXPECT_FALSE(host.VectorUsed(v)) << v;
    uint8_t* map = static_cast<uint8_t*>(host.anchorWords()[1]);
    map[516] = 1;
    map[39] = 1;
    EXPECT_TRUE(host.VectorUsed(516));
    EXPECT_TRUE(host.VectorUsed(39));
    host.ResetUsageMap();
    EXPECT_FALSE(host.VectorUsed(516));
    EXPECT_FALSE(host.VectorUsed(39));
}

int32_t g_customCalls = 0;
int32_t CustomEntry(int32_t x) {
    ++g_customCalls;
    return x * 2;
}

TEST(Vectors, SetEntryInstallsAndRestores) {
    vhtest::QuietHost host;
    g_customCalls = 0;
    host.SetEntryFn(48, 36, &CustomEntry);
    EXPECT_EQ(VectorEntry<int32_t (*)(int32_t)>(host, 48, 36)(21), 42);
    EXPECT_EQ(g_customCalls, 1);
    host.SetEntry(48, 36, nullptr);
    EXPECT_EQ(VectorEntry<int32_t (*)(int32_t)>(host, 48, 36)(21), static_cast<int32_t>(0x80000805u));
    // An unused vector gets a table of its own: its neighbours still trap.
    host.SetEntryFn(300, 2, &CustomEntry);
    EXPECT_EQ(VectorEntry<int32_t (*)(int32_t)>(host, 300, 2)(1), 2);
    EXPECT_EQ(VectorEntry<int32_t (*)(int32_t)>(host, 301, 2)(1), static_cast<int32_t>(0x80000805u));
    // A host entry comes back after an override.
    host.SetEntryFn(39, 194, &CustomEntry);
    host.SetEntry(39, 194, nullptr);
    char out[8] = {};
    VectorEntry<void (*)(char*)>(host, 39, 194)(out);
    EXPECT_EQ(std::string(out, 8), "VAKHOST ");
    EXPECT_THROW(host.SetEntry(517, 0, nullptr), std::out_of_range);
}

TEST(Tasks, ContextRecordAndModuleWords) {
    vhtest::QuietHost host;
    vh::Task* t1 = host.NewTask();
    vh::Task* t2 = host.NewTask();
    ASSERT_NE(t1->context(), t2->context());
    char* ctx = static_cast<char*>(t1->context());
    void* pool = nullptr;
    void** area = nullptr;
    std::memcpy(&pool, ctx + 40, 8);
    std::memcpy(&area, ctx + 48, 8);
    EXPECT_EQ(pool, t1->pool().record());
    ASSERT_NE(area, nullptr);
    for (int k = 0; k < vh::kModuleAreaWords; ++k) EXPECT_EQ(area[k], nullptr);

    auto setWord = VectorEntry<void (*)(void*, int32_t, void*)>(host, 0, 192);
    int state = 0;
    setWord(t1->context(), 37, &state);
    EXPECT_EQ(t1->ModuleWord(37), &state);
    EXPECT_EQ(area[37], &state);
    EXPECT_EQ(t2->ModuleWord(37), nullptr);
    EXPECT_EQ(host.FindTask(t2->context()), t2);
    EXPECT_TRUE(host.errors().empty());

    setWord(&state, 37, nullptr);  // not a task context
    setWord(t1->context(), 64, nullptr);
    EXPECT_EQ(host.errors().size(), 2u);
    EXPECT_EQ(t1->ModuleWord(37), &state);
}

// A "module" function: stops through the vector table and must not return.
bool g_afterStop = false;
void ModuleStops(vh::Host* host, int32_t message) {
    VectorEntry<void (*)(int32_t, int32_t)>(*host, 39, 4)(message, 0);
    g_afterStop = true;
}

TEST(FatalStop, EndsTheBodyAndReportsTheMessage) {
    vh::Host host;
    g_afterStop = false;
    bool reached = false;
    EXPECT_FALSE(host.RunGuarded([&] {
        ModuleStops(&host, 1016);
        reached = true;
    }));
    EXPECT_FALSE(g_afterStop);
    EXPECT_FALSE(reached);
    EXPECT_EQ(host.LastFatalStop(), 1016);
    EXPECT_EQ(host.FatalStopCount(), 1);
    EXPECT_EQ(host.trace().Count(39, 4), 1u);
    // The stop point is gone: a body that completes reports true.
    EXPECT_TRUE(host.RunGuarded([&] { reached = true; }));
    EXPECT_TRUE(reached);
}

TEST(FatalStop, StopPointsNest) {
    vh::Host host;
    std::vector<std::string> steps;
    bool outer = host.RunGuarded([&] {
        bool inner = host.RunGuarded([&] {
            steps.push_back("inner");
            ModuleStops(&host, 7);
        });
        steps.push_back(inner ? "inner completed" : "inner stopped");
        ModuleStops(&host, 8);
        steps.push_back("unreachable");
    });
    EXPECT_FALSE(outer);
    EXPECT_EQ(steps, (std::vector<std::string>{"inner", "inner stopped"}));
    EXPECT_EQ(host.LastFatalStop(), 8);
    EXPECT_EQ(host.FatalStopCount(), 2);
}

TEST(FatalStop, ExceptionsPassAndLeaveNoStopPoint) {
    vh::Host host;
    EXPECT_THROW(host.RunGuarded([] { throw std::runtime_error("x"); }), std::runtime_error);
    // The stale stop point must not catch this stop: the outer one does.
    bool inner = true;
    EXPECT_FALSE(host.RunGuarded([&] {
        EXPECT_THROW(host.RunGuarded([] { throw std::runtime_error("y"); }), std::runtime_error);
        ModuleStops(&host, 9);
        inner = false;
    }));
    EXPECT_TRUE(inner);
    EXPECT_EQ(host.LastFatalStop(), 9);
}

TEST(FatalStop, RepeatedStopsDoNotExhaustAnything) {
    vh::Host host;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_FALSE(host.RunGuarded([&] { ModuleStops(&host, i); }));
    }
    EXPECT_EQ(host.FatalStopCount(), 10000);
    EXPECT_EQ(host.LastFatalStop(), 9999);
}

#if !defined(_WIN32)
TEST(FatalStopDeathTest, WithoutStopPointAborts) {
    EXPECT_DEATH(
        {
            vh::Host host;
            ModuleStops(&host, 1016);
        },
        "fatal stop 1016");
}
#endif

TEST(Trace, RecordsCallsInOrder) {
    vh::Host host;
    vh::Task* task = host.NewTask();
    host.trace().Clear();
    void* pool = task->pool().record();
    void* block = vhtest::RecAlloc(pool, 16, 8198);
    int32_t v = 5;
    VectorEntry<void (*)(int32_t, ...)>(host, 0, 144)(1, &v, 4);
    char buf[64];
    VectorEntry<int32_t (*)(void*, char*, int32_t, int32_t, int32_t, int32_t)>(host, 39, 104)(
        task->context(), buf, static_cast<int32_t>(0x80000803u), 64, 0, 0);
    vhtest::RecFree(pool, block, 16, 0);

    const auto& r = host.trace().records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].vector, vh::kTracePool);
    EXPECT_EQ(r[0].entry, 0);
    EXPECT_EQ(r[0].args[0], 16);
    EXPECT_EQ(r[0].args[1], 8198);
    EXPECT_EQ(r[1].vector, 0);
    EXPECT_EQ(r[1].entry, 144);
    EXPECT_EQ(r[2].entry, 104);
    EXPECT_EQ(r[2].args[1], static_cast<int32_t>(0x80000803u));
    EXPECT_EQ(r[3].vector, vh::kTracePool);
    EXPECT_EQ(r[3].entry, 1);
    EXPECT_TRUE(host.trace().InOrder({{vh::kTracePool, 0}, {39, 104}, {vh::kTracePool, 1}}));
    EXPECT_FALSE(host.trace().InOrder({{39, 104}, {0, 144}}));
    EXPECT_EQ(host.trace().Find(39, 104), 2);
    EXPECT_EQ(host.trace().Find(39, 104, 3), -1);
    EXPECT_EQ(host.trace().Count(vh::kTracePool, 1), 1u);

    host.trace().Enable(false);
    vhtest::RecFree(pool, nullptr, 0, 4);
    EXPECT_EQ(host.trace().records().size(), 4u);
}

}  // namespace

}  // namespace vh_anchor_test
