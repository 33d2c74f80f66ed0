// fuzz_expr - the input compiled as a WHERE (and as an expression of either
// type) against a few variables and functions; what compiles is evaluated.
// Checks what must hold for any input: no exception escapes; errors point
// into the text at the line and column of their offset; the lexer, the
// token-stream compiler and the text compilers agree; a value has the
// compiled type, missing results carry the plain pattern, and evaluation is
// repeatable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/expr/vh_expr.h"

namespace {

using namespace vh::expr;

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_expr: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

struct Fixture : Resolver, Environment {
    struct Var {
        const char* name;
        Type type;
        double num;
        std::string chars;
    };
    std::vector<Var> vars = {
        {"X", Type::kNumeric, 2.5, ""},
        {"N", Type::kNumeric, MissingValue(), ""},
        {"Z", Type::kNumeric, 0, ""},
        {"S", Type::kCharacter, 0, "AB "},
        {"T", Type::kCharacter, 0, ""},
        {"U", Type::kCharacter, 0, "x'y\"\n"},
    };
    enum : int32_t { kLen, kUpcase, kMax, kFail, kNow };
    bool failed_call = false;

    std::optional<VariableInfo> Variable(std::string_view name) override {
        for (size_t i = 0; i < vars.size(); ++i) {
            if (name == vars[i].name) return VariableInfo{static_cast<int32_t>(i), vars[i].type};
        }
        return std::nullopt;
    }

    std::optional<FunctionInfo> Function(std::string_view name, std::span<const Type> args,
                                         std::string* message) override {
        auto all = [&](Type t) {
            for (Type a : args) {
                if (a != t) return false;
            }
            return true;
        };
        if (name == "LEN" && args.size() == 1 && all(Type::kCharacter)) return FunctionInfo{kLen, Type::kNumeric};
        if (name == "UPCASE" && args.size() == 1 && all(Type::kCharacter)) {
            return FunctionInfo{kUpcase, Type::kCharacter};
        }
        if (name == "MAX" && !args.empty() && all(Type::kNumeric)) return FunctionInfo{kMax, Type::kNumeric};
        if (name == "FAIL" && args.empty()) return FunctionInfo{kFail, Type::kNumeric};
        if (name == "NOW" && args.empty()) return FunctionInfo{kNow, Type::kNumeric};
        if (name == "LEN" || name == "UPCASE" || name == "MAX" || name == "FAIL" || name == "NOW") {
            *message = std::string(name) + " cannot take these arguments";
        }
        return std::nullopt;
    }

    double Number(int32_t i) override {
        CHECK(i >= 0 && static_cast<size_t>(i) < vars.size() && vars[static_cast<size_t>(i)].type == Type::kNumeric);
        return vars[static_cast<size_t>(i)].num;
    }
    std::string_view Chars(int32_t i) override {
        CHECK(i >= 0 && static_cast<size_t>(i) < vars.size() && vars[static_cast<size_t>(i)].type == Type::kCharacter);
        return vars[static_cast<size_t>(i)].chars;
    }

    bool Call(int32_t f, std::span<const Value> args, CallResult* r) override {
        switch (f) {
            case kLen:
                CHECK(args.size() == 1 && args[0].type == Type::kCharacter);
                r->number = static_cast<double>(args[0].chars.size());
                return true;
            case kUpcase:
                CHECK(args.size() == 1 && args[0].type == Type::kCharacter && r->chars.empty());
                for (char c : args[0].chars) r->chars.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
                return true;
            case kMax: {
                CHECK(!args.empty());
                double m = MissingValue();
                for (const Value& a : args) {
                    CHECK(a.type == Type::kNumeric);
                    if (!IsMissing(a.number) && (IsMissing(m) || a.number > m)) m = a.number;
                }
                r->number = m;
                return true;
            }
            case kFail:
                failed_call = true;
                r->error = "FAIL called";
                return false;
            case kNow:
                r->number = 1e9;
                return true;
        }
        Broken("unknown function index", __LINE__);
    }
};

// An error's line and column are those of its offset, which lies in the text.
void CheckPosition(std::string_view text, const Error& e) {
    CHECK(!e.message.empty());
    CHECK(e.offset <= text.size());
    uint64_t line = 1, column = 1;
    for (uint64_t k = 0; k < e.offset; ++k) {
        if (text[k] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    CHECK(e.line == line);
    CHECK(e.column == column);
}

bool Same(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    if (a.type == Type::kCharacter) return a.chars == b.chars;
    return std::memcmp(&a.number, &b.number, sizeof(double)) == 0;
}

void Run(std::string_view text) {
    Fixture fx;

    // Lexer: ordered tokens closed by an end token; names, numbers and
    // operators are their source bytes.
    std::vector<Token> tokens;
    Error lex;
    bool lexed = Tokenize(text, &tokens, &lex);
    CHECK(!tokens.empty() && tokens.back().kind == TokenKind::kEnd);
    uint64_t scanned = 0, line = 1, column = 1;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        CHECK(t.offset + t.length <= text.size());
        CHECK((t.kind == TokenKind::kEnd) == (i + 1 == tokens.size()));
        if (i > 0) CHECK(t.offset >= tokens[i - 1].offset + tokens[i - 1].length);
        if (t.kind == TokenKind::kName || t.kind == TokenKind::kOperator || t.kind == TokenKind::kNumber) {
            CHECK(text.substr(t.offset, t.length) == t.text);
        }
        CHECK(t.kind != TokenKind::kName || (t.length >= 1 && t.length <= 32));
        // Line and column of the offset, counted on from the previous token.
        for (; scanned < t.offset; ++scanned) {
            if (text[scanned] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        CHECK(t.line == line && t.column == column);
    }
    if (!lexed) CheckPosition(text, lex);

    Program any;
    Error e;
    bool compiled = Compile(text, fx, &any, &e);
    CHECK(compiled == any.valid());
    if (!compiled) CheckPosition(text, e);
    if (!lexed) {
        CHECK(!compiled && e.offset == lex.offset && e.message == lex.message);
    } else {
        // The token-stream compiler stops where the text compiler fails, or at the end.
        uint64_t pos = 0;
        Program part;
        Error pe;
        if (CompileTokens(tokens, &pos, fx, &part, &pe)) {
            CHECK(pos < tokens.size());
            if (tokens[pos].kind == TokenKind::kEnd) {
                CHECK(compiled);
            } else {
                CHECK(!compiled && e.offset == tokens[pos].offset);
            }
        } else {
            CHECK(pos == 0 && !compiled && pe.offset == e.offset && pe.message == e.message);
        }
    }

    Program where;
    Error we;
    bool where_ok = CompileWhere(text, fx, &where, &we);
    CHECK(where_ok == (compiled && any.type() == Type::kNumeric));
    if (!where_ok) CheckPosition(text, we);
    if (!compiled) return;

    Value v;
    Error ve;
    bool ok = any.Evaluate(fx, &v, &ve);
    if (!ok) {
        CHECK(fx.failed_call && ve.message == "FAIL called");
        CheckPosition(text, ve);
        return;
    }
    CHECK(v.type == any.type());
    if (v.type == Type::kNumeric && IsMissing(v.number)) {
        // The variables and functions give only finite or plain missing values.
        uint64_t bits;
        std::memcpy(&bits, &v.number, sizeof bits);
        CHECK(bits == kMissingBits);
    }
    Value copy = v;
    std::string chars(v.chars);
    copy.chars = chars;
    Value again;
    CHECK(any.Evaluate(fx, &again, &ve));
    CHECK(Same(copy, again));
    if (where_ok) {
        bool truth = v.number != 0 && !IsMissing(v.number);
        CHECK(where.Test(fx, &we) == truth);
        CHECK(!we.failed());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        Run(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        Broken("an exception escaped", __LINE__);
    }
    return 0;
}
