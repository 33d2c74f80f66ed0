// vh_engine_internal.h - the data set engine's own records, shared by its
// source files (not for tests: they go through the entries and EngineState).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/vc_dataset.h"
#include "host/core/vh_internal.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_engine.h"
#include "host/expr/vh_expr.h"

namespace vh::engine {

// Tags in the first word of what the engine hands out, so that a stale or
// foreign pointer is refused instead of used.
inline constexpr uint64_t kHandleTag = 0x314C444E48534456ull;   // "VDSHNDL1"
inline constexpr uint64_t kBindingTag = 0x31444E4942534456ull;  // "VDSBIND1"
inline constexpr uint64_t kOptionTag = 0x3153545053534456ull;   // "VDSSPTS1"
inline constexpr uint32_t kNoteTag = 0x31544E56u;               // "VNT1"

// What one list of data set options asks for (a view's stored texts, or the
// options of an open).  A later occurrence of an option replaces an earlier.
struct LayerOptions {
    bool hasKeep = false, hasDrop = false;
    std::vector<std::string> keep, drop;  // upper case
    std::vector<std::pair<std::string, std::string>> rename;
    std::string where;  // raw text between the parentheses; empty: none
};

// Options parsed by vector 212 entry 82 into an open request.
struct OptionSet {
    LayerOptions layer;
    int64_t firstobs = 1;  // FIRSTOBS=
    int64_t obs = -1;      // OBS=; -1 none (or MAX)
    const void* task = nullptr;  // of the request; a stopped OPEN leaves the set to the step's end
};

// The first 16 of the 56 bytes of the request's option area.
struct OptionArea {
    uint64_t tag;
    OptionSet* set;
};
static_assert(sizeof(OptionArea) <= sizeof(vak::OpenRequest::optionArea));

// One variable as the handle shows it: where it is in the physical record,
// and its name after RENAME=.
struct Column {
    int32_t source = 0;  // index into the data set's variables
    std::string name;
};

// Reads values of one record for WHERE programs.
struct RecordEnv final : expr::Environment {
    const uint8_t* record = nullptr;
    const std::vector<dsfile::Variable>* vars = nullptr;
    double Number(int32_t i) override {
        return dsfile::MemberFile::Number(record, (*vars)[static_cast<size_t>(i)]);
    }
    std::string_view Chars(int32_t i) override {
        return dsfile::MemberFile::Chars(record, (*vars)[static_cast<size_t>(i)]);
    }
};

struct Binding;

// An open data set or view.  The module gets &head.
struct DataSet {
    vak::EngineHandle head{};  // host0: tag, then this object's address
    std::string libref;        // upper case; empty for a physical name
    std::string member;        // upper case, e.g. HIST#005
    std::string dsname;        // LIB.MEMBER, or the path, for messages
    const void* task = nullptr;  // the task context of the open (request offset 600)
    uint64_t serial = 0;         // order of the opens, for closing newest first
    uint32_t mode = 0;         // open mode flags
    bool view = false;         // opened a view

    dsfile::MemberFile file;   // the data set whose records are read
    double viewCreated = 0, viewModified = 0;
    int32_t genmax = 0, nextgen = 0;
    std::vector<Column> columns;
    std::vector<expr::Program> wheres;
    RecordEnv env;
    int64_t firstobs = 1, obsOption = -1;
    int64_t first = 1, last = 0;  // the window of observation numbers (1-based)

    bool addressable = false, backward = false, rewind = false, restart = false;
    uint32_t capabilities = 0, further = 0;

    // Position: the observation read last (0: none) and where the next
    // forward read starts.
    int64_t current = 0;
    int64_t next = 1;
    int32_t lastError = 0;
    uint64_t identity = 0;  // ties notes to the data set

    std::vector<vak::VarDescriptor> descriptors;
    struct Texts {
        std::string name, label, format, informat;
    };
    std::vector<Texts> texts;
    std::vector<int32_t> sortKeys;
    std::vector<Binding*> bindings;  // under the engine's mutex
};

using CopyFn = void (*)(void*);

struct Copier {
    vak::BindingCopy fn;  // first word: what the module calls
    Binding* owner;
};

struct Bound {
    void* storage = nullptr;
    int32_t length = 0;
    uint32_t offset = 0;     // in the physical record
    uint32_t varLength = 0;
    bool numeric = false;
};

struct Binding {
    vak::SetBinding head{};  // host0: tag, then this object's address
    DataSet* ds = nullptr;   // null once the data set was closed
    int32_t nvars = 0;
    bool finished = false;
    std::vector<Bound> bound;  // by variable number - 1; storage null: not bound
    Copier copier{};
};

DataSet* HandleOf(Host* h, const void* handle, const char* who);
// Releases the SET bindings of a data set that is being closed (under the
// engine's mutex).
void DropBindings(Host* h, DataSet* d);
Binding* BindingOf(Host* h, const void* binding, const char* who);

// The hidden library reference of a directory that physical names use
// (vh_library.cpp); empty when none can be assigned.
std::string PhysicalLibraryOf(Host& h, const std::string& directory);

// Option parsing (vh_engine_options.cpp).
int32_t ParseOption(Scanner& s, int32_t* count, OptionSet* set);
// A view's stored KEEP/DROP text and RENAME text; false when not a list.
bool ParseNameList(std::string_view text, std::vector<std::string>* names);
bool ParseRenameList(std::string_view text, std::vector<std::pair<std::string, std::string>>* pairs);
// Vector 212 entries 82 and 85, vector 46 entry 44.
int32_t OptionParseEntry(int32_t kind, void* scanner, int32_t* count, vak::OpenRequest* request, int32_t one);
void ReleaseRequestEntry(vak::OpenRequest* request, int32_t one, int32_t zero);
void ReleaseOptionAreaEntry(void* optionArea);
// The option set attached to a request's option area: null when none is;
// *bad when the area carries the tag but no live set.
OptionSet* AttachedOptions(Host* h, const void* optionArea, bool* bad);

}  // namespace vh::engine

namespace vh {

struct Host::EngineState::Impl {
    mutable std::mutex mutex;
    std::map<const void*, std::unique_ptr<engine::DataSet>> handles;
    std::map<const void*, std::unique_ptr<engine::Binding>> bindings;
    std::map<const void*, std::unique_ptr<engine::OptionSet>> options;
    uint64_t opens = 0;  // serial of the last open
    bool hasLast = false;
    std::string lastLib, lastMember;
    std::atomic<bool> direct{true};
};

}  // namespace vh
