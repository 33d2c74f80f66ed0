// vt_script.h - scripted host entries for pinning the module's calls.
//
// A script is a struct of answers a test sets and of records of what the
// module handed over.  Its entries are plain functions of the entries'
// shapes that reach the installed script through Active().  Each one starts
// as the host's own entries do: it records the call in the host's trace and
// takes a failure injected for it (Host::FailEntryAt), so the fault loop can
// fail a scripted entry like any other.
//
//   struct Catalogs : vt::Script<Catalogs> {
//       int32_t openStatus = 0;       // an answer
//       std::vector<void*> opened;    // a record
//       void Install(vh::Host& host) { Route(host, {{48, 142, &Open}}); }
//       static int32_t Open(void** out) {
//           if (int32_t answer; vt::Enter(48, 142, {vt::I(out)}, &answer)) return answer;
//           Active()->opened.push_back(out);
//           return Active()->openStatus;
//       }
//   };
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/core/vh_host.h"

namespace vt {

// An address as a trace argument.
inline int64_t I(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// The host whose entry is running.
inline vh::Host& RunningHost() { return *vh::Host::Active(); }

// Records a call in the running host's trace.
inline void Trace(int32_t vector, int32_t entry, std::array<int64_t, 4> args = {}, std::string text = {}) {
    RunningHost().trace().Add(vector, entry, args, std::move(text));
}

// True when this call of the entry is to fail; *answer is then what it
// returns (null for a pointer).
template <class R>
bool Injected(int32_t vector, int32_t entry, R* answer) {
    int64_t value = 0;
    if (!RunningHost().TakeEntryFailure(vector, entry, &value)) return false;
    if constexpr (std::is_pointer_v<R>)
        *answer = nullptr;
    else
        *answer = static_cast<R>(value);
    return true;
}
// The same for entries without a result.
inline bool Injected(int32_t vector, int32_t entry) {
    int64_t value = 0;
    return RunningHost().TakeEntryFailure(vector, entry, &value);
}

// The start of a scripted entry: the call traced, then Injected.
template <class R>
bool Enter(int32_t vector, int32_t entry, std::array<int64_t, 4> args, R* answer, std::string text = {}) {
    Trace(vector, entry, args, std::move(text));
    return Injected(vector, entry, answer);
}
inline bool Enter(int32_t vector, int32_t entry, std::array<int64_t, 4> args, std::string text = {}) {
    Trace(vector, entry, args, std::move(text));
    return Injected(vector, entry);
}

// The canned answer of call n (from 0) of an entry; 0 past the list.
inline int32_t NthAnswer(const std::vector<int32_t>& answers, size_t n) { return n < answers.size() ? answers[n] : 0; }

// A host entry and the scripted function that replaces it.
struct Routed {
    template <class Fn>
    Routed(int32_t vector, int32_t entry, Fn* fn) : vector(vector), entry(entry), fn(reinterpret_cast<void*>(fn)) {}
    int32_t vector, entry;
    void* fn;
};
inline void Route(vh::Host& host, std::initializer_list<Routed> entries) {
    for (const Routed& e : entries) host.SetEntry(e.vector, e.entry, e.fn);
}

// The base of a script: the installed one, and the routing of host entries
// to its functions.
template <class Derived>
class Script {
public:
    // The script whose entries run; set by Route.
    static Derived*& Active() {
        static Derived* active = nullptr;
        return active;
    }

protected:
    // Makes this the active script and puts its functions in the host's
    // vectors.
    void Route(vh::Host& host, std::initializer_list<Routed> entries) {
        Active() = static_cast<Derived*>(this);
        vt::Route(host, entries);
    }
};

}  // namespace vt
