// ds_fake_engine.h - a scripted data set engine for the reading and
// positioning functions: an in-memory data set behind an engine handle laid
// out as the host's, its vector 212 / 48 entries, the SET binding, the
// calling step's variables and the named-variable service.
//
// Every scripted entry traces its call and takes injected failures as the
// host's own entries do (tests/harness/vt_script.h).  The handle's method table is traced as vector
// kMethodVector (entries 0 and 1), so the fault loop can fail it too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "dataset/ds_common.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"
#include "tests/harness/vt_world.h"

namespace fake {

using namespace vak;

// Stands in for a vector number in traces and fault injection. It is not negative, so Entries
// keeps these calls, as (10212, 0) and (10212, 1).
inline constexpr int32_t kMethodVector = 10212;
inline constexpr int32_t kEof = 0x801;
// Returned by GetChar and GetNum when the cursor is not on an observation.
inline constexpr int32_t kNoRecord = static_cast<int32_t>(0x8001D84Bu);
inline constexpr int32_t kNotInStep = static_cast<int32_t>(0x8000387Au);
// Note fills exactly this many bytes: the 8-byte cursor followed by an 8-byte mark. Position
// buffers must be at least this large.
inline constexpr int32_t kPositionSize = 16;

using vt::Enter;
using vt::I;

// A column of the data set. Only the vector matching `type` is filled, and observation k is at
// index k - 1, so it needs one value for each observation.
struct Var {
    std::string name;
    uint8_t type = kVarNumeric;
    int32_t length = 8;
    std::vector<double> nums;
    std::vector<std::string> chars;
    int32_t infoStatus = 0;
    // VarInfo rebuilds this on each successful call and hands out its address, so an earlier
    // descriptor pointer for the same variable sees the new contents.
    VarDescriptor desc{};
};

struct DataSet;
// `handle` has to stay the first member: Of casts the handle's address back to Wrapped to reach
// `owner`.
struct Wrapped {
    EngineHandle handle;  // what the module sees
    DataSet* owner;
};

struct Binding;
// `fn` has to stay first. The binding publishes the address of `fn`, and DirectCopy casts that
// same address back to Copier.
struct Copier {
    BindingCopy fn;
    Binding* owner;
};
// The same layout rule as Wrapped: BindingOf turns the address of `binding` into the whole object,
// so nothing may come before it.
struct BindingObject {
    SetBinding binding;  // what the module sees
    Binding* owner;
};
struct Bound {
    int32_t varnum;
    void* storage;
    int32_t length;
    int32_t kind;
};
struct Binding {
    BindingObject object{};
    Copier copier{};
    DataSet* ds = nullptr;
    std::vector<Bound> bound;
    bool finished = false;
    // Counted before transferStatus is looked at, so a transfer that fails by script counts too;
    // one answered by fault injection does not.
    int transfers = 0;
    int directCopies = 0;
};

struct DataSet {
    Wrapped w{};
    EngineMethod methods[2] = {};
    BindingSource source{};
    std::vector<Var> vars;
    // Each element holds its own 1-based number, which lets DirectCopy learn the observation from
    // a record pointer alone.
    std::vector<int64_t> records;  // record of observation k holds k
    int64_t cur = 0;               // 0 before the first, size + 1 past the end

    // Script.
    std::vector<int32_t> methodAnswers;  // consumed in order; empty: the real answer
    bool clearsInlineFlag = false;
    bool failedState = false;
    int32_t readFailedAnswer = 0;        // 0: the failing status itself
    // A forced status replaces only the answer; the cursor has already moved. With {2, kEof} the
    // second call still advances but reports the end. Calls answered by fault injection are not
    // numbered.
    std::map<int, int32_t> readAnswers;  // 212/12 call number (1-based) -> forced status
    int32_t noteStatus = 0;
    int32_t pointStatus = 0;
    int32_t getStatus = 0;
    bool directBinding = false;
    int32_t createStatus = 0;
    bool createKeepsFieldOnFailure = false;
    // Checked before createStatus, so with both set BindCreate returns 0 and leaves the field
    // untouched.
    bool createLeavesFieldEmpty = false;
    int32_t bindVarStatus = 0;
    int32_t finishStatus = 0;
    int32_t transferStatus = 0;

    // Record.
    int readCalls = 0;
    // Copies taken on entry, before the move or clearsInlineFlag changes the request, and also for
    // calls that fault injection then answers.
    std::vector<EngineRequest> methodRequests;
    std::vector<std::pair<int32_t, int64_t>> moves;  // (operation, observation reached)
    int liveBindings = 0;
    // The newest binding not yet freed by BindFree; the destructor deletes it if it is still
    // there.
    Binding* lastBinding = nullptr;

    // The handle and the owner link point into this object, which is why copying is deleted. The
    // method entries themselves stay null until Open fills them.
    DataSet() {
        w.owner = this;
        w.handle.methods = methods;
    }
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;
    ~DataSet();

    void* handle() { return &w.handle; }
    EngineHandle& engine() { return w.handle; }
    int64_t size() const { return static_cast<int64_t>(records.size()); }
    // Resizing may reallocate the records, so record pointers given out by earlier reads must not
    // be used afterwards.
    void Observations(int64_t n) {
        records.resize(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) records[static_cast<size_t>(k)] = k + 1;
    }
    // The reference returned is good only until the next Num or Char call, because growing `vars`
    // may move its elements. The variable's number is its 1-based place in the order of these
    // calls.
    Var& Num(std::string name, std::vector<double> values) {
        Var v;
        v.name = std::move(name);
        v.nums = std::move(values);
        vars.push_back(std::move(v));
        return vars.back();
    }
    Var& Char(std::string name, int32_t length, std::vector<std::string> values) {
        Var v;
        v.name = std::move(name);
        v.type = kVarCharacter;
        v.length = length;
        v.chars = std::move(values);
        vars.push_back(std::move(v));
        return vars.back();
    }

    // The engine's own moves; the status of the move.
    int32_t Move(EngineRequest* r, int32_t operation) {
        // Moves the cursor for every entry that positions or reads, so the method table and the
        // vector entries share one position.
        int32_t status = 0;
        switch (operation) {
            case kOpReadNext:
            case kOpReadForward:
                // With 3 observations and cur at 3, the next read sets cur to 4 and returns kEof;
                // further reads stay at 4.
                if (cur < size()) ++cur;
                else {
                    cur = size() + 1;
                    status = kEof;
                }
                break;
            case kOpReadAbsolute:
                // An observation number out of range returns kEof and leaves the cursor where it
                // was, unlike running off either end.
                if (r->obs >= 1 && r->obs <= size()) cur = r->obs;
                else status = kEof;
                break;
            case kOpReadBackward:
                // From one past the end this lands on the last observation; from observation 1 it
                // goes to 0 and returns kEof.
                if (cur > 1) --cur;
                else {
                    cur = 0;
                    status = kEof;
                }
                break;
            case kOpStart: cur = 0; break;
            // Reverses Note by taking the cursor from the first 8 bytes. The value is not range
            // checked, so a note taken before the first observation restores 0.
            case kOpPointAtNote: std::memcpy(&cur, r->position, 8); break;
            default: status = static_cast<int32_t>(0x80000805u);
        }
        const bool read = operation != kOpStart && operation != kOpPointAtNote;
        // A status of 0 from a read means cur is between 1 and size, which makes the index valid.
        // Start and point publish no record, so the previous pointers stay in place until the next
        // good read.
        if (status == 0 && read) {
            r->record = &records[static_cast<size_t>(cur - 1)];
            source.record = r->record;
        }
        // Failed moves are logged as well, with the cursor they ended on.
        moves.push_back({operation, cur});
        return status;
    }
    bool AtObservation() const { return cur >= 1 && cur <= size(); }
};

// Valid only for pointers that came from DataSet::handle.
inline DataSet* Of(const void* ds) { return reinterpret_cast<const Wrapped*>(ds)->owner; }
inline Binding* BindingOf(const void* b) { return reinterpret_cast<const BindingObject*>(b)->owner; }

// The calling step's variables.
struct StepVar {
    uint8_t type = kVarNumeric;
    int16_t length = 8;
    double num = 0;
    std::string text;
    // Points into `text`, so tests must change the characters in place; giving `text` a new length
    // or buffer would leave this stale.
    CharValue cv{};
};
struct Step {
    // A map keeps its elements at fixed addresses, so storage pointers from StepVarFind survive
    // the adding of more variables.
    std::map<std::string, StepVar> vars;
    StepVar& Num(const std::string& name) {
        StepVar& v = vars[name];
        v.type = kVarNumeric;
        v.length = 8;
        return v;
    }
    StepVar& Char(const std::string& name, int16_t length) {
        StepVar& v = vars[name];
        v.type = kVarCharacter;
        v.length = length;
        // Has to come before `cv` is built, because assigning may move the buffer that `cv` points
        // to.
        v.text.assign(static_cast<size_t>(length), ' ');
        v.cv = CharValue{length, length, v.text.data()};
        return v;
    }
};

// The named-variable service.
struct Named {
    std::map<std::string, std::string> values;
    std::string failName;
    std::string failMessage;
};

// Not owned here. While null, every lookup that reaches StepVarFind's search answers kNotInStep.
inline Step* g_step = nullptr;
inline Named* g_named = nullptr;

// Both the variable number and `obs` are 1-based and unchecked, so `obs` must name an existing
// value of every bound variable.
inline void CopyInto(DataSet* ds, const std::vector<Bound>& bound, int64_t obs) {
    for (const Bound& b : bound) {
        const Var& v = ds->vars[static_cast<size_t>(b.varnum - 1)];
        if (b.kind == kBindNumeric) {
            std::memcpy(b.storage, &v.nums[static_cast<size_t>(obs - 1)], 8);
        } else {
            std::string text = v.chars[static_cast<size_t>(obs - 1)];
            // Pads or cuts to the bound length: for length 4, "Al" becomes "Al" plus two blanks
            // and "Alfred" becomes "Alfr". No terminator is written.
            text.resize(static_cast<size_t>(b.length), ' ');
            std::memcpy(b.storage, text.data(), text.size());
        }
    }
}

// ---- the handle's method table ----------------------------------------------

inline int32_t Method(int32_t k, EngineRequest* r) {
    DataSet* ds = Of(r->dataSet);
    vt::Trace(kMethodVector, k, {I(r->dataSet), r->operation, r->obs, r->flags});
    ds->methodRequests.push_back(*r);
    // An injected answer returns before the move, so cursor, scripted answers and flags are
    // unchanged.
    if (int32_t answer; vt::Injected(kMethodVector, k, &answer)) return answer;
    // The move happens even when a scripted answer then replaces its status, so a scripted failure
    // still leaves the cursor advanced.
    int32_t status = ds->Move(r, r->operation);
    if (!ds->methodAnswers.empty()) {
        status = ds->methodAnswers.front();
        ds->methodAnswers.erase(ds->methodAnswers.begin());
    }
    // This and the failed state apply whatever the status is, so a call can return 0 and still
    // mark the engine failed.
    if (ds->clearsInlineFlag) r->flags &= ~kRequestInline;
    if (ds->failedState) ds->engine().state |= kEngineFailed;
    return status;
}
inline int32_t Method0(EngineRequest* r) { return Method(0, r); }
inline int32_t Method1(EngineRequest* r) { return Method(1, r); }

// ---- vector entries ------------------------------------------------------------

inline int32_t Read(EngineRequest* r) {
    if (int32_t answer; Enter(212, 12, {I(r->dataSet), r->operation, I(r->note), I(r->position)}, &answer))
        return answer;
    DataSet* ds = Of(r->dataSet);
    const int32_t status = ds->Move(r, r->operation);
    // The counter goes up on every call that gets here, forced or not, which keeps the script's
    // call numbers in step with the reads.
    auto forced = ds->readAnswers.find(++ds->readCalls);
    return forced != ds->readAnswers.end() ? forced->second : status;
}

inline int32_t Note(EngineRequest* r) {
    if (int32_t answer; Enter(212, 17, {I(r->dataSet), r->operation, I(r->note), 0}, &answer)) return answer;
    DataSet* ds = Of(r->dataSet);
    // Rejects a wrong operation or a missing buffer before the scripted status is considered.
    if (r->operation != kOpTakeNote || !r->note) return static_cast<int32_t>(0x80000805u);
    if (ds->noteStatus != 0) return ds->noteStatus;
    std::memcpy(r->note, &ds->cur, 8);
    std::memcpy(static_cast<char*>(r->note) + 8, "NOTEMARK", 8);
    r->obs = ds->cur;
    return 0;
}

inline int32_t Point(EngineRequest* r) {
    if (int32_t answer; Enter(212, 18, {I(r->dataSet), r->operation, I(r->position), 0}, &answer)) return answer;
    DataSet* ds = Of(r->dataSet);
    // A scripted failure returns before the move, so the old position is kept, in contrast to
    // Read.
    if (ds->pointStatus != 0) return ds->pointStatus;
    return ds->Move(r, r->operation);
}

inline int32_t GetChar(void* dsp, int32_t varnum, int32_t len, char* buffer) {
    if (int32_t answer; Enter(212, 20, {I(dsp), varnum, len, I(buffer)}, &answer)) return answer;
    DataSet* ds = Of(dsp);
    if (ds->getStatus != 0) return ds->getStatus;
    // The scripted status is tested first, so it wins even when the cursor is on no observation.
    if (!ds->AtObservation()) return kNoRecord;
    std::string text = ds->vars[static_cast<size_t>(varnum - 1)].chars[static_cast<size_t>(ds->cur - 1)];
    text.resize(static_cast<size_t>(len), ' ');
    std::memcpy(buffer, text.data(), text.size());
    return 0;
}

inline int32_t GetNum(void* dsp, int32_t varnum, double* out) {
    if (int32_t answer; Enter(212, 21, {I(dsp), varnum, I(out), 0}, &answer)) return answer;
    DataSet* ds = Of(dsp);
    if (ds->getStatus != 0) return ds->getStatus;
    if (!ds->AtObservation()) return kNoRecord;
    *out = ds->vars[static_cast<size_t>(varnum - 1)].nums[static_cast<size_t>(ds->cur - 1)];
    return 0;
}

// Takes the observation from the record the binding points at, not from the cursor, so the
// binding's `record` must be set to the current record before each call.
inline void DirectCopy(void* object) {
    Binding* b = static_cast<Copier*>(object)->owner;
    const int64_t obs = *static_cast<const int64_t*>(b->object.binding.record);
    CopyInto(b->ds, b->bound, obs);
    ++b->directCopies;
}

inline int32_t BindCreate(void* dsp, int32_t count, void** field) {
    if (int32_t answer; Enter(212, 63, {I(dsp), count, I(field), 0}, &answer)) return answer;
    DataSet* ds = Of(dsp);
    // The caller must announce as many variables as the data set holds, whether or not it binds
    // them all.
    EXPECT_EQ(count, static_cast<int32_t>(ds->vars.size()));
    if (ds->createLeavesFieldEmpty) return 0;
    if (ds->createStatus != 0 && !ds->createKeepsFieldOnFailure) return ds->createStatus;
    auto* b = new Binding;
    b->ds = ds;
    b->object.owner = b;
    b->object.binding.source = &ds->source;
    b->copier = Copier{&DirectCopy, b};
    // Gives the caller a pointer to a function pointer; calling through it with that same address
    // as the argument is what lets DirectCopy find its binding.
    b->object.binding.copier = reinterpret_cast<BindingCopy*>(&b->copier);
    if (ds->directBinding) b->object.binding.flags = kBindingDirect;
    ++ds->liveBindings;
    ds->lastBinding = b;
    *field = &b->object;
    // With createKeepsFieldOnFailure the field is filled and a failing status still comes back, so
    // the caller has a binding to free; liveBindings shows whether it did.
    return ds->createStatus;
}

inline int32_t BindVar(void* binding, int32_t varnum, int32_t zero, void* storage, int32_t len, int32_t kind,
                       int32_t zero2, int32_t zero3) {
    // Four traced values have to cover five arguments, so length and kind share one: length 8 with
    // kind 1 would show as 8 * 256 + 1 = 2049.
    if (int32_t answer; Enter(212, 61, {I(binding), varnum, I(storage), int64_t{len} << 8 | kind}, &answer))
        return answer;
    EXPECT_EQ(zero | zero2 | zero3, 0);
    if (!binding) return 0;  // an engine that made no binding binds nothing
    Binding* b = BindingOf(binding);
    if (b->ds->bindVarStatus != 0) return b->ds->bindVarStatus;
    b->bound.push_back({varnum, storage, len, kind});
    return 0;
}

inline int32_t BindFinish(void* binding) {
    if (int32_t answer; Enter(212, 62, {I(binding), 0, 0, 0}, &answer)) return answer;
    if (!binding) return 0;
    Binding* b = BindingOf(binding);
    // Set even when finishStatus reports a failure; BindTransfer checks that this call came first.
    b->finished = true;
    return b->ds->finishStatus;
}

inline int32_t BindTransfer(void* binding, int32_t zero) {
    if (int32_t answer; Enter(212, 27, {I(binding), zero, 0, 0}, &answer)) return answer;
    Binding* b = BindingOf(binding);
    EXPECT_TRUE(b->finished);
    ++b->transfers;
    if (b->ds->transferStatus != 0) return b->ds->transferStatus;
    // Copies from the cursor's observation, so a successful read must come before the transfer.
    CopyInto(b->ds, b->bound, b->ds->cur);
    return 0;
}

inline int32_t BindFree(void* binding) {
    // An injected failure returns with the binding still allocated and still counted as live.
    if (int32_t answer; Enter(212, 23, {I(binding), 0, 0, 0}, &answer)) return answer;
    Binding* b = BindingOf(binding);
    --b->ds->liveBindings;
    // Clearing this keeps the destructor from deleting the same binding a second time.
    if (b->ds->lastBinding == b) b->ds->lastBinding = nullptr;
    delete b;
    return 0;
}

inline DataSet::~DataSet() {
    // Only the newest binding is released here; ones created before it must have gone through
    // BindFree.
    if (lastBinding) delete lastBinding;
}

inline int32_t ReadFailed(EngineRequest* r, int32_t status, int32_t one) {
    if (int32_t answer; Enter(48, 39, {I(r), status, one, 0}, &answer)) return answer;
    DataSet* ds = Of(r->dataSet);
    return ds->readFailedAnswer != 0 ? ds->readFailedAnswer : status;
}

inline int32_t VarInfo(void* dsp, int32_t varnum, VarDescriptor** out) {
    if (int32_t answer; Enter(48, 42, {I(dsp), varnum, I(out), 0}, &answer)) return answer;
    DataSet* ds = Of(dsp);
    // Variable numbers start at 1. On this and on a scripted infoStatus, `*out` is left as the
    // caller had it.
    if (varnum < 1 || varnum > static_cast<int32_t>(ds->vars.size())) return kStatusNoSuchVariable;
    Var& v = ds->vars[static_cast<size_t>(varnum - 1)];
    if (v.infoStatus != 0) return v.infoStatus;
    v.desc = VarDescriptor{};
    v.desc.name = v.name.data();
    v.desc.nameLength = static_cast<int16_t>(v.name.size());
    v.desc.type = v.type;
    v.desc.length = v.length;
    *out = &v.desc;
    return 0;
}

inline int32_t StepVarFind(const char* name, int32_t len, StepVariable* out) {
    if (int32_t answer; Enter(243, 3, {I(name), len, I(out), 0}, &answer)) return answer;
    std::string key(name, static_cast<size_t>(len));
    // Without a step the iterator is an empty placeholder; the next line tests g_step first, so it
    // is never compared.
    auto it = g_step ? g_step->vars.find(key) : decltype(g_step->vars.end()){};
    if (!g_step || it == g_step->vars.end()) return kNotInStep;
    StepVar& v = it->second;
    out->type = v.type;
    out->length = v.length;
    // A character variable hands out the address of its CharValue, not of the text, so callers go
    // through one more pointer.
    out->storage = v.type == kVarNumeric ? static_cast<void*>(&v.num) : static_cast<void*>(&v.cv);
    return 0;
}

inline int32_t FormatNum(FormatRequest* r) {
    if (int32_t answer; Enter(39, 184, {r->width, r->format, r->valueLength, r->outputLength}, &answer)) return answer;
    char text[64];
    // The format is only traced, never applied. Width 12 and value 3.5 give nine blanks and then
    // 3.5.
    std::snprintf(text, sizeof text, "%*g", r->width, *r->value);
    std::memcpy(r->output, text, static_cast<size_t>(std::min<int32_t>(r->outputLength, 12)));
    return 0;
}

inline void* NameScope(void* task) {
    if (void* answer; Enter(40, 277, {I(task), 0, 0, 0}, &answer)) return answer;
    return g_named;
}

inline int32_t NameAssign(void* scope, const char* name, int32_t len, const char* value, int32_t valueLen,
                          int32_t kind, char* message) {
    if (int32_t answer; Enter(49, 31, {I(scope), len, valueLen, kind}, &answer)) return answer;
    auto* named = static_cast<Named*>(scope);
    if (!named) {
        ADD_FAILURE() << "named-variable assignment without a scope";
        return -2;
    }
    std::string key(name, static_cast<size_t>(len));
    // The message is copied without a terminator, so the caller's buffer must be at least as long
    // as failMessage. Nothing is stored for a failing name.
    if (key == named->failName) {
        std::memcpy(message, named->failMessage.data(), named->failMessage.size());
        return -1;
    }
    named->values[key] = std::string(value, static_cast<size_t>(valueLen));
    return 0;
}

inline void Install(vh::Host& host) {
    // Each pair must match the numbers the function passes to Enter, otherwise traces and injected
    // failures would name a different entry.
    vt::Route(host, {{212, 12, &Read},
                     {212, 17, &Note},
                     {212, 18, &Point},
                     {212, 20, &GetChar},
                     {212, 21, &GetNum},
                     {212, 23, &BindFree},
                     {212, 27, &BindTransfer},
                     {212, 61, &BindVar},
                     {212, 62, &BindFinish},
                     {212, 63, &BindCreate},
                     {48, 39, &ReadFailed},
                     {48, 42, &VarInfo},
                     {243, 3, &StepVarFind},
                     {39, 184, &FormatNum},
                     {40, 277, &NameScope},
                     {49, 31, &NameAssign}});
}

// A slot as OPEN leaves it for `ds`: name WORK.CLASS, position buffers from
// the task's pool, the given access and capability flags.
inline int32_t Open(vt::World& w, DataSet& ds, uint32_t access, uint32_t capabilities) {
    // Open must run before the module calls through the handle, as this fills the method table.
    // The data set has to outlive the slot, which keeps a pointer to it.
    ds.methods[0] = &Method0;
    ds.methods[1] = &Method1;
    const int32_t n = AllocSlot(w.ctx());
    Slot* slot = SlotByNumber(w.ctx(), n);
    slot->dsHandle = ds.handle();
    NameRecord name{};
    std::memcpy(name.library, "WORK    ", 8);
    name.memberLength = 5;
    std::memcpy(name.member, "CLASS", 5);
    std::memcpy(name.memberType, "DATA    ", 8);
    std::memcpy(slot->nameRecord, &name, sizeof name);
    // Taken once here, so add all variables before Open; BindCreate compares the caller's count
    // with the data set's current one.
    slot->varCount = static_cast<int32_t>(ds.vars.size());
    slot->positionSize = kPositionSize;
    slot->position = PoolAlloc(TaskPool(w.ctx()), kPositionSize, kPoolZeroed);
    // A second buffer of its own, so two positions can be held at once without overwriting each
    // other.
    slot->position2 = PoolAlloc(TaskPool(w.ctx()), kPositionSize, kPoolZeroed);
    // The at-start flag is added to whatever the test passes and agrees with a new data set, whose
    // cursor is 0.
    slot->accessFlags = access | kAccessAtStart;
    slot->capabilities = capabilities;
    std::memcpy(slot->openMode, "I       ", 8);
    return n;
}

using vt::Sysmsg;
using vt::Sysrc;

// The (vector, entry) pairs of the trace, pool and message calls left out.
inline std::vector<std::pair<int32_t, int32_t>> Entries(vh::Host& host) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const vh::TraceRecord& r : host.trace().records())
        if (r.vector >= 0) out.push_back({r.vector, r.entry});
    return out;
}

}  // namespace fake
