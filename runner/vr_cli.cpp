// vr_cli.cpp - vakrun's command line.
#include "runner/vr_cli.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/core/vh_host.h"
#include "host/files/vh_files.h"
#include "host/os/vh_os.h"
#include "runner/vr_data.h"
#include "runner/vr_program.h"
#include "runner/vr_text.h"

#ifndef VAK_VERSION
// Has to be a string literal, because Main joins it to the literal before it simply by placing the
// two side by side.
#define VAK_VERSION "unknown"
#endif

namespace vr {
namespace {

// Main prints this text by cutting it at each '\n', so the last line needs one too. Without it the
// search gives npos, `end + 1` wraps to 0 and the loop starts again from the top.
constexpr const char kUsage[] =
    "usage: vakrun [OPTION]... PROGRAM...\n"
    "Runs data-step programs that call the vakfnlib functions, through the stand-in host.\n"
    "'-' as PROGRAM reads standard input.\n"
    "\n"
    "  --lib NAME=DIR             assign library NAME to directory DIR\n"
    "  --fileref NAME=PATH        assign fileref NAME to a file or directory\n"
    "  --option NAME=VALUE        start-up option: RNGSEED=n or YEARCUTOFF=n\n"
    "  --setting KEY=VALUE        a text setting of the host's name-value store\n"
    "  --named                    run in the named-variable environment (caller kind 'x')\n"
    "  --trace                    write every host call to standard error\n"
    "  --import-csv LIB.MEMBER=FILE   write a data set from a CSV file\n"
    "  --csv-types NAME=TYPE,...  column types (char or num) for the next --import-csv\n"
    "  --export-csv LIB.MEMBER=FILE   write a data set as CSV ('-': standard output)\n"
    "  --describe LIB.MEMBER      describe a data set\n"
    "  --help                     show this help and exit\n"
    "  --version                  show the version and exit\n"
    "\n"
    "Exit status: 0 success; 1 an error in a program, a write the system refused, a failed\n"
    "data action or output that could not be written; 2 a usage error.  What a program\n"
    "sees through a function's result and SYSRC is a NOTE and leaves the status alone.\n"
    "The language and the trace legend: docs/runner.md.\n";

// One step of the run. Programs and data actions share a single list, so they take effect in
// command-line order: an import given before a program has run by the time the program starts.
struct Action {
    enum Kind { kProgram, kImport, kExport, kDescribe } kind;
    std::string target;  // program file, or LIB.MEMBER
    std::string path;    // the CSV file
    // Filled only for kImport, from the --csv-types that came before it; otherwise it keeps its
    // defaults.
    ImportOptions import;
};

// What ParseArguments collects. The lists keep the order given and the names as typed; library
// names, filerefs and settings are checked later, in Main.
struct Options {
    std::vector<std::pair<std::string, std::string>> libs, filerefs, settings;
    // Start-up options as one blank-separated text, such as "RNGSEED=5"; numeric options go to
    // hostOptions instead.
    std::string startup;
    std::vector<std::pair<std::string, double>> hostOptions;
    bool named = false, trace = false;
    std::vector<Action> actions;
};

// Thrown while the arguments are parsed and caught in Main around that call alone, where it
// becomes a message and kExitUsage.
class UsageError {
public:
    explicit UsageError(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Cuts at the first '=', so "A=b=c" gives "A" and "b=c". "A=" is accepted with an empty value,
// "=x" is not. On false the outputs are left untouched.
bool SplitAssignment(const std::string& text, std::string* name, std::string* value) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

// Library references and filerefs: 1 to 8 letters, digits or underscores,
// not starting with a digit.
bool IsShortName(const std::string& s) {
    // The cast matters: std::isdigit and std::isalnum are undefined for negative values, which a
    // plain char can hold for bytes above 127.
    if (s.empty() || s.size() > 8 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A whole decimal integer within [lo, hi].
bool ParseInteger(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Catches both an empty text and a sign with no digits after it.
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
        // Stopping at 2^40 keeps the next `v * 10` far from int64_t overflow, however many digits
        // follow. It also means lo and hi must lie within that range; the callers here stay within
        // 32 bits.
        if (v > int64_t{1} << 40) return false;
    }
    // The sign is applied before the range test, so "-2147483648" passes for INT32_MIN although
    // its digits alone exceed INT32_MAX.
    v = negative ? -v : v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Checks one --option value and files it by kind: RNGSEED as start-up text, YEARCUTOFF as a number
// for SetOption. Names match in any letter case.
void AddOption(Options* o, const std::string& text) {
    std::string name, value;
    if (!SplitAssignment(text, &name, &value)) throw UsageError("--option needs NAME=VALUE, found '" + text + "'");
    name = Upper(name);
    int64_t n = 0;
    if (name == "RNGSEED") {
        if (!ParseInteger(value, INT32_MIN, INT32_MAX, &n))
            throw UsageError("invalid value '" + value +
                             "' for start-up option RNGSEED: expected an integer from -2147483648 to 2147483647");
        // The number is written back from `n`, not copied from the input, so "+007" becomes
        // "RNGSEED=7". A repeated option is appended after a blank and does not replace the
        // earlier one.
        o->startup += (o->startup.empty() ? "" : " ") + std::string("RNGSEED=") + std::to_string(n);
    } else if (name == "YEARCUTOFF") {
        if (!ParseInteger(value, 1582, 19900, &n))
            throw UsageError("invalid value '" + value +
                             "' for option YEARCUTOFF: expected an integer from 1582 to 19900");
        o->hostOptions.emplace_back(name, static_cast<double>(n));
    } else {
        throw UsageError("unknown option '" + name + "' in --option (known: RNGSEED, YEARCUTOFF)");
    }
}

// Walks the arguments once from left to right and checks only their form; no file or host is
// touched. Help and version are merely noted, so a mistake later on the line is still a usage
// error even after --help.
Options ParseArguments(const std::vector<std::string>& args, bool* help, bool* version) {
    Options o;
    bool optionsEnd = false;
    std::optional<ImportOptions> types;  // for the next --import-csv
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Programs and options may be mixed freely. A lone "-" counts as a program, and after "--"
        // so does everything else, even a name that starts with '-'.
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            o.actions.push_back(Action{Action::kProgram, a, {}, {}});
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // Only long options can carry a value after '='; "-h=1" stays whole and ends up as an
        // unknown option.
        if (a.rfind("--", 0) == 0) {
            // The first '=' ends the option name, so "--lib=A=/data" gives "--lib" and "A=/data",
            // and SplitAssignment then cuts the rest at its own '='.
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
        }
        // A separate flag is needed because an empty `value` would not tell "--trace=" from
        // "--trace"; the former is refused.
        auto flag = [&]() {
            if (inlineValue) throw UsageError("option " + name + " takes no value");
        };
        // Yields the inline value or else consumes the next argument by advancing `i`, so it may
        // be called only once for each option. The next argument is taken whatever it looks like:
        // "--lib --trace" reads "--trace" as the value.
        auto take = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
            return args[++i];
        };
        if (name == "--help" || name == "-h") {
            flag();
            *help = true;
        } else if (name == "--version") {
            flag();
            *version = true;
        } else if (name == "--named") {
            flag();
            o.named = true;
        } else if (name == "--trace") {
            flag();
            o.trace = true;
        } else if (name == "--lib" || name == "--fileref" || name == "--setting") {
            const std::string text = take();
            std::string n, v;
            if (!SplitAssignment(text, &n, &v))
                throw UsageError(name + " needs " + (name == "--lib" ? "NAME=DIR" : name == "--fileref" ? "NAME=PATH" : "KEY=VALUE") +
                                 ", found '" + text + "'");
            (name == "--lib" ? o.libs : name == "--fileref" ? o.filerefs : o.settings).emplace_back(n, v);
        } else if (name == "--option") {
            AddOption(&o, take());
        } else if (name == "--import-csv" || name == "--export-csv") {
            const std::string text = take();
            std::string member, path;
            // SplitAssignment lets an empty value through, so the missing file name has to be
            // caught here.
            if (!SplitAssignment(text, &member, &path) || path.empty())
                throw UsageError(name + " needs LIB.MEMBER=FILE, found '" + text + "'");
            o.actions.push_back(Action{name == "--import-csv" ? Action::kImport : Action::kExport, member, path, {}});
            // The types are used up by the first import after them; the reset makes a later
            // --import-csv start from defaults. An --export-csv in between leaves them waiting.
            if (name == "--import-csv" && types) {
                o.actions.back().import = std::move(*types);
                types.reset();
            }
        } else if (name == "--csv-types") {
            const std::string text = take();
            if (types) throw UsageError("--csv-types given twice before one --import-csv");
            ImportOptions parsed;
            std::string why;
            if (!ParseColumnTypes(text, &parsed, &why)) throw UsageError("--csv-types " + text + ": " + why);
            types = std::move(parsed);
        } else if (name == "--describe") {
            o.actions.push_back(Action{Action::kDescribe, take(), {}, {}});
        } else {
            throw UsageError("unknown option '" + name + "'");
        }
    }
    // Types still pending at the end would be silently ignored, so they are refused.
    if (types) throw UsageError("--csv-types applies to the --import-csv after it, and none follows");
    return o;
}

// The settings whose values the host knows, checked as it takes them.
struct KnownSetting {
    const char* key;  // upper case
    enum { kWord, kInteger, kName } kind;
    const char* words;  // kWord: the accepted values, blank-separated
};
constexpr KnownSetting kKnownSettings[] = {
    {"OSENV.VAK_RNG_METHOD", KnownSetting::kName, nullptr},
    {"OSENV.VAK_RNG_SEVERITY", KnownSetting::kWord, "ERROR ERRORS WARN WARNING WARNINGS NOTE NOTES YES INFO ALL"},
    {"OSENV.VAK_RNG_MESSAGES", KnownSetting::kWord,
     "NO NONE ERROR ERRORS WARN WARNING WARNINGS NOTE NOTES YES INFO ALL"},
    {"OSENV.VAK_RNG_NOTE_LIMIT", KnownSetting::kInteger, nullptr},
    {"OSENV.VAK_RNG_ERROR_LIMIT", KnownSetting::kInteger, nullptr},
    {"KWBUG.RNGSEED", KnownSetting::kInteger, nullptr},
};

// Empty when the value is acceptable; otherwise what was expected.
std::string CheckSetting(const std::string& key, const std::string& value) {
    const std::string upperKey = Upper(key);
    for (const KnownSetting& k : kKnownSettings) {
        // The table keys are in upper case, so folding the given key makes the match independent
        // of letter case.
        if (upperKey != k.key) continue;
        int64_t n = 0;
        switch (k.kind) {
            case KnownSetting::kInteger:
                return ParseInteger(value, INT32_MIN, INT32_MAX, &n) ? "" : "an integer";
            case KnownSetting::kName:
                // The length counts bytes of the text as typed, before Widen converts it.
                return !value.empty() && value.size() <= 15 && value.find(' ') == std::string::npos
                           ? ""
                           : "a method name of 1 to 15 characters";
            case KnownSetting::kWord: {
                // Blanks at both ends let the first and last words match like the others, while a
                // fragment such as "WAR" is not found in " WARN ".
                const std::string word = " " + std::string(k.words) + " ";
                return word.find(" " + Upper(value) + " ") != std::string::npos && !value.empty()
                           ? ""
                           : "one of " + std::string(k.words);
            }
        }
    }
    // A key outside the table is accepted with any value.
    return {};
}

// Turns UTF-8 text into the UTF-16 units the host's store is given. For example the bytes C3 A9
// give (3 << 6) | 0x29 = 0xE9, and E2 82 AC give 0x20AC.
std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The index tests keep a sequence cut off by the end of the string from being read past
        // it; its first byte is then widened on its own.
        if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu), n = 2;
        else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size())
            cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu), n = 3;
        if (cp > 0xFFFF) cp = '?';
        out.push_back(static_cast<char16_t>(cp));
        i += n;
    }
    return out;
}

// Reads a program file with the size limit; false with a message.
bool ReadProgram(const std::string& path, std::FILE* in, std::string* text, std::string* error) {
    std::FILE* f = in;
    // Stays empty for standard input, so the caller's stream is not closed; a file opened here is
    // closed on every return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, std::fclose);
    if (path != "-") {
        std::error_code ec;
        // On POSIX systems a directory can be opened for reading and fails only at the read, hence
        // the separate test. With `ec` it does not throw, and a missing path answers false and is
        // reported by the open below.
        if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
            *error = path + ": is a directory, not a program";
            return false;
        }
        f = vh::os::OpenStream(path, "rb");
        if (!f) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        owned.reset(f);
    }
    char buffer[65536];
    text->clear();
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text->append(buffer, n);
        // Tested after each block, so an endless input is dropped at most one buffer past the
        // limit. A program of exactly kMaxProgramBytes is accepted.
        if (text->size() > kMaxProgramBytes) {
            *error = (path == "-" ? std::string("standard input") : path) + ": the program is larger than " +
                     std::to_string(kMaxProgramBytes) + " bytes";
            return false;
        }
        // A short count means either the end of the file or an error; std::ferror after the loop
        // tells them apart.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(f)) {
        *error = path + ": read error";
        return false;
    }
    return true;
}

// Output the runner could not write is lost: said once, and the run fails.
bool OutputWritten(Console& console) {
    const std::string why = console.OutputError();
    if (why.empty()) return true;
    console.Log("vakrun: cannot write to standard output: " + why);
    return false;
}

}  // namespace

// Works in stages, each a gate for the next: parse, read the programs, load the module, set up the
// host, check the programs, run. Nothing from the action list is executed until all the earlier
// stages have passed.
int Main(const std::vector<std::string>& args, Console& console, std::FILE* in, std::FILE* out) {
    bool help = false, version = false;
    Options options;
    try {
        options = ParseArguments(args, &help, &version);
    } catch (const UsageError& e) {
        console.Log("vakrun: " + e.text);
        console.Log("Try 'vakrun --help' for more information.");
        return kExitUsage;
    }
    // Tested before the check for missing programs, so --help and --version work alone. If both
    // are given, help wins.
    if (help) {
        std::string text(kUsage);
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            console.Out(std::string_view(text).substr(start, end - start));
            start = end + 1;
        }
        return OutputWritten(console) ? kExitOk : kExitProgramError;
    }
    if (version) {
        console.Out("vakrun (vakfnlib) " VAK_VERSION);
        return OutputWritten(console) ? kExitOk : kExitProgramError;
    }
    if (options.actions.empty()) {
        console.Log("vakrun: no program given");
        console.Log("Try 'vakrun --help' for more information.");
        return kExitUsage;
    }

    // Programs are read first: a file that cannot be read is a usage error.
    std::vector<std::string> texts(options.actions.size());
    // The stream can be read to its end only once; a second '-' would find nothing left.
    size_t stdinUses = 0;
    for (size_t i = 0; i < options.actions.size(); ++i) {
        const Action& a = options.actions[i];
        // Data actions keep an empty slot in `texts`, and later in `programs`, so that one index
        // serves all three vectors.
        if (a.kind != Action::kProgram) continue;
        if (a.target == "-" && ++stdinUses > 1) {
            console.Log("vakrun: standard input ('-') can be given only once");
            return kExitUsage;
        }
        std::string error;
        if (!ReadProgram(a.target, in, &texts[i], &error)) {
            console.Log("vakrun: " + error);
            return kExitUsage;
        }
    }

    // Declared before the module and the session, which use it: locals are destroyed in reverse
    // order, so the host outlives both.
    vh::Host host;
    host.SetErrorPrint(false);
    vh::Module module;
    if (!module.ok()) {
        console.Log("vakrun: cannot load the module: " + module.error());
        return kExitProgramError;
    }
    if (!module.Attach(host)) {
        console.Log("vakrun: the module did not attach to the host");
        return kExitProgramError;
    }

    // The host's set-up, as a host does it at start-up: a bad value stops
    // it before anything runs.
    for (const auto& [name, dir] : options.libs) {
        std::error_code ec;
        if (!IsShortName(name)) {
            console.Log("vakrun: invalid library name '" + name + "' in --lib: expected 1 to 8 letters, digits or '_'");
            return kExitUsage;
        }
        // This overload reports trouble through `st` and `ec` instead of throwing, which is what
        // lets the message below give a reason.
        const std::filesystem::file_status st = std::filesystem::status(std::filesystem::u8path(dir), ec);
        if (ec || !std::filesystem::is_directory(st)) {
            // The system's reason: a missing path and an over-long one differ.
            const std::string why = !std::filesystem::exists(st) && ec ? ec.message()
                                    : !std::filesystem::exists(st)     ? std::string("No such file or directory")
                                                                       : std::string("not a directory");
            console.Log("vakrun: --lib " + name + "=" + dir + ": " + why);
            return kExitUsage;
        }
        const int32_t status = host.AssignLibrary(Upper(name), {dir});
        // The top bit marks a negative status, and only that stops the run; a positive status is
        // let through like zero.
        if (status != 0 && (status & 0x80000000u)) {
            console.Log("vakrun: --lib " + name + "=" + dir + ": " + vh::Host::StatusText(status, {}));
            return kExitUsage;
        }
    }
    // Unlike a library's directory, the path is not looked up here; only the status from Assign
    // decides.
    for (const auto& [name, path] : options.filerefs) {
        if (!IsShortName(name)) {
            console.Log("vakrun: invalid fileref '" + name + "' in --fileref: expected 1 to 8 letters, digits or '_'");
            return kExitUsage;
        }
        const int32_t status = host.fileState().Assign(Upper(name), path);
        if (status != 0 && (status & 0x80000000u)) {
            console.Log("vakrun: --fileref " + name + "=" + path + ": " + vh::Host::StatusText(status, {}));
            return kExitUsage;
        }
    }
    for (const auto& [key, value] : options.settings) {
        if (key.find_first_of(" \t") != std::string::npos) {
            console.Log("vakrun: invalid setting key '" + key + "': blanks are not allowed");
            return kExitUsage;
        }
        // An empty answer from CheckSetting means the value is acceptable.
        if (const std::string expected = CheckSetting(key, value); !expected.empty()) {
            console.Log("vakrun: invalid value '" + value + "' for setting " + key + ": expected " + expected);
            return kExitUsage;
        }
        host.store().SetText(Widen(key), Widen(value));
    }
    host.SetStartupOptions(options.startup);
    // Applied in command-line order, so with YEARCUTOFF given twice the later value is set last.
    for (const auto& [name, value] : options.hostOptions) host.SetOption(name, value);

    // Every program is checked before anything runs.
    std::vector<Program> programs(options.actions.size());
    // Checking goes on after a bad program, so a single run shows a diagnostic for each file that
    // fails. Imports wait as well: one faulty program means no data set is written.
    bool sound = true;
    for (size_t i = 0; i < options.actions.size(); ++i) {
        if (options.actions[i].kind != Action::kProgram) continue;
        // The conditional yields a temporary string, and binding it to a const reference keeps it
        // alive for the rest of the loop body.
        const std::string& file = options.actions[i].target == "-" ? std::string("<stdin>") : options.actions[i].target;
        Diagnostic error;
        if (!ParseProgram(file, texts[i], module.Catalogue(), &programs[i], &error)) {
            console.Log(error.Text());
            sound = false;
        }
    }
    if (!sound) return kExitProgramError;

    SessionOptions sessionOptions;
    sessionOptions.callerKind = options.named ? 'x' : 'h';
    sessionOptions.trace = options.trace;
    // One session serves all the programs on the command line, and it is created only once the
    // host's options are in place.
    Session session(host, module, console, sessionOptions);
    int status = kExitOk;
    // A failed action does not stop those after it; `status` keeps the failure until the end.
    for (size_t i = 0; i < options.actions.size(); ++i) {
        const Action& a = options.actions[i];
        std::string error;
        bool ok = true;
        // Noted before the action so that its own errors can be told from earlier ones. If the
        // count goes from 2 to 3, the action fails below even when its call returned true.
        const uint64_t hostErrors = host.ReportedErrors();
        switch (a.kind) {
            case Action::kProgram: ok = session.Run(programs[i]); break;
            case Action::kImport: {
                std::vector<std::string> notes;
                ok = ImportCsv(host, a.target, a.path, a.import, &notes, &error);
                // The notes are logged whether or not the import succeeded.
                for (const std::string& line : notes) console.Log(line);
                break;
            }
            case Action::kExport: ok = ExportCsv(host, a.target, a.path, out, &error); break;
            case Action::kDescribe: ok = DescribeDataSet(host, a.target, out, &error); break;
        }
        // Collected after each action, so the host's lines appear next to the action that caused
        // them and before its "vakrun:" message.
        for (const std::string& line : host.TakeReports()) console.Log(line);
        if (host.ReportedErrors() != hostErrors) ok = false;  // the host's ERROR lines: data did not arrive
        if (!ok) {
            // Session::Run is not given `error`, so a failing program adds no line here.
            if (!error.empty()) console.Log("vakrun: " + error);
            status = kExitProgramError;
        }
    }
    return OutputWritten(console) ? status : kExitProgramError;
}

}  // namespace vr
