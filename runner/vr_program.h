// vr_program.h - the runner's front end: a program's text to a checked tree.
//
// ParseProgram reads the whole text once: comments are blanked out (so
// lines and columns stay those of the file), the expression lexer makes the
// tokens, a recursive-descent parser builds the statements, and every
// expression is compiled by the expression component (host/vh_expr.h)
// against the program's variables and the function catalogue.  Argument
// counts and types are checked here, so nothing runs unless the whole
// program is sound.  Nothing throws; the first error is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/vh_host.h"
#include "host/expr/vh_expr.h"

namespace vr {

using vh::expr::Type;

// Limits that keep a hostile program from taking the machine.
inline constexpr uint64_t kMaxProgramBytes = 1u << 20;
inline constexpr uint64_t kMaxLineBytes = 32767;
inline constexpr int32_t kMaxNesting = 64;  // of IF and DO
inline constexpr int32_t kMaxCharLength = 32767;
inline constexpr int32_t kDefaultCharLength = 200;

struct Diagnostic {
    std::string file;
    uint64_t line = 0, column = 0;
    std::string message;
    std::string Text() const;  // "FILE:LINE:COLUMN: error: MESSAGE"
};

struct Variable {
    std::string name;      // upper case
    std::string spelling;  // as the program first wrote it
    Type type = Type::kNumeric;
    int32_t length = 8;  // bytes of a character variable
};

// Built-in functions of the runner (not the module's).
enum class Builtin : int32_t { kNone, kTrim, kLeft, kUpcase, kSubstr, kLength, kCats };

// One written call of a function: what the evaluator needs to make it.
struct CallSite {
    std::string name;            // upper case
    Builtin builtin = Builtin::kNone;
    int32_t function = -1;       // catalogue index of a module function
    bool routine = false;
    Type result = Type::kNumeric;
    std::vector<Type> args;
    std::vector<int32_t> variables;  // per argument: the variable it is, or -1
    uint64_t line = 0, column = 0;
};

struct Expression {
    vh::expr::Program code;
    uint64_t line = 0, column = 0;
};

enum class StatementKind { kAssign, kPut, kIf, kBlock, kWhile, kUntil, kIterate, kCall, kStop };

struct PutItem {
    enum Kind { kText, kValue, kNamed } kind = kText;
    std::string text;
    int32_t variable = -1;
};

struct Statement {
    StatementKind kind = StatementKind::kBlock;
    uint64_t line = 0, column = 0;
    int32_t variable = -1;         // assignment target, loop variable
    Expression value;              // assignment, condition, loop start, call
    Expression to, by;             // iterative DO
    bool hasBy = false;
    std::vector<PutItem> items;    // PUT
    std::vector<Statement> body;   // IF's THEN (one), DO blocks
    std::vector<Statement> orElse; // IF's ELSE (zero or one)
};

struct Program {
    std::string file;
    std::vector<Variable> variables;
    std::vector<CallSite> sites;
    std::vector<Statement> body;
    std::vector<std::string> notes;  // found while reading, written before the run
    // Variables nothing in the text gives a value.  A program that calls SET
    // may have them filled by it: their notes wait for the end of the step
    // (and are left out for those that hold a value by then).
    std::vector<int32_t> uninitialized;
    bool callsSet = false;
};

// The functions a program may call: the module's catalogue.
using Catalogue = std::vector<vh::FunctionInfo>;

// Parses and checks `text`; `file` names it in messages.
bool ParseProgram(std::string_view file, std::string_view text, const Catalogue& catalogue, Program* program,
                  Diagnostic* error);

}  // namespace vr
