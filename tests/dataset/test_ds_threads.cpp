// Tasks on several threads: two read the same data set through identifiers
// of their own and each sees every observation; eight make their own first
// calls and then mix data set, file and random work.  Under the thread
// sanitizer nothing may be shared that is not locked.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_instance.h"
#include "host/dataset/vh_dsfile.h"
#include "random/rng_stream.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_world.h"

namespace test_ds_threads {

namespace {

using namespace vak;
namespace ds = vh::dsfile;

constexpr int kObservations = 20000;

// Writes WORK.SHARED: X = 1..count, NAME = "abcdefgh".
void WriteShared(vt::World& w, int count) {
    ds::DataSetWriter writer;
    ds::Variable x;
    x.name = "X";
    ASSERT_TRUE(writer.AddVariable(x));
    ds::Variable name;
    name.name = "NAME";
    name.type = ds::VarType::kCharacter;
    name.length = 8;
    ASSERT_TRUE(writer.AddVariable(name));
    for (int i = 1; i <= count; ++i) ASSERT_TRUE(writer.Append({double(i), std::string_view("abcdefgh")}));
    ds::Error error;
    ASSERT_TRUE(writer.Write(w.host.WorkDirectory(), "SHARED", &error)) << error.message;
}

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
    WriteShared(w, kObservations);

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

// One task's work on its own thread; what it saw, for the main thread to check.
struct Worker {
    vh::Task* task = nullptr;
    int index = 0;
    std::string path;  // the shared text file
    int64_t observations = 0, records = 0, bytes = 0, draws = 0;
    double sum = 0, pointed = 0;
    std::vector<std::string> failures;
    int64_t calls = 0;

    double Call(NumericImpl fn, std::initializer_list<vt::Arg> args, int32_t expect = kStatusOk) {
        vt::Frame f(task->context());
        for (const vt::Arg& a : args) vt::Push(f, a);
        double result = -99;
        if (const int32_t status = fn(f.get(), &result); status != expect)
            failures.push_back("status " + std::to_string(status) + " after " + std::to_string(calls));
        ++calls;
        return result;
    }
    std::string Sysmsg() {
        vt::Frame f(task->context());
        vt::CharResult r(400);
        FnSysmsg(f.get(), &r.value);
        return r.Shown();
    }
    void Expect(bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    }

    void Run() {
        // The first call makes the instance state, its stream and status.
        Expect(Call(FnSysrc, {}) == 0, "first SYSRC");

        // The shared data set, with a note and a point back to it.
        const double id = Call(FnOpen, {"work.shared", "i"});
        Expect(id >= 1, "OPEN");
        // A failure whose text names this task's own variable: the status
        // text takes the inserts of this task, not another's.
        const std::string missing = "NOPE" + std::to_string(index);
        Expect(Call(FnVarnum, {id, missing}, kStatusFailed) == 0, "VARNUM of a missing variable");
        const std::string text = Sysmsg();
        Expect(text.find(missing) != std::string::npos, "SYSMSG: " + text);

        double note = 0;
        while (Call(FnFetch, {id}) == 0) {
            ++observations;
            sum += Call(FnGetvarn, {id, 1});
            if (observations == 10) note = Call(FnNote, {id});
        }
        Expect(Call(FnPoint, {id, note}) == 0, "POINT");
        Expect(Call(FnFetch, {id}) == 0, "FETCH after POINT");
        pointed = Call(FnGetvarn, {id, 1});
        Expect(Call(FnClose, {id}) == 0, "CLOSE");

        // The shared file through a fileref of this task's own.
        const std::string fileref = "F" + std::to_string(index);
        Expect(Call(FnFilename, {fileref, path}) == 0, "FILENAME");
        const double fid = Call(FnFopen, {fileref, "i"});
        Expect(fid >= 1, "FOPEN");
        while (Call(FnFread, {fid}) == 0) {
            ++records;
            vt::Frame f(task->context());
            f.Num(fid).Char("", 64);
            double rc = -99;
            FnFget(f.get(), &rc);
            const auto* value = static_cast<const CharValue*>(f.get()->args[1].value);
            if (rc == 0) bytes += value->length;
        }
        Expect(Call(FnFclose, {fid}) == 0, "FCLOSE");
        Expect(Call(FnFilename, {fileref, ""}) == 0, "FILENAME clearing");

        // The task's own random stream.
        auto* state = static_cast<InstanceState*>(task->ModuleWord(kModuleWordInstance));
        rng::Stream* stream = state ? state->stream : nullptr;
        Expect(stream != nullptr, "stream");
        for (int k = 0; stream && k < 1000; ++k) {
            const double u = stream->defaultUniform(stream->state[0]);
            draws += u > 0 && u < 1;
        }
    }
};

TEST(Threads, EightTasksMakeTheirFirstCallsAndMixTheirWork) {
    constexpr int kTasks = 8, kRows = 500, kLines = 200;
    vt::World w;
    WriteShared(w, kRows);
    const std::string path = w.host.WorkDirectory() + "/shared.txt";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < kLines; ++i) out << "line-" << i << "\n";
    }

    std::vector<Worker> workers(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        workers[i].task = w.host.NewTask();
        workers[i].index = i + 1;
        workers[i].path = path;
    }
    std::vector<std::thread> threads;
    for (Worker& worker : workers) threads.emplace_back([&worker] { worker.Run(); });
    for (std::thread& t : threads) t.join();

    const double expected = double(kRows) * (kRows + 1) / 2;
    int64_t lineBytes = 0;
    for (int i = 0; i < kLines; ++i) lineBytes += static_cast<int64_t>(("line-" + std::to_string(i)).size());
    for (const Worker& worker : workers) {
        SCOPED_TRACE(worker.index);
        for (const std::string& f : worker.failures) ADD_FAILURE() << f;
        EXPECT_EQ(worker.observations, kRows);
        EXPECT_EQ(worker.sum, expected);
        EXPECT_EQ(worker.pointed, 10);
        EXPECT_EQ(worker.records, kLines);
        EXPECT_EQ(worker.bytes, lineBytes);
        EXPECT_EQ(worker.draws, 1000);
    }
    EXPECT_TRUE(w.host.OpenHandles().empty());
    for (Worker& worker : workers) w.host.CloseStep(worker.task);
    std::remove(path.c_str());
}

}  // namespace

}  // namespace test_ds_threads
