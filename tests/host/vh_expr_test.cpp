// Expressions: values of a table of texts, error positions and messages,
// binding once for many rows, nesting limits, embedding in a token stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/expr/vh_expr.h"

// Counts allocations, to show that numeric evaluation does not allocate.
namespace {
std::atomic<uint64_t> g_allocations{0};
}
[[gnu::noinline]] void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Not inlined: g++ would take free() after an inlined new for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vh::expr::CallResult;
using vh::expr::Error;
using vh::expr::FunctionInfo;
using vh::expr::Program;
using vh::expr::Token;
using vh::expr::TokenKind;
using vh::expr::Type;
using vh::expr::Value;
using vh::expr::VariableInfo;

constexpr uint64_t kSpecialMissingBits = 0xFFFFBE0000000000ull;  // another missing value

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

struct Var {
    std::string name;
    Type type;
    double num = 0;
    std::string chars;
};

// Variables and functions of the tests, counting every lookup and access.
class Table : public vh::expr::Resolver, public vh::expr::Environment {
public:
    std::vector<Var> vars = {
        {"X", Type::kNumeric, 3, ""},
        {"Y", Type::kNumeric, -2, ""},
        {"Z", Type::kNumeric, 0, ""},
        {"M", Type::kNumeric, vh::expr::MissingValue(), ""},
        {"SM", Type::kNumeric, std::bit_cast<double>(kSpecialMissingBits), ""},
        {"BIG", Type::kNumeric, 1e308, ""},
        {"C", Type::kCharacter, 0, "AB"},
        {"D", Type::kCharacter, 0, "AB  "},
        {"E", Type::kCharacter, 0, "abc"},
        {"Q", Type::kCharacter, 0, "O'Brien"},
        {"CTL", Type::kCharacter, 0, "AB\x01"},
        {"HI", Type::kCharacter, 0, "\xE9"},
        {"A2345678901234567890123456789012", Type::kNumeric, 32, ""},
    };
    int variable_lookups = 0;
    int function_lookups = 0;
    int number_reads = 0;
    int calls = 0;

    Var& Get(const std::string& name) {
        for (Var& v : vars) {
            if (v.name == name) return v;
        }
        throw std::runtime_error("no variable " + name);
    }

    std::optional<VariableInfo> Variable(std::string_view name) override {
        ++variable_lookups;
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i].name == name) return VariableInfo{static_cast<int32_t>(i), vars[i].type};
        }
        return std::nullopt;
    }

    std::optional<FunctionInfo> Function(std::string_view name, std::span<const Type> args,
                                         std::string* message) override {
        ++function_lookups;
        auto need = [&](std::initializer_list<Type> want, FunctionInfo info) -> std::optional<FunctionInfo> {
            if (std::equal(args.begin(), args.end(), want.begin(), want.end())) return info;
            *message = std::string(name) + " needs other arguments";
            return std::nullopt;
        };
        if (name == "LEN") return need({Type::kCharacter}, {0, Type::kNumeric});
        if (name == "UP") return need({Type::kCharacter}, {1, Type::kCharacter});
        if (name == "ADD") return need({Type::kNumeric, Type::kNumeric}, {2, Type::kNumeric});
        if (name == "FAIL") return need({}, {3, Type::kNumeric});
        if (name == "ONE") return need({}, {4, Type::kNumeric});
        return std::nullopt;
    }

    double Number(int32_t i) override {
        ++number_reads;
        return vars.at(static_cast<size_t>(i)).num;
    }
    std::string_view Chars(int32_t i) override { return vars.at(static_cast<size_t>(i)).chars; }

    bool Call(int32_t f, std::span<const Value> args, CallResult* r) override {
        ++calls;
        switch (f) {
            case 0: r->number = static_cast<double>(args[0].chars.size()); return true;
            case 1:
                for (char c : args[0].chars) r->chars.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
                return true;
            case 2: r->number = args[0].number + args[1].number; return true;
            case 3: r->error = "FAIL was called"; return false;
            default: r->number = 1; return true;
        }
    }
};

struct Expect {
    Type type;
    double num;
    std::string chars;
    bool missing;
};
Expect Num(double v) { return {Type::kNumeric, v, "", false}; }
Expect Missing() { return {Type::kNumeric, 0, "", true}; }
Expect Str(std::string s) { return {Type::kCharacter, 0, std::move(s), false}; }

struct ValueCase {
    const char* text;
    Expect want;
};

void CheckValues(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        Table t;
        Program p;
        Error e;
        ASSERT_TRUE(vh::expr::Compile(c.text, t, &p, &e)) << e.message << " at " << e.offset;
        Value v;
        ASSERT_TRUE(p.Evaluate(t, &v, &e)) << e.message;
        ASSERT_EQ(v.type, c.want.type);
        ASSERT_EQ(p.type(), c.want.type);
        if (c.want.type == Type::kCharacter) {
            EXPECT_EQ(std::string(v.chars), c.want.chars);
        } else if (c.want.missing) {
            EXPECT_EQ(Bits(v.number), vh::expr::kMissingBits) << v.number;
        } else {
            EXPECT_DOUBLE_EQ(v.number, c.want.num);
        }
    }
}

TEST(Expr, PrecedenceAndAssociativity) {
    CheckValues({
        {"1+2*3", Num(7)},
        {"(1+2)*3", Num(9)},
        {"10-4-3", Num(3)},
        {"24/4/2", Num(3)},
        {"1 + 2 - 3 * 4 / 2", Num(-3)},
        {"2*3**2", Num(18)},
        {"2**3**2", Num(512)},
        {"-2**2", Num(-4)},
        {"-x**2", Num(-9)},
        {"2**-1", Num(0.5)},
        {"2**-1**2", Num(0.5)},
        {"2 * -x", Num(-6)},
        {"- -x", Num(3)},
        {"+-+x", Num(-3)},
        {"1 + 2 = 3", Num(1)},
        {"not 1 = 2", Num(1)},
        {"not 0 and 0", Num(0)},
        {"1 or 0 and 0", Num(1)},
        {"0 and 0 or 1", Num(1)},
        {"^ 0 & ~ 0 | 0", Num(1)},
        {"c || 'x' = 'ABx'", Num(1)},
        {"'a' || 'b' || 'c'", Str("abc")},
        {"len(c || e) * 2", Num(10)},
        {"add(x, add(1, 2)) ** 2", Num(36)},
        {"one()", Num(1)},
    });
}

TEST(Expr, MissingValuesInArithmeticAndComparisons) {
    CheckValues({
        {".", Missing()},
        {"m + 1", Missing()},
        {". * 0", Missing()},
        {"0 * m", Missing()},
        {"-m", Missing()},
        {"sm + 0", Missing()},   // any missing gives the plain one
        {"1 / 0", Missing()},
        {"0 / 0", Missing()},
        {"1 / m", Missing()},
        {"m ** 0", Missing()},   // pow() would give 1
        {"1 ** m", Missing()},
        {"(-8) ** (1/3)", Missing()},
        {"10 ** 400", Missing()},
        {"big * 10", Missing()},
        {"big + big", Missing()},
        {"m < -1e300", Num(1)},
        {"m = .", Num(1)},
        {"sm = m", Num(1)},
        {". < .", Num(0)},
        {". <= .", Num(1)},
        {"m > 0", Num(0)},
        {"0 gt m", Num(1)},
        {"m ^= 1", Num(1)},
        {"m and 1", Num(0)},
        {"m or 0", Num(0)},
        {"not m", Num(1)},
        {"not 5", Num(0)},
        {"2 and 3", Num(1)},
        {"0 or -0.5", Num(1)},
    });
}

TEST(Expr, CharacterValues) {
    CheckValues({
        {"'AB' = 'AB  '", Num(1)},
        {"c = d", Num(1)},
        {"d = c", Num(1)},
        {"c ne d", Num(0)},
        {"'AB' < 'AB '", Num(0)},
        {"'AB' < 'ABC'", Num(1)},
        {"ctl < c", Num(1)},     // 0x01 sorts below the padding blank
        {"c > ctl", Num(1)},
        {"hi > 'z'", Num(1)},    // bytes compare unsigned
        {"'a' < 'B'", Num(0)},
        {"'' = ' '", Num(1)},
        {"d || c", Str("AB  AB")},
        {"c || '-' || d = 'AB-AB'", Num(1)},
        {"up(e) || up('q') || up(e)", Str("ABCQABC")},
        {"up(e || c) || e", Str("ABCABabc")},
    });
}

TEST(Expr, InListsAndKeywordCase) {
    CheckValues({
        {"x in (1, 2, 3)", Num(1)},
        {"x in (1,2)", Num(0)},
        {"x not in (1,2)", Num(1)},
        {"x NoT In (3)", Num(0)},
        {"x ^ in (3)", Num(0)},
        {"x ~in(4)", Num(1)},
        {"y in (-2)", Num(1)},
        {"y in (+2)", Num(0)},
        {"m in (1, .)", Num(1)},
        {"m in (1, 2)", Num(0)},
        {"c in ('X', 'AB ')", Num(1)},
        {"e not in ('abc')", Num(0)},
        {"e in ('ABC')", Num(0)},
        {"x Eq 3 AnD y lT 0 oR 0", Num(1)},
        {"X = 3 and x LE 3 and x ge 3 and x Ne 4 and x gT 2", Num(1)},
        {"a2345678901234567890123456789012", Num(32)},
    });
}

TEST(Expr, Literals) {
    CheckValues({
        {"'O''Brien' = q", Num(1)},
        {"\"say \"\"hi\"\"\"", Str("say \"hi\"")},
        {"'say \"hi\"'", Str("say \"hi\"")},
        {"\"it's\"", Str("it's")},
        {"''''", Str("'")},
        {"''", Str("")},
        {"'a\nb'", Str("a\nb")},
        {"12", Num(12)},
        {"1.5", Num(1.5)},
        {".5", Num(0.5)},
        {"1.", Num(1)},
        {"1e3", Num(1000)},
        {"1.5E-2", Num(0.015)},
        {"2e+1", Num(20)},
        {"1e-400", Num(0)},
    });
}

struct ErrorCase {
    const char* text;
    uint64_t offset, line, column;
    const char* fragment;
};

TEST(Expr, ErrorsSayWhereAndWhat) {
    const std::vector<ErrorCase> cases = {
        {"", 0, 1, 1, "expected an operand, found the end of the expression"},
        {"(1+2", 4, 1, 5, "expected ')', found the end"},
        {"1 +", 3, 1, 4, "expected an operand"},
        {"1 + )", 4, 1, 5, "expected an operand, found ')'"},
        {"x in (1,2", 9, 1, 10, "expected ')' after the IN list"},
        {"x in (1 2)", 8, 1, 9, "expected ')' after the IN list, found '2'"},
        {"x in 1", 5, 1, 6, "expected '(' after IN"},
        {"x in ()", 6, 1, 7, "expected a numeric literal in the IN list"},
        {"x in (y)", 6, 1, 7, "expected a numeric literal in the IN list, found 'y'"},
        {"x in ('a')", 6, 1, 7, "type mismatch: IN needs numeric literals"},
        {"c in (1)", 6, 1, 7, "type mismatch: IN needs character literals"},
        {"'abc", 0, 1, 1, "unterminated character literal"},
        {"x +\n  'it''s", 6, 2, 3, "unterminated character literal"},
        {"1 + c", 2, 1, 3, "type mismatch: '+' needs numeric operands"},
        {"c * 2", 2, 1, 3, "type mismatch: '*' needs numeric operands"},
        {"2 ** c", 2, 1, 3, "type mismatch: '**' needs numeric operands"},
        {"-c", 0, 1, 1, "type mismatch: prefix '-' needs a numeric operand"},
        {"x and c", 2, 1, 3, "type mismatch: 'AND' needs numeric operands"},
        {"c | x", 2, 1, 3, "type mismatch: '|' needs numeric operands"},
        {"not c", 0, 1, 1, "type mismatch: 'NOT' needs numeric operand"},
        {"x || c", 2, 1, 3, "type mismatch: '||' needs character operands"},
        {"x = c", 2, 1, 3, "type mismatch: '=' needs operands of the same type"},
        {"c lt 1", 2, 1, 3, "type mismatch: 'LT' needs operands of the same type"},
        {"xx = 1", 0, 1, 1, "unknown variable 'XX'"},
        {"x = 1 and\n\tnoSuch > 0", 11, 2, 2, "unknown variable 'NOSUCH'"},
        {"1 < 2 < 3", 6, 1, 7, "expected AND, OR or parentheses between two comparisons"},
        {"x in (3) = 1", 9, 1, 10, "between two comparisons"},
        {"x not 1", 6, 1, 7, "expected IN after 'NOT'"},
        {"x y", 2, 1, 3, "expected an operator or the end of the expression, found 'y'"},
        {"x @ 1", 2, 1, 3, "found '@'"},
        {"x 'a'", 2, 1, 3, "found a character literal"},
        {"and = 1", 0, 1, 1, "expected an operand, found 'and'"},
        {"x = in", 4, 1, 5, "expected an operand, found 'in'"},
        {"add(1", 5, 1, 6, "expected ',' or ')' after an argument of ADD"},
        {"add(1,)", 6, 1, 7, "expected an operand, found ')'"},
        {"nosuch(1)", 0, 1, 1, "unknown function 'NOSUCH'"},
        {"1 + len(1)", 4, 1, 5, "LEN needs other arguments"},
        {"1e", 0, 1, 1, "expected digits in the exponent"},
        {"1e+x", 0, 1, 1, "expected digits in the exponent"},
        {"12abc", 0, 1, 1, "expected a blank or an operator after the number 12"},
        {"1e999", 0, 1, 1, "number too large"},
        {"x = 1\x01", 5, 1, 6, "unexpected character 0x01"},
        {"x = '\xC3\xA9' or \xC3\xA9", 12, 1, 13, "unexpected character 0xC3"},
        {"a23456789012345678901234567890123 = 1", 0, 1, 1, "expected a name of at most 32 characters"},
        {"x\r\n  + ", 7, 2, 5, "expected an operand, found the end"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        Table t;
        Program p;
        Error e;
        EXPECT_FALSE(vh::expr::Compile(c.text, t, &p, &e));
        EXPECT_FALSE(p.valid());
        EXPECT_EQ(e.offset, c.offset);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.column, c.column);
        EXPECT_NE(e.message.find(c.fragment), std::string::npos) << e.message;
    }
}

TEST(Expr, BindsOnceAndEvaluatesManyRows) {
    Table t;
    Program p;
    Error e;
    ASSERT_TRUE(vh::expr::CompileWhere("add(x, y) * 2 > len(c) and c in ('AB', 'CD') or x = .", t, &p, &e))
        << e.message;
    const int lookups = t.variable_lookups, functions = t.function_lookups;
    EXPECT_EQ(lookups, 5);
    EXPECT_EQ(functions, 2);
    Var& x = t.Get("X");
    Var& y = t.Get("Y");
    Var& c = t.Get("C");
    int passed = 0;
    for (int row = 0; row < 1000; ++row) {
        x.num = row % 7 == 0 ? vh::expr::MissingValue() : row % 5;
        y.num = row % 3;
        c.chars = row % 2 ? "AB" : "CD  x";
        bool missing = row % 7 == 0;
        bool want = (!missing && (x.num + y.num) * 2 > static_cast<double>(c.chars.size()) && row % 2 == 1) || missing;
        ASSERT_EQ(p.Test(t, &e), want) << "row " << row;
        ASSERT_FALSE(e.failed());
        passed += want;
    }
    EXPECT_GT(passed, 100);
    EXPECT_LT(passed, 900);
    EXPECT_EQ(t.variable_lookups, lookups);
    EXPECT_EQ(t.function_lookups, functions);
}

TEST(Expr, NumericEvaluationDoesNotAllocate) {
    Table t;
    Program p;
    Error e;
    uint64_t before = g_allocations.load();
    ASSERT_TRUE(vh::expr::CompileWhere("add(x, 1) ** 2 > y and (x in (1, 2, 3) or m = .) and not z", t, &p, &e));
    ASSERT_GT(g_allocations.load(), before);  // the counter sees this library's allocations
    double sum = 0;
    before = g_allocations.load();
    for (int row = 0; row < 100; ++row) {
        t.vars[0].num = row % 4;
        sum += p.Test(t) ? 1 : 0;
    }
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_EQ(sum, 100);
}

TEST(Expr, AndOrSkipTheRightOperandWhenDecided) {
    CheckValues({{"0 and fail()", Num(0)}, {"m & fail()", Num(0)}, {"1 or fail()", Num(1)}});
}

TEST(Expr, RuntimeErrorsComeFromFunctionsAtTheirPosition) {
    Table t;
    Program p;
    Error e;
    ASSERT_TRUE(vh::expr::CompileWhere("x > 0 and\n  fail() = 1", t, &p, &e));
    EXPECT_FALSE(p.Test(t, &e));
    EXPECT_EQ(e.message, "FAIL was called");
    EXPECT_EQ(e.offset, 12u);
    EXPECT_EQ(e.line, 2u);
    EXPECT_EQ(e.column, 3u);
    // The program stays usable.
    t.Get("X").num = -1;
    EXPECT_FALSE(p.Test(t, &e));
    EXPECT_FALSE(e.failed());
}

TEST(Expr, WhereNeedsANumericExpressionUsingAllTheText) {
    Table t;
    Program p;
    Error e;
    EXPECT_FALSE(vh::expr::CompileWhere("  c || 'x'", t, &p, &e));
    EXPECT_NE(e.message.find("WHERE needs a numeric expression"), std::string::npos) << e.message;
    EXPECT_EQ(e.offset, 2u);
    EXPECT_FALSE(vh::expr::CompileWhere("x > 1 then", t, &p, &e));
    EXPECT_EQ(e.offset, 6u);

    // A character program compiled otherwise has no truth value.
    ASSERT_TRUE(vh::expr::Compile("c", t, &p, &e));
    EXPECT_FALSE(p.Test(t, &e));
    EXPECT_TRUE(e.failed());

    // A program that failed to compile, or was never compiled, evaluates to an error.
    Program none;
    Value v;
    EXPECT_FALSE(none.Evaluate(t, &v, &e));
    EXPECT_TRUE(e.failed());
}

TEST(Expr, NestingIsCappedNotACrash) {
    auto nested = [](int n, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    Table t;
    Program p;
    Error e;
    Value v;
    const int limit = vh::expr::kMaxDepth;
    ASSERT_TRUE(vh::expr::Compile(nested(limit, "(", "x", ")"), t, &p, &e)) << e.message;
    ASSERT_TRUE(p.Evaluate(t, &v));
    EXPECT_EQ(v.number, 3);

    const struct {
        std::string text;
        uint64_t offset;
    } deep[] = {
        {nested(limit + 1, "(", "1", ")"), static_cast<uint64_t>(limit)},
        {nested(100000, "(", "1", ")"), static_cast<uint64_t>(limit)},
        {nested(100000, "len(", "c", ")"), static_cast<uint64_t>(limit) * 4 + 3},
        {nested(100000, "2**", "1", ""), static_cast<uint64_t>(limit) * 3 + 1},
        {nested(100000, "-(", "1", ")"), static_cast<uint64_t>(limit) * 2 + 1},
    };
    for (const auto& d : deep) {
        SCOPED_TRACE(d.text.substr(0, 8));
        EXPECT_FALSE(vh::expr::Compile(d.text, t, &p, &e));
        EXPECT_EQ(e.message, "expression nested too deeply");
        EXPECT_EQ(e.offset, d.offset);
    }

    // Prefix operators and long operator chains do not nest.
    ASSERT_TRUE(vh::expr::Compile(nested(100001, "not ", "1", ""), t, &p, &e)) << e.message;
    ASSERT_TRUE(p.Evaluate(t, &v));
    EXPECT_EQ(v.number, 0);
    ASSERT_TRUE(vh::expr::Compile(nested(100000, "-", "x", ""), t, &p, &e)) << e.message;
    ASSERT_TRUE(p.Evaluate(t, &v));
    EXPECT_EQ(v.number, 3);
    std::string sum = "0";
    for (int i = 0; i < 100000; ++i) sum += "+1";
    ASSERT_TRUE(vh::expr::Compile(sum, t, &p, &e)) << e.message;
    ASSERT_TRUE(p.Evaluate(t, &v));
    EXPECT_EQ(v.number, 100000);
}

TEST(Expr, TokensCarryKindsValuesAndPositions) {
    std::vector<Token> toks;
    Error e;
    ASSERT_TRUE(vh::expr::Tokenize("a <= 'it''s'\n  .5 . ** || ^= ~= ;", &toks, &e)) << e.message;
    struct Want {
        TokenKind kind;
        std::string text;
        uint64_t offset, length, line, column;
    };
    const std::vector<Want> want = {
        {TokenKind::kName, "a", 0, 1, 1, 1},       {TokenKind::kOperator, "<=", 2, 2, 1, 3},
        {TokenKind::kString, "it's", 5, 7, 1, 6},  {TokenKind::kNumber, ".5", 15, 2, 2, 3},
        {TokenKind::kNumber, ".", 18, 1, 2, 6},    {TokenKind::kOperator, "**", 20, 2, 2, 8},
        {TokenKind::kOperator, "||", 23, 2, 2, 11}, {TokenKind::kOperator, "^=", 26, 2, 2, 14},
        {TokenKind::kOperator, "~=", 29, 2, 2, 17}, {TokenKind::kOperator, ";", 32, 1, 2, 20},
        {TokenKind::kEnd, "", 33, 0, 2, 21},
    };
    ASSERT_EQ(toks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toks[i].kind, want[i].kind);
        EXPECT_EQ(toks[i].text, want[i].text);
        EXPECT_EQ(toks[i].offset, want[i].offset);
        EXPECT_EQ(toks[i].length, want[i].length);
        EXPECT_EQ(toks[i].line, want[i].line);
        EXPECT_EQ(toks[i].column, want[i].column);
    }
    EXPECT_EQ(toks[3].number, 0.5);
    EXPECT_EQ(Bits(toks[4].number), vh::expr::kMissingBits);
    EXPECT_TRUE(toks[0].IsWord("A"));

    // After an error the tokens so far are closed by an end token at the error.
    EXPECT_FALSE(vh::expr::Tokenize("a + 'b", &toks, &e));
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_EQ(toks[2].kind, TokenKind::kEnd);
    EXPECT_EQ(toks[2].offset, 4u);
}

TEST(Expr, CompilesInsideATokenStreamAndSaysWhereItStopped) {
    Table t;
    std::vector<Token> toks;
    Error e;
    ASSERT_TRUE(vh::expr::Tokenize("if x > 1 and c in ('AB') then y = -2;", &toks, &e));
    struct Case {
        uint64_t start, stop;
        double value;
    };
    // From after IF: stops at THEN.  From after '=': stops at ';'.
    for (Case c : {Case{1, 10, 1}, Case{13, 15, -2}}) {
        SCOPED_TRACE(c.start);
        uint64_t pos = c.start;
        Program p;
        ASSERT_TRUE(vh::expr::CompileTokens(toks, &pos, t, &p, &e)) << e.message;
        EXPECT_EQ(pos, c.stop);
        Value v;
        ASSERT_TRUE(p.Evaluate(t, &v));
        EXPECT_EQ(v.number, c.value);
    }
    EXPECT_TRUE(toks[10].IsWord("THEN"));

    // An error leaves the position alone.
    uint64_t pos = 10;
    Program p;
    EXPECT_FALSE(vh::expr::CompileTokens(toks, &pos, t, &p, &e));
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(e.offset, toks[10].offset);
    // A span without its end token ends where its last token does.
    pos = 1;
    EXPECT_FALSE(vh::expr::CompileTokens(std::span<const Token>(toks.data(), 3), &pos, t, &p, &e));
    EXPECT_EQ(e.offset, toks[2].offset + 1);
    EXPECT_NE(e.message.find("found the end"), std::string::npos) << e.message;
}

}  // namespace
