// fuzz_dsoptions - the input as a data set option text: the host's scanner
// and the engine's option parser (vector 212 entry 82) in OPEN's loop, then
// an open of a small data set with what was parsed and a read to the end.
// Checks what must hold for any input: no host error (the parser is never
// handed anything it must complain about), counts that stay inside the
// text, statuses that are 0, the two option statuses, an explained list
// that is not closed, or an open failure with an explanation; and nothing
// left open or attached afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "contract/vc_dataset.h"
#include "host/core/vh_host.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_engine.h"

namespace {

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_dsoptions: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

vh::Host& TheHost() {
    static vh::Host* host = [] {
        auto* h = new vh::Host();
        h->SetErrorPrint(false);
        h->trace().Enable(false);
        vh::dsfile::DataSetWriter w;
        vh::dsfile::Variable x;
        x.name = "X";
        vh::dsfile::Variable s;
        s.name = "S";
        s.type = vh::dsfile::VarType::kCharacter;
        s.length = 4;
        vh::dsfile::Variable y;
        y.name = "Y";
        if (!w.AddVariable(x) || !w.AddVariable(s) || !w.AddVariable(y)) std::abort();
        for (int i = 0; i < 8; ++i)
            if (!w.Append({double(i), i % 2 ? "ab" : "cd", i * 0.5})) std::abort();
        if (!w.MarkDeleted(3) || !w.Write(h->WorkDirectory(), "t")) std::abort();
        return h;
    }();
    return *host;
}

template <class F>
F Fn(vh::Host& h, int32_t v, int32_t e) {
    return reinterpret_cast<F>(h.Entry(v, e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    vh::Host& h = TheHost();
    h.ClearErrors();
    const std::string text(reinterpret_cast<const char*>(data), size);

    vak::OpenRequest req{};
    std::memset(req.name.library, ' ', 8);
    std::memcpy(req.name.library, "WORK", 4);
    req.name.memberLength = 1;
    std::memset(req.name.member, ' ', 32);
    req.name.member[0] = 'T';
    std::memset(req.name.memberType, ' ', 8);
    std::memcpy(req.name.memberType, "DATA", 4);
    req.modeFlags = vak::kOpenInput;

    void* s = Fn<void* (*)(void*)>(h, 40, 26)(h.serviceHandle());
    CHECK(s != nullptr);
    Fn<void (*)(void*)>(h, 40, 22)(s);
    Fn<void (*)(void*, const char*, int32_t)>(h, 40, 20)(s, text.data(), static_cast<int32_t>(text.size()));
    Fn<void (*)(void*, int32_t)>(h, 40, 39)(s, 83);
    auto advance = Fn<const vak::ScanToken* (*)(void*, int64_t, int64_t, int64_t)>(h, 40, 35);
    auto next = Fn<const vak::ScanToken* (*)(void*)>(h, 40, 31);
    auto parse = Fn<int32_t (*)(int32_t, void*, int32_t*, vak::OpenRequest*, int32_t)>(h, 212, 82);
    advance(s, 0, 0, 0);
    const vak::ScanToken* t = advance(s, 0, 0, 0);
    int32_t status = 0;
    size_t tokens = 0;
    for (const char* p = text.data(); p <= text.data() + text.size(); ++p) ++tokens;  // a bound: one per byte
    while (t->kind != vak::kTokenEnd && t->text[0] != ')' && t->text[0] != ';') {
        int32_t count = -1;
        status = parse(4, s, &count, &req, 1);
        if (status < 0) {
            // A list that is not closed is explained.
            CHECK(status == static_cast<int32_t>(0x80001017u) || status == static_cast<int32_t>(0x80001018u) ||
                  (status == vh::kStatusDsExplained && h.PendingInserts().size() == 1 &&
                   !h.PendingInserts()[0].empty()));
            break;
        }
        CHECK(status == 0);
        CHECK(count >= 0 && static_cast<size_t>(count) <= tokens);
        for (int32_t i = 0; i < count; ++i) advance(s, 0, 0, 0);
        t = next(s);
    }
    Fn<void (*)(void*, int32_t)>(h, 40, 39)(s, 82);
    Fn<void (*)(void*)>(h, 40, 21)(s);
    Fn<void (*)(void*)>(h, 40, 27)(s);

    if (status == 0) {
        void* ds = nullptr;
        int32_t st = Fn<int32_t (*)(void**, vak::OpenRequest*)>(h, 212, 53)(&ds, &req);
        if (st == 0) {
            CHECK(ds != nullptr);
            vak::EngineRequest r{};
            r.dataSet = ds;
            r.operation = vak::kOpReadNext;
            int32_t n = 0;
            while (Fn<int32_t (*)(vak::EngineRequest*)>(h, 212, 12)(&r) == 0) CHECK(++n <= 7);
            int32_t nvars = -1;
            CHECK(Fn<int32_t (*)(void*, int32_t*)>(h, 212, 59)(ds, &nvars) == 0 && nvars >= 0 && nvars <= 3);
            CHECK(Fn<int32_t (*)(void*, int32_t)>(h, 212, 11)(ds, 0) == 0);
        } else {
            CHECK(ds == nullptr && st < 0);
            CHECK(st == vh::kStatusDsExplained);
        }
    }
    Fn<void (*)(void*)>(h, 46, 44)(req.optionArea);
    Fn<void (*)(vak::OpenRequest*, int32_t, int32_t)>(h, 212, 85)(&req, 1, 0);
    CHECK(h.errors().empty());
    CHECK(h.engineState().LiveOptionSets() == 0);
    CHECK(h.engineState().OpenDataSets() == 0);
    CHECK(h.OpenHandles().empty());
    return 0;
}
