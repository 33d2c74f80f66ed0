// Every function of the catalogue at the edges of its arguments: each
// argument position in turn at boundary numbers, texts and identifiers, with
// the others at plain values, in both caller kinds; then the same function's
// plain call and its longest texts under the fault loop.  The rows come from
// the catalogue's argument masks, so a new function is swept without a line
// here; the plain values below only steer the calls onto the real paths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contract/vc_values.h"
#include "dataset/ds_host.h"
#include "frame/fn_catalog.h"
#include "frame/fn_host.h"
#include "frame/fn_image.h"
#include "frame/fn_instance.h"
#include "host/dataset/vh_dsfile.h"
#include "host/files/vh_files.h"
#include "tests/harness/vt_fault.h"

namespace test_fn_boundary {

namespace {

namespace fs = std::filesystem;
using vh::FunctionInfo;

// ---- scratch library and files ----------------------------------------------

// A temporary directory with a library holding one data set, a text file, an
// output file, a directory of two members, and the files that FDELETE,
// RENAME and DCREATE consume or make, put back before each of their calls.
class Scratch {
public:
    // The root comes first, because everything else is created below it. The closing Refresh makes
    // del.txt and ren.txt, so the first set-up and the later repairs share one path.
    Scratch() {
        // A directory of its own: the presets' test runs share the machine.
        std::random_device random;
        // create_directory returns false when the directory exists already, so a name clash just
        // draws two new numbers.
        do {
            root_ = fs::temp_directory_path() / ("vak_boundary_" + std::to_string(random()) + std::to_string(random()));
        } while (!fs::create_directory(root_));
        // Relative names (a rename's target, a new directory) land here too.
        home_ = fs::current_path();
        // The current directory belongs to the whole process, so the old one has to be saved
        // before this line for the destructor to restore.
        fs::current_path(root_);
        fs::create_directories(root_ / "lib");
        fs::create_directories(root_ / "dir");
        WriteText(root_ / "data.txt", "alpha,1\nbeta,22\ngamma,333\n");
        WriteText(root_ / "out.txt", "");
        WriteText(root_ / "dir" / "a.txt", "a\n");
        WriteText(root_ / "dir" / "b.txt", "bb\n");

        // NAME is given a label and a format and AGE an informat, so that the variable functions,
        // which PlainArgs asks about positions 1 and 2, have something to return.
        vh::dsfile::DataSetWriter w;
        vh::dsfile::Variable name;
        name.name = "NAME";
        name.type = vh::dsfile::VarType::kCharacter;
        name.length = 8;
        name.label = "Given name";
        name.format = "$CHAR";
        name.formatWidth = 8;
        vh::dsfile::Variable age;
        age.name = "AGE";
        age.informat = "BEST";
        age.informatWidth = 12;
        EXPECT_TRUE(w.AddVariable(name) && w.AddVariable(age));
        EXPECT_TRUE(w.Append({std::string_view("Ada"), 13.0}) && w.Append({std::string_view("Bruno"), 14.0}) &&
                    w.Append({std::string_view("Chen"), 12.0}));
        EXPECT_TRUE(w.Write(Path("lib"), "CLASS"));
        Refresh();
    }
    // Steps out of the directory before removing it, as some platforms refuse to delete the
    // current directory. The error_code overloads keep the destructor from throwing.
    ~Scratch() {
        std::error_code ec;
        fs::current_path(home_, ec);
        fs::remove_all(root_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string Path(const char* leaf) const { return (root_ / leaf).string(); }
    std::string Root() const { return root_.string(); }

    // Puts back what a call of FDELETE, RENAME or DCREATE consumed or made.
    void Refresh() const {
        // Whatever lies in the root under a name not in this set is deleted below, so a new
        // fixture file has to be listed here too or the next Refresh removes it.
        static const std::set<fs::path> fixture = {"lib", "dir", "data.txt", "out.txt", "del.txt", "ren.txt"};
        std::error_code ec;
        if (!fs::exists(root_ / "del.txt", ec)) WriteText(root_ / "del.txt", "gone\n");
        if (!fs::exists(root_ / "ren.txt", ec)) WriteText(root_ / "ren.txt", "moved\n");
        // Paths are collected first and removed afterwards, because it is unspecified whether a
        // running directory_iterator sees changes to its directory.
        std::vector<fs::path> made;
        for (const fs::directory_entry& e : fs::directory_iterator(root_, ec))
            if (!fixture.count(e.path().filename())) made.push_back(e.path());
        for (const fs::path& p : made) fs::remove_all(p, ec);
    }

    // Binds the names that the plain arguments use, such as bnd.class and bref. The bindings
    // belong to one host, so each new host needs its own call, while the files on disk stay
    // shared.
    void Install(vh::Host& host) const {
        EXPECT_EQ(host.AssignLibrary("BND", {Path("lib")}), 0);
        vh::Host::FileState& files = host.fileState();
        EXPECT_EQ(files.Assign("BREF", Path("data.txt")), 0);
        EXPECT_EQ(files.Assign("BOUT", Path("out.txt")), 0);
        EXPECT_EQ(files.Assign("BDEL", Path("del.txt")), 0);
        EXPECT_EQ(files.Assign("BDIR", Path("dir")), 0);
    }

private:
    // Binary mode keeps a newline one byte on every platform, so the records have the same bytes
    // everywhere.
    static void WriteText(const fs::path& p, const std::string& text) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::path root_;
    fs::path home_;
};

// ---- plain arguments -------------------------------------------------------

// What an identifier argument names: a data set just opened, read up to its
// first row, or with a note taken at that row; a file read up to its first
// record, or with a note taken there; a file open for appending; a directory.
enum class Id { kNone, kDataSet, kDataSetRow, kDataSetNoted, kFile, kFileNoted, kOutFile, kDir };

// Drops the state of an identifier and keeps its family: kDataSetNoted becomes kDataSet and
// kOutFile becomes kFile. The rows use the family to pick identifiers of a wrong kind, and Arrange
// uses it to pick the function that closes one.
Id Base(Id id) {
    switch (id) {
    case Id::kDataSetRow:
    case Id::kDataSetNoted: return Id::kDataSet;
    case Id::kFileNoted:
    case Id::kOutFile: return Id::kFile;
    default: return id;
    }
}

const char* IdName(Id id) {
    switch (Base(id)) {
    case Id::kDataSet: return "a data set";
    case Id::kFile: return "a file";
    case Id::kDir: return "a directory";
    default: return "nothing";
    }
}

// An argument of an ordinary call before anything is opened or any path resolved; Arrange turns it
// into an Arg. A kId entry stands for a number that exists only once OpenId has run. The default
// is kOmit, so entries added by a resize are omitted arguments.
struct Plain {
    enum Kind { kText, kNum, kId, kOmit } kind = kOmit;
    std::string text;  // "@leaf": that scratch path
    double number = 0;
    Id id = Id::kNone;
    int64_t capacity = -1;  // text: -1 is the text's length
};

// The capacity matters where a function hands a text back: T("", 40) for FGET is an empty text
// with room for 40 characters.
Plain T(std::string text, int64_t capacity = -1) { return Plain{Plain::kText, std::move(text), 0, Id::kNone, capacity}; }
Plain N(double v) { return Plain{Plain::kNum, {}, v, Id::kNone}; }
Plain I(Id id) { return Plain{Plain::kId, {}, 0, id}; }
Plain O() { return Plain{}; }

// Values that reach each function's real work.  A function missing here is
// swept with 1 for numbers and "x" for texts.
const std::map<std::string, std::vector<Plain>>& PlainArgs() {
    const Id ds = Id::kDataSet, row = Id::kDataSetRow, noted = Id::kDataSetNoted, fid = Id::kFile,
             fnoted = Id::kFileNoted, out = Id::kOutFile, dir = Id::kDir;
    // The keys have to match the catalogue's names exactly. A list may be shorter than the
    // function's maximum, as PlainFor fills it up with omitted arguments. The identifier kind
    // carries the state the call needs: GETVARC gets a data set with a row fetched, POINT one with
    // a note taken.
    static const std::map<std::string, std::vector<Plain>> table = {
        {"OPEN", {T("bnd.class"), T("i"), O(), O()}},
        {"CLOSE", {I(ds)}},
        {"ATTRC", {I(ds), T("mem")}},
        {"ATTRN", {I(ds), T("nobs")}},
        {"EXIST", {T("bnd.class"), T("data"), O()}},
        {"DSNAME", {I(ds)}},
        {"FETCH", {I(ds), O()}},
        {"FETCHOBS", {I(ds), N(2), O()}},
        {"GETVARC", {I(row), N(1)}},
        {"GETVARN", {I(row), N(2)}},
        {"SET", {I(ds)}},
        {"REWIND", {I(ds)}},
        {"NOTE", {I(row)}},
        {"POINT", {I(noted), N(1)}},
        {"DROPNOTE", {I(noted), N(1)}},
        {"CUROBS", {I(row)}},
        {"VARFMT", {I(ds), N(1)}},
        {"VARFORMAT", {I(ds), N(1)}},
        {"VARINFMT", {I(ds), N(2)}},
        {"VARINFORMAT", {I(ds), N(2)}},
        {"VARLABEL", {I(ds), N(1)}},
        {"VARLEN", {I(ds), N(1)}},
        {"VARLENGTH", {I(ds), N(1)}},
        {"VARTRANSCODE", {I(ds), N(1)}},
        {"VARNAME", {I(ds), N(2)}},
        {"VARNUM", {I(ds), T("age")}},
        {"VARTYPE", {I(ds), N(1)}},
        {"LIBREF", {T("bnd")}},
        {"LIBNAME", {T("bnd2"), T("@lib"), O(), O()}},
        {"CEXIST", {T("bnd.cat"), O()}},
        {"FOPEN", {T("bref"), T("i"), O(), O()}},
        {"DOPEN", {T("bdir")}},
        {"MOPEN", {I(dir), T("a.txt"), T("i"), O(), O()}},
        {"DNUM", {I(dir)}},
        {"FCLOSE", {I(fid)}},
        {"DCLOSE", {I(dir)}},
        {"FREAD", {I(fid)}},
        {"DREAD", {I(dir), N(1)}},
        {"FGET", {I(fid), T("", 40), O()}},
        {"FWRITE", {I(out), O()}},
        {"FPUT", {I(out), T("text")}},
        {"FCOL", {I(fid)}},
        {"FPOS", {I(fid), N(3)}},
        {"FSEP", {I(fid), T(","), O()}},
        {"FREWIND", {I(fid)}},
        {"FNOTE", {I(fid)}},
        {"FPOINT", {I(fnoted), N(1)}},
        {"FRLEN", {I(fid)}},
        {"FAPPEND", {I(out), O()}},
        {"FDELETE", {T("bdel")}},
        {"FCOPY", {T("bref"), T("bout")}},
        {"FINFO", {I(fid), T("lrecl")}},
        {"DINFO", {I(dir), T("directory")}},
        {"FOPTNAME", {I(fid), N(1)}},
        {"DOPTNAME", {I(dir), N(1)}},
        {"FOPTNUM", {I(fid)}},
        {"DOPTNUM", {I(dir)}},
        {"FEXIST", {T("bref")}},
        {"FILENAME", {T("bnew", 8), T("@new.txt"), O(), O(), O()}},
        {"FILEREF", {T("bref")}},
        {"FILEEXIST", {T("@data.txt")}},
        {"PATHNAME", {T("bref"), O()}},
        {"DCREATE", {T("made"), T("@")}},
        {"RENAME", {T("@ren.txt"), T("@ren2.txt"), T("FILE"), O(), O(), O()}},
        {"MODEXIST", {T("vakfnlib")}},
    };
    return table;
}

// Each argument has three bits, the first argument the lowest: a mask of binary 010001 gives 1 for
// k = 0 and 2 for k = 1. This sweep treats 1 as a number and any other value as text.
int32_t ArgType(const FunctionInfo& f, int32_t k) { return static_cast<int32_t>((f.typeMask >> (3 * k)) & 7); }

// The result has exactly maxArgs entries, which RowsFor and Arrange rely on when they index it by
// position. Only a function without a table entry has its arguments chosen by type.
std::vector<Plain> PlainFor(const FunctionInfo& f) {
    auto it = PlainArgs().find(f.name);
    std::vector<Plain> args = it != PlainArgs().end() ? it->second : std::vector<Plain>{};
    args.resize(f.maxArgs);
    for (int32_t k = 0; k < f.maxArgs; ++k)
        if (it == PlainArgs().end()) args[k] = ArgType(f, k) == 1 ? N(1) : T("x");
    return args;
}

// Only the first argument is looked at, which is why the identifier rows replace argument 0.
Id IdOf(const FunctionInfo& f) {
    std::vector<Plain> args = PlainFor(f);
    return !args.empty() && args[0].kind == Plain::kId ? args[0].id : Id::kNone;
}

// Outcomes the function's documentation allows besides 0 and the argument error.
bool MayFail(const std::string& name) {
    // The list names the functions that must not fail, so a new function may return kStatusFailed
    // unnoticed until it is added here.
    static const std::set<std::string> never = {
        "CLOSE",  "EXIST",    "DSNAME",      "SET",    "FETCH",   "FETCHOBS", "VARFMT",  "VARFORMAT",
        "VARINFMT", "VARINFORMAT", "VARLABEL", "VARLEN", "VARLENGTH", "VARTRANSCODE", "VARNAME", "VARTYPE",
        "SYSRC",  "SYSMSG",   "LIBREF",      "LIBNAME", "CEXIST", "FDELETE"};
    return !never.count(name);
}
bool MayFailCharBack(const std::string& name) { return name == "FGET" || name == "FILENAME"; }
// For these two, ExpectSound does not ask that the sentinel planted in SYSRC be replaced.
bool RecordsOutcome(const std::string& name) { return name != "SYSRC" && name != "SYSMSG"; }
// The functions whose result is a new identifier.
bool Opens(const std::string& name) {
    return name == "OPEN" || name == "FOPEN" || name == "DOPEN" || name == "MOPEN";
}
// The character arguments a function hands a value back through (0-based).
bool WritesBack(const std::string& name, size_t k) {
    // For any other text argument, Invoke reports a changed byte or length as a fault.
    return (name == "FGET" && k == 1) || (name == "FILENAME" && k == 0);
}

// ---- guarded storage ---------------------------------------------------------

constexpr size_t kGuard = 32;
// Neither a blank nor an ASCII character, so padding or ordinary text written over a guard shows.
constexpr char kGuardByte = static_cast<char>(0xCD);
// Fills a result area before the call. As it is not a blank, AllBlank holds afterwards only if the
// function itself blanked every byte.
constexpr char kUnwritten = static_cast<char>(0xA5);

// Text storage with guard bytes before and after its capacity.  `text` must
// outlive it.
class Guarded {
public:
    // Lays out 32 guard bytes, the capacity, and 32 guard bytes again. The text is cut to the
    // capacity and the rest filled: "abc" in 5 gives abc, two fill bytes and a length of 3. The
    // capacity must not be negative, as it is converted to an unsigned size.
    Guarded(std::string_view text, int64_t capacity, char fill = ' ')
        : bytes_(2 * kGuard + static_cast<size_t>(capacity), kGuardByte), source_(text), fill_(fill) {
        std::memset(bytes_.data() + kGuard, fill, static_cast<size_t>(capacity));
        std::memcpy(bytes_.data() + kGuard, text.data(), std::min(text.size(), static_cast<size_t>(capacity)));
        value = vak::CharValue{capacity, static_cast<int64_t>(std::min<size_t>(text.size(), static_cast<size_t>(capacity))),
                               bytes_.data() + kGuard};
        original_ = value;
    }
    // Neither the text nor its length changed.
    bool Unchanged() const {
        const size_t n = static_cast<size_t>(original_.length);
        if (value.length != original_.length || std::memcmp(original_.text, source_.data(), n) != 0) return false;
        // The bytes between the length and the capacity count as well, so a function that pads its
        // caller's text is found out.
        for (int64_t i = original_.length; i < original_.capacity; ++i)
            if (original_.text[i] != fill_) return false;
        return true;
    }
    // The descriptor kept its capacity and address, its length within them,
    // and nothing outside the capacity was written.
    std::string Fault() const {
        // Only the first fault found is returned. The original descriptor, not the current one,
        // locates the guards below, so a changed capacity cannot shift the check.
        if (value.capacity != original_.capacity || value.text != original_.text) return "descriptor moved";
        if (value.length < 0 || value.length > value.capacity)
            return "length " + std::to_string(value.length) + " outside 0.." + std::to_string(value.capacity);
        const size_t cap = static_cast<size_t>(original_.capacity);
        for (size_t i = 0; i < kGuard; ++i) {
            // Positions count back from the area: i = 0 is reported as byte -32, and i = 31, right
            // next to it, as -1.
            if (bytes_[i] != kGuardByte) return "byte " + std::to_string(static_cast<long>(i) - long(kGuard)) + " before the area written";
            if (bytes_[kGuard + cap + i] != kGuardByte) return "byte " + std::to_string(i) + " past the capacity written";
        }
        return {};
    }
    // Covers the whole capacity whatever the length says; a capacity of 0 counts as blank.
    bool AllBlank() const {
        for (int64_t i = 0; i < original_.capacity; ++i)
            if (original_.text[i] != ' ') return false;
        return true;
    }
    // A negative length gives an empty text here, since as an unsigned size it would be enormous;
    // Fault reports it separately.
    std::string Shown() const { return std::string(value.text, static_cast<size_t>(std::max<int64_t>(value.length, 0))); }

    vak::CharValue value{};

private:
    // The descriptor points into this buffer, so a copied object would still describe the storage
    // of the one it was copied from. Invoke therefore constructs its objects in place.
    std::vector<char> bytes_;
    std::string_view source_;
    char fill_;
    vak::CharValue original_{};
};

// ---- calling a function --------------------------------------------------------

using Text = std::shared_ptr<const std::string>;  // rows share their long texts

// One argument as passed.
struct Arg {
    // By this stage identifiers have become numbers and scratch names full paths, so Invoke can
    // pass the argument on as it is. A capacity of -1 again means the text's own size.
    enum Kind { kOmit, kNum, kText } kind = kOmit;
    double number = 0;
    Text text;
    int64_t capacity = -1;
    size_t size() const { return text ? text->size() : 0; }
};

Arg NumArg(double v) { return Arg{Arg::kNum, v, {}, -1}; }
Arg TextArg(Text t, int64_t capacity = -1) { return Arg{Arg::kText, 0, std::move(t), capacity}; }
// Wraps a string of its own. The overload above takes a shared text instead, so that many rows can
// use the 1 MiB text without copying it.
Arg TextArg(std::string t, int64_t capacity = -1) {
    return TextArg(std::make_shared<const std::string>(std::move(t)), capacity);
}
Arg TextArg(const char* t) { return TextArg(std::string(t)); }

// The host, task and implementations a call goes to: the loaded module's or
// the module code linked into this test.
struct Env {
    vh::Host* host = nullptr;
    vh::Task* task = nullptr;
    void* const* impls = nullptr;  // word i + 1: function i
    const std::vector<FunctionInfo>* catalogue = nullptr;
    const Scratch* scratch = nullptr;
    void* siteWork = nullptr;  // the call site's work area, kept between calls

    void* ctx() const { return task->context(); }
    // An unknown name records a failure and yields the first function, so the caller still has a
    // valid reference and the test goes on to report. The catalogue must not be empty.
    const FunctionInfo& Fn(std::string_view name) const {
        for (const FunctionInfo& f : *catalogue)
            if (f.name == name) return f;
        ADD_FAILURE() << "no function " << name;
        return catalogue->front();
    }
    // Null as long as the task has no instance, so each user of the result checks it first.
    vak::StatusBlock* Status() const {
        auto* state = static_cast<vak::InstanceState*>(task->ModuleWord(vak::kModuleWordInstance));
        return state ? state->status : nullptr;
    }
};

// Copied out of the frame and its storage before Invoke lets go of them. When completed is false,
// only fatal tells anything about how the call ended, and ExpectSound looks no further.
struct Outcome {
    bool completed = false;
    int32_t fatal = 0;
    int32_t status = 0;
    double number = 0;
    int64_t length = 0;
    std::string text;
    int32_t argCount = 0;
    // Zero-based positions, gathered over all kMaxArgs and not just the arguments passed, so that
    // a flag set beyond them shows.
    std::vector<int32_t> flagged;
    std::vector<std::string> faults;  // storage written where it must not be
    bool blankResult = false;         // the whole result area holds blanks
    int32_t sysrc = 0;
    std::set<int32_t> slotsBefore, slotsAfter;  // identifiers in use
};

// Any one of the four fields marks a slot as in use. Identifiers are the index plus one: with
// slots 0 and 2 busy the result is {1, 3}. Without a status block it is empty.
std::set<int32_t> ClaimedSlots(const Env& env) {
    std::set<int32_t> out;
    const vak::StatusBlock* sb = env.Status();
    for (int32_t i = 0; sb && i < sb->slotCount; ++i) {
        const vak::Slot& s = sb->slots[i];
        if (s.dsHandle || s.fileHandle || s.dreadNode || s.dreadPosition) out.insert(i + 1);
    }
    return out;
}

// In decimal this is 2129587950. Divided by 10000 it leaves 212958, far above the limit of 2048 in
// PlausibleSysrc, so it cannot pass for a recorded outcome.
constexpr int32_t kSentinel = 0x7EEEEEEE;  // no status code gives this SYSRC value

// Makes one call through the implementation table and watches everything around it: SYSRC is
// planted and the slots are noted before, then flags, storage and slots are read back after.
// Opening and closing identifiers goes through here too, so those calls run guarded as well. The
// arguments must fit in the frame's kMaxArgs.
Outcome Invoke(Env& env, const FunctionInfo& f, uint8_t callerKind, const std::vector<Arg>& args,
               int64_t capacity = 200) {
    vak::CallFrame frame{};
    frame.task = env.ctx();
    frame.callerKind = callerKind;
    frame.siteWork = env.siteWork;
    frame.argCount = static_cast<int32_t>(args.size());
    // Adding at the end of a deque leaves earlier elements where they are. A vector could move
    // them as it grows, and the pointers already in the frame would dangle.
    std::deque<double> nums;
    std::deque<Guarded> texts;
    for (size_t k = 0; k < args.size(); ++k) {
        const Arg& a = args[k];
        void* value = nullptr;
        if (a.kind == Arg::kNum) {
            nums.push_back(a.number);
            value = &nums.back();
        } else if (a.kind == Arg::kText) {
            texts.emplace_back(*a.text, a.capacity >= 0 ? a.capacity : static_cast<int64_t>(a.size()));
            value = &texts.back().value;
        }
        frame.args[k].value = value;
    }
    Guarded result("", capacity, kUnwritten);
    // If this value is still there after the call, the function recorded no outcome.
    if (vak::StatusBlock* sb = env.Status()) sb->sysrc = kSentinel;

    Outcome out;
    out.slotsBefore = ClaimedSlots(env);
    out.argCount = frame.argCount;
    // The functions start at word 1 of the table, so function 0 is impls[1].
    void* fn = env.impls[f.index + 1];
    int32_t status = 0;
    double number = -99;
    // The catalogue decides which of the three signatures the pointer is called with, so a wrong
    // kind there would mean a call with the wrong parameters. A false return means the call ended
    // in a fatal stop.
    out.completed = env.host->RunGuarded([&] {
        if (f.isRoutine())
            status = reinterpret_cast<vak::RoutineImpl>(fn)(&frame);
        else if (f.isCharacter())
            status = reinterpret_cast<vak::CharImpl>(fn)(&frame, &result.value);
        else
            status = reinterpret_cast<vak::NumericImpl>(fn)(&frame, &number);
    });
    // The work area goes back to the environment, so the next call sees what a repeated call from
    // the same place would see.
    env.siteWork = frame.siteWork;
    out.fatal = out.completed ? 0 : env.host->LastFatalStop();
    out.status = status;
    out.number = number;
    for (int32_t k = 0; k < vak::kMaxArgs; ++k)
        if (frame.args[k].error) out.flagged.push_back(k);
    // The storage list holds text arguments only, so t moves on just for those: for a number, a
    // text, an omitted argument and a text, positions 1 and 3 belong to entries 0 and 1.
    for (size_t k = 0, t = 0; k < args.size(); ++k) {
        if (args[k].kind != Arg::kText) continue;
        const Guarded& g = texts[t++];
        std::string fault = g.Fault();
        // Arguments handed back may change within their capacity; for the rest even a change
        // inside it is a fault.
        if (fault.empty() && !WritesBack(f.name, k) && !g.Unchanged()) fault = "an argument passed in was changed";
        if (!fault.empty()) out.faults.push_back("argument " + std::to_string(k + 1) + ": " + fault);
    }
    if (f.isCharacter()) {
        std::string fault = result.Fault();
        if (!fault.empty()) out.faults.push_back("result: " + fault);
        out.length = result.value.length;
        out.text = result.Shown();
        out.blankResult = result.AllBlank();
    }
    if (vak::StatusBlock* sb = env.Status()) out.sysrc = sb->sysrc;
    out.slotsAfter = ClaimedSlots(env);
    return out;
}

// For the steps a test depends on: they must complete with status 0, while the caller judges the
// number. If the function stored none, the result is the -99 that Invoke starts with.
double Numeric(Env& env, std::string_view name, const std::vector<Arg>& args) {
    Outcome o = Invoke(env, env.Fn(name), vak::kCallerDataStep, args);
    EXPECT_TRUE(o.completed && o.status == 0) << name << " status " << o.status;
    return o.number;
}

// Opens what an identifier argument names; its identifier.
int32_t OpenId(Env& env, Id id) {
    double n = 0;
    switch (id) {
    case Id::kDataSet: n = Numeric(env, "OPEN", {TextArg("bnd.class"), TextArg("i")}); break;
    case Id::kDataSetRow:
    case Id::kDataSetNoted:
        n = Numeric(env, "OPEN", {TextArg("bnd.class"), TextArg("i")});
        EXPECT_EQ(Numeric(env, "FETCH", {NumArg(n)}), 0);
        if (id == Id::kDataSetNoted) {
            // The first note on a newly opened data set has to be number 1, because the plain
            // arguments of POINT and DROPNOTE pass 1.
            EXPECT_EQ(Numeric(env, "NOTE", {NumArg(n)}), 1);
        }
        break;
    case Id::kFile:
    case Id::kFileNoted:
        n = Numeric(env, "FOPEN", {TextArg("bref"), TextArg("i")});
        // Both file kinds are read to the first record, so that functions working on a current
        // record, such as FGET, have one.
        EXPECT_EQ(Numeric(env, "FREAD", {NumArg(n)}), 0);
        if (id == Id::kFileNoted) {
            // FPOINT's plain arguments rely on this number being 1.
            EXPECT_EQ(Numeric(env, "FNOTE", {NumArg(n)}), 1);
        }
        break;
    case Id::kOutFile: n = Numeric(env, "FOPEN", {TextArg("bout"), TextArg("a")}); break;
    case Id::kDir: n = Numeric(env, "DOPEN", {TextArg("bdir")}); break;
    case Id::kNone: break;
    }
    // Id::kNone arrives here as 0 and fails, so callers must name something that can be opened.
    EXPECT_GT(n, 0) << "opening identifier kind " << static_cast<int>(id);
    return static_cast<int32_t>(n);
}

// Closes every identifier the task holds, through the module's own closes;
// `clean`: nothing failed before, so every close works.
void CloseAll(Env& env, bool clean) {
    vak::StatusBlock* sb = env.Status();
    if (!sb) return;
    for (int32_t i = 0; i < sb->slotCount; ++i) {
        const vak::Slot& s = sb->slots[i];
        // A data set handle decides first; otherwise the slot's kind separates directories from
        // files and members. A slot marked busy with neither handle has nothing to close and is
        // passed over.
        const char* close = s.dsHandle ? "CLOSE" : !s.fileHandle ? nullptr : s.kind == vak::kSlotDirectory ? "DCLOSE" : "FCLOSE";
        if (!close) continue;
        // Every close must complete with status 0. Its result must be 0 as well only if nothing
        // failed earlier, since a close after an injected failure may report a problem.
        Outcome o = Invoke(env, env.Fn(close), vak::kCallerDataStep, {NumArg(i + 1)});
        EXPECT_TRUE(o.completed && o.status == 0 && (o.number == 0 || !clean))
            << close << "(" << i + 1 << ") gave " << o.number;
    }
}

std::set<const void*> InstanceBlocks(Env& env) { return vt::InstanceBlocks(env.task); }

// With every identifier closed, the task's pool holds the instance's blocks
// and the call site's work area, and the host no handle but `before`'s.
void ExpectNothingHeld(Env& env, const std::map<const void*, std::string>& before, const std::string& label,
                       bool clean = true) {
    // Closing has to come first: an open identifier accounts for blocks and handles that would
    // otherwise be reported below as left behind.
    CloseAll(env, clean);
    std::set<const void*> kept = InstanceBlocks(env);
    kept.insert(env.siteWork);
    for (const vh::BlockInfo& b : env.task->pool().LiveBlocks())
        EXPECT_TRUE(kept.count(b.address)) << label << ": block of " << b.size << " bytes (allocation " << b.number
                                           << ") left live";
    for (const auto& [handle, what] : env.host->OpenHandles())
        EXPECT_TRUE(before.count(handle)) << label << ": host handle left open: " << what;
}

// Empty results these functions leave unwritten by definition: the format
// functions for a variable without a format ("the result stays empty"),
// PATHNAME for a name it does not find (text only when a path was found).
bool LeavesEmptyResultUnwritten(const std::string& name) {
    static const std::set<std::string> names = {"VARFMT", "VARFORMAT", "VARINFMT", "VARINFORMAT", "PATHNAME"};
    return names.count(name) != 0;
}

// Accepts 0, -1 and numbers of the form a * 10000 + b with both parts below 2048, in either sign.
// 70021 splits into 7 and 21 and passes; 12048 fails, because its second part is 2048.
bool PlausibleSysrc(int32_t v) {
    if (v == 0 || v == -1) return true;
    // Widened before the sign is changed, as the negative of INT32_MIN does not fit in 32 bits.
    const int64_t a = v < 0 ? -int64_t{v} : int64_t{v};
    return a % 10000 < 2048 && a / 10000 < 2048;
}

// What every call must leave, whatever its arguments.
void ExpectSound(Env& env, const FunctionInfo& f, const Outcome& o, const std::string& label) {
    SCOPED_TRACE(label);
    // A call that was stopped has no results to judge, so only the reason is checked: lack of
    // memory is the one fatal stop accepted.
    if (!o.completed) {
        EXPECT_EQ(o.fatal, vak::kMsgOutOfMemory) << "fatal stop";
        return;
    }
    // Success and the argument error are open to every function, the other two statuses only to
    // those the name lists permit.
    const bool allowed = o.status == vak::kStatusOk || o.status == vak::kStatusArgError ||
                         (o.status == vak::kStatusFailed && MayFail(f.name)) ||
                         (o.status == vak::kStatusCharBackFailed && MayFailCharBack(f.name));
    EXPECT_TRUE(allowed) << "status " << o.status;
    if (o.status == vak::kStatusArgError) {
        EXPECT_EQ(o.flagged.size(), 1u) << "argument error without exactly one flagged argument";
        // The expectation above does not end the function, so the size is tested again before the
        // first element is read.
        if (o.flagged.size() == 1) {
            EXPECT_LT(o.flagged[0], o.argCount) << "flag beyond the arguments";
        }
    } else {
        EXPECT_TRUE(o.flagged.empty()) << "argument " << (o.flagged.empty() ? 0 : o.flagged[0] + 1)
                                       << " flagged with status " << o.status;
    }
    if (RecordsOutcome(f.name)) {
        EXPECT_NE(o.sysrc, kSentinel) << "no outcome recorded";
        // The sentinel is let through here, so that a missing outcome is reported once, by the
        // line above.
        EXPECT_TRUE(o.sysrc == kSentinel || PlausibleSysrc(o.sysrc)) << "SYSRC " << o.sysrc;
    }
    for (const std::string& fault : o.faults) ADD_FAILURE() << fault;
    // Identifiers: only an open that succeeds takes one, the one it returns.
    std::set<int32_t> expected = o.slotsBefore;
    if (Opens(f.name) && o.number > 0) {
        EXPECT_FALSE(o.slotsBefore.count(static_cast<int32_t>(o.number))) << "returned an identifier in use";
        expected.insert(static_cast<int32_t>(o.number));
    }
    // Only slots that newly appear are wrong. Slots that disappear are accepted, since closing one
    // is what some functions are for.
    for (int32_t n : o.slotsAfter) EXPECT_TRUE(expected.count(n)) << "identifier " << n << " taken";
    if (Opens(f.name) && o.number > 0) {
        EXPECT_TRUE(o.slotsAfter.count(static_cast<int32_t>(o.number))) << "returned identifier not in use";
    }
    if (f.isCharacter() && o.status == vak::kStatusOk && o.length == 0 && f.name != "SYSMSG" &&
        !LeavesEmptyResultUnwritten(f.name)) {
        // The area was filled with kUnwritten, so a function that returned length 0 and left the
        // area alone fails here. A capacity of 0 passes, having no bytes to blank.
        EXPECT_TRUE(o.blankResult) << "empty result not blank over its capacity";
    }
    // The streamed part is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(env.host->errors().empty()) << "host error: " << env.host->errors().front();
    EXPECT_TRUE(env.host->UnexpectedCalls().empty()) << "unexpected host call: " << env.host->UnexpectedCalls().front();
    // Leaves the list empty, so that this call's errors are not charged to the next one.
    env.host->ClearErrors();
}

// ---- the rows ------------------------------------------------------------------

std::vector<double> BoundaryNumbers() {
    std::vector<double> v = {std::numeric_limits<double>::quiet_NaN(), vak::MissingValue()};
    // The character goes into the byte right below the 0xFFFF prefix: '_' is 0x5F, which gives
    // 0xFFFF5F0000000000. The loop after it does the same for A to Z.
    v.push_back(std::bit_cast<double>(0xFFFF000000000000ull | (uint64_t{'_'} << 40)));
    for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::bit_cast<double>(0xFFFF000000000000ull | (uint64_t(c) << 40)));
    const double inf = std::numeric_limits<double>::infinity();
    // 2^53 + 1 reads as 2^53: the first whole number a double cannot tell
    // from its neighbour.
    for (double x : {inf, -inf, -0.0, 0.0, 0.5, 1.0, 2147483647.0, 2147483647.5, 2147483648.0, 9007199254740993.0,
                     1e308, -1.0})
        v.push_back(x);
    return v;
}

// NaNs are shown by their bits, as the boundary values differ only there. IsMissing holds for
// infinities too, so they are singled out and print as numbers. Seventeen digits are enough to
// tell any two doubles apart.
std::string Describe(double x) {
    std::ostringstream out;
    if (vak::IsMissing(x) && !std::isinf(x))
        out << "NaN " << std::hex << std::setw(16) << std::setfill('0') << std::bit_cast<uint64_t>(x);
    else
        out << std::setprecision(17) << x;
    return out.str();
}

struct TextCase {
    std::string label;
    Text text;
};

Text Make(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Texts of the given lengths, "abc...zab..." so that no two places look alike.
Text Cycle(size_t n) {
    // Kept for the whole run, so each length is built once and the rows of all functions share it.
    static std::map<size_t, Text> made;
    Text& t = made[n];
    if (!t) {
        std::string s(n, ' ');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
        t = Make(std::move(s));
    }
    return t;
}

std::vector<TextCase> BoundaryTexts(const std::string& plain) {
    std::vector<TextCase> v;
    // Several lengths come as neighbours, such as 8 and 9, 256 and 257, or 32767 and 32768, so
    // that a limit at the lower one is both met and passed. FaultRows finds its long text by the
    // size 32768, so that length has to stay in the list.
    for (size_t n : {0u, 1u, 8u, 9u, 200u, 256u, 257u, 32767u, 32768u})
        v.push_back({"length " + std::to_string(n), Cycle(n)});
    v.push_back({"1 MiB", Cycle(size_t{1} << 20)});
    v.push_back({"all blanks", Make(std::string(12, ' '))});
    v.push_back({"leading blanks", Make("   " + plain)});
    // Pads to 300 characters in all. The minimum keeps the unsigned subtraction from wrapping when
    // the plain text is longer than that.
    v.push_back({"trailing blanks to 300", Make(plain + std::string(300 - std::min<size_t>(plain.size(), 300), ' '))});
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
    v.push_back({"high bytes", Make(high)});
    // The NUL goes in after the second character: bnd.class becomes bn, NUL, d.class. For a single
    // character the minimum keeps substr from starting past the end, and x becomes x, NUL.
    v.push_back({"embedded NUL",
                 Make(plain.substr(0, 2) + std::string(1, '\0') + plain.substr(std::min<size_t>(2, plain.size())))});
    v.push_back({"invalid UTF-8", Make(std::string("\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC\xFF\xFE", 13))});
    return v;
}

// One call of the sweep: argument `position` replaced (or none), made in a
// task whose plain identifiers are open.
struct Row {
    std::string label;
    int32_t position = -1;
    // The kind decides which of the fields below Arrange reads. The last three kinds act on
    // argument 0 whatever the position says, so RowsFor gives them position 0.
    enum Kind { kPlain, kValue, kOmitted, kNeverOpened, kClosed, kWrongKind } kind = kPlain;
    Arg value;
    Id other = Id::kNone;    // kClosed: opened and closed; kWrongKind: opened
    double never = 0;        // kNeverOpened
    int64_t capacity = 200;  // character results
};

// The other fields keep their defaults; RowsFor sets the capacity, the number or the second
// identifier afterwards where a row needs it.
Row MakeRow(std::string label, int32_t position = -1, Row::Kind kind = Row::kPlain, Arg value = {}) {
    Row r;
    r.label = std::move(label);
    r.position = position;
    r.kind = kind;
    r.value = std::move(value);
    return r;
}

// Each row changes one thing against the plain call, so a failure's label names its cause. Rows
// are built without opening anything; they describe the call, and Arrange carries the description
// out.
std::vector<Row> RowsFor(const FunctionInfo& f) {
    std::vector<Row> rows;
    const std::vector<Plain> plain = PlainFor(f);
    rows.push_back(MakeRow("plain"));
    // The arguments stay plain here and only the room for the result varies, down to none at all.
    if (f.isCharacter())
        for (int64_t c : {0, 1, 8, 32767}) {
            Row r = MakeRow("result capacity " + std::to_string(c));
            r.capacity = c;
            rows.push_back(r);
        }
    for (int32_t k = 0; k < f.maxArgs; ++k) {
        const std::string at = "argument " + std::to_string(k + 1) + " ";
        if (ArgType(f, k) == 1) {
            for (double x : BoundaryNumbers()) {
                Row r = MakeRow(at + Describe(x), k, Row::kValue, NumArg(x));
                rows.push_back(r);
            }
        } else {
            // A plain text starting with '@' is a scratch path that is resolved only in Arrange,
            // so the variations are built on "x" instead. The same goes for a text position whose
            // plain argument is omitted.
            const std::string base = plain[k].kind == Plain::kText && plain[k].text.rfind('@', 0) != 0 ? plain[k].text : "x";
            for (const TextCase& t : BoundaryTexts(base))
                rows.push_back(MakeRow(at + t.label, k, Row::kValue, TextArg(t.text)));
        }
        // Positions from minArgs on are the optional ones, so only they get a row without a value.
        if (k >= f.minArgs) rows.push_back(MakeRow(at + "omitted", k, Row::kOmitted));
    }
    if (const Id id = Base(IdOf(f)); id != Id::kNone) {
        // A row has at most two identifiers open, so 20 and 1000 stand for numbers that nothing
        // holds.
        for (double n : {20.0, 1000.0}) {
            Row r = MakeRow("identifier never opened " + Describe(n), 0, Row::kNeverOpened);
            r.never = n;
            rows.push_back(r);
        }
        Row closed = MakeRow("identifier closed", 0, Row::kClosed);
        closed.other = id;
        rows.push_back(closed);
        // The wrong kinds are the two families the function does not take. The last branch is for
        // files, since kNone was ruled out above.
        std::vector<Id> wrong = id == Id::kDataSet ? std::vector<Id>{Id::kFile, Id::kDir}
                                : id == Id::kDir   ? std::vector<Id>{Id::kFile, Id::kDataSet}
                                                   : std::vector<Id>{Id::kDataSet, Id::kDir};
        for (Id w : wrong) {
            Row r = MakeRow(std::string("identifier of ") + IdName(w), 0, Row::kWrongKind);
            r.other = w;
            rows.push_back(r);
        }
    }
    return rows;
}

// Opens the row's identifiers and builds its arguments.
std::vector<Arg> Arrange(Env& env, const FunctionInfo& f, const Row& row) {
    // These three change the directory when they succeed. Without the refresh, the first RENAME
    // would use up ren.txt, and later rows would only test a missing file.
    static const std::set<std::string> consumers = {"FDELETE", "RENAME", "DCREATE"};
    if (consumers.count(f.name)) env.scratch->Refresh();
    const std::vector<Plain> plain = PlainFor(f);
    std::vector<Arg> args(plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
        const Plain& p = plain[k];
        if (p.kind == Plain::kText) {
            std::string text = p.text;
            // A lone '@' stands for the root itself, which DCREATE gets as its parent directory;
            // "@lib" becomes the path of lib.
            if (!text.empty() && text[0] == '@')
                text = text.size() == 1 ? env.scratch->Root() : env.scratch->Path(text.c_str() + 1);
            args[k] = TextArg(text, p.capacity);
        } else if (p.kind == Plain::kNum) {
            args[k] = NumArg(p.number);
        } else if (p.kind == Plain::kId) {
            // Opened even if the row replaces this argument afterwards. The call then meets a bad
            // identifier while a good one is open, and CloseAll releases the good one later.
            args[k] = NumArg(OpenId(env, p.id));
        }
    }
    switch (row.kind) {
    case Row::kPlain: break;
    case Row::kValue: {
        Arg v = row.value;
        // The replacement keeps at least the plain capacity: FGET's buffer of 40 stays at 40 for a
        // text of one character and grows to 257 for one of 257.
        if (v.kind == Arg::kText && args[row.position].kind == Arg::kText)
            v.capacity = std::max<int64_t>(args[row.position].capacity, static_cast<int64_t>(v.size()));
        args[row.position] = v;
        break;
    }
    case Row::kOmitted: args[row.position] = Arg{}; break;
    case Row::kNeverOpened: args[0] = NumArg(row.never); break;
    case Row::kClosed: {
        // The plain identifier is still open, so this one gets another number; closing it leaves a
        // number that was valid a moment ago.
        const int32_t n = OpenId(env, row.other);
        const Id base = Base(row.other);
        Numeric(env, base == Id::kDataSet ? "CLOSE" : base == Id::kDir ? "DCLOSE" : "FCLOSE", {NumArg(n)});
        args[0] = NumArg(n);
        break;
    }
    case Row::kWrongKind: args[0] = NumArg(OpenId(env, row.other)); break;
    }
    // Trailing omitted arguments are not passed, down to the minimum count.
    size_t count = args.size();
    // Stops at the last argument that has a value, at the minimum count, or at the row's own
    // position. The last keeps an omitted argument under test in the frame as a null value instead
    // of shortening the list.
    while (count > f.minArgs && static_cast<int32_t>(count) - 1 != row.position && args[count - 1].kind == Arg::kOmit)
        --count;
    args.resize(count);
    return args;
}

std::string CallerName(uint8_t kind) { return kind == vak::kCallerDataStep ? "data step" : "named"; }

// ---- 1: the table through the loaded module -------------------------------

std::vector<int32_t> AllFunctions() {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < vak::kFunctionCount; ++i) v.push_back(i);
    return v;
}

uint64_t g_calls = 0;  // calls the table made, for the closing line

class BoundaryTable : public ::testing::TestWithParam<int32_t> {
protected:
    // Runs once after the suite's last function. The count is a global because each parameter gets
    // a fixture object of its own.
    static void TearDownTestSuite() {
        std::cout << "[ boundary ] " << g_calls << " calls through the loaded module" << std::endl;
    }
};

TEST_P(BoundaryTable, EveryArgumentAtItsEdges) {
    // Declared ahead of the module and so destroyed after it: the module goes while the host it
    // was attached to still exists.
    vh::Host host;
    host.SetErrorPrint(false);
    vh::Module module;
    ASSERT_TRUE(module.ok()) << module.error();
    ASSERT_TRUE(module.Attach(host));
    const std::vector<FunctionInfo>& catalogue = module.Catalogue();
    // The parameter comes from the count linked into this test, the list from the loaded module.
    // They have to agree before the one indexes the other.
    ASSERT_EQ(catalogue.size(), static_cast<size_t>(vak::kFunctionCount));
    const FunctionInfo& f = catalogue[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(f.name);
    Scratch scratch;
    scratch.Install(host);
    // Taken after the assignments, so that handles they may hold are not mistaken for leaks later.
    const std::map<const void*, std::string> before = host.OpenHandles();

    Env env;
    env.host = &host;
    env.task = host.NewTask();
    env.impls = module.Implementations();
    env.catalogue = &catalogue;
    env.scratch = &scratch;
    Invoke(env, env.Fn("SYSRC"), vak::kCallerDataStep, {});  // the instance, as an earlier call makes it

    const std::vector<Row> rows = RowsFor(f);
    // One task serves all rows of both caller kinds, so damage from one call can reach the next.
    // The checks after each call tie it to the row that caused it.
    for (uint8_t kind : {vak::kCallerDataStep, vak::kCallerNamed}) {
        for (const Row& row : rows) {
            const std::string label = CallerName(kind) + ", " + row.label;
            std::vector<Arg> args = Arrange(env, f, row);
            // Errors from opening the identifiers are dropped here, so ExpectSound sees only those
            // of the call itself.
            host.ClearErrors();
            Outcome o = Invoke(env, f, kind, args, row.capacity);
            ++g_calls;
            ExpectSound(env, f, o, label);
            ExpectNothingHeld(env, before, label);
            // Emptied after each row, so that the check after CloseStep sees only what the step's
            // end reports.
            host.TakeReports();
            if (::testing::Test::HasFailure() && ::testing::Test::HasFatalFailure()) return;
        }
    }

    // Collected while the task is still alive, because EndTask's list of remaining blocks is
    // compared with it.
    std::set<const void*> instance = InstanceBlocks(env);
    instance.insert(env.siteWork);
    host.CloseStep(env.task);
    EXPECT_TRUE(host.TakeReports().empty()) << "the step's end found something open";
    EXPECT_TRUE(host.OpenHandles() == before);
    for (const vh::BlockInfo& b : host.EndTask(env.task))
        EXPECT_TRUE(instance.count(b.address)) << "block of " << b.size << " bytes left at the task's end";
    EXPECT_TRUE(host.errors().empty());
}

// The test names need to be unique and made of letters, digits and underscores; the index in front
// also points to the place in the catalogue.
std::string FunctionName(const ::testing::TestParamInfo<int32_t>& info) {
    const char* name = vak::Catalogue()[info.param].name;
    return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BoundaryTable, ::testing::ValuesIn(AllFunctions()), FunctionName);

// ---- 2: the fault loop over the table --------------------------------------

std::vector<FunctionInfo> LinkedCatalogue() {
    // Builds the same records the loaded module supplies, here from the descriptors linked in, so
    // that RowsFor and Invoke serve both suites. The index has to equal the position, as Invoke
    // uses it to find the implementation.
    std::vector<FunctionInfo> v;
    const vak::FunctionDescriptor* d = vak::Catalogue();
    for (int32_t i = 0; i < vak::kFunctionCount; ++i)
        v.push_back(FunctionInfo{i, d[i].name, d[i].minArgs, d[i].maxArgs, d[i].kind, d[i].resultFlags, d[i].typeMask});
    return v;
}

// Rows that get as far as the host: the plain call and, at each character
// argument, its longest ordinary text.
std::vector<Row> FaultRows(const FunctionInfo& f) {
    std::vector<Row> rows;
    // The size test picks the row of 32768 characters at each text argument; the 1 MiB text stays
    // out, and so do the numbers and the omitted arguments.
    for (const Row& r : RowsFor(f))
        if (r.kind == Row::kPlain || (r.kind == Row::kValue && r.value.kind == Arg::kText && r.value.size() == 32768))
            rows.push_back(r);
    return rows;
}

// Host entries that close or release what a handle names.
bool Closes(int32_t vector, int32_t entry) {
    // Pairs of vector and entry, matched against the call that was made to fail. A closing service
    // missing here would have its refusals reported as handles left open.
    static const std::set<std::pair<int32_t, int32_t>> closing = {
        {212, 11}, {48, 72}, {48, 35}, {39, 206}, {39, 210}, {39, 211}, {39, 213}, {39, 216}};
    return closing.count({vector, entry}) != 0;
}

uint64_t g_runs = 0;      // fault runs, for the closing line
uint64_t g_injected = 0;  // those with a failure injected

class BoundaryFaults : public ::testing::TestWithParam<int32_t> {
protected:
    static void TearDownTestSuite() {
        std::cout << "[ boundary ] " << g_runs << " runs under the fault loop, " << g_injected
                  << " with a failure injected" << std::endl;
    }
};

TEST_P(BoundaryFaults, PlainCallAndLongTextsUnderFaults) {
    // Built once for all parameters; the environment keeps a pointer to it, so it must outlive
    // every run.
    static const std::vector<FunctionInfo> catalogue = LinkedCatalogue();
    const FunctionInfo& f = catalogue[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(f.name);
    Scratch scratch;
    for (const Row& row : FaultRows(f)) {
        SCOPED_TRACE(row.label);
        // Shared by the three steps below: Prepare fills the environment and arguments, Operation
        // makes the call from them, and Check reads the outcome.
        Env env;
        std::vector<Arg> args;
        std::map<const void*, std::string> before;
        Outcome o;
        vt::FaultLoop loop;
        loop.Prepare([&](vt::World& w) {
                scratch.Install(w.host);
                // Taken after the assignments but before Arrange, so identifiers opened for the
                // call are not counted as there from the start.
                before = w.host.OpenHandles();
                // Clears the work area pointer too, which belongs to the task of the previous run.
                env = Env{};
                env.host = &w.host;
                env.task = w.task;
                env.impls = static_cast<void* const*>(vak::FunctionTableProvider(vak::kProviderImplementations));
                env.catalogue = &catalogue;
                env.scratch = &scratch;
                Invoke(env, env.Fn("SYSRC"), vak::kCallerDataStep, {});
                args = Arrange(env, f, row);
                w.host.ClearErrors();
            })
            .Operation([&](vt::World&) {
                // Emptied first, so that if Invoke does not return, Check finds an outcome not
                // completed and not the one of the run before.
                o = Outcome{};
                o = Invoke(env, f, vak::kCallerDataStep, args, row.capacity);
            })
            .Check([&](vt::World& w, const vt::FaultRun& run) {
                ++g_runs;
                // Adds 1 only when a failure was really injected; a run in which none was reached
                // counts in g_runs alone.
                g_injected += run.injected;
                vt::ExpectNoHostErrors(w, run);
                // The call runs guarded on its own: a fatal stop shows in its outcome.
                ExpectSound(env, f, o, run.Describe());
                // A closing service made to fail keeps what it was asked to
                // close; any other failure leaves no handle behind.
                const bool refused = run.injected && run.kind == vt::FaultRun::kEntryCall && Closes(run.vector, run.entry);
                // A call ended by a fatal stop did not return through its own cleanup, so what it
                // still holds is not checked. When a closing service refused, the handles open
                // right now become the allowed set, which leaves only the pool blocks to be
                // judged. After any injected failure the closes may return something other than 0.
                if (o.completed)
                    ExpectNothingHeld(env, refused ? w.host.OpenHandles() : before, run.Describe(), !run.injected);
            })
            .Limit(400);
        // Four passes over the same call: a single allocation fails, then all from a given one on,
        // and then the same two ways for the host's entries.
        loop.EachAllocation();
        loop.EachAllocationFromOn();
        loop.EachEntryCalled(vh::kStatusUnexpected);
        loop.EachEntryCalledFromOn(vh::kStatusUnexpected);
        // One failing row is enough; the remaining rows would mostly repeat its messages.
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BoundaryFaults, ::testing::ValuesIn(AllFunctions()), FunctionName);

// The loop's onward variant: once the pool has run dry it stays dry.
TEST(BoundaryFaultLoop, AllocationsFailFromTheNthOn) {
    std::vector<bool> got;
    vt::FaultLoop loop;
    loop.Operation([&](vt::World& w) {
            got.clear();
            void* pool = vak::TaskPool(w.ctx());
            for (int i = 0; i < 3; ++i) {
                void* block = vak::PoolAlloc(pool, 16, vak::kPoolZeroed);
                got.push_back(block != nullptr);
                if (block) vak::PoolFree(pool, block, 0, vak::kPoolFreeNoSize);
            }
        })
        .Check([&](vt::World& w, const vt::FaultRun& run) {
            ASSERT_EQ(got.size(), 3u);
            // The run's n counts from 1: with n = 2 only the first allocation succeeds, as 1 is
            // below 2 but 2 is not. In a run without an injected failure all three succeed.
            for (uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], !run.injected || i + 1 < run.n) << i;
            // The check sees the pool working again.
            void* block = vak::PoolAlloc(vak::TaskPool(w.ctx()), 16, vak::kPoolZeroed);
            EXPECT_NE(block, nullptr);
            vak::PoolFree(vak::TaskPool(w.ctx()), block, 0, vak::kPoolFreeNoSize);
        });
    // Three runs start failing at the first, second and third allocation, and one more goes
    // through without a failure.
    EXPECT_EQ(loop.EachAllocationFromOn(), 4u);
}

// And for an entry: from the n-th call on, every call fails.
TEST(BoundaryFaultLoop, EntryCallsFailFromTheNthOn) {
    std::vector<bool> got;
    vt::FaultLoop loop;
    loop.Operation([&](vt::World&) {
            got.clear();
            for (int i = 0; i < 3; ++i) {
                void* scanner = vak::HostScannerCreate(vak::CurrentServiceHandle());
                got.push_back(scanner != nullptr);
                // Freed at once, so that no scanner outlives the run; a creation that was made to
                // fail leaves nothing to free.
                if (scanner) vak::HostScannerFree(scanner);
            }
        })
        .Check([&](vt::World&, const vt::FaultRun& run) {
            ASSERT_EQ(got.size(), 3u);
            for (uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], !run.injected || i + 1 < run.n) << i;
        });
    // Each creation calls the entry named here once, so three runs inject a failure and a fourth
    // does not. The last argument selects failing from the n-th call on.
    EXPECT_EQ(loop.EachCall(40, 26, 0, true), 4u);
}

}  // namespace

}  // namespace test_fn_boundary
