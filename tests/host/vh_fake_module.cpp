// vh_fake_module.cpp - a small stand-in module library for the loader and
// call-builder tests: the same exports and load-time blocks as the real
// one, and a handful of functions whose behaviour the tests know.
#include <cstdint>
#include <cstring>

#include "contract/vc_call.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

void** g_anchor = nullptr;

template <class Fn>
Fn Entry(int32_t vector, int32_t entry) {
    static_cast<uint8_t*>(g_anchor[1])[vector] = 1;
    void** table = static_cast<void**>(g_anchor[0]);
    return reinterpret_cast<Fn>(static_cast<void**>(table[vector])[entry]);
}

// A foreign module: it reads the frame's records directly.
bool Given(const vak::CallFrame* f, int32_t k) { return k < f->argCount && f->args[k].value != nullptr; }
const vak::CharValue* TextOf(const vak::CallFrame* f, int32_t k) {
    return Given(f, k) ? static_cast<const vak::CharValue*>(f->args[k].value) : nullptr;
}

void* ModuleAlloc(int64_t size) {
    void* pool = g_anchor[10];
    auto alloc = reinterpret_cast<void* (*)(void*, int64_t, int32_t)>(static_cast<void**>(pool)[0]);
    return alloc(pool, size, 8198);
}

// ADD(a, b): a + b; an omitted argument is rejected.
int32_t Add(vak::CallFrame* f, double* r) {
    for (int32_t k = 0; k < 2; ++k) {
        if (!Given(f, k)) {
            f->args[k].error = 1;
            return vak::kStatusArgError;
        }
    }
    *r = *static_cast<const double*>(f->args[0].value) + *static_cast<const double*>(f->args[1].value);
    return 0;
}

// ECHO(text): the text, then the caller kind, cut to the capacity.
int32_t Echo(vak::CallFrame* f, vak::CharValue* r) {
    const vak::CharValue* a = TextOf(f, 0);
    int64_t n = 0;
    if (a != nullptr) {
        for (; n < a->length && n < r->capacity; ++n) r->text[n] = a->text[n];
    }
    if (n < r->capacity) r->text[n++] = static_cast<char>(f->callerKind);
    r->length = n;
    return 0;
}

// SHAPE(...): argument count × 100 + attributes of argument 1, plus 10000
// when argument 1 is a character value of capacity 8.
int32_t Shape(vak::CallFrame* f, double* r) {
    double v = f->argCount * 100.0 + f->args[0].attributes;
    const vak::CharValue* a = f->argCount > 0 ? static_cast<const vak::CharValue*>(f->args[0].value) : nullptr;
    if (a != nullptr && a->capacity == 8) v += 10000;
    *r = v;
    return 0;
}

// STOP(): the out-of-memory stop; never returns.
int32_t Stop(vak::CallFrame*, double* r) {
    Entry<void (*)(int32_t, int32_t)>(39, 4)(1016, 0);
    *r = -1;
    return 0;
}

// MARK(text): routine; writes '*' over the first character of its argument
// and flags argument 2.
int32_t Mark(vak::CallFrame* f) {
    const vak::CharValue* a = TextOf(f, 0);
    if (a != nullptr && a->length > 0) a->text[0] = '*';
    f->args[1].error = 1;
    return 0;
}

// BADLEN(): reports a result longer than its capacity.
int32_t BadLen(vak::CallFrame*, vak::CharValue* r) {
    r->length = r->capacity + 5;
    return 0;
}

struct Descriptor {
    char name[24];
    uint16_t minArgs, maxArgs;
    uint32_t kind, resultFlags, typeMask;
};
static_assert(sizeof(Descriptor) == 40);

constexpr Descriptor kCatalogue[] = {
    {"ADD", 2, 2, 0x42, 0x0, 011},
    {"ECHO", 1, 1, 0x42, 0xA, 02},
    {"SHAPE", 0, 6, 0x42, 0x0, 0},
    {"STOP", 0, 0, 0x42, 0x0, 0},
    {"MARK", 1, 2, 0x42, 0x1, 012},
    {"BADLEN", 0, 0, 0x42, 0xA, 0},
};
constexpr int32_t kCount = 6;

void* Provider(int32_t mode) {
    if (mode == 1) {
        uint8_t* rec = static_cast<uint8_t*>(ModuleAlloc(16));
        if (rec == nullptr) return nullptr;
        uint32_t count = kCount;
        const Descriptor* cat = kCatalogue;
        std::memcpy(rec, &count, 4);
        std::memcpy(rec + 8, &cat, 8);
        return rec;
    }
    if (mode == 2) {
        void** table = static_cast<void**>(ModuleAlloc(8 * (kCount + 1)));
        if (table == nullptr) return nullptr;
        table[1] = reinterpret_cast<void*>(&Add);
        table[2] = reinterpret_cast<void*>(&Echo);
        table[3] = reinterpret_cast<void*>(&Shape);
        table[4] = reinterpret_cast<void*>(&Stop);
        table[5] = reinterpret_cast<void*>(&Mark);
        table[6] = reinterpret_cast<void*>(&BadLen);
        return table;
    }
    return nullptr;
}

struct ModuleDescriptor {
    uint32_t marker, size1, size2;
    char name[12];
    void* (*provider)(int32_t);
    uint32_t rest[4];
};
static_assert(sizeof(ModuleDescriptor) == 48);

const ModuleDescriptor kDescriptor = {0xFFFF0000u, 1024, 1024, "fakemod", &Provider, {1, 0, 0, 15}};

struct Image {
    char tag[24];
    uint8_t middle[64];
    const ModuleDescriptor* const* list;
    uint8_t more[16];
    const ModuleDescriptor* modules[2];
};
static_assert(offsetof(Image, list) == 88);
static_assert(offsetof(Image, modules) == 112);

const Image kImage = {"VAK_Image_Information=", {}, kImage.modules, {}, {&kDescriptor, nullptr}};

}  // namespace

FAKE_EXPORT void* mcn_main(void* anchor, void*) {
    g_anchor = static_cast<void**>(anchor);
    return const_cast<Image*>(&kImage);
}

FAKE_EXPORT int64_t kwvercn1(void* dest) {
    std::memset(dest, 0, 208);
    return 0;
}
