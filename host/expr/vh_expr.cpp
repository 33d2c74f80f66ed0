// vh_expr.cpp - lexer, recursive-descent compiler to a flat stack code, and
// its evaluator.
#include "host/expr/vh_expr.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

namespace vh::expr {

namespace {

// Turns expression text into a small program for a stack machine and runs it on values the caller
// supplies. Tokenize splits the text into tokens; Compiler walks them by precedence, asks a
// Resolver for the index and type of variables and functions, and emits Instr records into a
// Program::Impl. Evaluate runs those records and passes the same indexes to an Environment, so the
// two must agree on them. Operand types are settled while compiling, and the run loop relies on
// that. The evaluation stack belongs to the Program, so one Program cannot run two evaluations at
// once.
constexpr size_t kMaxName = 32;

// Underscore counts as a letter, so it may start a name. The tests are plain ASCII ranges,
// independent of the locale; bytes from 0x80 up are neither letters nor digits.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Names reach the resolver and the messages in this form, which makes lookups independent of the
// case typed.
std::string UpperName(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = Upper(c);
    return u;
}

// An error found.  The lexer throws it (it does not recurse, so unwinding is
// cheap); the compiler keeps it.
struct Failure {
    uint64_t offset, line, column;
    std::string message;
};

[[noreturn]] void FailAt(const Token& t, std::string message) {
    throw Failure{t.offset, t.line, t.column, std::move(message)};
}

// A null error means the caller does not want details; the false return still tells it of the
// failure.
void SetError(Error* error, uint64_t offset, uint64_t line, uint64_t column, std::string message) {
    if (!error) return;
    error->offset = offset;
    error->line = line;
    error->column = column;
    error->message = std::move(message);
}

void ClearError(Error* error) {
    if (error) *error = Error{};
}

// ---- lexer -----------------------------------------------------------------

class Lexer {
public:
    // Holds a view of the text, not a copy, so the text must outlive the lexer. The tokens own
    // their text.
    Lexer(std::string_view text, std::vector<Token>* out) : s_(text), out_(out) {}

    void Run() {
        for (;;) {
            SkipBlanks();
            if (i_ >= s_.size()) break;
            Next();
        }
        // The closing kEnd token carries the position just past the text, so an error about a
        // missing operand can point there.
        Token end = Start(TokenKind::kEnd);
        out_->push_back(std::move(end));
    }

    // Closes the stream at the current position after an error.
    void CloseAt(uint64_t offset, uint64_t line, uint64_t column) {
        Token end;
        end.kind = TokenKind::kEnd;
        end.offset = offset;
        end.line = line;
        end.column = column;
        out_->push_back(std::move(end));
    }

private:
    std::string_view s_;
    std::vector<Token>* out_;
    size_t i_ = 0;
    uint64_t line_ = 1;
    size_t line_start_ = 0;

    Token Start(TokenKind kind) const {
        Token t;
        t.kind = kind;
        t.offset = i_;
        t.line = line_;
        t.column = i_ - line_start_ + 1;
        return t;
    }

    [[noreturn]] void Fail(const Token& at, std::string message) { FailAt(at, std::move(message)); }

    void NewLine(size_t at) {
        ++line_;
        line_start_ = at + 1;
    }

    void SkipBlanks() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            // Only the line feed advances the line count; a carriage return is an ordinary blank,
            // so a CR LF pair counts as one line.
            if (c == '\n') {
                NewLine(i_);
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                return;
            }
            ++i_;
        }
    }

    // Reading past the end gives 0, which is no letter, digit, quote or operator, so the scanning
    // loops and look-aheads need no bounds check of their own.
    unsigned char At(size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; }

    void Push(Token t) {
        // The length is the span in the source, not the size of the text: 'it''s' has length 7
        // with its quotes but the text it's of 4 characters.
        t.length = i_ - t.offset;
        out_->push_back(std::move(t));
    }

    void Next() {
        unsigned char c = At(i_);
        if (IsLetter(c)) return Name();
        // A period starts a number only when a digit follows, as in .5; the next test takes a lone
        // period as the missing value.
        if (IsDigit(c) || (c == '.' && IsDigit(At(i_ + 1)))) return Number();
        if (c == '.') {
            Token t = Start(TokenKind::kNumber);
            t.text = ".";
            t.number = MissingValue();
            ++i_;
            return Push(std::move(t));
        }
        if (c == '\'' || c == '"') return Literal();
        // Any other printable character passes as an operator, even one the grammar does not know;
        // the compiler then rejects it where it stands. Control characters, DEL and bytes from
        // 0x80 up fail here, shown in hexadecimal.
        if (c > 0x20 && c < 0x7F) return Operator();
        Token t = Start(TokenKind::kOperator);
        static const char kHex[] = "0123456789ABCDEF";
        Fail(t, std::string("unexpected character 0x") + kHex[c >> 4] + kHex[c & 15]);
    }

    void Name() {
        Token t = Start(TokenKind::kName);
        size_t b = i_;
        while (IsLetter(At(i_)) || IsDigit(At(i_))) ++i_;
        // The whole run of letters and digits is consumed before the check, so a long name is
        // reported once at its start rather than split in two.
        if (i_ - b > kMaxName) Fail(t, "expected a name of at most 32 characters");
        t.text.assign(s_.substr(b, i_ - b));
        Push(std::move(t));
    }

    void Number() {
        Token t = Start(TokenKind::kNumber);
        size_t b = i_;
        while (IsDigit(At(i_))) ++i_;
        if (At(i_) == '.') {
            ++i_;
            while (IsDigit(At(i_))) ++i_;
        }
        // An E straight after the digits is taken as an exponent, so "1EQ 2" fails here for want
        // of digits; "1 EQ 2" needs the blank.
        if (At(i_) == 'e' || At(i_) == 'E') {
            size_t k = i_ + 1;
            if (At(k) == '+' || At(k) == '-') ++k;
            if (!IsDigit(At(k))) {
                i_ = k;
                Fail(t, "expected digits in the exponent of the number");
            }
            i_ = k;
            while (IsDigit(At(i_))) ++i_;
        }
        t.text.assign(s_.substr(b, i_ - b));
        // Rejects input such as 12abc, which would otherwise become a number followed by a name.
        if (IsLetter(At(i_))) {
            Fail(t, "expected a blank or an operator after the number " + t.text);
        }
        const char* first = s_.data() + b;
        const char* last = s_.data() + i_;
        double v = 0;
        auto r = std::from_chars(first, last, v, std::chars_format::general);
        // from_chars reports the same code for too large and too small and leaves v unset, so the
        // text decides: 1e400 is an error, 1e-400 becomes 0.
        if (r.ec == std::errc::result_out_of_range) {
            if (Overflows(t.text)) Fail(t, "number too large");
            v = 0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            Fail(t, "malformed number " + t.text);
        }
        t.number = v;
        Push(std::move(t));
    }

    // Whether an out-of-range decimal text is too large (else too small).
    static bool Overflows(std::string_view n) {
        // Estimates the decimal exponent of the first significant digit and adds the written
        // exponent; a positive sum means too large. 1e400 gives 0 + 400, while 0.001e-400 gives -3
        // - 400. The rough estimate is enough because the caller asks only about values already
        // out of range, whose exponents are far from 0.
        size_t k = 0;
        int64_t lead = 0;  // decimal exponent of the first significant digit, before 'e'
        bool seen = false;
        int64_t int_digits = 0;
        while (k < n.size() && IsDigit(n[k])) {
            // Leading zeros do not count: 0012 has two significant integer digits, so lead is 1.
            if (seen || n[k] != '0') {
                seen = true;
                ++int_digits;
            }
            ++k;
        }
        if (seen) {
            lead = int_digits - 1;
        } else if (k < n.size() && n[k] == '.') {
            ++k;
            int64_t zeros = 0;
            while (k < n.size() && n[k] == '0') ++zeros, ++k;
            // With no integer part the first significant digit follows the zeros after the point:
            // .05 has one zero, so lead is -2.
            lead = -(zeros + 1);
        }
        while (k < n.size() && n[k] != 'e' && n[k] != 'E') ++k;
        int64_t e = 0;
        if (k < n.size()) {
            ++k;
            bool neg = false;
            if (n[k] == '+' || n[k] == '-') neg = n[k++] == '-';
            for (; k < n.size(); ++k) {
                // Digits stop being added once e reaches a thousand million, which keeps a very
                // long exponent from overflowing int64_t; a value that size already decides the
                // sign of the sum.
                if (e < 1000000000) e = e * 10 + (n[k] - '0');
            }
            if (neg) e = -e;
        }
        return lead + e > 0;
    }

    void Literal() {
        Token t = Start(TokenKind::kString);
        char q = s_[i_++];
        for (;;) {
            // The error points at the opening quote, held in t, since the end of the text would
            // say little about which literal was left open.
            if (i_ >= s_.size()) Fail(t, "unterminated character literal");
            char c = s_[i_];
            if (c == q) {
                // A doubled quote of the kind that opened the literal stands for one such
                // character; the other kind needs no doubling.
                if (At(i_ + 1) == static_cast<unsigned char>(q)) {
                    t.text.push_back(q);
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            // A literal may run over several lines. The line feed stays in its text, and the count
            // must move here because SkipBlanks does not see it.
            if (c == '\n') NewLine(i_);
            t.text.push_back(c);
            ++i_;
        }
        Push(std::move(t));
    }

    void Operator() {
        Token t = Start(TokenKind::kOperator);
        // Two-character operators are tried before single ones, so "<=" is not read as "<" and
        // "=", and "||" is not taken for two OR signs.
        static constexpr std::string_view kTwo[] = {"**", "||", "<=", ">=", "^=", "~="};
        std::string_view rest = s_.substr(i_);
        for (std::string_view op : kTwo) {
            if (rest.substr(0, 2) == op) {
                t.text.assign(op);
                i_ += 2;
                return Push(std::move(t));
            }
        }
        t.text.assign(1, s_[i_++]);
        Push(std::move(t));
    }
};

// ---- compiled form ---------------------------------------------------------

enum class Op : uint8_t {
    kNum,        // push num
    kChars,      // push literal[index]
    kLoadNum,    // push variable index
    kLoadChars,
    kNeg,
    kAdd,
    kSub,
    kMul,
    kDiv,
    kPow,
    kConcat,
    kCmpNum,     // sub: Cmp
    kCmpChars,
    kInNum,      // list index; sub 1: NOT IN
    kInChars,
    kNot,
    kTruth,
    kAndJump,    // false: top becomes 0 and jump to count; true: pop
    kOrJump,     // true: top becomes 1 and jump to count; false: pop
    kCall,       // function index, count arguments, extra: call site
};

// The values travel in Instr::sub. CmpHolds reads them against a three-way result, so a new
// comparison needs a case there and in ComparisonOf.
enum Cmp : uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

// One step of the flat code. The meaning of the fields depends on op: sub is a Cmp, the NOT IN
// flag or, for kCall, the result type; count is a jump target or the number of arguments; index
// selects a literal, list, variable or function; extra selects an entry of sites.
struct Instr {
    Op op;
    uint8_t sub = 0;
    uint32_t count = 0;
    int32_t index = 0;
    uint32_t extra = 0;
    double num = 0;
};

// Keeps the source position of a function call, so a failure during evaluation can still be
// reported where the call was written, long after the tokens are gone.
struct CallSite {
    std::string name;
    uint64_t offset, line, column;
};

// A missing value counts as false, like zero; any other number is true, including negative ones
// and fractions.
bool Truth(double x) { return x != 0 && !IsMissing(x); }

// Missing values equal each other and sort below every number, so a missing value is less than -1
// and equals the missing literal. The test comes first because an ordinary comparison with a NaN
// is false in both directions.
int CompareNumbers(double a, double b) {
    bool ma = IsMissing(a), mb = IsMissing(b);
    if (ma || mb) return ma == mb ? 0 : (ma ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// As if the shorter were padded with blanks; bytes unsigned.
int ComparePadded(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    // An empty view may have a null pointer, which memcmp must not be given even for zero bytes.
    if (n > 0) {
        int c = std::memcmp(a.data(), b.data(), n);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // The rest of the longer text is compared with blanks. "AB" against "AB" plus a tab: the tail
    // belongs to b, so sign is -1, and a tab sorts below a blank, so the result is 1 and the first
    // text is the greater.
    std::string_view tail = a.size() > n ? a.substr(n) : b.substr(n);
    int sign = a.size() > n ? 1 : -1;
    for (char ch : tail) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u != ' ') return u > ' ' ? sign : -sign;
    }
    return 0;
}

bool CmpHolds(uint8_t cmp, int c) {
    switch (cmp) {
        case kEq: return c == 0;
        case kNe: return c != 0;
        case kLt: return c < 0;
        case kLe: return c <= 0;
        case kGt: return c > 0;
        default: return c >= 0;
    }
}

// Overflow and undefined results become missing instead of spreading as infinity or NaN: 1E300 *
// 1E300 and (-8) ** 0.5 both end as the missing value.
double Finite(double r) { return std::isfinite(r) ? r : MissingValue(); }

}  // namespace

// Folds only the token's side, so the word passed in must already be upper case. Keywords are
// ordinary names to the lexer and are recognized through this test.
bool Token::IsWord(std::string_view upper) const {
    if (kind != TokenKind::kName || text.size() != upper.size()) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        if (Upper(text[k]) != upper[k]) return false;
    }
    return true;
}

bool Tokenize(std::string_view text, std::vector<Token>* tokens, Error* error) {
    ClearError(error);
    std::vector<Token> local;
    // With no vector given the text is still scanned in full, which serves as a check of its
    // tokens.
    std::vector<Token>* out = tokens ? tokens : &local;
    out->clear();
    Lexer lexer(text, out);
    try {
        lexer.Run();
        return true;
    } catch (Failure& f) {
        // Tokens found before the error stay in the vector, closed by a kEnd at the position of
        // the error. After the other failures the vector is left empty.
        lexer.CloseAt(f.offset, f.line, f.column);
        SetError(error, f.offset, f.line, f.column, std::move(f.message));
    } catch (const std::bad_alloc&) {
        out->clear();
        SetError(error, 0, 1, 1, "out of memory");
    } catch (...) {
        out->clear();
        SetError(error, 0, 1, 1, "internal error in the lexer");
    }
    return false;
}

// The default for an environment that supplies variables but no functions; Run reports this text
// at the position of the call.
bool Environment::Call(int32_t, std::span<const Value>, CallResult* result) {
    result->error = "functions are not available here";
    return false;
}

// ---- program ---------------------------------------------------------------

struct Program::Impl {
    Type type = Type::kNumeric;
    std::vector<Instr> code;
    std::vector<std::string> literals;
    std::vector<std::vector<double>> num_lists;
    std::vector<std::vector<std::string>> char_lists;
    std::vector<CallSite> sites;
    size_t max_stack = 0;

    // Scratch, sized at compile time: evaluation does not allocate unless a
    // character value outgrows its slot.
    std::vector<Value> stack;
    std::vector<std::string> bufs;  // owned character values, one per slot
    CallResult call;

    bool Run(Environment& env, Value* result, Error* error);
};

// Defaulted after Impl is defined, because destroying or replacing impl_ deletes an Impl, and that
// needs the complete type.
Program::Program() = default;
Program::~Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;

bool Program::valid() const { return impl_ != nullptr; }
// An empty program reports numeric, so ask valid() first where the difference matters.
Type Program::type() const { return impl_ ? impl_->type : Type::kNumeric; }

// A character result is a view, not a copy: it may point into this program's buffers or literals,
// or at the environment's storage. Copy the text before the next evaluation, or before the program
// is replaced or destroyed.
bool Program::Evaluate(Environment& env, Value* result, Error* error) {
    ClearError(error);
    if (!impl_) {
        SetError(error, 0, 1, 1, "no compiled expression");
        return false;
    }
    Value local;
    // The environment's methods run inside this try, so an exception from them ends as an error
    // text and does not reach the caller.
    try {
        return impl_->Run(env, result ? result : &local, error);
    } catch (const std::exception& e) {
        SetError(error, 0, 1, 1, std::string("evaluation failed: ") + e.what());
    } catch (...) {
        SetError(error, 0, 1, 1, "evaluation failed");
    }
    return false;
}

// False means either a false condition or a failure; the error, cleared at the start of Evaluate,
// tells them apart. A missing result counts as false.
bool Program::Test(Environment& env, Error* error) {
    if (impl_ && impl_->type != Type::kNumeric) {
        SetError(error, 0, 1, 1, "type mismatch: a truth value needs a numeric expression");
        return false;
    }
    Value v;
    if (!Evaluate(env, &v, error)) return false;
    return Truth(v.number);
}

// Operands lie in st[0] to st[sp - 1] and each operator leaves its result in the slot of its first
// operand. There is no check for overflow, because Finish sized the stack to the greatest depth
// Emit counted.
bool Program::Impl::Run(Environment& env, Value* result, Error* error) {
    Value* st = stack.data();
    size_t sp = 0;
    const size_t n = code.size();
    size_t pc = 0;
    // A jump may target n, one past the last instruction; that ends the loop normally.
    while (pc < n) {
        const Instr& in = code[pc++];
        switch (in.op) {
            case Op::kNum:
                st[sp].type = Type::kNumeric;
                st[sp++].number = in.num;
                break;
            case Op::kChars:
                st[sp].type = Type::kCharacter;
                st[sp++].chars = literals[static_cast<size_t>(in.index)];
                break;
            case Op::kLoadNum:
                st[sp].type = Type::kNumeric;
                st[sp++].number = env.Number(in.index);
                break;
            case Op::kLoadChars:
                st[sp].type = Type::kCharacter;
                st[sp++].chars = env.Chars(in.index);
                break;
            case Op::kNeg: {
                double& x = st[sp - 1].number;
                // A missing operand gives the plain missing value, so a special one loses its
                // letter here as it does in arithmetic.
                x = IsMissing(x) ? MissingValue() : -x;
                break;
            }
            case Op::kAdd:
            case Op::kSub:
            case Op::kMul:
            case Op::kDiv:
            case Op::kPow: {
                double a = st[sp - 2].number, b = st[sp - 1].number;
                double r;
                if (IsMissing(a) || IsMissing(b)) {
                    r = MissingValue();
                } else {
                    switch (in.op) {
                        case Op::kAdd: r = Finite(a + b); break;
                        case Op::kSub: r = Finite(a - b); break;
                        case Op::kMul: r = Finite(a * b); break;
                        // Division by zero gives missing, not an error, so one bad row does not
                        // stop the evaluation.
                        case Op::kDiv: r = b == 0 ? MissingValue() : Finite(a / b); break;
                        default: r = Finite(std::pow(a, b)); break;
                    }
                }
                st[--sp - 1].number = r;
                break;
            }
            case Op::kConcat: {
                Value& l = st[sp - 2];
                std::string_view r = st[sp - 1].chars;
                std::string& buf = bufs[sp - 2];
                // In a chain such as a || b || c the left operand is already the whole content of
                // this slot's buffer, so the text is appended in place and the earlier part is not
                // copied again. A literal or variable must be copied first, since its storage is
                // not ours to extend.
                if (l.chars.data() == buf.data() && l.chars.size() == buf.size()) {
                    buf.append(r);
                } else {
                    buf.assign(l.chars);
                    buf.append(r);
                }
                // The view must be renewed: append changes the size and may move the characters.
                l.chars = buf;
                --sp;
                break;
            }
            case Op::kCmpNum: {
                int c = CompareNumbers(st[sp - 2].number, st[sp - 1].number);
                --sp;
                st[sp - 1].number = CmpHolds(in.sub, c) ? 1 : 0;
                break;
            }
            case Op::kCmpChars: {
                int c = ComparePadded(st[sp - 2].chars, st[sp - 1].chars);
                --sp;
                // The slot held a character value, so its type changes with the result. kCmpNum
                // needs no such step because its slot is numeric already.
                st[sp - 1].type = Type::kNumeric;
                st[sp - 1].number = CmpHolds(in.sub, c) ? 1 : 0;
                break;
            }
            case Op::kInNum: {
                double x = st[sp - 1].number;
                bool found = false;
                for (double item : num_lists[static_cast<size_t>(in.index)]) {
                    if (CompareNumbers(x, item) == 0) {
                        found = true;
                        break;
                    }
                }
                // The flag inverts the result: for 2 NOT IN (1, 2) found is true and sub is 1, the
                // two are equal, and the result is 0. Missing matches a missing item, as in
                // CompareNumbers.
                st[sp - 1].number = (found != (in.sub != 0)) ? 1 : 0;
                break;
            }
            case Op::kInChars: {
                std::string_view x = st[sp - 1].chars;
                bool found = false;
                for (const std::string& item : char_lists[static_cast<size_t>(in.index)]) {
                    if (ComparePadded(x, item) == 0) {
                        found = true;
                        break;
                    }
                }
                st[sp - 1].type = Type::kNumeric;
                st[sp - 1].number = (found != (in.sub != 0)) ? 1 : 0;
                break;
            }
            case Op::kNot:
                st[sp - 1].number = Truth(st[sp - 1].number) ? 0 : 1;
                break;
            case Op::kTruth:
                st[sp - 1].number = Truth(st[sp - 1].number) ? 1 : 0;
                break;
            case Op::kAndJump:
                // A false left side decides the result: it stays on the stack as 0 and the right
                // side is skipped, so a function there is not called. Otherwise the left value is
                // dropped and the right side takes its slot.
                if (!Truth(st[sp - 1].number)) {
                    st[sp - 1].number = 0;
                    pc = in.count;
                } else {
                    --sp;
                }
                break;
            case Op::kOrJump:
                if (Truth(st[sp - 1].number)) {
                    st[sp - 1].number = 1;
                    pc = in.count;
                } else {
                    --sp;
                }
                break;
            case Op::kCall: {
                // The arguments are the top count slots, passed in place in the order written.
                // With none, base equals sp and the result takes a fresh slot, which Emit counted.
                size_t base = sp - in.count;
                call.number = 0;
                call.chars.clear();
                bool ok = env.Call(in.index, std::span<const Value>(st + base, in.count), &call);
                if (!ok) {
                    const CallSite& site = sites[in.extra];
                    // A function that fails without a text gets a general one naming it. The
                    // stored text is cleared below so that it cannot appear in a later failure
                    // that gives none.
                    std::string message = call.error.empty() ? "function " + site.name + " failed" : call.error;
                    SetError(error, site.offset, site.line, site.column, std::move(message));
                    call.error.clear();
                    return false;
                }
                Value& r = st[base];
                if (in.sub == static_cast<uint8_t>(Type::kCharacter)) {
                    // Must follow the call, as the first argument may be a view of this very
                    // buffer. The swap avoids copying the text and hands the old buffer to call
                    // for reuse.
                    bufs[base].swap(call.chars);
                    r.type = Type::kCharacter;
                    r.chars = bufs[base];
                } else {
                    r.type = Type::kNumeric;
                    r.number = call.number;
                }
                sp = base + 1;
                break;
            }
        }
    }
    *result = st[0];
    return true;
}

// ---- compiler --------------------------------------------------------------

// Errors do not throw: the first one is kept, and from then on the parser
// sees only the end of the tokens, so every level returns at once.  (An
// exception unwinding through a few thousand frames of a deep expression
// costs milliseconds.)
struct Compiler {
    std::span<const Token> toks;
    size_t pos = 0;
    Resolver& resolver;
    std::unique_ptr<Program::Impl> p;
    size_t depth = 0;  // operand stack depth at this point of the code
    int32_t nesting = 0;
    Token end;         // stands in when the span has no kEnd token, and after an error
    bool failed = false;
    Failure error{};

    Compiler(std::span<const Token> t, size_t start, Resolver& r) : toks(t), pos(start), resolver(r) {
        if (!toks.empty()) {
            const Token& last = toks.back();
            end.offset = last.offset + last.length;
            end.line = last.line;
            end.column = last.column + last.length;
        }
    }

    // Never past a kEnd token nor the span.
    const Token& Peek(size_t ahead = 0) const {
        if (failed) return end;
        size_t k = pos;
        // Looking ahead stops at a kEnd token, so Peek(1) there gives that same token.
        for (; ahead > 0 && k < toks.size() && toks[k].kind != TokenKind::kEnd; --ahead) ++k;
        return k < toks.size() ? toks[k] : end;
    }
    const Token& Take() {
        const Token& t = Peek();
        // Taking at the end does not advance, so pos can be handed back to the caller as the index
        // of the first token not used. The reference returned refers to the caller's tokens and
        // stays valid as pos moves.
        if (!failed && pos < toks.size() && t.kind != TokenKind::kEnd) ++pos;
        return t;
    }

    // Records the first error; returns a type for the callers' convenience.
    Type Fail(const Token& t, std::string message) {
        // Later errors are dropped, since they would only follow from the first.
        if (!failed) {
            failed = true;
            error = Failure{t.offset, t.line, t.column, std::move(message)};
        }
        return Type::kNumeric;
    }

    static bool IsKeyword(const Token& t) {
        // These words cannot serve as operands: ParsePrimary refuses them even where a variable of
        // that name exists.
        static constexpr std::string_view kWords[] = {"AND", "OR", "NOT", "IN", "EQ", "NE", "LT", "LE", "GT", "GE"};
        if (t.kind != TokenKind::kName) return false;
        for (std::string_view w : kWords) {
            if (t.IsWord(w)) return true;
        }
        return false;
    }
    static bool IsNot(const Token& t) { return t.IsWord("NOT") || t.IsOperator("^") || t.IsOperator("~"); }

    static std::string Describe(const Token& t) {
        switch (t.kind) {
            case TokenKind::kEnd: return "the end of the expression";
            case TokenKind::kString: return "a character literal";
            default: return "'" + t.text + "'";
        }
    }
    // How an operator reads in a message: keywords in upper case.
    static std::string OpName(const Token& t) {
        return "'" + (t.kind == TokenKind::kName ? UpperName(t.text) : t.text) + "'";
    }

    void Emit(Instr in, size_t pushes, size_t pops) {
        if (failed) return;
        if (p->code.size() >= std::numeric_limits<uint32_t>::max() - 1) {
            Fail(Peek(), "expression too long");
            return;
        }
        p->code.push_back(in);
        // Tracks the depth the stack will have at run time. Each instruction must state its pushes
        // and pops correctly, or max_stack comes out too small and Run writes past the stack.
        depth = depth - pops + pushes;
        if (depth > p->max_stack) p->max_stack = depth;
    }
    void Emit(Op op, size_t pushes, size_t pops) { Emit(Instr{op}, pushes, pops); }
    uint32_t Here() const { return static_cast<uint32_t>(p->code.size()); }
    // Called once the right side is emitted: the target is the next instruction, whatever it turns
    // out to be.
    void PatchJump(uint32_t at) {
        if (!failed) p->code[at].count = Here();
    }

    // False (with the error) past the nesting limit; Leave() after a true.
    bool Enter(const Token& at) {
        // Bounds the recursion for parentheses, function arguments and right operands of **, so
        // that deep input gives an error instead of exhausting the native stack.
        if (nesting >= kMaxDepth) {
            Fail(at, "expression nested too deeply");
            return false;
        }
        ++nesting;
        return true;
    }
    void Leave() { --nesting; }

    bool NeedNumeric(Type t, const Token& op, const char* what = "operands") {
        if (t == Type::kNumeric) return true;
        Fail(op, "type mismatch: " + OpName(op) + " needs numeric " + what);
        return false;
    }

    // or := and { (OR | '|') and }
    Type ParseOr() {
        Type left = ParseAnd();
        while (Peek().IsWord("OR") || Peek().IsOperator("|")) {
            const Token& op = Take();
            if (!NeedNumeric(left, op)) break;
            // For a | b the code is: 0 load a, 1 kOrJump, 2 load b, 3 kTruth, with the jump
            // patched to 4. If a is 5 the slot becomes 1 and b is skipped; if a is 0, kTruth turns
            // b into 0 or 1. In a longer chain the jump lands on the next kOrJump, which sees 1
            // and jumps on.
            uint32_t jump = Here();
            // Counted as one pop for the path that falls through. On the other path the value
            // stays in the slot the right side would fill, so both meet at the same depth.
            Emit(Op::kOrJump, 0, 1);
            if (!NeedNumeric(ParseAnd(), op)) break;
            Emit(Op::kTruth, 0, 0);
            PatchJump(jump);
        }
        return left;
    }

    Type ParseAnd() {
        // ParseNot is the level below, so AND binds tighter than OR: a | b & c is a | (b & c).
        Type left = ParseNot();
        while (Peek().IsWord("AND") || Peek().IsOperator("&")) {
            const Token& op = Take();
            if (!NeedNumeric(left, op)) break;
            uint32_t jump = Here();
            Emit(Op::kAndJump, 0, 1);
            if (!NeedNumeric(ParseNot(), op)) break;
            Emit(Op::kTruth, 0, 0);
            PatchJump(jump);
        }
        return left;
    }

    // not := { NOT } compare   (a loop: NOTs do not nest)
    Type ParseNot() {
        // The operand is a whole comparison, so NOT a = b means NOT (a = b). Collecting the
        // operators keeps a long run of them from using recursion; they are then applied from the
        // innermost outward.
        std::vector<const Token*> nots;
        while (IsNot(Peek())) nots.push_back(&Take());
        Type t = ParseCompare();
        for (size_t k = nots.size(); k-- > 0;) {
            if (!NeedNumeric(t, *nots[k], "operand")) break;
            Emit(Op::kNot, 0, 0);
        }
        return t;
    }

    static int ComparisonOf(const Token& t) {
        if (t.IsOperator("=") || t.IsWord("EQ")) return kEq;
        if (t.IsOperator("^=") || t.IsOperator("~=") || t.IsWord("NE")) return kNe;
        if (t.IsOperator("<") || t.IsWord("LT")) return kLt;
        if (t.IsOperator("<=") || t.IsWord("LE")) return kLe;
        if (t.IsOperator(">") || t.IsWord("GT")) return kGt;
        if (t.IsOperator(">=") || t.IsWord("GE")) return kGe;
        return -1;
    }

    bool AtComparison() const {
        return ComparisonOf(Peek()) >= 0 || Peek().IsWord("IN") || (IsNot(Peek()) && Peek(1).IsWord("IN"));
    }

    // compare := concat [ cmp concat | [NOT] IN '(' literal {, literal} ')' ]
    Type ParseCompare() {
        Type left = ParseConcat();
        // After an operand, NOT makes sense only as part of NOT IN; "a NOT b" is reported at b.
        if (IsNot(Peek()) && !Peek(1).IsWord("IN")) return Fail(Peek(1), "expected IN after " + OpName(Peek()));
        if (!AtComparison()) return left;
        const Token& op = Peek();
        int cmp = ComparisonOf(op);
        if (cmp >= 0) {
            Take();
            Type right = ParseConcat();
            if (failed) return left;
            // There is no conversion between types: comparing a number with a character value is a
            // compile error.
            if (left != right) return Fail(op, "type mismatch: " + OpName(op) + " needs operands of the same type");
            Instr in{left == Type::kNumeric ? Op::kCmpNum : Op::kCmpChars};
            in.sub = static_cast<uint8_t>(cmp);
            Emit(in, 1, 2);
        } else {
            ParseIn(left);
        }
        // Comparisons do not chain: 1 < x < 5 is refused, and has to be written 1 < x AND x < 5.
        if (AtComparison()) return Fail(Peek(), "expected AND, OR or parentheses between two comparisons");
        return Type::kNumeric;
    }

    void ParseIn(Type left) {
        bool negate = false;
        if (IsNot(Peek())) {
            Take();
            negate = true;
        }
        Take();  // IN
        if (!Peek().IsOperator("(")) {
            Fail(Peek(), "expected '(' after IN, found " + Describe(Peek()));
            return;
        }
        Take();
        std::vector<double> nums;
        std::vector<std::string> chars;
        for (;;) {
            const Token& t = Peek();
            if (left == Type::kNumeric) {
                double sign = 1;
                const Token* lit = &t;
                // The lexer yields a sign as a token of its own, so -5 arrives as two. One sign is
                // accepted here, since list items are literals and not expressions.
                if (t.IsOperator("-") || t.IsOperator("+")) {
                    sign = t.IsOperator("-") ? -1 : 1;
                    lit = &Peek(1);
                }
                if (lit->kind == TokenKind::kString) {
                    Fail(*lit, "type mismatch: IN needs numeric literals for a numeric value");
                    return;
                }
                // This also refuses an empty list and a comma before the closing parenthesis, as
                // both leave no literal at this point.
                if (lit->kind != TokenKind::kNumber) {
                    Fail(*lit, "expected a numeric literal in the IN list, found " + Describe(*lit));
                    return;
                }
                if (lit != &t) Take();
                Take();
                nums.push_back(IsMissing(lit->number) ? MissingValue() : sign * lit->number);
            } else {
                if (t.kind == TokenKind::kNumber || t.IsOperator("-") || t.IsOperator("+")) {
                    Fail(t, "type mismatch: IN needs character literals for a character value");
                    return;
                }
                if (t.kind != TokenKind::kString) {
                    Fail(t, "expected a character literal in the IN list, found " + Describe(t));
                    return;
                }
                chars.push_back(Take().text);
            }
            if (Peek().IsOperator(",")) {
                Take();
                continue;
            }
            if (Peek().IsOperator(")")) break;
            Fail(Peek(), "expected ')' after the IN list, found " + Describe(Peek()));
            return;
        }
        Take();  // )
        Instr in{left == Type::kNumeric ? Op::kInNum : Op::kInChars};
        in.sub = negate ? 1 : 0;
        if (left == Type::kNumeric) {
            in.index = static_cast<int32_t>(p->num_lists.size());
            p->num_lists.push_back(std::move(nums));
        } else {
            in.index = static_cast<int32_t>(p->char_lists.size());
            p->char_lists.push_back(std::move(chars));
        }
        // The tested value is replaced by the result in the same slot; the list itself stays in
        // the program and uses no stack.
        Emit(in, 1, 1);
    }

    Type ParseConcat() {
        // || binds looser than + and -, but tighter than the comparisons, so a || b = c compares
        // the joined text.
        Type left = ParseAdd();
        while (Peek().IsOperator("||")) {
            const Token& op = Take();
            Type right = ParseAdd();
            if (failed) break;
            if (left != Type::kCharacter || right != Type::kCharacter) {
                return Fail(op, "type mismatch: '||' needs character operands");
            }
            Emit(Op::kConcat, 1, 2);
        }
        return left;
    }

    Type ParseAdd() {
        Type left = ParseMul();
        // The loop makes the operators left-associative: 10 - 4 - 3 is (10 - 4) - 3 = 3.
        while (Peek().IsOperator("+") || Peek().IsOperator("-")) {
            const Token& op = Take();
            Type right = ParseMul();
            if (failed || !NeedNumeric(left, op) || !NeedNumeric(right, op)) break;
            Emit(op.text == "+" ? Op::kAdd : Op::kSub, 1, 2);
        }
        return left;
    }

    Type ParseMul() {
        Type left = ParseUnary();
        while (Peek().IsOperator("*") || Peek().IsOperator("/")) {
            const Token& op = Take();
            Type right = ParseUnary();
            if (failed || !NeedNumeric(left, op) || !NeedNumeric(right, op)) break;
            Emit(op.text == "*" ? Op::kMul : Op::kDiv, 1, 2);
        }
        return left;
    }

    // unary := { '-' | '+' } power   (a loop: signs do not nest)
    Type ParseUnary() {
        std::vector<const Token*> signs;
        while (Peek().IsOperator("-") || Peek().IsOperator("+")) signs.push_back(&Take());
        // The signs apply after the power, so -2 ** 2 is -(2 ** 2) = -4.
        Type t = ParsePower();
        for (size_t k = signs.size(); k-- > 0 && !failed;) {
            if (t != Type::kNumeric) {
                return Fail(*signs[k], "type mismatch: prefix " + OpName(*signs[k]) + " needs a numeric operand");
            }
            // A prefix + emits no code but still demands a numeric operand.
            if (signs[k]->text == "-") Emit(Op::kNeg, 0, 0);
        }
        return t;
    }

    // power := primary [ '**' unary ]   (right-associative)
    Type ParsePower() {
        Type left = ParsePrimary();
        if (!Peek().IsOperator("**")) return left;
        const Token& op = Take();
        if (!Enter(op)) return left;
        // Parsing a unary on the right allows 2 ** -1 and makes the operator right-associative: 2
        // ** 3 ** 2 is 2 ** 9 = 512. Each further ** recurses through here, hence the Enter above.
        Type right = ParseUnary();
        Leave();
        if (!failed && NeedNumeric(left, op) && NeedNumeric(right, op)) Emit(Op::kPow, 1, 2);
        return Type::kNumeric;
    }

    Type ParsePrimary() {
        const Token& t = Peek();
        switch (t.kind) {
            case TokenKind::kNumber: {
                Take();
                Instr in{Op::kNum};
                in.num = IsMissing(t.number) ? MissingValue() : t.number;
                Emit(in, 1, 0);
                return Type::kNumeric;
            }
            case TokenKind::kString: {
                Take();
                Instr in{Op::kChars};
                in.index = static_cast<int32_t>(p->literals.size());
                p->literals.push_back(t.text);
                Emit(in, 1, 0);
                return Type::kCharacter;
            }
            case TokenKind::kName:
                if (IsKeyword(t)) break;
                // The parenthesis alone decides: a name followed by one is a call, even if a
                // variable has the same name.
                if (Peek(1).IsOperator("(")) return ParseCall();
                return ParseVariable();
            case TokenKind::kOperator:
                if (t.IsOperator("(")) {
                    Take();
                    if (!Enter(t)) return Type::kNumeric;
                    // Parentheses emit no code of their own; they only let a full expression stand
                    // as an operand.
                    Type inner = ParseOr();
                    Leave();
                    if (!Peek().IsOperator(")")) return Fail(Peek(), "expected ')', found " + Describe(Peek()));
                    Take();
                    return inner;
                }
                break;
            case TokenKind::kEnd:
                break;
        }
        return Fail(t, "expected an operand, found " + Describe(t));
    }

    Type ParseVariable() {
        const Token& t = Take();
        std::string name = UpperName(t.text);
        std::optional<VariableInfo> v = resolver.Variable(name);
        // Unknown names fail here, so a compiled program holds only indexes the resolver has given
        // out.
        if (!v) return Fail(t, "unknown variable '" + name + "'");
        Type type = v->type == Type::kNumeric ? Type::kNumeric : Type::kCharacter;
        Instr in{type == Type::kNumeric ? Op::kLoadNum : Op::kLoadChars};
        in.index = v->index;
        Emit(in, 1, 0);
        return type;
    }

    Type ParseCall() {
        const Token& name_tok = Take();
        const Token& open = Take();
        std::string name = UpperName(name_tok.text);
        std::vector<Type> args;
        std::vector<int32_t> variables;
        if (Peek().IsOperator(")")) {
            Take();
        } else {
            if (!Enter(open)) return Type::kNumeric;
            for (;;) {
                const size_t before = p->code.size();
                args.push_back(ParseOr());
                // An argument that compiled to a single load is a bare variable, and the resolver
                // gets its index; others get -1. Since parentheses and a prefix + emit nothing,
                // f((x)) and f(+x) count as bare, while f(x + 1) does not.
                const bool bare = !failed && p->code.size() == before + 1 &&
                                  (p->code.back().op == Op::kLoadNum || p->code.back().op == Op::kLoadChars);
                variables.push_back(bare ? p->code.back().index : -1);
                if (Peek().IsOperator(",")) {
                    Take();
                    continue;
                }
                if (Peek().IsOperator(")")) {
                    Take();
                    break;
                }
                Fail(Peek(), "expected ',' or ')' after an argument of " + name + ", found " + Describe(Peek()));
                break;
            }
            Leave();
            if (failed) return Type::kNumeric;
        }
        if (args.size() >= std::numeric_limits<uint32_t>::max()) return Fail(name_tok, "too many arguments");
        std::string message;
        // The function is resolved after its arguments, so that the resolver can choose or refuse
        // it by their number and types.
        const Resolver::CallSite site{name, args, variables, name_tok.line, name_tok.column};
        std::optional<FunctionInfo> f = resolver.FunctionAt(site, &message);
        // The error points at the function name; a resolver that gives no text means the name is
        // unknown.
        if (!f) return Fail(name_tok, message.empty() ? "unknown function '" + name + "'" : message);
        Type type = f->result == Type::kNumeric ? Type::kNumeric : Type::kCharacter;
        Instr in{Op::kCall};
        in.index = f->index;
        in.count = static_cast<uint32_t>(args.size());
        in.sub = static_cast<uint8_t>(type);
        in.extra = static_cast<uint32_t>(p->sites.size());
        p->sites.push_back(CallSite{name, name_tok.offset, name_tok.line, name_tok.column});
        Emit(in, 1, args.size());
        return type;
    }

    // Called inside the try of CompileSpan, unlike the constructor, so a failed allocation here
    // becomes an error text.
    void Start() { p = std::make_unique<Program::Impl>(); }
    static void Install(Program* program, std::unique_ptr<Program::Impl> impl) { program->impl_ = std::move(impl); }

    std::unique_ptr<Program::Impl> Finish(Type t) {
        p->type = t;
        // The stack is sized once, because Run keeps a plain pointer into it. A successful compile
        // has pushed at least one value, so slot 0 exists.
        p->stack.resize(p->max_stack);
        p->bufs.resize(p->max_stack);
        return std::move(p);
    }
};

namespace {

// Compiles from tokens[*position]; `whole`: the rest must be the end.
bool CompileSpan(std::span<const Token> tokens, uint64_t* position, bool whole, bool numeric, Resolver& resolver,
                 Program* program, Error* error) {
    ClearError(error);
    // A null position, or one past the tokens, starts at the end and fails for want of an operand.
    size_t start = position && *position < tokens.size() ? static_cast<size_t>(*position) : tokens.size();
    Compiler c(tokens, start, resolver);
    try {
        c.Start();
        const Token& first = c.Peek();
        Type t = c.ParseOr();
        // Without whole, parsing simply stops at the first token that cannot continue the
        // expression, and the caller goes on from there.
        if (whole && c.Peek().kind != TokenKind::kEnd) {
            c.Fail(c.Peek(), "expected an operator or the end of the expression, found " + Compiler::Describe(c.Peek()));
        }
        if (numeric && t != Type::kNumeric) c.Fail(first, "type mismatch: WHERE needs a numeric expression");
        if (!c.failed) {
            // A null program makes this a check of the expression; the code built is then
            // discarded with the compiler.
            if (program) Compiler::Install(program, c.Finish(t));
            // Written on success alone, so after an error the caller's position still marks the
            // start of the expression.
            if (position) *position = c.pos;
            return true;
        }
        SetError(error, c.error.offset, c.error.line, c.error.column, std::move(c.error.message));
    } catch (const std::bad_alloc&) {
        SetError(error, 0, 1, 1, "out of memory");
    } catch (const std::exception& e) {
        SetError(error, 0, 1, 1, std::string("compilation failed: ") + e.what());
    } catch (...) {
        SetError(error, 0, 1, 1, "compilation failed");
    }
    // An earlier expression does not survive a failed compile: the program becomes empty and
    // Evaluate refuses it.
    if (program) *program = Program();
    return false;
}

bool CompileText(std::string_view text, bool numeric, Resolver& resolver, Program* program, Error* error) {
    // The tokens may die with this call because the compiled program copies the literals and names
    // it needs.
    std::vector<Token> tokens;
    if (!Tokenize(text, &tokens, error)) {
        if (program) *program = Program();
        return false;
    }
    uint64_t position = 0;
    return CompileSpan(tokens, &position, true, numeric, resolver, program, error);
}

}  // namespace

// Compiles an expression embedded in a longer token stream. Afterwards *position is the index of
// the first token not used, for instance a semicolon after the expression.
bool CompileTokens(std::span<const Token> tokens, uint64_t* position, Resolver& resolver, Program* program,
                   Error* error) {
    return CompileSpan(tokens, position, false, false, resolver, program, error);
}

bool Compile(std::string_view text, Resolver& resolver, Program* program, Error* error) {
    return CompileText(text, false, resolver, program, error);
}

// As Compile, but a character result is refused, so the program suits Test.
bool CompileWhere(std::string_view text, Resolver& resolver, Program* program, Error* error) {
    return CompileText(text, true, resolver, program, error);
}

}  // namespace vh::expr
