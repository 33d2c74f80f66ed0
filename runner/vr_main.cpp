// vakrun - runs a small data-step-like program through the stand-in host.
//
// Statements, one per line ('#' starts a comment):
//   info                      image information and the function catalogue
//   setting KEY=VALUE         a text setting of the host's name-value store
//   startup TEXT              the host's start-up option text (before the first call)
//   x = FUNC(arg, ...)        calls a function; numeric or character result into x
//   FUNC(arg, ...)            calls a function (routines such as SET)
//   put item ...              prints variables and "quoted texts"
//   stream N                  the task's random stream: method and N 64-bit outputs
// Arguments are numbers, "quoted texts", variables, or '.' for a missing value.
#include <cctype>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/vh_host.h"

namespace {

using Value = std::variant<double, std::string>;

struct Runner {
    vh::Host host;
    vh::Module module;
    vh::Task* task = nullptr;
    std::map<std::string, Value> vars;
    int line = 0;

    bool Fail(const std::string& text) {
        std::fprintf(stderr, "line %d: %s\n", line, text.c_str());
        return false;
    }

    static std::string Trim(const std::string& s) {
        size_t b = s.find_first_not_of(" \t\r");
        size_t e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? "" : s.substr(b, e - b + 1);
    }

    static std::string Format(const Value& v) {
        if (const double* d = std::get_if<double>(&v)) {
            if (std::isnan(*d)) return ".";
            std::ostringstream out;
            out.precision(15);
            out << *d;
            return out.str();
        }
        return std::get<std::string>(v);
    }

    // Splits "a, "b,c", 3" at top-level commas and blanks.
    static std::vector<std::string> Items(const std::string& text, bool commas) {
        std::vector<std::string> items;
        std::string cur;
        bool quoted = false;
        for (char c : text) {
            if (c == '"') quoted = !quoted;
            bool sep = !quoted && (commas ? c == ',' : std::isspace(static_cast<unsigned char>(c)));
            if (sep) {
                if (!Trim(cur).empty() || commas) items.push_back(Trim(cur));
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!Trim(cur).empty()) items.push_back(Trim(cur));
        return items;
    }

    bool Argument(vh::Call& call, const std::string& item) {
        if (item.empty()) {
            call.Omit();
        } else if (item == ".") {
            call.Missing();
        } else if (item.front() == '"') {
            if (item.size() < 2 || item.back() != '"') return Fail("unterminated text " + item);
            call.Char(item.substr(1, item.size() - 2));
        } else if (std::isdigit(static_cast<unsigned char>(item[0])) || item[0] == '-' || item[0] == '.') {
            call.Num(std::strtod(item.c_str(), nullptr));
        } else {
            auto it = vars.find(item);
            if (it == vars.end()) return Fail("unknown variable " + item);
            if (const double* d = std::get_if<double>(&it->second))
                call.Num(*d);
            else
                call.Char(std::get<std::string>(it->second), 200);
        }
        return true;
    }

    bool CallStatement(const std::string& target, const std::string& expr) {
        size_t open = expr.find('('), close = expr.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return Fail("expected FUNC(...)");
        std::string name = Trim(expr.substr(0, open));
        int32_t index = module.IndexOf(name);
        if (index < 0) return Fail("no function " + name);
        const vh::FunctionInfo& f = module.Catalogue()[static_cast<size_t>(index)];
        vh::Call call(module, *task);
        std::string inner = Trim(expr.substr(open + 1, close - open - 1));
        if (!inner.empty())
            for (const std::string& item : Items(inner, true))
                if (!Argument(call, item)) return false;
        vh::CallResult r = f.isRoutine() ? call.Routine(index)
                           : f.isCharacter() ? call.Character(index)
                                             : call.Numeric(index);
        if (!r.completed) return Fail("the host stopped the task (message " + std::to_string(r.fatalMessage) + ")");
        if (r.status != 0) {
            int32_t bad = call.FirstArgError();
            std::fprintf(stderr, "line %d: %s returned status 0x%08X%s\n", line, name.c_str(),
                         static_cast<uint32_t>(r.status),
                         bad >= 0 ? (" (argument " + std::to_string(bad + 1) + " rejected)").c_str() : "");
        }
        if (!target.empty()) {
            if (f.isCharacter())
                vars[target] = r.text;
            else
                vars[target] = r.number;
        }
        return true;
    }

    void Info() {
        const uint8_t* image = module.image();
        std::printf("image information: %s, version %s, release \"%s\", date %s\n",
                    reinterpret_cast<const char*>(image), reinterpret_cast<const char*>(image + 32),
                    reinterpret_cast<const char*>(image + 38), reinterpret_cast<const char*>(image + 58));
        const uint8_t* d = module.descriptor();
        std::printf("module descriptor: %s\n", reinterpret_cast<const char*>(d + 12));
        std::printf("%-4s %-13s %-5s %-10s %s\n", "#", "function", "args", "result", "argument types");
        for (const vh::FunctionInfo& f : module.Catalogue()) {
            std::string types;
            for (int k = 0; k < f.maxArgs; ++k) {
                uint32_t t = (f.typeMask >> (3 * k)) & 7;
                types += (k ? ", " : "") + std::string(t == 1 ? "num" : "char");
            }
            std::printf("%-4d %-13s %d-%-3d %-10s %s\n", f.index, f.name.c_str(), f.minArgs, f.maxArgs,
                        f.isRoutine() ? "none" : f.isCharacter() ? "character" : "numeric",
                        types.empty() ? "none" : types.c_str());
        }
    }

    // A host reaches the task's stream through word 37 of its module area.
    bool Stream(int32_t count) {
        auto* instance = static_cast<const uint8_t*>(task->ModuleWord(37));
        if (!instance) return Fail("no instance state yet: call a function first");
        uint8_t* stream;
        std::memcpy(&stream, instance + 8, sizeof stream);
        if (!stream) return Fail("the task has no random stream");
        const uint8_t* descriptor = stream + 216;
        void* state;
        std::memcpy(&state, stream + 88, sizeof state);
        uint64_t seed;
        std::memcpy(&seed, stream + 40, sizeof seed);
        uint64_t (*next64)(void*);
        std::memcpy(&next64, descriptor + 160 + 16 * 8, sizeof next64);
        std::printf("stream: method %s (%s), seed %" PRIu64 "\n", reinterpret_cast<const char*>(descriptor + 8),
                    reinterpret_cast<const char*>(descriptor + 24), seed);
        for (int32_t i = 0; i < count; ++i) std::printf("  %" PRIu64 "\n", next64(state));
        return true;
    }

    bool Statement(const std::string& text) {
        std::string s = Trim(text);
        if (s.empty() || s[0] == '#') return true;
        if (s == "info") {
            Info();
            return true;
        }
        if (s.rfind("setting ", 0) == 0) {
            std::string kv = Trim(s.substr(8));
            size_t eq = kv.find('=');
            if (eq == std::string::npos) return Fail("expected KEY=VALUE");
            std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
            host.store().SetText(std::u16string(key.begin(), key.end()), std::u16string(value.begin(), value.end()));
            return true;
        }
        if (s.rfind("startup ", 0) == 0) {
            host.SetStartupOptions(Trim(s.substr(8)));
            return true;
        }
        if (s.rfind("put ", 0) == 0) {
            std::string out;
            for (const std::string& item : Items(s.substr(4), false)) {
                if (item.front() == '"') {
                    out += item.substr(1, item.size() - 2);
                } else {
                    auto it = vars.find(item);
                    out += item + "=" + (it == vars.end() ? std::string(".") : Format(it->second));
                }
                out += ' ';
            }
            std::printf("%s\n", Trim(out).c_str());
            return true;
        }
        if (s.rfind("stream", 0) == 0) return Stream(std::atoi(s.substr(6).c_str()));
        size_t eq = s.find('=');
        size_t paren = s.find('(');
        if (eq != std::string::npos && (paren == std::string::npos || eq < paren))
            return CallStatement(Trim(s.substr(0, eq)), Trim(s.substr(eq + 1)));
        return CallStatement("", s);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vakrun PROGRAM\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "vakrun: cannot read %s\n", argv[1]);
        return 2;
    }
    Runner runner;
    if (!runner.module.ok()) {
        std::fprintf(stderr, "vakrun: %s\n", runner.module.error().c_str());
        return 1;
    }
    if (!runner.module.Attach(runner.host)) {
        std::fprintf(stderr, "vakrun: the module did not attach\n");
        return 1;
    }
    runner.task = runner.host.NewTask();
    std::string text;
    while (std::getline(in, text)) {
        ++runner.line;
        if (!runner.Statement(text)) return 1;
    }
    runner.host.EndTask(runner.task);
    return 0;
}
