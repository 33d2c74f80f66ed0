// vh_engine_read.cpp - reading, positioning, notes, single values and SET
// bindings of the data set engine (vector 212 entries 12, 17, 18, 20, 21,
// 23, 27, 61, 62, 63; vector 48 entry 39).
//
// A read touches only its own handle: the position, the handle's mapping of
// the file and its compiled WHERE programs.  Records are at fixed offsets;
// nothing is parsed per observation.
#include <algorithm>
#include <cstring>

#include "host/dataset/vh_engine_internal.h"

namespace vh::engine {

// Moves an open handle through its observations and hands out their values, either one by one or
// by copying a whole record into bound storage. The handle's `current` and `next` are the shared
// state: reads and Point set them, while notes, GetChar, GetNum and Transfer depend on `current`.
// The forward, backward and absolute reads all pass candidates through the window, deletion and
// WHERE test here and finish in Land. A binding is made by Create, filled by BindVar, closed by
// Finish, and then copies records until it is freed or its data set closes.
bool Selected(DataSet* d, int64_t k) {
    if (k < d->first || k > d->last) return false;
    // Observation numbers count from 1 and file records from 0, so observation 1 is record 0. The
    // window test comes first so that the subtraction cannot wrap.
    const uint64_t i = static_cast<uint64_t>(k - 1);
    if (d->file.IsDeleted(i)) return false;
    if (d->wheres.empty()) return true;
    // The programs read the record through the handle's one `env`, so two threads must not test
    // observations on the same handle at once. The programs are joined by AND, and the first that
    // fails ends the test.
    d->env.record = d->file.Record(i);
    for (expr::Program& p : d->wheres)
        if (!p.Test(d->env)) return false;
    return true;
}

namespace {

int32_t Explained(Host* h, std::string text) {
    h->SetStatusInserts({std::move(text)});
    return kStatusDsExplained;
}

// A failed read: the handle is in the failed state until the next success.
int32_t Failed(DataSet* d, int32_t status) {
    // The position is left alone: after a failed read `current` still names the observation read
    // before, and a later read goes on from there. `lastError` keeps the status for ReadFailed,
    // which consults it while the failed flag is set.
    d->head.state |= vak::kEngineFailed;
    d->head.lastStatus = status;
    d->lastError = status;
    return status;
}

// The common end of a successful read; k must already have passed Selected. It sets both halves of
// the position, so after observation 5 `current` is 5 and `next` is 6.
int32_t Land(DataSet* d, vak::EngineRequest* r, int64_t k) {
    const uint8_t* rec = d->file.Record(static_cast<uint64_t>(k - 1));
    d->current = k;
    d->next = k + 1;
    d->head.record = rec;
    d->head.state &= static_cast<uint8_t>(~vak::kEngineFailed);
    d->head.lastStatus = 0;
    r->record = rec;
    // With the inline flag the caller counts the read itself.
    if (!(r->flags & vak::kRequestInline)) ++d->head.obsRead;
    return 0;
}

// Leaves the handle between observations, so notes and value reads are refused until a read lands.
// Reaching the end is not a failure and clears the failed flag.
int32_t EndOfData(DataSet* d, bool forward) {
    d->current = 0;
    // After a forward end `next` is one past the window: with 1 to 10 it becomes 11, and a
    // backward read then starts at 10. The `max` covers an empty window: with first 5 and last 2
    // the result is 5, not 3. After a backward end the next forward read starts at the window's
    // first observation.
    d->next = forward ? std::max(d->last, d->first - 1) + 1 : d->first;
    d->head.record = nullptr;
    d->head.state &= static_cast<uint8_t>(~vak::kEngineFailed);
    d->head.lastStatus = kStatusEndOfData;
    return kStatusEndOfData;
}

int32_t ReadBackward(Host* h, DataSet* d, vak::EngineRequest* r) {
    if (!d->backward) return Failed(d, kStatusNoBackward);
    (void)h;
    // With an observation current, the search starts one before it: after reading 5 it tries 4.
    // Without one it starts before `next`, so a note pointing at 5 also leads to 4. The limit to
    // `last` is needed because a note may lie beyond the window.
    int64_t k = std::min(d->current != 0 ? d->current - 1 : d->next - 1, d->last);
    for (; k >= d->first; --k)
        if (Selected(d, k)) return Land(d, r, k);
    return EndOfData(d, false);
}

// The check word of a note: ties the observation number to the data set.
uint32_t NoteCheck(const DataSet* d, int64_t obs) {
    // Depends on nothing but the identity and the observation number, so Point can recompute it
    // from a note's own `obs` and compare. A change to this mixing makes Point refuse notes taken
    // before it.
    uint64_t x = d->identity ^ (static_cast<uint64_t>(obs) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 29;
    return static_cast<uint32_t>(x ^ (x >> 32));
}

// The layout a note has in the caller's buffer: 4 + 4 + 8 = 16 bytes without padding. It is copied
// in and out with memcpy, so the buffer needs no particular alignment.
struct Note {
    uint32_t tag;
    uint32_t check;
    int64_t obs;
};
// Callers size their note buffers by the engine's attribute, so a field added here would make
// NoteEntry write past them.
static_assert(sizeof(Note) == kEngineNoteSize);

}  // namespace

int32_t ReadNext(Host* h, DataSet* d, vak::EngineRequest* r) {
    (void)h;
    // `next` can be below the window, since a note is checked against the file's observations and
    // not against the window. Starting at `first` saves testing observations that Selected would
    // refuse.
    for (int64_t k = std::max(d->next, d->first); k <= d->last; ++k)
        if (Selected(d, k)) return Land(d, r, k);
    return EndOfData(d, true);
}

// The checks run from the general to the particular, so that each refusal gets its own status. A
// number outside the window counts as end of data, while a deleted or unselected observation
// inside it is a failure.
int32_t ReadAbsolute(Host* h, DataSet* d, vak::EngineRequest* r) {
    if (!d->addressable) {
        h->SetStatusInserts({d->dsname});
        return Failed(d, kStatusNotByNumber);
    }
    const int64_t n = r->obs;
    if (n < 1) return Failed(d, Explained(h, "Observation number " + std::to_string(n) + " is not valid."));
    if (n < d->first || n > d->last) {
        // Same position as after a forward end: with a window of 3 to 10, asking for 2 sets `next`
        // to 11, so a following forward read reports end of data as well.
        d->current = 0;
        d->next = std::max(d->last, d->first - 1) + 1;
        d->head.record = nullptr;
        d->head.lastStatus = kStatusEndOfData;
        return kStatusEndOfData;
    }
    if (d->file.IsDeleted(static_cast<uint64_t>(n - 1))) {
        h->SetStatusInserts({std::to_string(n)});
        return Failed(d, kStatusDeletedObs);
    }
    // Window and deletion have been checked above, so a refusal by Selected can only come from the
    // WHERE programs here.
    if (!Selected(d, n))
        return Failed(d, Explained(h, "Observation " + std::to_string(n) + " of " + d->dsname +
                                          " is not selected by its WHERE clause."));
    return Land(d, r, n);
}

namespace {

// A failed read marks the handle through Failed. What NoteEntry, Point, GetChar and GetNum refuse
// is just returned, so the handle's state flag and `lastError` stay as they were.
struct ReadEntries {
    static vak::EngineRequest* Request(Host* h, vak::EngineRequest* r, const EntryAt& at, DataSet** d) {
        const std::string who = EntryName(at);
        if (r == nullptr) {
            h->Error(who + ": null request");
            return nullptr;
        }
        *d = HandleOf(h, r->dataSet, who.c_str());
        return *d ? r : nullptr;
    }

    static int32_t Read(vak::EngineRequest* r) {
        constexpr EntryAt at = vak::kEntryDsRead;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            // Traced before the request is checked, so that refused calls show up too; this is why
            // each field is read behind a null test.
            TraceCall(h, at, {I(r), r ? I(r->dataSet) : 0, r ? r->operation : 0, r ? r->obs : 0});
            DataSet* d = nullptr;
            if (Request(h, r, at, &d) == nullptr) return kStatusBadArgument;
            switch (r->operation) {
            case vak::kOpReadNext:
            case vak::kOpReadForward:
                return ReadNext(h, d, r);
            case vak::kOpReadBackward:
                return ReadBackward(h, d, r);
            case vak::kOpReadAbsolute:
                return ReadAbsolute(h, d, r);
            default:
                h->Error(EntryName(at) + ": operation " + std::to_string(r->operation) + " is not a read");
                return kStatusBadArgument;
            }
        });
    }

    static int32_t NoteEntry(vak::EngineRequest* r) {
        constexpr EntryAt at = vak::kEntryDsNote;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(r), r ? I(r->dataSet) : 0, r ? r->operation : 0, 0});
            DataSet* d = nullptr;
            if (Request(h, r, at, &d) == nullptr) return kStatusBadArgument;
            if (r->operation != vak::kOpTakeNote || r->note == nullptr) {
                h->Error(EntryName(at) + ": operation " + std::to_string(r->operation) + " or null note buffer");
                return kStatusBadArgument;
            }
            // No observation is current before the first read, after an end of data or after a
            // positioning, so there is nothing to note.
            if (d->current == 0) return kStatusNoNote;
            Note n{kNoteTag, NoteCheck(d, d->current), d->current};
            std::memcpy(r->note, &n, sizeof n);
            r->obs = d->current;
            return 0;
        });
    }

    // Positioning reads no record: it clears `current` and sets `next`, and the following read
    // finds the observation. Values and notes are therefore unavailable until that read has
    // landed.
    static int32_t Point(vak::EngineRequest* r) {
        constexpr EntryAt at = vak::kEntryDsPoint;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(r), r ? I(r->dataSet) : 0, r ? r->operation : 0, 0});
            DataSet* d = nullptr;
            if (Request(h, r, at, &d) == nullptr) return kStatusBadArgument;
            switch (r->operation) {
            case vak::kOpStart:
                if (!d->rewind) return kStatusNoRewind;
                break;
            case vak::kOpPointAtNote: {
                if (r->position == nullptr) {
                    h->Error(EntryName(at) + ": null position buffer");
                    return kStatusBadArgument;
                }
                if (!d->rewind)
                    return Explained(h, "Data set " + d->dsname + " is open for sequential reading only.");
                Note n;
                std::memcpy(&n, r->position, sizeof n);
                // The range is tested before the check word, and against the whole file. Where the
                // noted observation lies outside the window or is not selected, the next forward
                // read moves on to the first one that qualifies.
                if (n.tag != kNoteTag || n.obs < 1 || n.obs > static_cast<int64_t>(d->file.observations()) ||
                    n.check != NoteCheck(d, n.obs))
                    return Explained(h, "The position is not a note of data set " + d->dsname + ".");
                d->current = 0;
                d->next = n.obs;
                d->head.record = nullptr;
                return 0;
            }
            case vak::kOpReadBackward: {  // one back: the next read gets the observation before the position
                if (!d->backward) return kStatusNoBackward;
                // Starts at `next - 1`, not before `current` as ReadBackward does: after reading
                // 5, `next` is 6 and the search begins at 5, so the next forward read gets 5
                // again.
                int64_t k = std::min(d->next - 1, d->last);
                for (; k >= d->first; --k)
                    if (Selected(d, k)) break;
                // When nothing qualifies, the loop ends with k at `first - 1`; the `max` brings
                // the position back to the start of the window.
                d->next = std::max(k, d->first);
                d->current = 0;
                d->head.record = nullptr;
                return 0;
            }
            default:
                h->Error(EntryName(at) + ": operation " + std::to_string(r->operation) + " is not a positioning");
                return kStatusBadArgument;
            }
            // Reached by the restart operation alone; the other cases have returned by now.
            d->current = 0;
            d->next = d->first;
            d->head.record = nullptr;
            return 0;
        });
    }

    static int32_t GetChar(void* handle, int32_t varnum, int32_t len, char* buffer) {
        constexpr EntryAt at = vak::kEntryDsGetChar;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), varnum, len, I(buffer)});
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            if (len < 0 || (buffer == nullptr && len > 0)) {
                h->Error(EntryName(at) + ": bad buffer");
                return kStatusBadArgument;
            }
            const dsfile::Variable* v = nullptr;
            if (int32_t st = Cell(h, d, varnum, false, &v); st != 0) return st;
            std::string_view text = dsfile::MemberFile::Chars(d->file.Record(static_cast<uint64_t>(d->current - 1)), *v);
            // Cut or padded with blanks to exactly `len` bytes, with no terminating zero: a 3-byte
            // value ABC gives AB for length 2 and ABC plus two blanks for length 5.
            size_t n = std::min(text.size(), static_cast<size_t>(len));
            std::memcpy(buffer, text.data(), n);
            std::memset(buffer + n, ' ', static_cast<size_t>(len) - n);
            return 0;
        });
    }

    static int32_t GetNum(void* handle, int32_t varnum, double* out) {
        constexpr EntryAt at = vak::kEntryDsGetNum;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), varnum, I(out), 0});
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            if (out == nullptr) {
                h->Error(EntryName(at) + ": null value address");
                return kStatusBadArgument;
            }
            const dsfile::Variable* v = nullptr;
            if (int32_t st = Cell(h, d, varnum, true, &v); st != 0) return st;
            *out = dsfile::MemberFile::Number(d->file.Record(static_cast<uint64_t>(d->current - 1)), *v);
            return 0;
        });
    }

    // The variable `varnum` of the current observation, of the given type.
    static int32_t Cell(Host* h, DataSet* d, int32_t varnum, bool numeric, const dsfile::Variable** out) {
        // Variable numbers are 1-based positions in `columns`, the handle's own view; `source`
        // then leads to the variable in the file. Number and type are checked before the position,
        // so a wrong type is reported even when no observation is current. `out` is set only on
        // success.
        if (varnum < 1 || static_cast<size_t>(varnum) > d->columns.size()) {
            h->SetStatusInserts({std::to_string(varnum), d->dsname});
            return kStatusNoSuchVariable;
        }
        const Column& c = d->columns[static_cast<size_t>(varnum) - 1];
        const dsfile::Variable& v = d->file.variables()[static_cast<size_t>(c.source)];
        if ((v.type == dsfile::VarType::kNumeric) != numeric)
            return Explained(h, "Variable " + c.name + " of " + d->dsname + " is " +
                                    (numeric ? "character, not numeric." : "numeric, not character."));
        if (d->current == 0) return kStatusNoRecord;
        *out = &v;
        return 0;
    }

    // Vector 48 entry 39: the engine's view of a failed inline read.
    static int32_t ReadFailed(vak::EngineRequest* r, int32_t status, int32_t one) {
        constexpr EntryAt at = vak::kEntryReadFailed;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(r), status, one, 0});
            if (r == nullptr) {
                h->Error(EntryName(at) + ": null request");
                return kStatusBadArgument;
            }
            DataSet* d = HandleOf(h, r->dataSet, EntryName(at).c_str());
            // A status the caller brings along wins over the engine's own findings, even when the
            // handle is refused.
            if (d == nullptr) return status != 0 ? status : kStatusBadArgument;
            if (status != 0) return status;
            // Success with the failed state: report what failed.
            if (d->head.state & vak::kEngineFailed)
                return d->lastError != 0 ? d->lastError : Explained(h, "Data set " + d->dsname + " is in a failed state.");
            return 0;
        });
    }
};

// ---- SET bindings ---------------------------------------------------------------

void CopyRecord(const Binding* b, const uint8_t* rec) {
    // Storage of unbound variables is not touched. Numeric values are 8 bytes, the length BindVar
    // insists on. Character values are cut or blank-padded to the storage: 5 bytes into storage of
    // 8 get 3 blanks.
    for (const Bound& x : b->bound) {
        if (x.storage == nullptr) continue;
        if (x.numeric) {
            std::memcpy(x.storage, rec + x.offset, 8);
        } else {
            size_t n = std::min<size_t>(x.varLength, static_cast<size_t>(x.length));
            std::memcpy(x.storage, rec + x.offset, n);
            std::memset(static_cast<char*>(x.storage) + n, ' ', static_cast<size_t>(x.length) - n);
        }
    }
}

// The copy routine a finished binding of a data set offers: copies the
// record at binding bytes 40-47, when it is a record of the data set.
void DirectCopy(void* object) {
    // The module passes the address of the `fn` word it calls through. As that is the first member
    // of Copier, the same address is the Copier, which leads to the binding.
    auto* c = static_cast<Copier*>(object);
    Binding* b = c->owner;
    Host* h = ActiveHost();
    if (h != nullptr) h->trace().Add(kTraceEngineMethod, 2, {I(object), I(b->head.record), 0, 0});
    const auto* rec = static_cast<const uint8_t*>(b->head.record);
    const DataSet* d = b->ds;
    if (d == nullptr || rec == nullptr) return;
    const uint64_t nobs = d->file.observations(), reclen = d->file.recordLength();
    const uint8_t* base = d->file.Record(0);
    // The order matters: the first tests keep the difference from being negative and the divisor
    // from being zero. With records of 40 bytes and 3 observations, offset 80 is the third record,
    // 50 lies inside a record, and 120 / 40 = 3 is past the end. There is no status to return, so
    // a refusal copies nothing.
    if (base == nullptr || rec < base || reclen == 0 || static_cast<uint64_t>(rec - base) % reclen != 0 ||
        static_cast<uint64_t>(rec - base) / reclen >= nobs) {
        if (h != nullptr) h->Error("binding copy routine: " + Ptr(rec) + " is not a record of " + d->dsname);
        return;
    }
    CopyRecord(b, rec);
}

struct BindEntries {
    static int32_t Create(void* handle, int32_t nvars, void** field) {
        constexpr EntryAt at = vak::kEntryBindCreate;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), nvars, I(field), 0});
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            if (field == nullptr || nvars < 0 || static_cast<size_t>(nvars) > d->columns.size()) {
                h->Error(EntryName(at) + ": null field or variable count " + std::to_string(nvars));
                return kStatusBadArgument;
            }
            auto b = std::make_unique<Binding>();
            Binding* self = b.get();
            const uint64_t tag = kBindingTag;
            std::memcpy(b->head.host0, &tag, 8);
            std::memcpy(b->head.host0 + 8, &self, 8);
            b->ds = d;
            b->nvars = nvars;
            // One slot per variable number, each with null storage until BindVar fills it. `nvars`
            // may be smaller than the number of columns; BindVar then refuses the numbers above
            // it.
            b->bound.resize(static_cast<size_t>(nvars));
            b->copier = Copier{&DirectCopy, self};
            b->head.source = reinterpret_cast<vak::BindingSource*>(&d->head);
            auto& impl = *h->engineState().impl;
            std::lock_guard<std::mutex> lock(impl.mutex);
            h->TrackHandle(&b->head, "SET binding of " + d->dsname);
            // The data set's list holds a plain pointer for DropBindings; the map entry made below
            // is the owner.
            d->bindings.push_back(self);
            *field = &b->head;
            // The key is the address given to the module, which is what BindingOf and Free look
            // up. `std::move` by itself is only a cast, so `b` is still filled when the key is
            // formed.
            impl.bindings[&b->head] = std::move(b);
            return 0;
        });
    }

    static int32_t BindVar(void* binding, int32_t varnum, int32_t zero, void* storage, int32_t len, int32_t kind,
                           int32_t z2, int32_t z3) {
        constexpr EntryAt at = vak::kEntryBindVar;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(binding), varnum, len, kind}, std::to_string(zero + z2 + z3));
            Binding* b = BindingOf(h, binding, EntryName(at).c_str());
            if (b == nullptr) return kStatusBadArgument;
            if (b->finished) return Explained(h, "The SET binding is finished; no variable can be added.");
            DataSet* d = b->ds;
            if (d == nullptr) return Explained(h, "The data set of the SET binding has been closed.");
            if (varnum < 1 || varnum > b->nvars) {
                h->SetStatusInserts({std::to_string(varnum), d->dsname});
                return kStatusNoSuchVariable;
            }
            if ((kind != vak::kBindNumeric && kind != vak::kBindCharacter) || storage == nullptr || len < 0 ||
                (kind == vak::kBindNumeric && len != 8)) {
                h->Error(EntryName(at) + ": kind " + std::to_string(kind) + ", storage " + Ptr(storage) +
                         ", length " + std::to_string(len));
                return kStatusBadArgument;
            }
            const Column& c = d->columns[static_cast<size_t>(varnum) - 1];
            const dsfile::Variable& v = d->file.variables()[static_cast<size_t>(c.source)];
            const bool numeric = v.type == dsfile::VarType::kNumeric;
            if (numeric != (kind == vak::kBindNumeric))
                return Explained(h, "Variable " + c.name + " of " + d->dsname + " is " +
                                        (numeric ? "numeric" : "character") + " and cannot be bound as " +
                                        (numeric ? "character." : "numeric."));
            // Offset and length are resolved once here, so copying a record needs no lookup of
            // columns or variables. Binding the same variable again replaces its storage. The
            // storage must stay valid as long as records are copied.
            b->bound[static_cast<size_t>(varnum) - 1] = Bound{storage, len, v.offset, v.length, numeric};
            return 0;
        });
    }

    static int32_t Finish(void* binding) {
        constexpr EntryAt at = vak::kEntryBindFinish;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(binding), 0, 0, 0});
            Binding* b = BindingOf(h, binding, EntryName(at).c_str());
            if (b == nullptr) return kStatusBadArgument;
            if (b->ds == nullptr) return Explained(h, "The data set of the SET binding has been closed.");
            b->finished = true;
            // Decided at this moment: a later SetDirectCopy does not change a finished binding.
            // Flag and routine address are set together, so the module sees both or neither.
            const bool direct = !b->ds->view && h->engineState().directCopy();
            b->head.flags = direct ? vak::kBindingDirect : 0;
            b->head.copier = direct ? &b->copier.fn : nullptr;
            return 0;
        });
    }

    static int32_t Transfer(void* binding, int32_t zero) {
        constexpr EntryAt at = vak::kEntryBindTransfer;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(binding), zero, 0, 0});
            Binding* b = BindingOf(h, binding, EntryName(at).c_str());
            if (b == nullptr) return kStatusBadArgument;
            if (!b->finished) return Explained(h, "The SET binding is not finished.");
            DataSet* d = b->ds;
            if (d == nullptr) return Explained(h, "The data set of the SET binding has been closed.");
            if (d->current == 0) return kStatusNoRecord;
            // Copies the handle's current observation, whereas DirectCopy takes the record address
            // stored in the binding. This path also serves views and bindings without a direct
            // routine.
            CopyRecord(b, d->file.Record(static_cast<uint64_t>(d->current - 1)));
            return 0;
        });
    }

    static int32_t Free(void* binding) {
        constexpr EntryAt at = vak::kEntryBindFree;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(binding), 0, 0, 0});
            if (binding == nullptr) return 0;
            // Declared before the lock, so it is destroyed after it: the binding's memory is freed
            // once the mutex has been released.
            std::unique_ptr<Binding> doomed;
            auto& impl = *h->engineState().impl;
            std::lock_guard<std::mutex> lock(impl.mutex);
            auto it = impl.bindings.find(binding);
            if (it == impl.bindings.end()) {
                h->Error(EntryName(at) + ": not a live SET binding " + Ptr(binding));
                return kStatusBadArgument;
            }
            doomed = std::move(it->second);
            impl.bindings.erase(it);
            h->UntrackHandle(binding);
            if (DataSet* d = doomed->ds) {
                auto& list = d->bindings;
                // Without this the data set would keep a dangling pointer, which DropBindings
                // would follow at close.
                list.erase(std::remove(list.begin(), list.end(), doomed.get()), list.end());
            }
            std::memset(doomed->head.host0, 0, 16);
            return 0;
        });
    }
};

}  // namespace

// Takes no lock itself: the caller already holds the mutex, and a std::mutex must not be locked
// twice by one thread.
void DropBindings(Host* h, DataSet* d) {
    auto& impl = *h->engineState().impl;
    for (Binding* b : d->bindings) {
        h->UntrackHandle(&b->head);
        std::memset(b->head.host0, 0, 16);
        // Must come last in the loop, as erasing the owner frees `b`. The list being walked holds
        // only pointers and is cleared afterwards.
        impl.bindings.erase(&b->head);
    }
    d->bindings.clear();
}

// The mutex is released before the pointer is returned, so the result is good only until the
// binding is freed or its data set closed; callers must not run against either on another thread.
Binding* BindingOf(Host* h, const void* binding, const char* who) {
    if (binding == nullptr) {
        h->Error(std::string(who) + ": null binding");
        return nullptr;
    }
    // Looked up, not read through: a freed binding's memory is gone.
    Binding* b = nullptr;
    {
        auto& impl = *h->engineState().impl;
        std::lock_guard<std::mutex> lock(impl.mutex);
        auto it = impl.bindings.find(binding);
        if (it != impl.bindings.end()) b = it->second.get();
    }
    if (b == nullptr) h->Error(std::string(who) + ": not a live SET binding " + Ptr(binding));
    return b;
}

void InstallReadEntries(Vectors& vectors) {
    InstallEntry<vak::kEntryDsRead>(vectors, &ReadEntries::Read);
    InstallEntry<vak::kEntryDsNote>(vectors, &ReadEntries::NoteEntry);
    InstallEntry<vak::kEntryDsPoint>(vectors, &ReadEntries::Point);
    InstallEntry<vak::kEntryDsGetChar>(vectors, &ReadEntries::GetChar);
    InstallEntry<vak::kEntryDsGetNum>(vectors, &ReadEntries::GetNum);
    InstallEntry<vak::kEntryBindCreate>(vectors, &BindEntries::Create);
    InstallEntry<vak::kEntryBindVar>(vectors, &BindEntries::BindVar);
    InstallEntry<vak::kEntryBindFinish>(vectors, &BindEntries::Finish);
    InstallEntry<vak::kEntryBindTransfer>(vectors, &BindEntries::Transfer);
    InstallEntry<vak::kEntryBindFree>(vectors, &BindEntries::Free);
    InstallEntry<vak::kEntryReadFailed>(vectors, &ReadEntries::ReadFailed);
}

}  // namespace vh::engine
