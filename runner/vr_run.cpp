// vr_run.cpp - the evaluator: statements, the runner's built-ins, and the
// host's side of every call into the module.
#include "runner/vr_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "contract/vc_call.h"
#include "contract/vc_values.h"
#include "host/core/vh_stream.h"
#include "host/dataset/vh_services.h"
#include "host/files/vh_fsadmin.h"
#include "runner/vr_text.h"

namespace vr {

void FileConsole::Out(std::string_view line) {
    // After the first failure further lines are dropped, so the error kept is the one that started
    // the trouble.
    if (!outError_.empty()) return;
    // Cleared so that a value left by some earlier call is not taken for the reason of this
    // failure; if it is still 0 afterwards, a general text is used. An empty line writes 0 of 0
    // bytes and counts as written.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), out_) == line.size() &&
                         std::fputc('\n', out_) != EOF && std::fflush(out_) == 0;
    if (!written) outError_ = errno != 0 ? std::strerror(errno) : "write error";
}

// Flushed line by line like Out, so the two streams keep their order when both lead to the same
// place.
void FileConsole::Log(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), log_);
    std::fputc('\n', log_);
    std::fflush(log_);
}

// PUT, CATS and the values handed over by name go through here, so they share one form of at most
// 12 characters.
std::string FormatNumber(double value) { return vh::FormatBest(value, 12); }

namespace {

using vh::expr::Value;
using vak::IsMissing;
using vak::MissingValue;

// A character function's result area: the longest value a variable holds.
constexpr int64_t kResultCapacity = kMaxCharLength;

// The upper case of a letter of Latin-1 Supplement, Latin Extended-A, Greek
// or Cyrillic whose upper case is also two bytes in UTF-8 (so ß, ı and ſ
// stay): the value keeps its byte length and fits the variable it came from.
char32_t UpperLetter(char32_t c) {
    // 0xF7 is the division sign, which sits in the middle of the small letters and has no capital.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    // The capitals of 0xFF and 0xB5 lie in other blocks, yet both still take two bytes.
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
    // In these two ranges the odd code is the capital: 0x17A becomes 0x179, and 0x179 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    // The final sigma shares its capital with the ordinary one; the general step of 0x20 would
    // lead to 0x3A2, which is no letter.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
    // The accented Greek vowels are not a fixed distance from their capitals, so they are mapped
    // in small groups, e.g. 0x3AD to 0x388 and 0x3CD to 0x38E.
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

// Upper case of UTF-8 text; bytes that are not a two-byte sequence (ASCII
// aside) pass unchanged, so a value cut inside a character stays as it was.
std::string UpcaseUtf8(std::string_view s) {
    // Works in place on a copy and replaces one byte by one or two by two, so the length cannot
    // change.
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b < 0x80) {
            if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 0x20);
            continue;
        }
        // Bytes of longer sequences come through here one at a time: neither a three-byte lead nor
        // a continuation byte has the pattern 110xxxxx. The length test keeps a lead byte at the
        // very end from reading past the text.
        if ((b & 0xE0) != 0xC0 || i + 1 >= out.size() || (static_cast<unsigned char>(out[i + 1]) & 0xC0) != 0x80)
            continue;
        // Five bits of the first byte and six of the second make the code: C3 A9 gives 0xE9, whose
        // capital 0xC9 is written back as C3 89.
        const char32_t c = (char32_t{b} & 0x1F) << 6 | (static_cast<unsigned char>(out[i + 1]) & 0x3F);
        const char32_t u = UpperLetter(c);
        out[i] = static_cast<char>(0xC0 | (u >> 6));
        out[i + 1] = static_cast<char>(0x80 | (u & 0x3F));
        // Steps over the second byte, which belongs to the letter just handled.
        ++i;
    }
    return out;
}

std::string Hex32(int32_t code) {
    char buffer[16];
    // The cast makes a negative status print as its bit pattern, so -1 reads 0xFFFFFFFF.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<uint32_t>(code));
    return buffer;
}

std::string Where(uint64_t line, uint64_t column) {
    return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// Numbers in the trace: small ones as they are; addresses and other large
// values as '*', so a trace reads the same from run to run.
std::string TraceArg(int64_t v) {
    // The limits themselves are left out: 1048575 is printed, 1048576 becomes '*'.
    if (v > -(int64_t{1} << 20) && v < (int64_t{1} << 20)) return std::to_string(v);
    return "*";
}

// In the named-variable environment these arguments hold the name of the
// variable that the function reads or assigns.
bool PassedByName(const CallSite& site, size_t k) {
    // k counts from 0, so these are the second argument of FGET and the first of FILENAME. The
    // name must be in upper case, as the parser's sites hold it.
    return (site.name == "FGET" && k == 1) || (site.name == "FILENAME" && k == 0);
}

}  // namespace

// Whatever the host gathered before the session is dropped, so its first program does not log it.
// Host, module and console are kept by reference and must outlive the session.
Session::Session(vh::Host& host, vh::Module& module, Console& console, SessionOptions options)
    : host_(host), module_(module), console_(console), options_(options) {
    host_.trace().Enable(options_.trace);
    host_.trace().Clear();
    host_.log().Clear();
    host_.messages().Clear();
}

Session::~Session() = default;

// Runs one program. Run sets up a slot for each variable and walks the statement tree; expressions
// are evaluated by the expression component, which comes back through Number, Chars and Call for
// values and functions. Call goes to a built-in or, through CallModule, to the module. Errors are
// logged where they arise, and Flow carries the end of the run up through the nested statements.
class Session::Execution final : public vh::expr::Environment {
public:
    Execution(Session& session, Program& program, vh::Task* task)
        : s_(session), program_(program), task_(task), named_(session.options_.callerKind == vak::kCallerNamed) {}

    // The storage must exist before the first statement, and the outcome counters before the first
    // call. The closing notes are written after an aborted run as well. STOP leaves failed_ alone,
    // so a stopped program counts as run.
    bool Run() {
        for (const std::string& note : program_.notes) s_.console_.Log(note);
        if (!program_.callsSet) NoteUninitialized(false);
        MakeStorage();
        outcomes_.assign(program_.sites.size(), 0);
        Execute(program_.body);
        if (program_.callsSet) NoteUninitialized(true);
        NoteRepeatedOutcomes();
        return !failed_;
    }

    // With SET in the program, only the variables that still hold nothing
    // at the end of the step were left uninitialized.
    void NoteUninitialized(bool afterRun) {
        for (int32_t v : program_.uninitialized) {
            if (afterRun && HoldsValue(v)) continue;
            s_.console_.Log("NOTE: Variable " + program_.variables[static_cast<size_t>(v)].name + " is uninitialized.");
        }
    }
    // A numeric variable holds a value unless it is missing, a character variable unless it is
    // entirely blank; those are the states MakeStorage starts them in.
    bool HoldsValue(int32_t v) {
        const Slot& slot = slots_[static_cast<size_t>(v)];
        if (slot.num) return !IsMissing(*slot.num);
        return !TrimRight(Chars(v)).empty();
    }

    // ---- the expression component's view of the variables and calls ----

    double Number(int32_t v) override { return *slots_[static_cast<size_t>(v)].num; }
    // The view covers the whole capacity with its trailing blanks and points into the variable
    // itself, so it shows later assignments.
    std::string_view Chars(int32_t v) override {
        const vak::CharValue* c = slots_[static_cast<size_t>(v)].chars;
        return std::string_view(c->text, static_cast<size_t>(c->capacity));
    }

    bool Call(int32_t index, std::span<const Value> args, vh::expr::CallResult* result) override {
        // The index is the one the parser's FunctionAt returned, a position in the program's call
        // sites.
        const CallSite& site = program_.sites[static_cast<size_t>(index)];
        // Built-ins go on after a bad argument and so report success here; a module call returns
        // false when the host stopped it, which ends the evaluation.
        if (site.builtin != Builtin::kNone) {
            RunBuiltin(static_cast<size_t>(index), site, args, result);
            return true;
        }
        return CallModule(static_cast<size_t>(index), site, args, result);
    }

private:
    // kNext goes on with the next statement. The other two leave all enclosing blocks and loops;
    // they differ in that kAbort comes with failed_ set.
    enum class Flow { kNext, kStop, kAbort };

    // A variable owned by the runner. chars.text points into `text`, so the vector must not be
    // resized once the slot is made.
    struct Storage {
        double number = 0;
        vak::CharValue chars{};
        std::vector<char> text;
    };
    // Points to the variable's value without owning it. One of the two pointers is set, according
    // to the type, and code that is not sure of the type tests `num`.
    struct Slot {
        double* num = nullptr;
        vak::CharValue* chars = nullptr;
    };

    // Compiled data step: the host's step variables, which SET bindings
    // reach.  Named-variable environment: the runner's own.
    void MakeStorage() {
        vh::StepVariables& steps = vh::Steps(s_.host_);
        if (!named_) steps.Clear();
        // Values passed by name in an earlier program must not show up in this one.
        vh::Named(s_.host_).Clear();
        for (const Variable& v : program_.variables) {
            Slot slot;
            if (!named_) {
                if (v.type == Type::kNumeric) {
                    slot.num = steps.DefineNumeric(v.name);
                } else {
                    steps.DefineCharacter(v.name, v.length);
                    // DefineCharacter is followed by a lookup of the same name to get at the
                    // value. The slots keep these pointers for the whole run.
                    slot.chars = &steps.Find(v.name)->chars;
                }
            } else {
                auto storage = std::make_unique<Storage>();
                if (v.type == Type::kCharacter) {
                    storage->text.assign(static_cast<size_t>(v.length), ' ');
                    storage->chars = vak::CharValue{v.length, v.length, storage->text.data()};
                    slot.chars = &storage->chars;
                } else {
                    slot.num = &storage->number;
                }
                own_.push_back(std::move(storage));
            }
            // Both kinds of storage get the same start: numbers missing, texts blank over their
            // full capacity.
            if (slot.num) *slot.num = MissingValue();
            if (slot.chars) std::fill_n(slot.chars->text, slot.chars->capacity, ' ');
            slots_.push_back(slot);
        }
    }

    void AssignChars(int32_t variable, std::string_view value) {
        vak::CharValue* c = slots_[static_cast<size_t>(variable)].chars;
        // Cuts or pads by bytes: with a capacity of 5, 'abc' becomes 'abc' and two blanks, and
        // 'abcdefg' becomes 'abcde'.
        const size_t n = std::min(value.size(), static_cast<size_t>(c->capacity));
        std::copy_n(value.data(), n, c->text);
        std::fill(c->text + n, c->text + c->capacity, ' ');
        c->length = c->capacity;
    }

    // The text as PUT shows it and as it is handed over by name. Trailing blanks are dropped, so a
    // blank variable gives an empty text.
    std::string ValueText(int32_t variable) {
        const Slot& slot = slots_[static_cast<size_t>(variable)];
        if (slot.num) return FormatNumber(*slot.num);
        return std::string(TrimRight(Chars(variable)));
    }

    // Looks a name up in the parser's table, in upper case; the index also fits slots_. Returns -1
    // for a name the program does not use.
    int32_t FindVariable(std::string_view upper) const {
        for (size_t i = 0; i < program_.variables.size(); ++i)
            if (program_.variables[i].name == upper) return static_cast<int32_t>(i);
        return -1;
    }

    // ---- statements ----------------------------------------------------------

    Flow Execute(const std::vector<Statement>& body) {
        for (const Statement& s : body) {
            const Flow flow = Execute(s);
            // The first statement that does not simply go on ends the list, and its reason is
            // passed up.
            if (flow != Flow::kNext) return flow;
        }
        return Flow::kNext;
    }

    Flow Execute(const Statement& s) {
        Value v;
        switch (s.kind) {
            case StatementKind::kAssign:
                if (!Evaluate(s.value, &v)) return Flow::kAbort;
                // The parser has checked that the value and the variable have the same type, so
                // the slot pointer used here is set.
                if (v.type == Type::kNumeric)
                    *slots_[static_cast<size_t>(s.variable)].num = v.number;
                else
                    AssignChars(s.variable, v.chars);
                return Flow::kNext;
            case StatementKind::kPut:
                Put(s);
                return Flow::kNext;
            case StatementKind::kIf: {
                bool truth = false;
                if (!Test(s.value, &truth)) return Flow::kAbort;
                // Without an ELSE the list is empty and running it gives kNext.
                return Execute(truth ? s.body : s.orElse);
            }
            case StatementKind::kBlock:
                return Execute(s.body);
            case StatementKind::kWhile:
                for (;;) {
                    bool truth = false;
                    // WHILE tests before the body and may run it zero times; UNTIL below tests
                    // after it and runs it at least once.
                    if (!Test(s.value, &truth)) return Flow::kAbort;
                    if (!truth) return Flow::kNext;
                    const Flow flow = Execute(s.body);
                    if (flow != Flow::kNext) return flow;
                }
            case StatementKind::kUntil:
                for (;;) {
                    const Flow flow = Execute(s.body);
                    if (flow != Flow::kNext) return flow;
                    bool truth = false;
                    if (!Test(s.value, &truth)) return Flow::kAbort;
                    if (truth) return Flow::kNext;
                }
            case StatementKind::kIterate:
                return Iterate(s);
            case StatementKind::kCall:
                // The call is made for its effects and its result in v is dropped.
                return Evaluate(s.value, &v) ? Flow::kNext : Flow::kAbort;
            case StatementKind::kStop:
                return Flow::kStop;
        }
        return Flow::kNext;
    }

    Flow Iterate(const Statement& s) {
        Value start, end, by;
        by.number = 1;
        // Start, end and step are evaluated once, before the loop variable changes, so `DO i = 1
        // TO i;` uses the old i as its end. Changes the body makes to variables in these
        // expressions do not move the bounds. Without BY the step stays 1.
        if (!Evaluate(s.value, &start) || !Evaluate(s.to, &end) || (s.hasBy && !Evaluate(s.by, &by)))
            return Flow::kAbort;
        // A missing bound gives no sensible comparison, and a step of 0 would not move the
        // variable, so both end the program before the first pass.
        const char* problem = IsMissing(start.number) ? "the DO loop's start is missing"
                              : IsMissing(end.number) ? "the DO loop's end is missing"
                              : IsMissing(by.number)  ? "the DO loop's step is missing"
                              : by.number == 0        ? "the DO loop's step is 0"
                                                      : nullptr;
        if (problem) return RuntimeError(s.line, s.column, problem);
        // The count is kept in the program's own variable, so an assignment to it in the body
        // takes part in the next step and test.
        double* i = slots_[static_cast<size_t>(s.variable)].num;
        *i = start.number;
        for (;;) {
            // The test comes before the body: 1 TO 5 BY 2 runs with 1, 3 and 5 and leaves 7, while
            // 1 TO 0 runs no pass and leaves 1. A negative step turns the comparison round. A body
            // that sets the variable to missing ends the loop.
            if (IsMissing(*i) || (by.number > 0 ? *i > end.number : *i < end.number)) return Flow::kNext;
            const Flow flow = Execute(s.body);
            if (flow != Flow::kNext) return flow;
            *i = *i + by.number;
        }
    }

    void Put(const Statement& s) {
        std::string line;
        for (const PutItem& item : s.items) {
            // One blank goes between items, but none before the first text that is not empty. A
            // PUT without items writes an empty line.
            if (!line.empty()) line += ' ';
            switch (item.kind) {
                case PutItem::kText: line += item.text; break;
                case PutItem::kValue: line += ValueText(item.variable); break;
                case PutItem::kNamed:
                    // The name appears as the program first spelt it, e.g. "Total=5".
                    line += program_.variables[static_cast<size_t>(item.variable)].spelling + "=" + ValueText(item.variable);
                    break;
            }
        }
        s_.console_.Out(line);
    }

    bool Evaluate(const Expression& e, Value* out) {
        vh::expr::Error error;
        if (const_cast<vh::expr::Program&>(e.code).Evaluate(*this, out, &error)) return true;
        // When a module call has stopped the program its message is already in the log and
        // aborted_ is set; a second message from the expression would only repeat it.
        if (!aborted_) RuntimeError(error.line, error.column, error.message);
        return false;
    }
    bool Test(const Expression& e, bool* truth) {
        // The parser lets just numeric conditions through, so v.number is the value. The missing
        // test is needed because a missing value is a NaN, and NaN != 0 is true.
        Value v;
        if (!Evaluate(e, &v)) return false;
        *truth = v.number != 0 && !IsMissing(v.number);
        return true;
    }

    // Logs in the same form as the parser's errors and returns kAbort, so a statement can return
    // the call itself.
    Flow RuntimeError(uint64_t line, uint64_t column, const std::string& message) {
        s_.console_.Log(Diagnostic{program_.file, line, column, message}.Text());
        failed_ = true;
        aborted_ = true;
        return Flow::kAbort;
    }

    // ---- built-ins -----------------------------------------------------------

    void RunBuiltin(size_t index, const CallSite& site, std::span<const Value> args, vh::expr::CallResult* result) {
        switch (site.builtin) {
            case Builtin::kTrim: {
                // A blank text comes back as one blank, not as an empty text.
                const std::string_view t = TrimRight(args[0].chars);
                result->chars.assign(t.empty() ? std::string_view(" ") : t);
                return;
            }
            case Builtin::kLeft: {
                const std::string_view s = args[0].chars;
                // The leading blanks move to the end, so the length stays: two blanks and 'ab'
                // become 'ab' and two blanks.
                size_t b = 0;
                while (b < s.size() && s[b] == ' ') ++b;
                result->chars.assign(s.substr(b));
                result->chars.append(b, ' ');
                return;
            }
            case Builtin::kUpcase:
                result->chars = UpcaseUtf8(args[0].chars);
                return;
            case Builtin::kLength: {
                // Trailing blanks do not count, and a blank text has length 1, in line with what
                // TRIM returns.
                const size_t n = TrimRight(args[0].chars).size();
                result->number = static_cast<double>(n == 0 ? 1 : n);
                return;
            }
            case Builtin::kSubstr: {
                const std::string_view s = args[0].chars;
                const double p = args[1].number;
                // Positions count from 1 over the full text, padding included. An empty text
                // therefore accepts no position. On a bad argument nothing is written to the
                // result; the note is logged and the program goes on.
                if (IsMissing(p) || p < 1 || p > static_cast<double>(s.size())) return InvalidArgument(index, site, 2);
                // Cutting off the fraction comes after the range test, so 2.9 counts as position
                // 2.
                const size_t from = static_cast<size_t>(p) - 1;
                size_t count = s.size() - from;
                if (args.size() > 2) {
                    const double n = args[2].number;
                    // The count may be 0 and at most what is left: for SUBSTR('abcdef', 3, 2) four
                    // bytes remain, two are taken, and the result is 'cd'. Asking for five is
                    // invalid.
                    if (IsMissing(n) || n < 0 || n > static_cast<double>(count)) return InvalidArgument(index, site, 3);
                    count = static_cast<size_t>(n);
                }
                result->chars.assign(s.substr(from, count));
                return;
            }
            case Builtin::kCats:
                // Each argument loses its blanks on both sides before it is appended, so CATS(' a
                // ', 5) gives 'a5'.
                for (const Value& a : args)
                    result->chars += a.type == Type::kNumeric ? std::string(Strip(FormatNumber(a.number)))
                                                              : std::string(Strip(a.chars));
                return;
            case Builtin::kNone:
                return;
        }
    }

    // k counts from 1, as the program's reader would. The wording matches the note for a rejected
    // argument of a module call.
    void InvalidArgument(size_t index, const CallSite& site, int32_t k) {
        NoteOutcome(index, "NOTE: Invalid argument " + std::to_string(k) + " to function " + site.name + " at " +
                               Where(site.line, site.column) + ".");
    }

    // ---- module calls --------------------------------------------------------

    bool CallModule(size_t index, const CallSite& site, std::span<const Value> args, vh::expr::CallResult* result) {
        // Makes one call: passes the arguments, runs the function, collects what the host
        // recorded, writes it out and hands back the result. The order after the call matters,
        // because the log, the trace and the named values are each emptied once they are read.
        vh::Call call(s_.module_, *task_);
        call.Kind(s_.options_.callerKind);
        for (size_t k = 0; k < args.size(); ++k) {
            const int32_t v = site.variables[k];
            // In the data step environment a variable written as an argument goes by reference, so
            // the module can assign to it; its slot is the variable itself.
            if (v >= 0 && !named_) {
                const Slot& slot = slots_[static_cast<size_t>(v)];
                if (slot.num)
                    call.NumRef(slot.num);
                else
                    call.CharRef(slot.chars);
            } else if (v >= 0 && PassedByName(site, k)) {
                const std::string& name = program_.variables[static_cast<size_t>(v)].name;
                // The value goes into the table of named variables, and the argument is then the
                // name and not the value.
                vh::Named(s_.host_).Set(name, ValueText(v));
                // Values and names are marked read-only, since there is no variable behind them to
                // write to.
                call.Char(name).Attributes(vak::kArgReadOnly);
            } else if (args[k].type == Type::kNumeric) {
                call.Num(args[k].number).Attributes(vak::kArgReadOnly);
            } else {
                call.Char(args[k].chars).Attributes(vak::kArgReadOnly);
            }
        }

        // A SET binding is built by FETCH: the step-variable lookups it makes
        // name the variable when a type clash stops it.
        const bool binds = !named_ && (site.name == "FETCH" || site.name == "FETCHOBS");
        vh::Trace& trace = s_.host_.trace();
        // Tracing is turned on for this one call if the user did not ask for it, because the
        // lookups are known from the trace alone.
        if (binds && !s_.options_.trace) trace.Enable(true);
        const vh::CallResult r = site.routine                       ? call.Routine(site.function)
                                 : site.result == Type::kCharacter ? call.Character(site.function, kResultCapacity)
                                                                    : call.Numeric(site.function);
        // Draining empties the log, so status entries and lines are taken together here, for
        // RecordedStatus and WriteHostOutput.
        const vh::Log::Written logged = s_.host_.log().Drain();
        const Recorded recorded = RecordedStatus(logged.entries);
        // Has to come before WriteHostOutput, which clears the trace when the user asked for one.
        const std::string lookedUp = binds ? LastStepLookup() : std::string();
        if (binds && !s_.options_.trace) {
            trace.Clear();
            trace.Enable(false);
        }
        // The host's own messages go out before any note or error about the call, so the log shows
        // the cause first.
        WriteHostOutput(logged.lines);
        // A call the host stopped has no result. The error is logged here, and aborted_ keeps
        // Evaluate from logging another.
        if (!r.completed) {
            s_.console_.Log("ERROR: the host stopped the program in " + site.name + " at " +
                            Where(site.line, site.column) + " (message " + std::to_string(r.fatalMessage) + ").");
            failed_ = true;
            aborted_ = true;
            return false;
        }
        NoteCallOutcome(index, site, r, call.FirstArgError(), recorded, lookedUp);
        // Brings the named values back before the rest of the expression or the next statement
        // reads the variables.
        if (named_) ReadNamedVariables(site);
        CheckStream();
        if (site.result == Type::kCharacter)
            result->chars.assign(r.text);
        else
            result->number = r.number;
        return true;
    }

    // The status the call recorded: the last one the host formatted.
    struct Recorded {
        int32_t code = 0;
        std::string text;
    };
    static Recorded RecordedStatus(const std::vector<vh::LogEntry>& log) {
        // Searched from the end, as the last status is the one that counts. Without one the code
        // is 0 and the text empty, which NoteCallOutcome takes as nothing recorded.
        for (size_t i = log.size(); i-- > 0;)
            if (log[i].kind == vh::LogEntry::kStatus) return {log[i].number, std::string(TrimRight(log[i].text))};
        return {};
    }

    // The SYSRC value of a status: error-form codes are positive.
    static int32_t SysrcOf(int32_t code) {
        // Bits 11 to 21 times 10000 plus the low 11 bits, with the sign turned round: 0x80005005
        // has 10 and 5 there and gives 100005, and the same bits without the top one give -100005.
        // Bits 22 to 30 play no part.
        const uint32_t bits = static_cast<uint32_t>(code);
        if ((bits & 0x803FFFFFu) == 0) return 0;
        // An exception to the rule below, which would give -10001.
        if ((bits & 0x803FFFFFu) == 0x801) return -1;
        const int32_t v = static_cast<int32_t>(((bits & 0x3FF800u) >> 11) * 10000 + (bits & 0x7FFu));
        return code < 0 ? v : -v;
    }

    // What the program sees through the result and SYSRC: a rejected
    // argument, the failure status, or an error-form code as the result.
    void NoteCallOutcome(size_t index, const CallSite& site, const vh::CallResult& r, int32_t badArg,
                         const Recorded& recorded, const std::string& lookedUp) {
        // The three cases exclude one another, and a call that fits none of them is not noted.
        // badArg counts from 0 and is negative when the argument is not known, in which case the
        // number is left out.
        if (r.status == vak::kStatusArgError) {
            NoteOutcome(index, "NOTE: Invalid argument" + (badArg >= 0 ? " " + std::to_string(badArg + 1) : std::string()) +
                                   " to function " + site.name + " at " + Where(site.line, site.column) + ".");
        } else if (r.status != vak::kStatusOk) {
            // The recorded text is preferred, then the host's general text for the status, and
            // last the bare code in hexadecimal, so the note is not left without a reason.
            const std::string text = !recorded.text.empty() ? recorded.text : vh::Host::StatusText(r.status, {});
            NoteOutcome(index, OutcomeLine(site, text.empty() ? "status " + Hex32(r.status) : text));
        } else if (recorded.code < 0 && !site.routine && site.result == Type::kNumeric && r.number > 0 &&
                   r.number == static_cast<double>(SysrcOf(recorded.code))) {
            // The call itself succeeded here, but its number equals the SYSRC form of the recorded
            // error. That equality keeps out a status that was recorded on the way and did not
            // become the result.
            std::string text = recorded.text;
            if (text == "Incompatible variable types." && !lookedUp.empty()) text += ClashDetail(lookedUp);
            NoteOutcome(index, OutcomeLine(site, text));
        }
    }

    // The name of the last step variable the call looked up (host entry 243.3).
    std::string LastStepLookup() const {
        const std::vector<vh::TraceRecord>& records = s_.host_.trace().records();
        for (size_t i = records.size(); i-- > 0;)
            if (records[i].vector == 243 && records[i].entry == 3) return records[i].text;
        return {};
    }

    std::string ClashDetail(const std::string& name) const {
        // A name the program does not know is given as it is. Otherwise the type in the data set
        // is taken to be the opposite of the program's, as there are two types and they clash.
        const int32_t v = FindVariable(Upper(name));
        if (v < 0) return " (variable " + name + ")";
        const bool numeric = program_.variables[static_cast<size_t>(v)].type == Type::kNumeric;
        return " (variable " + program_.variables[static_cast<size_t>(v)].spelling + ": " +
               (numeric ? "character" : "numeric") + " in the data set, " + (numeric ? "numeric" : "character") +
               " in the program)";
    }

    static std::string OutcomeLine(const CallSite& site, const std::string& text) {
        return "NOTE: " + site.name + " at " + Where(site.line, site.column) + ": " + text;
    }

    // An outcome the program sees through the result and SYSRC: a note once
    // per call site, counted for the end of the step.
    void NoteOutcome(size_t index, const std::string& line) {
        // The count goes up with each outcome, but just the first is logged, so a failing call in
        // a long loop writes one line.
        if (outcomes_[index]++ == 0) s_.console_.Log(line);
    }

    void NoteRepeatedOutcomes() {
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            // One outcome is already in the log in full. The number printed includes it: five
            // failures give one note during the run and "5 such outcomes" here.
            if (outcomes_[i] < 2) continue;
            const CallSite& site = program_.sites[i];
            s_.console_.Log("NOTE: " + site.name + " at " + Where(site.line, site.column) + ": " +
                            std::to_string(outcomes_[i]) + " such outcomes in this step (the first is shown above).");
        }
    }

    // What the call wrote to the host's log (drained already), its messages
    // and its trace.  Each is cleared afterwards so that a long loop does not
    // grow them.
    void WriteHostOutput(const std::vector<std::string>& logLines) {
        vh::Host& host = s_.host_;
        // The trace comes first, then the log lines, the messages and the reports. Without the
        // option the trace is left alone here; CallModule clears what it switched on itself.
        if (s_.options_.trace) {
            for (const vh::TraceRecord& t : host.trace().records()) {
                std::string line = "TRACE " + std::to_string(t.vector) + "." + std::to_string(t.entry);
                for (int64_t a : t.args) line += " " + TraceArg(a);
                if (!t.text.empty()) line += " \"" + t.text + "\"";
                s_.console_.Log(line);
            }
            host.trace().Clear();
        }
        for (const std::string& line : logLines) s_.console_.Log(line);
        for (const vh::ServiceMessage& m : host.messages().messages()) {
            // Printed output goes out without a prefix; otherwise the severity decides: 4 and
            // above is an error, 3 a warning, anything lower a note.
            const char* prefix = m.kind == vh::ServiceMessage::kPrint ? ""
                                 : m.severity >= 4                    ? "ERROR: "
                                 : m.severity == 3                    ? "WARNING: "
                                                                      : "NOTE: ";
            s_.console_.Log(prefix + m.Utf8());
        }
        host.messages().Clear();
        for (const std::string& line : host.TakeReports()) s_.console_.Log(line);
    }

    // A number's text as SET writes it in the named-variable environment,
    // when it takes all 12 characters with a point or an exponent: what
    // rounding to that width gives.  Integers below 10^12 fit exactly.
    static bool FillsTextWidth(std::string_view text) {
        // "3.1415926536" has 12 characters and a point, so digits may have been lost; "0.5" is too
        // short, and "123456789012" has neither a point nor an exponent.
        return text.size() >= 12 && text.find_first_of(".E") != std::string_view::npos;
    }

    // The variables the module assigned by name come back into the program's.
    void ReadNamedVariables(const CallSite& site) {
        vh::NamedVariables& named = vh::Named(s_.host_);
        const bool transfer = site.name == "FETCH" || site.name == "FETCHOBS";
        for (const auto& [name, value] : named.values()) {
            const int32_t v = FindVariable(name);
            // Names that are not variables of the program are passed over.
            if (v < 0) continue;
            const Slot& slot = slots_[static_cast<size_t>(v)];
            if (slot.chars) {
                AssignChars(v, value);
                continue;
            }
            const std::string_view text = Strip(value);
            double number = MissingValue();
            if (text.size() == 2 && text[0] == '.') {
                number = vh::SpecialMissing(static_cast<char>(std::toupper(static_cast<unsigned char>(text[1]))));
            } else if (!text.empty() && text != ".") {
                // strtod needs a text that ends in a zero byte, which a view does not promise. The
                // number counts if the whole text was used; for something like "12abc" the
                // variable stays missing.
                const std::string copy(text);
                char* end = nullptr;
                const double parsed = std::strtod(copy.c_str(), &end);
                if (end == copy.c_str() + copy.size()) number = parsed;
            }
            *slot.num = number;
            // One such note is enough for a run, and it is given just for the calls that transfer
            // data.
            if (transfer && !roundingNoted_ && FillsTextWidth(text)) {
                roundingNoted_ = true;
                s_.console_.Log("NOTE: " + site.name + " at " + Where(site.line, site.column) + " gave " +
                                program_.variables[static_cast<size_t>(v)].spelling + " the number " +
                                std::string(text) + ": in the named-variable environment SET hands numbers over as " +
                                "text of 12 characters, so numbers that need more digits arrive rounded.");
            }
        }
        // Without this, values from this call would be read back after the next one and undo what
        // the program assigned in between.
        named.Clear();
    }

    // After the first call: a stream that could not be set up as asked says
    // so in its status; the host tells the user which method runs instead.
    void CheckStream() {
        // Done once per run, after the first call that completed; the flag is set before the test,
        // so a stream that is absent then is not looked at again.
        if (streamChecked_) return;
        streamChecked_ = true;
        const vh::stream::View stream = vh::stream::Read(*task_);
        if (!stream.present || stream.status == 0) return;
        std::string text = vh::Host::StatusTemplate(stream.status);
        // The message catalogue is the second source for the text; if it has none either, the
        // warning shows just the code.
        if (text.empty()) {
            const std::u16string wide = vh::MessageService::CatalogueText(static_cast<uint32_t>(stream.status));
            text.assign(wide.begin(), wide.end());
        }
        std::string requested;
        // The setting is UTF-16; characters outside ASCII show as '?' in the warning.
        if (const auto asked = s_.host_.store().GetText(u"OSENV.VAK_RNG_METHOD"))
            for (char16_t c : *asked) requested += c < 0x80 ? static_cast<char>(c) : '?';
        s_.console_.Log("WARNING: the task's random stream reports status " + Hex32(stream.status) +
                        (text.empty() ? std::string() : " (" + std::string(TrimRight(text)) + ")") +
                        (requested.empty() ? std::string() : "; the method asked for is '" + requested + "'") +
                        "; the method in use is " + stream.method + ".");
    }

    Session& s_;
    Program& program_;
    vh::Task* task_;
    // True in the named-variable environment, where variables live in own_ and not among the
    // host's step variables.
    bool named_;
    // Parallel to program_.variables: the index the parser gave a variable finds its slot.
    std::vector<Slot> slots_;
    // Held by pointer so that the addresses in slots_ stay valid while the list grows.
    std::vector<std::unique_ptr<Storage>> own_;
    bool failed_ = false;
    // Tells Evaluate that the reason for the failure is already in the log.
    bool aborted_ = false;
    bool streamChecked_ = false;
    bool roundingNoted_ = false;
    std::vector<uint64_t> outcomes_;  // per call site
};

bool Session::Run(const Program& program) {
    // Each program is a step of its own: a task, variables, identifiers.
    vh::Task* task = host_.NewTask();
    Program& body = const_cast<Program&>(program);  // evaluation uses the programs' scratch
    Execution execution(*this, body, task);
    // Errors the host counts from here on, closing the step included, make the run fail even when
    // every statement was carried out.
    const uint64_t errorsBefore = host_.ReportedErrors();
    const bool ok = execution.Run();
    // Closing may produce reports of its own, so they are fetched after it and before the task
    // ends. `execution` lives until the function returns, so the variables still exist while the
    // host closes the step.
    host_.CloseStep(task);
    for (const std::string& line : host_.TakeReports()) console_.Log(line);
    host_.EndTask(task);
    return ok && host_.ReportedErrors() == errorsBefore;
}

}  // namespace vr
