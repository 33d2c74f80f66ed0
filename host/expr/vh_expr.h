// vh_expr.h - expressions of the data-step language (docs/expressions.md).
//
// Tokenize() gives tokens with positions.  Compile(), CompileWhere() (numeric,
// all text used) or CompileTokens() (one expression inside a statement; says
// where it stopped) bind every name once through a Resolver: variable ->
// (index, type), function + argument types -> (index, result type).  The
// Program then runs against an Environment (value of variable i, call of
// function f): Evaluate() for the value, Test() for a WHERE's truth.  No
// parsing or lookup per evaluation, no allocation for numeric-only code; one
// evaluation at a time per Program.  Nothing throws: failures return false
// with an Error (offset, line, column, message).  Names arrive upper-cased.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/vc_values.h"

namespace vh::expr {

// Missing values are the doubles with all exponent bits set; results that
// are missing always carry the plain missing pattern.
using vak::IsMissing;
using vak::kMissingBits;
using vak::MissingValue;

enum class Type : uint8_t { kNumeric, kCharacter };

// Where something went wrong.  Empty message: no error.  Line and column are
// 1-based and count bytes; offset is 0-based.
struct Error {
    uint64_t offset = 0;
    uint64_t line = 0;
    uint64_t column = 0;
    std::string message;
    bool failed() const { return !message.empty(); }
};

// ---- lexer -----------------------------------------------------------------

enum class TokenKind : uint8_t { kName, kNumber, kString, kOperator, kEnd };

struct Token {
    TokenKind kind = TokenKind::kEnd;
    // kName: as written; kNumber: as written ("." for missing); kString: the
    // value (doubled quotes made single); kOperator: the operator, e.g. "<=".
    std::string text;
    double number = 0;    // kNumber: the value (MissingValue() for ".")
    uint64_t offset = 0;  // of the first byte in the source
    uint64_t length = 0;  // bytes in the source
    uint64_t line = 1;
    uint64_t column = 1;

    bool IsOperator(std::string_view op) const { return kind == TokenKind::kOperator && text == op; }
    // A name equal to `upper` ignoring case (keywords: AND, OR, NOT, IN, ...).
    bool IsWord(std::string_view upper) const;
};

// Tokens of `text`, always closed by a kEnd token (also after an error, at
// the error).  Operators: the expression operators, ( ) , and any other
// printable ASCII punctuation as a one-byte token for the caller's grammar.
// Names longer than 32 bytes, control or non-ASCII bytes outside literals,
// malformed numbers and unterminated literals are errors.
bool Tokenize(std::string_view text, std::vector<Token>* tokens, Error* error);

// ---- binding ---------------------------------------------------------------

struct VariableInfo {
    int32_t index = 0;
    Type type = Type::kNumeric;
};

struct FunctionInfo {
    int32_t index = 0;
    Type result = Type::kNumeric;
};

// Called during compilation only.
class Resolver {
public:
    virtual ~Resolver() = default;
    // `name` in upper case; nullopt when there is no such variable.
    virtual std::optional<VariableInfo> Variable(std::string_view name) = 0;
    // `name` in upper case with its argument types; nullopt with *message
    // set (e.g. "F needs 2 arguments") when it cannot be called so.  An empty
    // message becomes "unknown function 'F'".
    virtual std::optional<FunctionInfo> Function(std::string_view name, std::span<const Type> args,
                                                 std::string* message) = 0;

    // A call as written: besides the name and argument types, which
    // arguments are a bare variable (its index; -1 for any other expression)
    // and where the name stands.  Default: Function().
    struct CallSite {
        std::string_view name;
        std::span<const Type> args;
        std::span<const int32_t> variables;
        uint64_t line = 0, column = 0;
    };
    virtual std::optional<FunctionInfo> FunctionAt(const CallSite& call, std::string* message) {
        return Function(call.name, call.args, message);
    }
};

// ---- evaluation ------------------------------------------------------------

struct Value {
    Type type = Type::kNumeric;
    double number = 0;       // kNumeric
    std::string_view chars;  // kCharacter
};

// What a function call gives back: `number` for a numeric function, `chars`
// (cleared before the call, capacity reused) for a character one, `error` on
// failure.
struct CallResult {
    double number = 0;
    std::string chars;
    std::string error;
};

// Called during evaluation.  Views returned by Chars() must stay valid until
// the evaluation ends.
class Environment {
public:
    virtual ~Environment() = default;
    virtual double Number(int32_t variable) = 0;
    virtual std::string_view Chars(int32_t variable) = 0;
    // `args` have the types the resolver was given.  Returns false with
    // result->error set on a runtime error.  Default: no functions.
    virtual bool Call(int32_t function, std::span<const Value> args, CallResult* result);
};

class Program {
public:
    Program();
    ~Program();
    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool valid() const;  // compiled successfully
    Type type() const;   // of the value

    // Runs the program.  A character result's view is valid until the next
    // Evaluate or the Program's end.  False on a runtime error (a function
    // failed), with *error at the call.
    bool Evaluate(Environment& env, Value* result, Error* error = nullptr);
    // Truth of a numeric program: neither 0 nor missing.  False too on a
    // runtime error or for a character program, with *error set.
    bool Test(Environment& env, Error* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct Compiler;
};

// One expression starting at tokens[*position]; on success *position is left
// at the first token not part of it (unchanged after an error).  The
// expression ends at the first token that cannot continue it, e.g. THEN.
bool CompileTokens(std::span<const Token> tokens, uint64_t* position, Resolver& resolver, Program* program,
                   Error* error);
// The whole of `text` as one expression of either type.
bool Compile(std::string_view text, Resolver& resolver, Program* program, Error* error);
// The whole of `text` as a numeric expression.
bool CompileWhere(std::string_view text, Resolver& resolver, Program* program, Error* error);

// Nesting limit of parentheses, argument lists and '**' operands.
inline constexpr int32_t kMaxDepth = 256;

}  // namespace vh::expr
