// vr_program.cpp - comments, statements and binding of a program.
#include "runner/vr_program.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "runner/vr_text.h"

namespace vr {

using vh::expr::Token;
using vh::expr::TokenKind;

std::string Diagnostic::Text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

// Both counts start at 1. A column counts bytes, not characters, so a letter that takes two bytes
// in UTF-8 moves it by two.
struct Position {
    uint64_t line = 1, column = 1;
};

// Blanks out comments, keeping every other byte (and every line end) where
// it is.  `/* ... */` may stand anywhere; `* ... ;` is a comment statement.
bool BlankComments(std::string* text, Position* where, std::string* message) {
    std::string& s = *text;
    // True while nothing but white space and comments has been seen since the last ';' or the
    // start of the text. This keeps the '*' of `x = a * b;` an operator, while the one in `x = 1;
    // * note;` opens a comment.
    bool statementStart = true;
    uint64_t line = 1, column = 1;
    // Line ends within a comment are left alone, so the tokens behind it still carry the line
    // numbers of the file.
    auto blank = [&](size_t i) {
        if (s[i] != '\n') s[i] = ' ';
    };
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Taken before anything advances: a comment statement without its ';' is reported where it
        // starts, although line and column have reached the end of the text by then.
        const Position here{line, column};
        // Counts byte k into line and column. Each branch below calls it for the bytes it passes;
        // one left out would shift the position of every later message.
        auto advance = [&](size_t k) {
            if (s[k] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        };
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            if (end == std::string::npos) {
                *where = here;
                *message = "comment not closed: expected '*/' before the end of the program";
                return false;
            }
            for (size_t k = i; k < end + 2; ++k) {
                advance(k);
                blank(k);
            }
            i = end + 2;
            continue;
        }
        if (c == '*' && statementStart) {
            size_t k = i;
            // The first ';' ends the comment statement, quotes or not: in `* don't stop;` the
            // apostrophe opens no literal.
            for (; k < s.size() && s[k] != ';'; ++k) {
                advance(k);
                blank(k);
            }
            if (k == s.size()) {
                *where = here;
                *message = "comment statement not ended: expected ';' before the end of the program";
                return false;
            }
            advance(k);
            blank(k);
            // statementStart is still true here, so several comment statements may follow one
            // another.
            i = k + 1;
            continue;
        }
        if (c == '\'' || c == '"') {
            // Literals are the lexer's; only skip them here.  An unclosed one
            // is reported by the lexer.
            size_t k = i + 1;
            // Within the literal a ';', a '*' or the other kind of quote means nothing. A doubled
            // quote, as in 'it''s', passes as two literals side by side and ends at the same
            // place.
            advance(i);
            while (k < s.size() && s[k] != c) advance(k++);
            if (k < s.size()) advance(k++);
            i = k;
            statementStart = false;
            continue;
        }
        // White space changes neither way, so a '*' on a later line than the ';' still starts a
        // comment. Anything else that is not ';' puts the scan inside a statement.
        if (c == ';') {
            statementStart = true;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            statementStart = false;
        }
        advance(i);
        ++i;
    }
    return true;
}

// Finds the first line of more than kMaxLineBytes bytes, its '\n' not counted but a '\r' counted.
// The column reported is that of the first byte too many, 32768.
bool CheckLines(std::string_view s, Position* where) {
    uint64_t line = 1;
    size_t start = 0;
    for (;;) {
        size_t end = s.find('\n', start);
        if (end == std::string_view::npos) end = s.size();
        if (end - start > kMaxLineBytes) {
            *where = Position{line, kMaxLineBytes + 1};
            return false;
        }
        // Reached with the last line, whether or not a '\n' ends the text; after a final '\n' the
        // last line is empty and passes.
        if (end == s.size()) return true;
        start = end + 1;
        ++line;
    }
}

// Takes the word in upper case. The lexer delivers these words as names, so each place that
// accepts a variable name asks here first; otherwise `AND = 1;` would define a variable.
bool IsOperatorWord(std::string_view upper) {
    static constexpr std::string_view kWords[] = {"AND", "OR", "NOT", "IN", "EQ", "NE", "LT", "LE", "GT", "GE"};
    return std::find(std::begin(kWords), std::end(kWords), upper) != std::end(kWords);
}

// The name is in upper case, to be compared directly with CallSite::name; the id is what the
// evaluator switches on.
struct BuiltinInfo {
    std::string_view name;
    Builtin id;
};
constexpr BuiltinInfo kBuiltins[] = {{"TRIM", Builtin::kTrim},     {"LEFT", Builtin::kLeft},
                                     {"UPCASE", Builtin::kUpcase}, {"SUBSTR", Builtin::kSubstr},
                                     {"LENGTH", Builtin::kLength}, {"CATS", Builtin::kCats}};

std::string TypeName(Type t) { return t == Type::kNumeric ? "numeric" : "character"; }

// Plural(1, "argument") gives "1 argument", Plural(2, "argument") gives "2 arguments".
std::string Plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// A recursive-descent parser that is also the resolver its own expressions are compiled against.
// The Parse methods read the statement words and hand expressions to CompileExpression; the
// expression component calls back Variable and FunctionAt, which fill the program's variables and
// call sites. The first error sets failed_, and the methods then return up to Run. One object
// reads one program: its position and error are not reset.
class Parser final : public vh::expr::Resolver {
public:
    Parser(std::span<const Token> tokens, const Catalogue& catalogue, Program* program)
        : toks_(tokens), catalogue_(catalogue), p_(program) {}

    // Reads statements until the end token or the first error. Each call of ParseStatement takes
    // at least one token or fails, so the loop ends. The file name in `error` is left as the
    // caller set it.
    bool Run(Diagnostic* error) {
        while (!failed_ && Peek().kind != TokenKind::kEnd) {
            if (Peek().IsWord("END")) {
                Fail(Peek(), "END without a matching DO");
                break;
            }
            ParseStatement(&p_->body, 0);
        }
        if (failed_) {
            error->line = error_.line;
            error->column = error_.column;
            error->message = error_.message;
            return false;
        }
        // Judged over the whole text and not by order: in `y = x; x = 1;` x counts as given a
        // value, although it is read first.
        for (size_t i = 0; i < p_->variables.size(); ++i) {
            if (!given_[i]) p_->uninitialized.push_back(static_cast<int32_t>(i));
        }
        return true;
    }

    // ---- binding ------------------------------------------------------------

    std::optional<vh::expr::VariableInfo> Variable(std::string_view name) override {
        // A name met here for the first time becomes a numeric variable, so a character variable
        // must be declared or assigned before an expression or PUT reads it. The result holds a
        // value for any name; ParsePut relies on that.
        const int32_t index = Define(name, Type::kNumeric, 8, false);
        return vh::expr::VariableInfo{index, p_->variables[static_cast<size_t>(index)].type};
    }

    std::optional<vh::expr::FunctionInfo> Function(std::string_view, std::span<const Type>,
                                                   std::string*) override {
        return std::nullopt;  // every call comes through FunctionAt
    }

    std::optional<vh::expr::FunctionInfo> FunctionAt(const CallSite& call, std::string* message) override {
        // The call is copied into a site of the program, and the index of that site becomes the
        // function number in the compiled code. The evaluator's Call gets this number back. A call
        // that fails a check adds no site.
        vr::CallSite site;
        site.name = std::string(call.name);
        site.args.assign(call.args.begin(), call.args.end());
        site.variables.assign(call.variables.begin(), call.variables.end());
        site.line = call.line;
        site.column = call.column;
        // The position tells the call that CALL names from calls among its arguments. The name
        // alone would not do, as an argument may call the same function again.
        const bool statementTarget = callTarget_ && call.line == callTarget_->line && call.column == callTarget_->column;

        // The module's catalogue is asked before the built-ins, so a module function with the name
        // of a built-in takes its place.
        const int32_t index = ModuleIndex(site.name);
        if (index >= 0) {
            const vh::FunctionInfo& f = catalogue_[static_cast<size_t>(index)];
            if (!CheckArguments(f, site, message)) return std::nullopt;
            site.function = index;
            site.routine = f.isRoutine();
            if (site.name == "SET") p_->callsSet = true;
            site.result = f.isCharacter() ? Type::kCharacter : Type::kNumeric;
            // A routine is accepted just as the target of CALL, and the next test keeps a function
            // out of that place, so the evaluator need not check either.
            if (site.routine && !statementTarget) {
                *message = site.name + " is a routine: call it with CALL " + site.name + "(...);";
                return std::nullopt;
            }
            if (!site.routine && statementTarget) {
                *message = "CALL needs a routine; " + site.name + " is a function: assign its result";
                return std::nullopt;
            }
            // The function may write into a variable given as itself.
            for (int32_t v : site.variables)
                if (v >= 0) given_[static_cast<size_t>(v)] = true;
        } else {
            const auto* b = std::find_if(std::begin(kBuiltins), std::end(kBuiltins),
                                         [&](const BuiltinInfo& i) { return i.name == site.name; });
            if (b == std::end(kBuiltins)) {
                *message = "unknown function '" + site.name + "'";
                return std::nullopt;
            }
            if (statementTarget) {
                *message = "CALL needs a routine; " + site.name + " is a function: assign its result";
                return std::nullopt;
            }
            // CheckBuiltin switches on this id, so it has to be set first.
            site.builtin = b->id;
            if (!CheckBuiltin(site, message)) return std::nullopt;
        }
        // The site is moved away here; the result type below is therefore read from the stored
        // copy and not from `site`.
        p_->sites.push_back(std::move(site));
        return vh::expr::FunctionInfo{static_cast<int32_t>(p_->sites.size() - 1), p_->sites.back().result};
    }

private:
    // Expects the name in upper case and returns the index of the first match, or -1. The index
    // stays usable at run time as long as the same catalogue is used.
    int32_t ModuleIndex(const std::string& upper) const {
        for (size_t i = 0; i < catalogue_.size(); ++i)
            if (Upper(catalogue_[i].name) == upper) return static_cast<int32_t>(i);
        return -1;
    }

    // The count is checked first, then the type of each argument that was written; optional
    // arguments left out are not looked at. The message names the first argument that does not
    // fit.
    static bool CheckArguments(const vh::FunctionInfo& f, const vr::CallSite& site, std::string* message) {
        const size_t n = site.args.size();
        if (n < f.minArgs || n > f.maxArgs) {
            // The wording follows the range: 2 to 2 gives "needs 2 arguments", 1 to 2 gives "needs
            // 1 or 2 arguments", 1 to 4 gives "needs 1 to 4 arguments".
            std::string wanted = f.maxArgs == 0             ? "takes no arguments"
                                 : f.minArgs == f.maxArgs   ? "needs " + Plural(f.minArgs, "argument")
                                 : f.maxArgs == f.minArgs + 1
                                     ? "needs " + std::to_string(f.minArgs) + " or " + Plural(f.maxArgs, "argument")
                                     : "needs " + std::to_string(f.minArgs) + " to " + Plural(f.maxArgs, "argument");
            *message = site.name + " " + wanted + ", found " + std::to_string(n);
            return false;
        }
        for (size_t k = 0; k < n; ++k) {
            // The mask holds three bits per argument, the first argument lowest. With a mask of
            // 17, binary 010 001, the first code is 1 (numeric) and the second is 2 (character).
            // Other codes accept either type.
            const uint32_t code = (f.typeMask >> (3 * k)) & 7;
            const Type want = code == 1 ? Type::kNumeric : Type::kCharacter;
            if ((code == 1 || code == 2) && site.args[k] != want) {
                *message = "argument " + std::to_string(k + 1) + " of " + site.name + " must be " + TypeName(want) +
                           ", found a " + TypeName(site.args[k]) + " value";
                return false;
            }
        }
        return true;
    }

    // Besides checking, this sets site.result, which FunctionAt passes on as the type of the call.
    static bool CheckBuiltin(vr::CallSite& site, std::string* message) {
        const size_t n = site.args.size();
        auto need = [&](size_t lo, size_t hi) {
            if (n >= lo && n <= hi) return true;
            *message = site.name + " needs " +
                       (lo == hi ? Plural(lo, "argument") : std::to_string(lo) + " or " + Plural(hi, "argument")) +
                       ", found " + std::to_string(n);
            return false;
        };
        // Reads args[k] without a test of its own, so need() must stand before it in each chain of
        // && below.
        auto type = [&](size_t k, Type want) {
            if (site.args[k] == want) return true;
            *message = "argument " + std::to_string(k + 1) + " of " + site.name + " must be " + TypeName(want) +
                       ", found a " + TypeName(site.args[k]) + " value";
            return false;
        };
        switch (site.builtin) {
            case Builtin::kTrim:
            case Builtin::kLeft:
            case Builtin::kUpcase:
                site.result = Type::kCharacter;
                return need(1, 1) && type(0, Type::kCharacter);
            case Builtin::kLength:
                site.result = Type::kNumeric;
                return need(1, 1) && type(0, Type::kCharacter);
            case Builtin::kSubstr:
                site.result = Type::kCharacter;
                // The third argument is optional, and its type is looked at just when it was
                // written.
                return need(2, 3) && type(0, Type::kCharacter) && type(1, Type::kNumeric) &&
                       (n < 3 || type(2, Type::kNumeric));
            case Builtin::kCats:
                site.result = Type::kCharacter;
                // There is no upper limit and no type check: CATS turns numbers into text when it
                // runs.
                if (n == 0) {
                    *message = "CATS needs at least 1 argument, found 0";
                    return false;
                }
                return true;
            case Builtin::kNone:
                break;
        }
        return false;
    }

    // The variable `name`, defined with this type on first sight.  `given`:
    // the statement gives it a value (not only reads it).
    int32_t Define(std::string_view name, Type type, int32_t length, bool given) {
        // Names are compared in upper case, so `Total` and `TOTAL` are one variable. A known
        // variable keeps its first type and length and the arguments are ignored; callers that
        // need a certain type compare it afterwards, as ParseAssignment and ParseDo do.
        const std::string upper = Upper(name);
        for (size_t i = 0; i < p_->variables.size(); ++i) {
            if (p_->variables[i].name == upper) {
                // The mark is set but not taken back: a later read with `given` false leaves it as
                // it is.
                if (given) given_[i] = true;
                return static_cast<int32_t>(i);
            }
        }
        p_->variables.push_back(vr::Variable{upper, std::string(name), type, type == Type::kNumeric ? 8 : length});
        // given_ runs parallel to the variables, so both must grow together.
        given_.push_back(given);
        return static_cast<int32_t>(p_->variables.size() - 1);
    }
    // Unlike Define this adds nothing; it returns -1 for a name not seen yet, which must be in
    // upper case.
    int32_t Find(const std::string& upper) const {
        for (size_t i = 0; i < p_->variables.size(); ++i)
            if (p_->variables[i].name == upper) return static_cast<int32_t>(i);
        return -1;
    }

    // ---- tokens ---------------------------------------------------------------

    const Token& Peek(size_t ahead = 0) const {
        // Looking ahead stops at the end token, so a caller near the end of the program gets that
        // token and not one beyond the list. This needs a token list that closes with kEnd.
        size_t k = pos_;
        for (; ahead > 0 && toks_[k].kind != TokenKind::kEnd; --ahead) ++k;
        return toks_[k];
    }
    const Token& Take() {
        // The end token is not passed, however often it is taken. The reference points into the
        // token list, which does not change while parsing, so callers may keep it while they read
        // on.
        const Token& t = toks_[pos_];
        if (t.kind != TokenKind::kEnd) ++pos_;
        return t;
    }
    static std::string Describe(const Token& t) {
        switch (t.kind) {
            case TokenKind::kEnd: return "the end of the program";
            case TokenKind::kString: return "a quoted text";
            default: return "'" + t.text + "'";
        }
    }
    void Fail(const Token& at, std::string message) {
        // Later errors are usually a result of the first, so just the first is kept. Its file
        // stays empty, because Run copies the position and the message alone.
        if (failed_) return;
        failed_ = true;
        error_ = Diagnostic{{}, at.line, at.column, std::move(message)};
    }
    // `after` completes the sentence: Expect(";", "after PUT") can report "expected ';' after PUT,
    // found 'x'". The token is taken on success and left in place on failure.
    bool Expect(std::string_view op, const std::string& after) {
        if (Peek().IsOperator(op)) {
            Take();
            return true;
        }
        Fail(Peek(), "expected '" + std::string(op) + "' " + after + ", found " + Describe(Peek()));
        return false;
    }
    bool ExpectSemicolon(const std::string& after) { return Expect(";", after); }

    bool CompileExpression(Expression* out, const char* what) {
        const Token& start = Peek();
        out->line = start.line;
        out->column = start.column;
        // The component works on a copy of the position, so pos_ stays at the start of the
        // expression when compiling fails.
        uint64_t position = pos_;
        vh::expr::Error e;
        if (!vh::expr::CompileTokens(toks_, &position, *this, &out->code, &e)) {
            if (!failed_) {
                failed_ = true;
                error_ = Diagnostic{{}, e.line, e.column, what ? std::string(what) + ": " + e.message : e.message};
            }
            return false;
        }
        // Parsing goes on at the token where the expression stopped, such as THEN, TO or ';'. The
        // caller has to check that it is the one expected.
        pos_ = static_cast<size_t>(position);
        return true;
    }
    // A wrong type is reported at `at`, the word or name the expression belongs to; an error
    // within the expression keeps its own position.
    bool CompileNumeric(Expression* out, const char* what, const Token& at) {
        if (!CompileExpression(out, nullptr)) return false;
        if (out->code.type() != Type::kNumeric) {
            Fail(at, std::string(what) + " must be numeric, found a character expression");
            return false;
        }
        return true;
    }

    // ---- statements -----------------------------------------------------------

    void ParseStatement(std::vector<Statement>* out, int32_t depth) {
        const Token& t = Peek();
        // An empty statement adds nothing to `out`, so the THEN part of `IF x THEN ;` has an empty
        // body.
        if (t.IsOperator(";")) {
            Take();
            return;
        }
        if (t.kind != TokenKind::kName) {
            Fail(t, "expected a statement, found " + Describe(t));
            return;
        }
        // Asked before the keywords, so `put = 1;` assigns to a variable named put.
        if (Peek(1).IsOperator("=")) return ParseAssignment(out);
        // ParseIf and ParseDo call back here with depth + 1, so this bounds the recursion, and
        // with it the stack, for any text. An IF at depth 63 is accepted, but an IF or DO as its
        // part, at depth 64, is refused.
        if (depth >= kMaxNesting) {
            Fail(t, "statements nested too deeply (more than " + std::to_string(kMaxNesting) + " IF and DO levels)");
            return;
        }
        const std::string word = Upper(t.text);
        if (word == "LENGTH") return ParseLength();
        if (word == "PUT") return ParsePut(out);
        if (word == "IF") return ParseIf(out, depth);
        if (word == "DO") return ParseDo(out, depth);
        if (word == "CALL") return ParseCall(out);
        if (word == "STOP") {
            Statement s = At(StatementKind::kStop, Take());
            if (ExpectSemicolon("after STOP")) out->push_back(std::move(s));
            return;
        }
        if (word == "ELSE") return Fail(t, "ELSE without a matching IF ... THEN");
        if (word == "THEN") return Fail(t, "THEN without IF");
        // A name followed by '(' is most likely a call written as a statement, so it gets a
        // message that shows both ways to make one.
        if (Peek(1).IsOperator("("))
            return Fail(Peek(1), "expected '=' after '" + t.text +
                                     "' (a function's result must be assigned; a routine is called with CALL)");
        Fail(Peek(1), "expected '=' after the variable name '" + t.text + "', found " + Describe(Peek(1)));
    }

    static Statement At(StatementKind kind, const Token& t) {
        Statement s;
        s.kind = kind;
        s.line = t.line;
        s.column = t.column;
        return s;
    }

    void ParseAssignment(std::vector<Statement>* out) {
        const Token& name = Take();
        const std::string upper = Upper(name.text);
        if (IsOperatorWord(upper)) return Fail(name, upper + " is an operator and cannot be a variable");
        Take();  // =
        Statement s = At(StatementKind::kAssign, name);
        // Noted before compiling, because that moves the position past the literal.
        const bool literal = Peek().kind == TokenKind::kString && Peek(1).IsOperator(";");
        const size_t literalLength = literal ? Peek().text.size() : 0;
        if (!CompileExpression(&s.value, nullptr)) return;
        if (!ExpectSemicolon("after the assigned expression")) return;
        const Type type = s.value.code.type();
        // Looked up after compiling, since the expression may bring in the target itself: a first
        // `n = n + 1;` finds n already defined there as numeric.
        int32_t index = Find(upper);
        if (index < 0) {
            // A first assignment of a lone literal sets the length: 'abc' gives 3, an empty text
            // 1, and a text too long for a variable 32767. Other expressions give 200. Define
            // ignores the length for a numeric variable.
            const int32_t length = literal ? static_cast<int32_t>(std::clamp<size_t>(literalLength, 1, kMaxCharLength))
                                           : kDefaultCharLength;
            index = Define(name.text, type, length, true);
        } else {
            given_[static_cast<size_t>(index)] = true;
        }
        // For a new variable the types agree by construction, so the test below concerns variables
        // known before.
        const vr::Variable& v = p_->variables[static_cast<size_t>(index)];
        if (v.type != type)
            return Fail(name, "type mismatch: " + v.name + " is " + TypeName(v.type) + ", the value is " +
                                  TypeName(type));
        s.variable = index;
        out->push_back(std::move(s));
    }

    // LENGTH name... [$] n ...;
    void ParseLength() {
        // LENGTH acts while parsing and leaves no statement, so after a THEN it holds whatever the
        // condition gives. Names gather until a length follows: `LENGTH a b $ 10 n 8;` gives a and
        // b 10 bytes each and makes n numeric.
        const Token& keyword = Take();
        std::vector<const Token*> names;
        bool any = false;
        while (!failed_) {
            const Token& t = Peek();
            if (t.IsOperator(";")) {
                if (!names.empty()) return Fail(t, "expected a length after '" + names.back()->text + "', found ';'");
                if (!any) return Fail(t, "expected a variable name after LENGTH, found ';'");
                Take();
                return;
            }
            if (t.kind == TokenKind::kName) {
                if (IsOperatorWord(Upper(t.text))) return Fail(t, Upper(t.text) + " is an operator and cannot be a variable");
                names.push_back(&Take());
                continue;
            }
            if (names.empty()) return Fail(t, "expected a variable name in LENGTH, found " + Describe(t));
            bool character = false;
            if (t.IsOperator("$")) {
                Take();
                character = true;
            }
            const Token& n = Peek();
            // A missing value (NaN) fails the range test too.
            if (n.kind != TokenKind::kNumber || !(n.number >= 0 && n.number <= 1e6) || n.number != std::floor(n.number)) {
                return Fail(n, std::string("expected ") + (character ? "a length from 1 to 32767" : "'$' or a length") +
                                   " after '" + names.back()->text + "', found " + Describe(n));
            }
            const int64_t length = static_cast<int64_t>(n.number);
            if (character ? (length < 1 || length > kMaxCharLength) : (length < 3 || length > 8))
                return Fail(n, character ? "a character length must be from 1 to 32767"
                                         : "a numeric length must be from 3 to 8");
            Take();
            for (const Token* name : names) {
                const std::string upper = Upper(name->text);
                // Type and length are fixed at first sight, so a variable that is already known
                // cannot be declared. declared_ just selects the message: declared twice, or used
                // too early.
                if (const int32_t seen = Find(upper); seen >= 0)
                    return Fail(*name, static_cast<size_t>(seen) < declared_.size() && declared_[static_cast<size_t>(seen)]
                                           ? upper + " is declared twice in LENGTH"
                                           : "LENGTH of " + upper + " must come before its first use");
                // Declaring counts as giving a value, so a declared variable does not appear among
                // the uninitialized ones.
                Define(name->text, character ? Type::kCharacter : Type::kNumeric, static_cast<int32_t>(length), true);
                // Variables defined elsewhere since the last LENGTH get false here; the new
                // variable is the last one, so back() is its entry.
                declared_.resize(p_->variables.size());
                declared_.back() = true;
            }
            names.clear();
            any = true;
        }
        (void)keyword;
    }

    void ParsePut(std::vector<Statement>* out) {
        Statement s = At(StatementKind::kPut, Take());
        // The end token is no ';' and no item either, so a PUT that is not closed ends in the
        // error branch below.
        while (!failed_ && !Peek().IsOperator(";")) {
            const Token& t = Peek();
            PutItem item;
            if (t.kind == TokenKind::kString) {
                item.kind = PutItem::kText;
                item.text = Take().text;
            } else if (t.kind == TokenKind::kName && !IsOperatorWord(Upper(t.text))) {
                Take();
                // A variable first met in PUT is defined as numeric without a value, just as in an
                // expression.
                item.variable = Variable(t.text)->index;
                item.kind = PutItem::kValue;
                if (Peek().IsOperator("=")) {
                    Take();
                    item.kind = PutItem::kNamed;
                }
            } else {
                return Fail(t, "expected a variable, a quoted text or ';' in PUT, found " + Describe(t));
            }
            s.items.push_back(std::move(item));
        }
        if (ExpectSemicolon("after PUT")) out->push_back(std::move(s));
    }

    // One statement as the THEN or ELSE part, or a DO body's member.
    void ParseIf(std::vector<Statement>* out, int32_t depth) {
        const Token& keyword = Take();
        Statement s = At(StatementKind::kIf, keyword);
        if (!CompileNumeric(&s.value, "the IF condition", keyword)) return;
        if (!Peek().IsWord("THEN")) return Fail(Peek(), "expected THEN after the IF condition, found " + Describe(Peek()));
        Take();
        if (Peek().kind == TokenKind::kEnd) return Fail(Peek(), "expected a statement after THEN, found the end of the program");
        // Reads exactly one statement; several need a DO block, which comes back as one.
        ParseStatement(&s.body, depth + 1);
        if (failed_) return;
        // A nested IF has read its own ELSE by now, so an ELSE belongs to the nearest IF: in `IF a
        // THEN IF b THEN x = 1; ELSE x = 2;` it is the one that tests b.
        if (Peek().IsWord("ELSE")) {
            Take();
            if (Peek().kind == TokenKind::kEnd)
                return Fail(Peek(), "expected a statement after ELSE, found the end of the program");
            ParseStatement(&s.orElse, depth + 1);
            if (failed_) return;
        }
        out->push_back(std::move(s));
    }

    void ParseDo(std::vector<Statement>* out, int32_t depth) {
        const Token& keyword = Take();
        Statement s = At(StatementKind::kBlock, keyword);
        const Token& next = Peek();
        // The '=' decides, so in `DO while = 1 TO 3;` the word while is the loop variable.
        if (next.kind == TokenKind::kName && Peek(1).IsOperator("=")) {
            s.kind = StatementKind::kIterate;
            const std::string upper = Upper(next.text);
            if (IsOperatorWord(upper)) return Fail(next, upper + " is an operator and cannot be a variable");
            Take();
            Take();
            // Defined before the bounds are compiled, so a new loop variable is numeric there too.
            // A known one keeps its type, hence the test that follows.
            const int32_t index = Define(next.text, Type::kNumeric, 8, true);
            if (p_->variables[static_cast<size_t>(index)].type != Type::kNumeric)
                return Fail(next, "the DO loop variable " + upper + " must be numeric");
            s.variable = index;
            if (!CompileNumeric(&s.value, "the DO loop's start", next)) return;
            if (!Peek().IsWord("TO")) return Fail(Peek(), "expected TO in the iterative DO, found " + Describe(Peek()));
            const Token& to = Take();
            if (!CompileNumeric(&s.to, "the DO loop's end", to)) return;
            if (Peek().IsWord("BY")) {
                const Token& by = Take();
                if (!CompileNumeric(&s.by, "the DO loop's step", by)) return;
                s.hasBy = true;
            }
        } else if (next.IsWord("WHILE") || next.IsWord("UNTIL")) {
            s.kind = next.IsWord("WHILE") ? StatementKind::kWhile : StatementKind::kUntil;
            const Token& word = Take();
            // The '(' is checked but not taken: it belongs to the expression, which then also
            // deals with the closing one.
            if (!Peek().IsOperator("(")) return Fail(Peek(), "expected '(' after " + Upper(word.text) + ", found " + Describe(Peek()));
            if (!CompileNumeric(&s.value, s.kind == StatementKind::kWhile ? "the DO WHILE condition" : "the DO UNTIL condition", word))
                return;
        }
        if (!ExpectSemicolon("after the DO statement")) return;
        while (!failed_) {
            const Token& t = Peek();
            // The message names the position of the DO, since the end of the program says little
            // about which block was left open.
            if (t.kind == TokenKind::kEnd)
                return Fail(t, "expected END for the DO at line " + std::to_string(keyword.line) + " column " +
                                   std::to_string(keyword.column) + ", found the end of the program");
            // With '=' behind it END is a variable, so `end = 1;` within a block is an assignment
            // and does not close it.
            if (t.IsWord("END") && !Peek(1).IsOperator("=")) {
                Take();
                if (!ExpectSemicolon("after END")) return;
                break;
            }
            ParseStatement(&s.body, depth + 1);
        }
        if (!failed_) out->push_back(std::move(s));
    }

    void ParseCall(std::vector<Statement>* out) {
        const Token& keyword = Take();
        const Token& name = Peek();
        if (name.kind != TokenKind::kName || !Peek(1).IsOperator("("))
            return Fail(name, "expected a routine call after CALL, e.g. CALL SET(dsid); found " + Describe(name));
        Statement s = At(StatementKind::kCall, keyword);
        // Set for this one compilation and cleared right after it, so that calls in later
        // statements are not taken for the target of a CALL.
        callTarget_ = &name;
        // In `CALL SET(dsid);` SET is token 1 and '(' is token 2. Compiling leaves pos_ at 5, and
        // the ')' matching token 2 is token 4, which is pos_ - 1: the call is the whole
        // expression. With `+ (1)` behind it the last ')' matches another '(' and the statement is
        // refused.
        const size_t start = pos_;
        const bool ok = CompileExpression(&s.value, nullptr);
        callTarget_ = nullptr;
        if (!ok) return;
        // The statement is the call and nothing more.
        const bool whole = pos_ > start + 2 && toks_[pos_ - 1].IsOperator(")") && MatchingClose(start + 1) == pos_ - 1;
        if (!whole) return Fail(toks_[MatchingClose(start + 1) + 1], "expected ';' after the routine call");
        if (!ExpectSemicolon("after the routine call")) return;
        out->push_back(std::move(s));
    }

    // `open` is the index of a '('. Nested pairs raise and lower the depth, and the ')' that
    // brings it back to 0 is the match.
    size_t MatchingClose(size_t open) const {
        int64_t depth = 0;
        for (size_t k = open; toks_[k].kind != TokenKind::kEnd; ++k) {
            if (toks_[k].IsOperator("(")) ++depth;
            if (toks_[k].IsOperator(")") && --depth == 0) return k;
        }
        return toks_.size() - 1;
    }

    // A view of the caller's tokens, which must outlive the parser.
    std::span<const Token> toks_;
    size_t pos_ = 0;
    const Catalogue& catalogue_;
    Program* p_;
    // Per variable: whether something in the text gives it a value, be it an assignment, a DO, a
    // LENGTH or a module call that takes the variable itself.
    std::vector<bool> given_;
    std::vector<bool> declared_;  // by LENGTH
    // The name token behind CALL while its expression is compiled, null otherwise.
    const Token* callTarget_ = nullptr;
    bool failed_ = false;
    Diagnostic error_;
};

}  // namespace

bool ParseProgram(std::string_view file, std::string_view text, const Catalogue& catalogue, Program* program,
                  Diagnostic* error) {
    *program = Program{};
    // Statements and variables are added as they are read, so after a failure the program may hold
    // the part before the error and is not fit to run.
    program->file = std::string(file);
    *error = Diagnostic{std::string(file), 0, 0, {}};
    // The size is tested first, before the text is copied or scanned.
    if (text.size() > kMaxProgramBytes) {
        error->line = 1;
        error->column = 1;
        error->message = "the program is larger than " + std::to_string(kMaxProgramBytes) + " bytes";
        return false;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte-order mark
    Position where;
    // The byte-order mark is gone by now, so column 1 of the first line is the byte behind it.
    if (!CheckLines(text, &where)) {
        error->line = where.line;
        error->column = where.column;
        error->message = "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return false;
    }
    // Comments are blanked in place, which needs a copy of its own; the positions in it are those
    // of `text`.
    std::string source(text);
    std::string message;
    if (!BlankComments(&source, &where, &message)) {
        error->line = where.line;
        error->column = where.column;
        error->message = message;
        return false;
    }
    std::vector<Token> tokens;
    vh::expr::Error lexError;
    if (!vh::expr::Tokenize(source, &tokens, &lexError)) {
        error->line = lexError.line;
        error->column = lexError.column;
        error->message = lexError.message;
        return false;
    }
    Parser parser(tokens, catalogue, program);
    return parser.Run(error);
}

}  // namespace vr
