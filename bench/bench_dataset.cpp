// bench_dataset.cpp - the data set functions against the engine they drive.
//
//  1. Sequential reading of 10^6 observations of 10 numeric and 2 character
//     variables into the caller's variables: FETCH with SET in force (caller
//     kind 'h': one engine read and one binding copy per observation), beside
//     the engine's own loop over the same file in the same process (the
//     handle's read entry and the binding's copy routine called directly,
//     nothing else).  Goal: FETCH at 0.8 of the engine's rate or better.
//     Also caller kind 'x' (every value formatted and assigned by name) and
//     GETVARN / GETVARC per value.
//  2. FETCHOBS by absolute observation number at random: cost per call with
//     10^6 observations against 10^3.  Goal: within 1.5 times.
//  3. OPEN (with its CLOSE) while 10^4 identifiers are open, and NOTE (with
//     DROPNOTE of that note) while 10^5 notes are kept, against the same with
//     few open.  Goal: within 2 times.  Also the pool bytes an open
//     identifier keeps.
//  4. Building a data set in memory (DataSetWriter::Append, the import's
//     path): cost per observation with 10^6 observations against 10^5
//     (both beyond the caches, and both from fresh memory: first touches of
//     pages cost much on some virtual machines, and the smaller size would
//     otherwise reuse the heap while the larger maps new memory each run).
//     Goal: within 1.5 times (time linear in the observations).
//
// Every figure is the best of five runs, in nanoseconds per operation, with
// the host's call trace off.  Data sets are written to the host's WORK
// directory and removed with it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "bench/bench_common.h"
#include "contract/vc_dataset.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "tests/harness/vt_frame.h"

namespace {

using namespace vak;
namespace ds = vh::dsfile;

constexpr int kNumerics = 10;
const char* const kNumericNames[kNumerics] = {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9", "N10"};

// The benchmark's data set layout, `n` observations, in `w`.
bool BuildDataSet(ds::DataSetWriter& w, int64_t n) {
    for (const char* name : kNumericNames) {
        ds::Variable v;
        v.name = name;
        if (!w.AddVariable(v)) return false;
    }
    ds::Variable c1;
    c1.name = "C1";
    c1.type = ds::VarType::kCharacter;
    c1.length = 16;
    ds::Variable c2 = c1;
    c2.name = "C2";
    c2.length = 8;
    if (!w.AddVariable(c1) || !w.AddVariable(c2)) return false;
    std::vector<ds::Value> values(kNumerics + 2);
    for (int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < kNumerics; ++k) values[k] = double(i * kNumerics + k);
        values[kNumerics] = std::string_view("sixteen bytes ok");
        values[kNumerics + 1] = std::string_view("eight bt");
        if (!w.Append(values)) return false;
    }
    return true;
}

bool WriteDataSet(vh::Host& host, const char* member, int64_t n) {
    ds::DataSetWriter w;
    if (!BuildDataSet(w, n)) return false;
    ds::Error error;
    if (!w.Write(host.WorkDirectory(), member, &error)) {
        std::fprintf(stderr, "bench_dataset: %s\n", error.message.c_str());
        return false;
    }
    return true;
}

// Best of five runs of `body(count)`, in ns per operation.
template <class F>
double BestNs(int64_t count, F body) {
    return vb::BestSeconds(5, [&] { body(count); }) * 1e9 / double(count);
}

struct Bench : vb::Session {
    double Open(const char* name, const char* mode = "i") {
        vt::Frame f(ctx());
        f.Char(name).Char(mode);
        double id = 0;
        FnOpen(f.get(), &id);
        return id;
    }
    void Close(double id) {
        vt::Frame f(ctx());
        f.Num(id);
        double rc = 0;
        FnClose(f.get(), &rc);
    }
    double Call(int32_t (*fn)(CallFrame*, double*), double a, double b) {
        vt::Frame f(ctx());
        f.Num(a).Num(b);
        double r = 0;
        fn(f.get(), &r);
        return r;
    }
};

// The engine's own loop: read the next observation through the handle's
// method table and copy it with the binding's routine.
struct EngineLoop {
    EngineHandle* handle = nullptr;
    void* position = nullptr;
    SetBinding* binding = nullptr;

    int32_t Read() {
        EngineRequest r{};
        r.dataSet = handle;
        r.position = position;
        r.operation = kOpReadNext;
        r.flags = kRequestInline;
        const int32_t status = handle->methods[0](&r);
        if (status == 0) handle->record = r.record;
        return status;
    }
    void Copy() {
        binding->record = binding->source->record;
        binding->cleared = 0;
        (*binding->copier)(binding->copier);
    }
};

void Row(const char* what, double ns, const char* against, double ref, const char* goal) {
    std::printf("%-44s %10.1f ns   %-26s %10.1f ns   ratio %5.2f   %s\n", what, ns, against, ref,
                ref > 0 ? ns / ref : 0.0, goal);
}

}  // namespace

int main() {
    Bench b;
    constexpr int64_t kBig = 1000000;
    constexpr int64_t kSmall = 1000;
    if (!WriteDataSet(b.host, "BIG", kBig) || !WriteDataSet(b.host, "SMALL", kSmall)) return 1;

    // ---- 1. sequential reading ----------------------------------------------
    vh::StepVariables& step = vh::Steps(b.host);
    std::vector<double*> numerics;
    for (const char* name : kNumericNames) numerics.push_back(step.DefineNumeric(name));
    step.DefineCharacter("C1", 16);
    step.DefineCharacter("C2", 8);

    double engineNs = 0;
    {
        const double id = b.Open("work.big");
        Slot* slot = SlotByNumber(b.ctx(), static_cast<int32_t>(id));
        EngineLoop loop;
        loop.handle = static_cast<EngineHandle*>(slot->dsHandle);
        loop.position = slot->position;
        void* binding = nullptr;
        auto create = reinterpret_cast<int32_t (*)(void*, int32_t, void**)>(b.host.Entry(212, 63));
        auto bind = reinterpret_cast<int32_t (*)(void*, int32_t, int32_t, void*, int32_t, int32_t, int32_t, int32_t)>(
            b.host.Entry(212, 61));
        auto finish = reinterpret_cast<int32_t (*)(void*)>(b.host.Entry(212, 62));
        auto point = reinterpret_cast<int32_t (*)(EngineRequest*)>(b.host.Entry(212, 18));
        create(slot->dsHandle, kNumerics + 2, &binding);
        for (int k = 0; k < kNumerics; ++k) bind(binding, k + 1, 0, numerics[size_t(k)], 8, kBindNumeric, 0, 0);
        bind(binding, kNumerics + 1, 0, step.Find("C1")->chars.text, 16, kBindCharacter, 0, 0);
        bind(binding, kNumerics + 2, 0, step.Find("C2")->chars.text, 8, kBindCharacter, 0, 0);
        finish(binding);
        loop.binding = static_cast<SetBinding*>(binding);
        if (!(loop.binding->flags & kBindingDirect)) {
            std::fprintf(stderr, "bench_dataset: the engine offers no direct copy\n");
            return 1;
        }
        engineNs = BestNs(kBig, [&](int64_t n) {
            EngineRequest start{};
            start.dataSet = loop.handle;
            start.position = loop.position;
            start.operation = kOpStart;
            point(&start);
            for (int64_t i = 0; i < n; ++i) {
                if (loop.Read() != 0) std::abort();
                loop.Copy();
            }
        });
        if (*numerics[0] != double((kBig - 1) * kNumerics)) std::abort();
        b.Close(id);
    }

    auto fetchPass = [&](uint8_t kind, int64_t n) {
        const double id = b.Open("work.big");
        vt::Frame set(b.ctx(), kind);
        set.Num(id);
        FnSet(set.get());
        vt::Frame fetch(b.ctx(), kind);
        fetch.Num(id);
        vt::Frame rewind(b.ctx(), kind);
        rewind.Num(id);
        const double ns = BestNs(n, [&](int64_t count) {
            double rc = 0;
            FnRewind(rewind.get(), &rc);
            for (int64_t i = 0; i < count; ++i) {
                FnFetch(fetch.get(), &rc);
                if (rc != 0) std::abort();
            }
        });
        b.Close(id);
        return ns;
    };
    const double fetchNs = fetchPass(kCallerDataStep, kBig);
    if (*numerics[0] != double((kBig - 1) * kNumerics)) std::abort();
    const double namedNs = fetchPass(kCallerNamed, 20000);

    double getvarnNs = 0, getvarcNs = 0;
    {
        const double id = b.Open("work.big");
        vt::Frame fetch(b.ctx());
        fetch.Num(id);
        double rc = 0;
        FnFetch(fetch.get(), &rc);
        vt::Frame getn(b.ctx());
        getn.Num(id).Num(3);
        getvarnNs = BestNs(1000000, [&](int64_t n) {
            double x = 0;
            for (int64_t i = 0; i < n; ++i) FnGetvarn(getn.get(), &x);
        });
        vt::Frame getc(b.ctx());
        getc.Num(id).Num(kNumerics + 1);
        char text[16];
        CharValue value{16, 0, text};
        getvarcNs = BestNs(1000000, [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) FnGetvarc(getc.get(), &value);
        });
        b.Close(id);
    }

    // ---- 2. FETCHOBS at random -----------------------------------------------
    auto fetchobs = [&](const char* name, int64_t nobs) {
        const double id = b.Open(name);
        std::vector<double> targets(1 << 16);
        uint64_t x = 88172645463325252ull;
        for (double& t : targets) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            t = double(x % uint64_t(nobs) + 1);
        }
        vt::Frame f(b.ctx());
        f.Num(id).Num(1);
        double* obs = static_cast<double*>(f.get()->args[1].value);
        const double ns = BestNs(1000000, [&](int64_t n) {
            double rc = 0;
            for (int64_t i = 0; i < n; ++i) {
                *obs = targets[size_t(i) & (targets.size() - 1)];
                FnFetchobs(f.get(), &rc);
                if (rc != 0) std::abort();
            }
        });
        b.Close(id);
        return ns;
    };
    const double obsBig = fetchobs("work.big", kBig);
    const double obsSmall = fetchobs("work.small", kSmall);

    // ---- 3. many identifiers, many notes ---------------------------------------
    auto openWith = [&](int64_t keep, int64_t* bytesPerId) {
        std::vector<double> ids;
        const int64_t before = b.task->pool().LiveBytes();
        for (int64_t i = 0; i < keep; ++i) ids.push_back(b.Open("work.small"));
        if (keep > 0 && (ids.back() < 1)) std::abort();
        if (bytesPerId) *bytesPerId = keep > 0 ? (b.task->pool().LiveBytes() - before) / keep : 0;
        const double ns = BestNs(1000, [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) b.Close(b.Open("work.small"));
        });
        for (double id : ids) b.Close(id);
        return ns;
    };
    int64_t bytesPerId = 0;
    const double openFew = openWith(1, nullptr);
    const double openMany = openWith(10000, &bytesPerId);

    auto noteWith = [&](int64_t keep) {
        const double id = b.Open("work.small");
        vt::Frame fetch(b.ctx());
        fetch.Num(id);
        double rc = 0;
        FnFetch(fetch.get(), &rc);
        vt::Frame note(b.ctx());
        note.Num(id);
        for (int64_t i = 0; i < keep; ++i) FnNote(note.get(), &rc);
        const double ns = BestNs(1000, [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                double noteId = 0;
                FnNote(note.get(), &noteId);
                b.Call(FnDropnote, id, noteId);
            }
        });
        b.Close(id);
        return ns;
    };
    const double noteFew = noteWith(1);
    const double noteMany = noteWith(100000);

    // ---- 4. building a data set ------------------------------------------------
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 20);  // fixed: large blocks always come from the system
#endif
    auto build = [&](int64_t nobs) {
        return BestNs(nobs, [&](int64_t n) {
            ds::DataSetWriter w;
            if (!BuildDataSet(w, n) || w.observations() != uint64_t(n)) std::abort();
        });
    };
    const double buildBig = build(kBig);
    const double buildSmall = build(100000);

    std::printf("\n%-44s %13s   %-26s %13s   %11s   %s\n", "operation", "ours", "against", "", "", "goal");
    Row("FETCH with SET ('h'), 10^6 obs, per obs", fetchNs, "engine read + copy", engineNs, "<= 1.25 (0.8 of rate)");
    Row("FETCH with SET ('x'), per obs", namedNs, "engine read + copy", engineNs, "(12 assignments by name)");
    Row("GETVARN, per value", getvarnNs, "-", 0, "");
    Row("GETVARC, per value", getvarcNs, "-", 0, "");
    Row("FETCHOBS absolute, 10^6 obs", obsBig, "the same, 10^3 obs", obsSmall, "<= 1.5");
    Row("OPEN + CLOSE, 10^4 identifiers open", openMany, "the same, 1 open", openFew, "<= 2");
    Row("NOTE + DROPNOTE, 10^5 notes kept", noteMany, "the same, 1 note kept", noteFew, "<= 2");
    Row("DataSetWriter::Append, 10^6 obs, per obs", buildBig, "the same, 10^5 obs", buildSmall, "<= 1.5");
    std::printf("pool bytes kept per open identifier: %lld\n", static_cast<long long>(bytesPerId));
    return 0;
}
