// Two tasks on two threads read the same data set through identifiers of
// their own: each sees every observation, and (under the thread sanitizer)
// nothing is shared that is not locked.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/dataset/vh_dsfile.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"

namespace test_ds_threads {

namespace {

using namespace vak;
namespace ds = vh::dsfile;

constexpr int kObservations = 20000;

struct Reader {
    vh::Task* task = nullptr;
    double id = 0;
    int64_t observations = 0;
    double sum = 0;
    int64_t characters = 0;

    void Open() {
        vt::Frame f(task->context());
        f.Char("work.shared").Char("i");
        ASSERT_EQ(FnOpen(f.get(), &id), kStatusOk);
        ASSERT_GE(id, 1);
    }
    // FETCH to the end; each observation's values through GETVARN/GETVARC.
    void ReadAll() {
        for (;;) {
            vt::Frame f(task->context());
            f.Num(id);
            double rc = -99;
            FnFetch(f.get(), &rc);
            if (rc != 0) {
                EXPECT_EQ(rc, -1);
                break;
            }
            ++observations;
            vt::Frame n(task->context());
            n.Num(id).Num(1);
            double x = 0;
            FnGetvarn(n.get(), &x);
            sum += x;
            vt::Frame c(task->context());
            c.Num(id).Num(2);
            char text[16];
            CharValue value{sizeof text, 0, text};
            FnGetvarc(c.get(), &value);
            characters += value.length;
        }
    }
    void Close() {
        vt::Frame f(task->context());
        f.Num(id);
        double rc = -1;
        FnClose(f.get(), &rc);
        EXPECT_EQ(rc, 0);
    }
};

TEST(Threads, TwoTasksReadTheSameDataSet) {
    vt::World w;
    ds::DataSetWriter writer;
    ds::Variable x;
    x.name = "X";
    ASSERT_TRUE(writer.AddVariable(x));
    ds::Variable name;
    name.name = "NAME";
    name.type = ds::VarType::kCharacter;
    name.length = 8;
    ASSERT_TRUE(writer.AddVariable(name));
    for (int i = 1; i <= kObservations; ++i) ASSERT_TRUE(writer.Append({double(i), std::string_view("abcdefgh")}));
    ds::Error error;
    ASSERT_TRUE(writer.Write(w.host.WorkDirectory(), "SHARED", &error)) << error.message;

    // The module marks the host's vector-usage map on a vector's first use,
    // a plain byte store the host defines: a first pass on this thread makes
    // every mark, so the threads below only read it.
    Reader warm;
    warm.task = w.task;
    warm.Open();
    warm.ReadAll();
    warm.Close();
    ASSERT_EQ(warm.observations, kObservations);

    Reader a, b;
    a.task = w.task;
    b.task = w.host.NewTask();
    a.Open();
    b.Open();
    w.host.trace().Enable(false);  // a million records would only cost time
    std::thread ta([&] { a.ReadAll(); });
    std::thread tb([&] { b.ReadAll(); });
    ta.join();
    tb.join();
    w.host.trace().Enable(true);

    const double expected = double(kObservations) * (kObservations + 1) / 2;
    for (Reader* r : {&a, &b}) {
        EXPECT_EQ(r->observations, kObservations);
        EXPECT_EQ(r->sum, expected);
        EXPECT_EQ(r->characters, int64_t{8} * kObservations);
        r->Close();
    }
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

}  // namespace

}  // namespace test_ds_threads
