// fuzz_calls - whole call sequences: the input is a program of calls of any
// of the catalogue's functions, each with an argument count within its range,
// arguments drawn from meaningful values (identifiers 1 to 8, the edges of
// the numeric range, data sets and modes of a scratch library, files of a
// scratch directory, filerefs, keywords) or the input's own bytes, and a
// result capacity.  They run in one task of the stand-in host; the host is
// made once and put back to the same librefs, filerefs and variables before
// every input.
//
// After each call: the status is 0, 120836 with exactly one argument
// flagged, or one of the two failure statuses; a character result stays in
// its area; arguments are left as they were (bar the two that receive a
// value back); the host recorded no error.  At the end of the input: the
// module's own closes (when the input asks for them), if they succeed, leave
// no slot, no host handle and no block but the instance's and the call
// sites'; the end of the step leaves no handle either.
//
// Every input starts from the same scratch directory (a copy of a template
// made once): the process works inside it, and raw texts hold no path
// separator, so no call reaches outside it.
//
// VAK_FUZZ_CALLS_TRACE=1 prints each call, its status and result: to read
// what an input does.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "contract/vc_anchor.h"
#include "contract/vc_image.h"
#include "contract/vc_call.h"
#include "contract/vc_values.h"
#include "frame/fn_catalog.h"
#include "frame/fn_host.h"
#include "frame/fn_image.h"
#include "frame/fn_instance.h"
#include "host/core/vh_host.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "host/files/vh_files.h"
#include "host/files/vh_files_internal.h"
#include "tests/fuzz/fuzz_input.h"

namespace fs = std::filesystem;

namespace {

int g_step = -1;
const char* g_function = "";

// The working directory the process was started in; inputs run inside the
// scratch directory and go back to it when they end.
const fs::path& StartDirectory() {
    static const fs::path dir = fs::current_path();
    return dir;
}

[[noreturn]] void Broken(const char* what, int line) {
    std::error_code ec;
    fs::current_path(StartDirectory(), ec);  // where the fuzzer puts the input
    // "ERROR:" lines are what the fuzzer's fork mode shows of a failed job.
    std::fprintf(stderr, "ERROR: fuzz_calls: invariant broken at line %d (step %d, %s): %s\n", line, g_step,
                 g_function, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

using vak_fuzz::Input;

// ---- the scratch world -------------------------------------------------------

struct Places {
    fs::path templ;    // made once
    fs::path scratch;  // a fresh copy of it for every input; the working directory
};

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    if (!out) std::abort();
}

void WriteDataSets(const std::string& dir) {
    namespace ds = vh::dsfile;
    ds::DataSetWriter a;
    ds::Variable x;
    x.name = "X";
    x.label = "The x";
    x.format = "BEST";
    x.formatWidth = 12;
    ds::Variable s;
    s.name = "S";
    s.type = ds::VarType::kCharacter;
    s.length = 4;
    s.informat = "$CHAR";
    s.informatWidth = 4;
    ds::Variable y;
    y.name = "Y";
    if (!a.AddVariable(x) || !a.AddVariable(s) || !a.AddVariable(y)) std::abort();
    a.attributes().label = "Scratch";
    for (int i = 0; i < 6; ++i)
        if (!a.Append({double(i), i % 2 ? "ab" : "cd", i * 0.5})) std::abort();
    if (!a.MarkDeleted(2) || !a.Write(dir, "a")) std::abort();

    ds::DataSetWriter b;
    ds::Variable n;
    n.name = "N";
    if (!b.AddVariable(n) || !b.Append({7.0}) || !b.Write(dir, "b")) std::abort();
}

// Made once and never destroyed: the clean-up at exit still needs it.
const Places& ThePlaces() {
    static const Places* places = [] {
        auto* pp = new Places;
        Places& p = *pp;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) std::abort();
        const std::string stem = "vakfuzz-calls-" + std::to_string(getpid());
        p.templ = base / (stem + "-template");
        p.scratch = base / (stem + "-scratch");
        fs::remove_all(p.templ, ec);
        fs::create_directories(p.templ / "lib");
        fs::create_directories(p.templ / "files" / "sub");
        WriteDataSets((p.templ / "lib").string());
        WriteFile(p.templ / "files" / "f.txt", "alpha,beta gamma\nsecond line\n\nlast");
        WriteFile(p.templ / "files" / "e.txt", "");
        WriteFile(p.templ / "files" / "g.dat", std::string("\x00\x01\xff\n\r\t bin", 11));
        WriteFile(p.templ / "files" / "sub" / "m1.txt", "one\ntwo\n");
        WriteFile(p.templ / "files" / "sub" / "m2.txt", "three\n");
        std::atexit([] {
            std::error_code e;
            fs::remove_all(ThePlaces().templ, e);
            fs::remove_all(ThePlaces().scratch, e);
        });
        return pp;
    }();
    return *places;
}

void RestoreScratch(const Places& p) {
    std::error_code ec;
    fs::permissions(p.scratch, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(p.scratch, ec);
    if (fs::exists(p.scratch)) Broken(("the scratch directory cannot be removed: " + ec.message()).c_str(), __LINE__);
    fs::copy(p.templ, p.scratch, fs::copy_options::recursive, ec);
    if (ec) Broken(("the scratch directory cannot be made: " + ec.message()).c_str(), __LINE__);
    fs::current_path(p.scratch, ec);
    if (ec) std::abort();
}

// ---- what arguments can be -----------------------------------------------------

// '@' stands for the scratch directory.
const char* const kTexts[] = {
    // data sets and members
    "work.a", "scr.a", "scr.b", "a", "scr.a(where=(x>1))", "scr.a(keep=x obs=2)", "scr.a(drop=s firstobs=3)",
    "scr.nope", "work.new", "scr.a.data", "scr.a(rename=(x=z))", "_null_",
    // modes
    "i", "u", "o", "a", "w", "n", "s", "is", "in", "un",
    // files and directories
    "@/files/f.txt", "@/files/e.txt", "@/files/g.dat", "@/files/sub", "@/files/sub/m1.txt", "@/files/new.txt",
    "@/files/nope/x.txt", "@/files", "@/lib", "m1.txt", "new.txt", "newdir",
    // filerefs and librefs
    "f1", "d1", "f2", "scr", "work", "nolib", "",
    // options, devices, separators, carriage controls
    "recfm=v", "lrecl=10", "recfm=f lrecl=8", "recfm=b", "recfm=p", "lrecl=0", "disk", "temp", ",", " ", "0", "+",
    // attribute keywords, information items, names
    "nobs", "nvars", "mem", "lib", "label", "mode", "sortedby", "crdte", "engine", "any", "nlobs", "lrecl",
    "Filename", "RECFM", "LRECL", "File Size (bytes)", "Open Mode", "x", "s", "y", "data", "view", "catalog", "file",
    "Directory",
};
constexpr size_t kTextCount = std::size(kTexts);
static_assert(kTextCount < 0x7E);

std::string Expand(const char* text, const fs::path& scratch) {
    std::string s = text;
    if (!s.empty() && s[0] == '@') s = scratch.string() + s.substr(1);
    return s;
}

// Raw bytes may not leave the scratch directory.
std::string Contained(std::string s) {
    for (char& c : s)
        if (c == '/' || c == '\\') c = '_';
    if (!s.empty() && s.find_first_not_of(". ") == std::string::npos) s[0] = '_';
    return s;
}

double Number(uint8_t k, Input& in) {
    switch (k % 24) {
        case 8: return 0;
        case 9: return -1;
        case 10: return 0.5;
        case 11: return std::nan("");
        case 12: return vak::MissingValue();
        case 13: return vh::SpecialMissing('A');
        case 14: return 2147483648.0;
        case 15: return 2147483647.5;
        case 16: return 1e308;
        case 17: return -1e308;
        case 18: return in.Double();
        case 19: return in.Byte();
        case 20: return 9;
        case 21: case 22: return 1;  // the first identifiers come up most
        case 23: return 2;
        default: return 1 + k % 8;
    }
}

constexpr int64_t kCapacities[16] = {0, 1, 2, 4, 7, 8, 16, 32, 64, 80, 200, 255, 256, 1000, 4096, 32767};
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xCC;

// A character value with guard bytes on both sides of its capacity.
struct GuardedText {
    std::vector<char> bytes;
    vak::CharValue value{};
    int64_t length0 = 0;
    std::vector<char> before;  // the capacity's bytes as passed

    GuardedText(const std::string& text, int64_t capacity) {
        bytes.assign(static_cast<size_t>(capacity) + 2 * kGuard, static_cast<char>(kGuardByte));
        std::memset(bytes.data() + kGuard, ' ', static_cast<size_t>(capacity));
        std::memcpy(bytes.data() + kGuard, text.data(), std::min<size_t>(text.size(), capacity));
        length0 = std::min<int64_t>(static_cast<int64_t>(text.size()), capacity);
        value = vak::CharValue{capacity, length0, bytes.data() + kGuard};
        before.assign(bytes.begin() + kGuard, bytes.end() - kGuard);
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (static_cast<uint8_t>(bytes[i]) != kGuardByte ||
                static_cast<uint8_t>(bytes[bytes.size() - 1 - i]) != kGuardByte)
                return false;
        return true;
    }
    bool Unchanged() const {
        return value.length == length0 && std::equal(before.begin(), before.end(), bytes.begin() + kGuard);
    }
};

enum class Shape { kNumeric, kCharacter, kRoutine };

Shape ShapeOf(const vak::FunctionDescriptor& d) {
    if (d.resultFlags == 0xA) return Shape::kCharacter;
    if (d.resultFlags == 0x1) return Shape::kRoutine;
    return Shape::kNumeric;
}

bool NameIs(const vak::FunctionDescriptor& d, const char* name) { return std::strcmp(d.name, name) == 0; }

// The arguments a function may hand a value back through: FILENAME's
// fileref unless the host marks it as unable to receive one, FGET's
// variable (a name, not a value, for a named caller).
bool ReceivesValue(const vak::FunctionDescriptor& d, const vak::CallFrame& frame, int32_t k) {
    if (NameIs(d, "FILENAME")) return k == 0 && !(frame.args[k].attributes & vak::kArgReadOnly);
    if (NameIs(d, "FGET")) return k == 1 && frame.callerKind != vak::kCallerNamed;
    return false;
}

// With VAK_FUZZ_CALLS_TRACE set, each call goes to stderr: to read what an
// input does.
bool Tracing() {
    static const bool on = std::getenv("VAK_FUZZ_CALLS_TRACE") != nullptr;
    return on;
}

bool StrictPadding() {
    static const bool on = std::getenv("VAK_FUZZ_CALLS_PADDED") != nullptr;
    return on;
}

std::string Shown(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

void Trace(const vak::FunctionDescriptor& d, const vak::CallFrame& frame,
           const std::array<GuardedText*, vak::kMaxArgs>& textOf, int32_t status, Shape shape, double number,
           const vak::CharValue& result) {
    std::string line = std::string(d.name) + "(";
    for (int32_t k = 0; k < frame.argCount; ++k) {
        if (k) line += ", ";
        if (!frame.args[k].value) line += "<omitted>";
        else if (textOf[k]) line += "'" + std::string(textOf[k]->before.data(), textOf[k]->length0) + "'";
        else line += Shown(*static_cast<const double*>(frame.args[k].value));
    }
    line += ")";
    if (frame.callerKind == vak::kCallerNamed) line += " named";
    char tail[64];
    std::snprintf(tail, sizeof tail, " -> status 0x%X", static_cast<unsigned>(status));
    line += tail;
    if (shape == Shape::kNumeric) line += " result " + Shown(number);
    if (shape == Shape::kCharacter)
        line += " result '" + std::string(result.text, std::clamp<int64_t>(result.length, 0, result.capacity)) + "'";
    line += " sysrc " + std::to_string(vak::GetStatusBlock(frame.task)->sysrc);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// ---- one input -------------------------------------------------------------------

// One host for every input (a new one per input costs more than the calls);
// what an input may change in it is put back before the next.
struct World {
    vh::Host host;
    vh::Task* task = nullptr;
    void* const* impls = nullptr;  // word 0 zero, word i+1 function i
    std::array<void*, vak::kFunctionCount> siteWork{};
    std::set<const void*> moduleBaseline;
};

std::vector<int32_t> ClaimedSlots(void* ctx) {
    std::vector<int32_t> out;
    const vak::StatusBlock* sb = vak::GetStatusBlock(ctx);
    for (int32_t i = 0; sb && i < sb->slotCount; ++i) {
        const vak::Slot& s = sb->slots[i];
        if (s.dsHandle || s.fileHandle || s.dreadNode || s.dreadPosition) out.push_back(i + 1);
    }
    return out;
}

void CopyDirectory(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(to, ec)) {
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) Broken("a scratch library cannot be made", __LINE__);
}

// The host's state that inputs change: librefs, filerefs, the step's and the
// named variables, the work library's members.
void ResetHost(World& w, const Places& p) {
    vh::Host& h = w.host;
    for (const std::string& name : h.LibraryNames())
        if (name != "WORK") h.ClearLibrary(name);
    if (h.AssignLibrary("SCR", {(p.scratch / "lib").string()}) != 0) std::abort();
    std::vector<std::string> refs;
    for (const auto& [key, ref] : h.fileState().impl->filerefs) refs.push_back(key);
    for (const std::string& key : refs) h.fileState().Clear(key);
    if (h.fileState().Assign("F1", (p.scratch / "files" / "f.txt").string()) != 0) std::abort();
    if (h.fileState().Assign("D1", (p.scratch / "files" / "sub").string()) != 0) std::abort();
    vh::StepVariables& vars = vh::Steps(h);
    vars.Clear();
    *vars.DefineNumeric("X") = 0;
    vars.DefineCharacter("S", 4);
    *vars.DefineNumeric("Y") = 0;
    vh::Named(h).Clear();
    vh::Named(h).Set("V", "named");
    CopyDirectory(p.templ / "lib", h.WorkDirectory());
    h.ClearErrors();
    h.TakeReports();
    h.log().Clear();
    w.siteWork.fill(nullptr);
}

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        w->host.SetErrorPrint(false);
        w->host.trace().Enable(false);
        vak::AttachHost(w->host.anchor());
        const bool ok = w->host.RunGuarded(
            [&] { w->impls = static_cast<void* const*>(vak::FunctionTableProvider(vak::kProviderImplementations)); });
        if (!ok || !w->impls) std::abort();
        for (const vh::BlockInfo& b : w->host.ModulePool().LiveBlocks()) w->moduleBaseline.insert(b.address);
        std::atexit([] {
            TheWorld().host.RemoveWorkDirectory();
            TheWorld().host.fileState().RemoveWorkDirectory();
        });
        return w;
    }();
    return *world;
}

void CallOne(World& w, Input& in, const fs::path& scratch) {
    const vak::FunctionDescriptor* catalogue = vak::Catalogue();
    const int32_t index = in.Byte() % vak::kFunctionCount;
    const vak::FunctionDescriptor& d = catalogue[index];
    g_function = d.name;
    const uint8_t shapeByte = in.Byte();
    const int32_t span = d.maxArgs - d.minArgs + 1;
    const int32_t argc = d.minArgs + (shapeByte & 7) % span;
    const bool named = shapeByte & 8;
    const int64_t capacity = kCapacities[shapeByte >> 4];

    vak::CallFrame frame{};
    frame.task = w.task->context();
    frame.callerKind = named ? vak::kCallerNamed : vak::kCallerDataStep;
    frame.siteWork = w.siteWork[index];
    frame.argCount = argc;
    std::deque<double> nums;
    std::deque<GuardedText> texts;
    std::array<GuardedText*, vak::kMaxArgs> textOf{};
    std::array<double, vak::kMaxArgs> numBefore{};
    for (int32_t k = 0; k < argc; ++k) {
        const bool numeric = ((d.typeMask >> (3 * k)) & 7) == 1;
        const uint8_t kind = in.Byte();
        if (numeric) {
            if (kind == 0xFF && k >= d.minArgs) continue;  // omitted
            nums.push_back(Number(kind, in));
            numBefore[k] = nums.back();
            frame.args[k].value = &nums.back();
            continue;
        }
        // Low seven bits: a text of the list, the same after two blanks, raw
        // bytes or an omitted argument; the top bit: a variable the function
        // may write back into.
        const size_t choice = kind & 0x7F;
        if (choice == 0x7F) continue;
        std::string text;
        if (choice == 0x7E) text = Contained(in.Text(in.Byte() % 64));
        else if (choice < kTextCount) text = Expand(kTexts[choice], scratch);
        else text = "  " + Expand(kTexts[(choice - kTextCount) % kTextCount], scratch);
        const int64_t room = static_cast<int64_t>(text.size()) + (kind & 0x80 ? 12 : 0);
        texts.emplace_back(text, room);
        frame.args[k].attributes = kind & 0x80 ? 0 : vak::kArgReadOnly;
        frame.args[k].value = &texts.back().value;
        textOf[k] = &texts.back();
    }

    GuardedText result("", capacity);
    std::fill(result.bytes.begin() + kGuard, result.bytes.end() - kGuard, '\x5A');
    result.value.length = capacity;
    double number = -12345;
    int32_t status = 0;
    const Shape shape = ShapeOf(d);
    void* impl = w.impls[index + 1];
    const bool completed = w.host.RunGuarded([&] {
        switch (shape) {
            case Shape::kNumeric: status = reinterpret_cast<vak::NumericImpl>(impl)(&frame, &number); break;
            case Shape::kCharacter: status = reinterpret_cast<vak::CharImpl>(impl)(&frame, &result.value); break;
            case Shape::kRoutine: status = reinterpret_cast<vak::RoutineImpl>(impl)(&frame); break;
        }
    });
    CHECK(completed);
    w.siteWork[index] = frame.siteWork;
    if (Tracing()) Trace(d, frame, textOf, status, shape, number, result.value);

    int32_t flagged = 0;
    for (int32_t k = 0; k < vak::kMaxArgs; ++k) flagged += frame.args[k].error != 0;
    for (int32_t k = argc; k < vak::kMaxArgs; ++k) CHECK(frame.args[k].error == 0);
    if (status == vak::kStatusArgError) CHECK(flagged == 1);
    else CHECK((status == vak::kStatusOk || status == vak::kStatusFailed || status == vak::kStatusCharBackFailed) &&
               flagged == 0);

    if (shape == Shape::kCharacter) {
        CHECK(result.GuardsIntact());
        CHECK(result.value.capacity == capacity && result.value.text == result.bytes.data() + kGuard);
        CHECK(result.value.length >= 0 && result.value.length <= capacity);
        // Blanks after the length over the whole capacity: most results are
        // written so, but GETVARC fills only the variable's length and results
        // left empty are not touched; held to it on request
        // (VAK_FUZZ_CALLS_PADDED=1), and traced.
        const bool padded = std::all_of(result.value.text + result.value.length, result.value.text + capacity,
                                        [](char c) { return c == ' '; });
        if (status == vak::kStatusOk && StrictPadding()) CHECK(padded);
        if (status == vak::kStatusOk && !padded && Tracing()) std::fprintf(stderr, "result not blank-padded\n");
    }
    CHECK(frame.argCount == argc);
    for (int32_t k = 0; k < argc; ++k) {
        if (!frame.args[k].value) continue;
        if (GuardedText* t = textOf[k]) {
            CHECK(frame.args[k].value == &t->value);
            CHECK(t->GuardsIntact());
            CHECK(t->value.capacity == static_cast<int64_t>(t->before.size()));
            CHECK(t->value.text == t->bytes.data() + kGuard);
            if (!ReceivesValue(d, frame, k)) CHECK(t->Unchanged());
            else CHECK(t->value.length >= 0 && t->value.length <= t->value.capacity);
        } else {
            const double now = *static_cast<const double*>(frame.args[k].value);
            CHECK(std::memcmp(&now, &numBefore[k], sizeof now) == 0);
        }
    }
    CHECK(w.host.errors().empty());
}

// The module's own closes for whatever the input left open; true when every
// one succeeded (one may fail for a reason of the input's making: output
// whose directory it renamed away).  Then no slot is left claimed.
bool CloseAll(World& w) {
    const vak::FunctionDescriptor* catalogue = vak::Catalogue();
    auto close = [&](const char* name, int32_t slot) {
        for (int32_t i = 0; i < vak::kFunctionCount; ++i) {
            if (!NameIs(catalogue[i], name)) continue;
            g_function = name;
            vak::CallFrame frame{};
            frame.task = w.task->context();
            frame.callerKind = vak::kCallerDataStep;
            frame.argCount = 1;
            double id = slot, result = -1;
            frame.args[0].value = &id;
            int32_t status = -1;
            CHECK(w.host.RunGuarded(
                [&] { status = reinterpret_cast<vak::NumericImpl>(w.impls[i + 1])(&frame, &result); }));
            CHECK(status == vak::kStatusOk);
            CHECK(w.host.errors().empty());
            return result == 0;
        }
        std::abort();
    };
    bool all = true;
    for (int32_t n : ClaimedSlots(w.task->context())) {
        const vak::Slot* s = vak::SlotByNumber(w.task->context(), n);
        if (s->dsHandle) all &= close("CLOSE", n);
        else if (s->kind == vak::kSlotDirectory) all &= close("DCLOSE", n);
        else all &= close("FCLOSE", n);
    }
    if (all) CHECK(ClaimedSlots(w.task->context()).empty());
    return all;
}

std::set<const void*> KeptBlocks(World& w) {
    std::set<const void*> kept(w.siteWork.begin(), w.siteWork.end());
    auto* state = static_cast<vak::InstanceState*>(w.task->ModuleWord(vak::kModuleWordInstance));
    if (state) {
        kept.insert({state, state->stream, state->specialTable, state->secondTable});
        if (state->status) kept.insert({state->status, state->status->slots});
    }
    kept.erase(nullptr);
    return kept;
}

void Run(Input& in) {
    StartDirectory();
    const Places& places = ThePlaces();
    RestoreScratch(places);
    World& w = TheWorld();
    ResetHost(w, places);
    w.task = w.host.NewTask();

    const bool closeFirst = in.Byte() & 1;
    for (g_step = 0; !in.empty() && g_step < 48; ++g_step) CallOne(w, in, places.scratch);
    g_step = -1;
    const bool closed = closeFirst && CloseAll(w);
    if (closed) CHECK(w.host.OpenHandles().empty());
    const std::set<const void*> kept = KeptBlocks(w);
    g_function = "end of step";
    w.host.CloseStep(w.task);
    CHECK(w.host.OpenHandles().empty());
    CHECK(w.host.errors().empty());
    const std::vector<std::string> reports = w.host.TakeReports();
    if (closed) CHECK(reports.empty());
    const std::vector<vh::BlockInfo> live = w.host.EndTask(w.task);
    w.task = nullptr;
    if (closed)
        for (const vh::BlockInfo& b : live) CHECK(kept.count(b.address));
    for (const vh::BlockInfo& b : w.host.ModulePool().LiveBlocks()) CHECK(w.moduleBaseline.count(b.address));
    CHECK(w.host.errors().empty());
    g_function = "";
    std::error_code ec;
    fs::current_path(StartDirectory(), ec);
}

}  // namespace

// A crash inside an input leaves the process in the scratch directory:
// without a prefix of its own, the fuzzer's artifacts go to the directory
// it was started in.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> own;
    static std::vector<char*> args;
    bool prefixed = false;
    for (int i = 0; i < *argc; ++i) prefixed |= std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0;
    if (prefixed) return 0;
    own.push_back("-artifact_prefix=" + StartDirectory().string() + "/");
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, own.back().data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Run(in);
    return 0;
}
