// FEXIST, FILEREF, FILEEXIST, FILENAME and PATHNAME against scripted fileref
// services (the order and arguments of every host call), the stand-in
// host's libraries, option scanner and named variables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/core/vh_internal.h"
#include "host/dataset/vh_services.h"
#include "host/files/vh_files.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"
#include "tests/harness/vt_world.h"

namespace test_ef_fileref {

namespace {

namespace fs = std::filesystem;
using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// The 0x8000.... statuses do not fit a positive int32_t, so the cast keeps the bit pattern and
// makes them negative: 0x80001004 becomes -2147479548. The warning forms below lack the top bit
// and stay positive.
constexpr int32_t S(uint32_t code) { return static_cast<int32_t>(code); }
// The error and warning forms differ in the top bit alone, and the tests tell them apart by the
// sign of SYSRC: FEXIST turns 0x80001004 into 20004 and 0x1004 into -20004.
constexpr int32_t kUnassignedError = S(0x80001004u);
constexpr int32_t kUnassignedWarning = 0x1004;
constexpr int32_t kMissingWarning = 0x1006;
constexpr int32_t kMissingError = S(0x80001006u);
// Stands for a failure that is neither "unassigned" nor "missing": FEXIST, FILEEXIST and FILEREF
// are expected to answer it with SYSRC 10005.
constexpr int32_t kOther = S(0x80000805u);
// FILEEXIST is expected to take this answer from an assignment as "the file exists" and to make no
// further call.
constexpr int32_t kPhysical = S(0x80001019u);
constexpr int32_t kOptionUnknown = S(0x80001017u);
constexpr int32_t kOptionValue = S(0x80001018u);
// PATHNAME is expected to set this option to 0 ahead of the library lookup and to restore it
// afterwards, but to leave it alone when it is already 0 or cannot be read.
constexpr int32_t kQuietOption = 4218;

// Host names are 8 characters, blank-padded and without a terminator, so exactly 8 are read. The
// text for a null pointer has 6 characters and can never equal a real field.
std::string Field8(const char* p) { return p ? std::string(p, 8) : std::string("(null)"); }

// Scripted fileref services of vector 39: a table of filerefs and of the
// paths that exist, answering as a host would; every call is traced (the
// fileref as text) and can be made to fail.  Options records are host
// handles: made by entry 219, handed over to an assignment or released by
// entry 359.
struct FilerefScript : vt::Script<FilerefScript> {
    // Keys must carry their padding, as in "MYREF   ": the handlers look them up with Field8, and
    // a short key would never be found.
    std::map<std::string, std::string> refs;  // fileref (8) -> path
    std::set<std::string> files;              // paths that exist
    // What the handlers answer for a fileref absent from refs, and for a path absent from files,
    // as long as no fixed answer below is set.
    int32_t unassigned = kUnassignedError;
    int32_t missing = kMissingWarning;
    // A value here replaces the table-driven answer of its entry for each call until the script is
    // reset. Left empty, the entry works from refs and files.
    std::optional<int32_t> lookupAnswer, existsAnswer, clearAnswer, assignAnswer, infoAnswer, checkAnswer;
    // The name given to a blank fileref. It may be shorter than 8 characters; Done pads it with
    // blanks.
    std::string generated = "#LN00007";

    // One call of entry 197 or 220 as the module made it. The defaults tell the two apart: entry
    // 197 has no directory, so its record has dirLength -1 and one 0.
    struct Assignment {
        std::string fref, device, dir, path, blanks;
        int32_t dirLength = -1, pathLength = 0, one = 0;
        // Good for a null test and nothing more: Done has deleted the record by the time a test
        // looks at this pointer.
        void* options = nullptr;
        void* task = nullptr;
    };
    std::vector<Assignment> assignments;
    std::vector<std::string> optionTokens;  // as entry 219 saw them
    std::vector<void*> optionRecords;       // made by entry 219
    // Records made and not yet released (an entry failed on request never
    // releases its record); freed with the script.
    struct LiveRecords {
        std::set<void*> records;
        LiveRecords() = default;
        LiveRecords(const LiveRecords&) = delete;
        // A moved-from set is left in an unspecified state, so it is cleared here; otherwise both
        // objects could free the same records.
        LiveRecords(LiveRecords&& o) noexcept : records(std::move(o.records)) { o.records.clear(); }
        // Runs when a test resets its script with "script = FilerefScript{}". The records of the
        // previous case are freed first, then the swap leaves the temporary an empty set, so its
        // destructor has nothing to delete.
        LiveRecords& operator=(LiveRecords&& o) noexcept {
            Free();
            records.swap(o.records);
            return *this;
        }
        ~LiveRecords() { Free(); }
        void Free() {
            // The type must match the "new int(0)" in Option, where the records are made.
            for (void* r : records) delete static_cast<int*>(r);
            records.clear();
        }
        void insert(void* r) { records.insert(r); }
        void erase(void* r) { records.erase(r); }
    } liveRecords;
    // Counts the releases really carried out. A call of entry 359 that the harness fails returns
    // before it is counted.
    int32_t released = 0;
    std::string infoPath;  // kept alive for the record

    // The routes lead to static functions that find their data through Active(). A test can
    // therefore reset the script's contents between cases without installing it again.
    void Install(vh::Host& host) {
        Route(host, {{39, 197, &Assign},
                     {39, 198, &Clear},
                     {39, 199, &Lookup},
                     {39, 200, &Exists},
                     {39, 204, &Info},
                     {39, 219, &Option},
                     {39, 220, &AssignIn},
                     {39, 359, &Release},
                     {39, 188, &Check}});
    }

private:
    static vh::Host* H() { return &vt::RunningHost(); }
    // The pattern of all the handlers: Enter traces the call first and, when this call is to fail,
    // supplies the status to return at once. After that a fixed answer wins, and the table is
    // asked last.
    static int32_t Lookup(const char* fref, void* task) {
        if (int32_t a; vt::Enter(39, 199, {vh::I(task)}, &a, Field8(fref))) return a;
        FilerefScript* s = Active();
        if (s->lookupAnswer) return *s->lookupAnswer;
        return s->refs.count(Field8(fref)) ? 0 : s->unassigned;
    }
    // Two questions in one: a fileref that is not in refs is "unassigned", and one whose path is
    // not in files is "missing". A test that wants 0 has to fill both tables.
    static int32_t Exists(const char* fref, void* task) {
        if (int32_t a; vt::Enter(39, 200, {vh::I(task)}, &a, Field8(fref))) return a;
        FilerefScript* s = Active();
        if (s->existsAnswer) return *s->existsAnswer;
        auto it = s->refs.find(Field8(fref));
        if (it == s->refs.end()) return s->unassigned;
        return s->files.count(it->second) ? 0 : s->missing;
    }
    static int32_t Clear(const char* fref, void* task) {
        if (int32_t a; vt::Enter(39, 198, {vh::I(task)}, &a, Field8(fref))) return a;
        FilerefScript* s = Active();
        // A scripted answer leaves the fileref in refs, so after a clear that fails the assignment
        // still stands.
        if (s->clearAnswer) return *s->clearAnswer;
        // erase returns the number of entries removed, so clearing a name that was never assigned
        // gives the unassigned status.
        return s->refs.erase(Field8(fref)) ? 0 : s->unassigned;
    }
    // The common end of both assignment entries. It settles the ownership of the options record,
    // notes the call, and then either fails or stores the new fileref. The caller fills the
    // Assignment beforehand, so its fref still shows what the module passed, even where a
    // generated name is written over it here.
    static int32_t Done(FilerefScript* s, char* fref, Assignment a) {
        // The record is consumed before the status is decided, so a scripted failure also uses it
        // up and the module must not release it afterwards. It leaves liveRecords before the
        // delete, or the script would free it a second time.
        if (a.options) {
            H()->UntrackHandle(a.options);  // the assignment takes the record over
            s->liveRecords.erase(a.options);
            delete static_cast<int*>(a.options);
        }
        s->assignments.push_back(a);
        // A real failure returns before a name is generated or stored, so the caller's fileref
        // stays as it was. The physical-name answer goes on: the fileref is generated and stored
        // although the status is not 0.
        if (s->assignAnswer && *s->assignAnswer != kPhysical && *s->assignAnswer != 0) return *s->assignAnswer;
        // Appending 8 blanks guarantees 8 characters to copy: "#LN1" becomes "#LN1" and 4 blanks,
        // while "#LN00007" is copied whole.
        if (Field8(fref) == "        ") std::memcpy(fref, (s->generated + "        ").data(), 8);
        // The directory part keeps its padding, since it was read with Field8: directory MYDIR and
        // name b.txt are stored as "MYDIR   /b.txt". A test that wants such a file to exist must
        // list it in that form.
        s->refs[Field8(fref)] = a.dir.empty() ? a.path : a.dir + "/" + a.path;
        return s->assignAnswer ? *s->assignAnswer : 0;
    }
    // The path has a length and no terminator, so exactly len characters are taken. A null path is
    // recorded as empty text and its length is not used to read anything. The trace text is
    // fileref, device and path joined by "|", the form the expected calls in the tests are written
    // in.
    static int32_t Assign(char* fref, void* task, const char* dev, const char* path, int32_t len, void* options) {
        if (int32_t a;
            vt::Enter(39, 197, {vh::I(task), len, vh::I(options)}, &a,
                      Field8(fref) + "|" + Field8(dev) + "|" + std::string(path ? path : "", path ? len : 0)))
            return a;
        return Done(Active(), fref,
                    {Field8(fref), Field8(dev), "", std::string(path ? path : "", path ? len : 0), "", -1, len, 0,
                     options, task});
    }
    // Like Assign, with an 8-character directory reference between device and path in the trace
    // text. The blanks argument is not traced; a test finds it, like the options pointer, in the
    // recorded Assignment.
    static int32_t AssignIn(char* fref, void* task, const char* dev, const char* dir, int32_t dirLen,
                            const char* path, int32_t len, int32_t one, void* options, const char* blanks) {
        if (int32_t a; vt::Enter(39, 220, {vh::I(task), dirLen, len, one}, &a,
                                 Field8(fref) + "|" + Field8(dev) + "|" + Field8(dir) + "|" +
                                     std::string(path ? path : "", path ? len : 0)))
            return a;
        return Done(Active(), fref,
                    {Field8(fref), Field8(dev), Field8(dir), std::string(path ? path : "", path ? len : 0),
                     Field8(blanks), dirLen, len, one, options, task});
    }
    static int32_t Info(void* handle, const char* fref, void* task, int32_t kind, int64_t extra, FileInfo* info) {
        if (int32_t a; vt::Enter(39, 204, {vh::I(handle), kind, extra, vh::I(task)}, &a, Field8(fref))) return a;
        FilerefScript* s = Active();
        if (s->infoAnswer) return *s->infoAnswer;
        // Answers the path and no other kind of information; another kind gets the same status as
        // an unknown fileref.
        auto it = s->refs.find(Field8(fref));
        if (it == s->refs.end() || kind != kInfoPath) return s->unassigned;
        // The record receives a pointer and not a copy, so the text must outlive this call. It
        // stays valid until the next successful Info call or a reset of the script.
        s->infoPath = it->second;
        info->path = s->infoPath.data();
        info->pathLength = static_cast<int32_t>(s->infoPath.size());
        return 0;
    }
    // Called once for each option, with the scanner standing on the option's name. It says through
    // consume how many further tokens belong to the option and creates the shared record for the
    // first option it accepts. With "recfm=v lrecl=80" it sees RECFM, consumes "=" and "v", and is
    // next called at LRECL.
    static int32_t Option(const char* fref, void* task, const char* dev, int32_t four, void* scanner,
                          int32_t* consume, void** options) {
        vh::Scanner* sc = vh::Scanner::From(H(), scanner);
        // The token is read before Enter because it is part of the trace text. Upper-casing it
        // makes the comparisons below independent of how the test wrote the option.
        const std::string token = sc ? vh::Scanner::Upper(*sc->Current()) : std::string("?");
        if (int32_t a; vt::Enter(39, 219, {vh::I(task), four, consume ? *consume : -1}, &a,
                                 Field8(fref) + "|" + Field8(dev) + "|" + token))
            return a;
        FilerefScript* s = Active();
        s->optionTokens.push_back(token);
        // These three names are the scripted failures. They return before the count is set and
        // before a record is made, so "bad=1" leaves no record, whereas "recfm=v worse=2" leaves
        // the one RECFM made for the module to release.
        if (token == "BAD") return kOptionUnknown;
        if (token == "WORSE") return kOptionValue;
        if (token == "FAIL") return kOther;
        *consume = 2;  // '=' and the value
        // The module passes the same pointer for all options of a call, so the second and later
        // ones find the record already there. One FILENAME call thus makes one record at most.
        if (!*options) {
            *options = new int(0);
            // Tracking is what lets the OpenHandles checks notice a record that was neither handed
            // to an assignment nor released.
            H()->TrackHandle(*options, "options record");
            s->optionRecords.push_back(*options);
            s->liveRecords.insert(*options);
        }
        return 0;
    }
    static void Release(const char* fref, const char* dev, void* task, void* options) {
        // The entry returns nothing, so Enter gets no place for a status. A failed call simply
        // does nothing: the record stays tracked and in liveRecords.
        if (vt::Enter(39, 359, {vh::I(task), vh::I(options)}, Field8(fref) + "|" + Field8(dev))) return;
        ++Active()->released;
        // Taken out of liveRecords before it is deleted, so that the script's own cleanup does not
        // delete it again.
        Active()->liveRecords.erase(options);
        H()->UntrackHandle(options);
        delete static_cast<int*>(options);
    }
    // Accepts letters, digits and underscores, in any position, and also a text of length 0; kind
    // is traced but has no part in the answer. "A-B" fails at its second character.
    static int32_t Check(int32_t kind, const char* text, int32_t len) {
        if (int32_t a; vt::Enter(39, 188, {kind, len}, &a, std::string(text ? text : "", text && len > 0 ? len : 0)))
            return a;
        FilerefScript* s = Active();
        if (s->checkAnswer) return *s->checkAnswer;
        // The cast to unsigned char is needed because std::isalnum is undefined for negative
        // values, which bytes above 127 become where char is signed.
        for (int32_t i = 0; i < len; ++i)
            if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_') return kOther;
        return 0;
    }
};

// The texts of the traced calls of one entry.
std::vector<std::string> Texts(vh::Host& host, int32_t v, int32_t e) {
    std::vector<std::string> out;
    for (const vh::TraceRecord& r : host.trace().Calls(v, e)) out.push_back(r.text);
    return out;
}
// The group messages the module issued.
std::vector<vh::LogEntry> Catalogued(vh::Host& host) {
    std::vector<vh::LogEntry> out;
    for (const vh::LogEntry& e : host.log().entries())
        if (e.kind == vh::LogEntry::kCatalogued) out.push_back(e);
    return out;
}
// The module's calls of the fileref entries, in order, as "entry:text".
std::vector<std::string> FilerefCalls(vh::Host& host) {
    // Must name the same entries as Install. Vector 39 has others that the functions call too,
    // such as 49 and 57 around a library lookup, and those must not appear in the expected call
    // lists.
    static const std::set<int32_t> kEntries = {197, 198, 199, 200, 204, 219, 220, 359, 188};
    std::vector<std::string> out;
    for (const vh::TraceRecord& r : host.trace().records())
        if (r.vector == 39 && kEntries.count(r.entry)) out.push_back(std::to_string(r.entry) + ":" + r.text);
    return out;
}

class FilerefTest : public vt::WorldTest {
protected:
    // The script is installed before Ready() so that its routes are in place from the start of the
    // test.
    void SetUp() override {
        script.Install(w.host);
        Ready();
    }

    FilerefScript script;
};

// ---- FEXIST and FILEREF ---------------------------------------------------------

TEST_F(FilerefTest, FexistAndFilerefOutcomes) {
    // One row drives both functions. FEXIST yields 0 or 1 and reports the reason in SYSRC, whose
    // sign follows the form of the status. FILEREF yields the reason itself and has one fixed sign
    // per reason: 20004 for both unassigned forms, -20006 for both missing forms.
    struct Case {
        const char* label;
        std::optional<int32_t> lookup, exists;
        double fexist;
        int32_t fexistReturn, fexistSysrc, fileref;
        // The existence check makes sense only for an assigned fileref, so entry 200 is expected
        // just in the rows where the lookup answers 0.
        bool checksExistence;
    } cases[] = {
        {"exists", 0, 0, 1, kStatusOk, 0, 0, true},
        {"unassigned, error form", kUnassignedError, {}, 0, kStatusOk, 20004, 20004, false},
        {"unassigned, warning form", kUnassignedWarning, {}, 0, kStatusOk, -20004, 20004, false},
        {"missing, warning form", 0, kMissingWarning, 0, kStatusOk, -20006, -20006, true},
        {"missing, error form", 0, kMissingError, 0, kStatusOk, 20006, -20006, true},
        {"lookup fails", kOther, {}, 0, kStatusFailed, 10005, 10005, false},
        {"existence check fails", 0, kOther, 0, kStatusFailed, 10005, 10005, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script.lookupAnswer = c.lookup;
        script.existsAnswer = c.exists;
        // Cleared for each row, since the calls are compared as a complete list.
        w.host.trace().Clear();
        Frame f(w.ctx());
        f.Char("myref");
        // A value none of the functions yields, so a result that was never written is noticed.
        double result = -99;
        EXPECT_EQ(FnFexist(f.get(), &result), c.fexistReturn);
        EXPECT_EQ(result, c.fexist);
        EXPECT_EQ(Sysrc(), c.fexistSysrc);
        // The name arrives upper-cased and padded to 8 characters, whatever case the argument had.
        std::vector<std::string> calls = {"199:MYREF   "};
        if (c.checksExistence) calls.push_back("200:MYREF   ");
        // Compared before FILEREF runs below, because that call adds its own lookups to the same
        // trace.
        EXPECT_EQ(FilerefCalls(w.host), calls);

        Frame g(w.ctx());
        g.Char("myref");
        EXPECT_EQ(FnFileref(g.get(), &result), kStatusOk);
        EXPECT_EQ(result, c.fileref);
        // FILEREF's value and SYSRC must agree, failures included: a lookup that fails gives 10005
        // in both.
        EXPECT_EQ(Sysrc(), c.fileref);
    }
    // Both pass the task as their second argument.
    for (const vh::TraceRecord& r : w.host.trace().Calls(39, 199)) EXPECT_EQ(r.args[0], vh::I(w.ctx()));
}

// The warning depends on the length without leading and trailing blanks, while the cut to 8 works
// on the text with its leading blanks. "  abcdefgh  " counts 8 and gives no warning, yet reaches
// the host as "  ABCDEF"; "  abcdefghi" counts 9, gives the same name and warns.
TEST_F(FilerefTest, FilerefArgumentRule) {
    script.refs["ABCDEFGH"] = "/data/x";
    script.files.insert("/data/x");
    struct Case {
        std::string arg;
        std::string fref;
        bool warns;
    } cases[] = {
        {"abcdefgh", "ABCDEFGH", false},
        {"abcdefghij", "ABCDEFGH", true},  // cut to 8, with a warning
        {"  abcdefgh  ", "  ABCDEF", false},  // leading blanks stay part of the name, not of the count
        {"  abcdefghi", "  ABCDEF", true},
        {"abc     ", "ABC     ", false},
        {"", "        ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        w.host.trace().Clear();
        w.host.log().Clear();
        Frame f(w.ctx());
        f.Char(c.arg);
        double result = -99;
        FnFexist(f.get(), &result);
        // The name the host received is the point here, so FEXIST's own result is not looked at.
        EXPECT_EQ(Texts(w.host, 39, 199), std::vector<std::string>{c.fref});
        const std::vector<vh::LogEntry> warnings = Catalogued(w.host);
        // Stops the test on a mismatch, since the lines below read the first warning.
        ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(warnings[0].group, 744);
            EXPECT_EQ(warnings[0].number, 220);
        }
    }
}

// ---- FILEEXIST -----------------------------------------------------------------------

TEST_F(FilerefTest, FileexistOutcomes) {
    // Shows FILEEXIST as three steps: assign a temporary fileref, check it, clear it. Once the
    // assignment has succeeded the clear comes in each case, also after a failed check. A clear
    // that fails makes the function return a failure but changes neither the result of 1 nor SYSRC
    // 0.
    struct Case {
        const char* label;
        std::optional<int32_t> assign, exists, clear;
        double result;
        int32_t returned, sysrc;
        std::vector<int32_t> entries;
    } cases[] = {
        {"exists", {}, {}, {}, 1, kStatusOk, 0, {197, 200, 198}},
        {"physical name", kPhysical, {}, {}, 1, kStatusOk, 0, {197}},
        {"assignment fails", kOther, {}, {}, 0, kStatusFailed, 10005, {197}},
        {"missing", {}, kMissingWarning, {}, 0, kStatusOk, -20006, {197, 200, 198}},
        {"check fails", {}, kOther, {}, 0, kStatusFailed, 10005, {197, 200, 198}},
        {"clear fails", {}, {}, kOther, 1, kStatusFailed, 0, {197, 200, 198}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Also empties the recorded assignments, so that assignments[0] below belongs to this row.
        script = FilerefScript{};
        script.files.insert("/tmp/some file.txt");
        script.assignAnswer = c.assign;
        script.existsAnswer = c.exists;
        script.clearAnswer = c.clear;
        w.host.trace().Clear();
        Frame f(w.ctx());
        f.Char("/tmp/some file.txt");
        double result = -99;
        EXPECT_EQ(FnFileexist(f.get(), &result), c.returned);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Sysrc(), c.sysrc);
        std::vector<int32_t> entries;
        // The calls read "197:...", so the first three characters are the entry number.
        for (const std::string& call : FilerefCalls(w.host)) entries.push_back(std::stoi(call.substr(0, 3)));
        EXPECT_EQ(entries, c.entries);
        // A generated fileref, no device, the name as passed, no options; the
        // fileref the host generated is the one checked and cleared.
        ASSERT_FALSE(script.assignments.empty());
        // Blank because the record is taken from the arguments before the host fills in a name.
        EXPECT_EQ(script.assignments[0].fref, "        ");
        EXPECT_EQ(script.assignments[0].device, "        ");
        EXPECT_EQ(script.assignments[0].path, "/tmp/some file.txt");
        EXPECT_EQ(script.assignments[0].options, nullptr);
        // In the rows that end after entry 197 there is nothing to loop over; the comparison of
        // entries above is what proves that the calls were made.
        for (int32_t e : {200, 198})
            for (const std::string& t : Texts(w.host, 39, e)) EXPECT_EQ(t, "#LN00007");
    }
}

// ---- FILENAME --------------------------------------------------------------------------

class FilenameTest : public FilerefTest {
protected:
    // FILENAME with character arguments; nullptr stands for an omitted one.
    double Filename(Frame& f, int32_t expectReturn = kStatusOk) {
        double result = -99;
        EXPECT_EQ(FnFilename(f.get(), &result), expectReturn);
        // FILENAME's value is always expected to equal SYSRC. Checking it here covers each call
        // that the tests make through these helpers.
        EXPECT_EQ(result, Sysrc());
        return result;
    }
    double Filename(const std::vector<const char*>& args) {
        Frame f(w.ctx());
        for (const char* a : args) a ? f.Char(a) : f.Omit();
        return Filename(f);
    }
    // Reads the first argument after the call, from the same buffer the function was given, so it
    // shows what FILENAME wrote back. The text ends at the current length and not at the capacity.
    std::string VarText(Frame& f) {
        auto* v = static_cast<CharValue*>(f.get()->args[0].value);
        return std::string(v->text, static_cast<size_t>(v->length));
    }
};

TEST_F(FilenameTest, AssignsAndRejects) {
    // Two names of 3 letters on either side of a limit of 32 characters as passed: 3 + 30 is 33
    // and is rejected, 3 + 29 is 32 and is accepted, although the extra characters are blanks.
    const std::string far33 = "abc" + std::string(30, ' ');
    const std::string fine32 = "abc" + std::string(29, ' ');
    // An empty calls list means that the argument was rejected before any host call. The directory
    // reference is the exception: its length is judged first, so "longerdir" (9) makes no call,
    // while "a-b" is short enough to reach the host's name check and fails there. A fifth argument
    // that is present but omitted or blank is an error, not "no directory".
    struct Case {
        std::vector<const char*> args;
        int32_t sysrc;
        std::vector<std::string> calls;  // "entry:text"
    } cases[] = {
        {{"myfile", "/data/a.txt"}, 0, {"197:MYFILE  |        |/data/a.txt"}},
        {{"  abc", "/data/a.txt"}, 0, {"197:ABC     |        |/data/a.txt"}},  // leading blanks move to the end
        {{fine32.c_str(), "/data/a.txt"}, 0, {"197:ABC     |        |/data/a.txt"}},
        {{far33.c_str(), "/data/a.txt"}, 20014, {}},
        {{"abcdefghi", "/data/a.txt"}, 20014, {}},  // no cutting, unlike FOPEN
        {{"   abcdefg", "/data/a.txt"}, 20014, {}},  // leading blanks count toward 8
        {{nullptr, "/data/a.txt"}, 20014, {}},
        {{"f", "/data/a.txt", "disk"}, 0, {"197:F       |DISK    |/data/a.txt"}},
        {{"f", "/data/a.txt", "disk    "}, 0, {"197:F       |DISK    |/data/a.txt"}},
        {{"f", "/data/a.txt", "disk      "}, 20011, {}},  // measured as passed
        {{"f", "/data/a.txt", "diskdrive"}, 20011, {}},
        {{"f", "", "temp"}, 0, {"197:F       |TEMP    |"}},  // an empty name, not a clearing
        {{"f", nullptr, "temp"}, 0, {"197:F       |TEMP    |"}},
        {{"f", "/data/a.txt", nullptr, nullptr, "mydir"}, 0, {"188:MYDIR", "220:F       |        |MYDIR   |/data/a.txt"}},
        {{"f", "a.txt", nullptr, nullptr, "MyDir   "}, 0, {"188:MYDIR", "220:F       |        |MYDIR   |a.txt"}},
        {{"f", "a.txt", nullptr, nullptr, "   "}, 20014, {}},
        {{"f", "a.txt", nullptr, nullptr, nullptr}, 20014, {}},
        {{"f", "a.txt", nullptr, nullptr, "longerdir"}, 20014, {}},
        {{"f", "a.txt", nullptr, nullptr, "a-b"}, 20014, {"188:A-B"}},
    };
    for (const Case& c : cases) {
        // Builds a label from the arguments, as the rows have no name of their own.
        std::string shown;
        for (const char* a : c.args) shown += std::string(a ? a : "(omitted)") + ",";
        SCOPED_TRACE(shown);
        script = FilerefScript{};
        w.host.trace().Clear();
        EXPECT_EQ(Filename(c.args), 0 + c.sysrc);
        EXPECT_EQ(FilerefCalls(w.host), c.calls);
        EXPECT_EQ(Sysrc(), c.sysrc);
    }
    // The directory assignment: the directory reference's length, the name,
    // 1, no options, 8 blanks.
    script = FilerefScript{};
    Filename({"f", "a b.txt", nullptr, nullptr, "mydir"});
    ASSERT_EQ(script.assignments.size(), 1u);
    const auto& a = script.assignments[0];
    // The length without padding, 5 for "mydir", although the reference itself is passed as an
    // 8-character field.
    EXPECT_EQ(a.dirLength, 5);
    // The blank inside "a b.txt" counts: 3 + 4 characters.
    EXPECT_EQ(a.pathLength, 7);
    EXPECT_EQ(a.one, 1);
    EXPECT_EQ(a.options, nullptr);
    EXPECT_EQ(a.blanks, "        ");
    EXPECT_EQ(a.task, w.ctx());
}

TEST_F(FilenameTest, AssignmentFailureIsTheResult) {
    // A status with no special meaning to FILENAME, so it must come through as plain SysrcOf of
    // itself.
    script.assignAnswer = S(0x80001055u);
    EXPECT_EQ(Filename({"f", "/x"}), SysrcOf(S(0x80001055u)));
    Frame f(w.ctx());
    // An empty value with room for 8 characters, which asks for a generated fileref.
    f.Char("", 8).Char("/x");
    EXPECT_EQ(Filename(f), SysrcOf(S(0x80001055u)));
    EXPECT_EQ(VarText(f), "");  // nothing generated, nothing handed back
}

// The variable's new length lies between two bounds. Blank text of 8 characters that receives
// "#LN1" stays 8 long and is padded; a variable with capacity 5 receives "#LN00", the first 5
// characters. A shorter value grows as far as the name needs: 3 blanks with capacity 20 become the
// full 8 characters.
TEST_F(FilenameTest, GeneratedFileref) {
    struct Case {
        std::string generated;
        size_t capacity;
        std::string before;  // the variable's current value
        std::string after;
    } cases[] = {
        {"#LN00007", 8, "", "#LN00007"},
        {"#LN00007", 20, "   ", "#LN00007"},
        {"#LN1", 8, "        ", "#LN1    "},  // never shorter than it was
        {"#LN00007", 5, "     ", "#LN00"},     // never longer than it may be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generated + "/" + std::to_string(c.capacity));
        script = FilerefScript{};
        script.generated = c.generated;
        Frame f(w.ctx());
        f.Char(c.before, c.capacity).Char("/data/new.txt");
        EXPECT_EQ(Filename(f), 0);
        EXPECT_EQ(VarText(f), c.after);
        EXPECT_EQ(script.assignments.at(0).fref, "        ");
    }

    // A blank constant cannot receive the name: nothing is assigned.
    script = FilerefScript{};
    w.host.trace().Clear();
    Frame f(w.ctx());
    f.Char("  ").Char("/data/new.txt");
    // Set after Char(), which creates the argument. A read-only argument is how a constant looks
    // to the function.
    f.get()->args[0].attributes = kArgReadOnly;
    EXPECT_EQ(Filename(f), 20014);
    // The refusal must come before the assignment, or the host would keep a fileref whose name the
    // caller never learns.
    EXPECT_TRUE(FilerefCalls(w.host).empty());
}

// With one or two arguments, a blank or omitted name clears the fileref. A third argument makes it
// an assignment with an empty name, even if that argument is itself omitted.
TEST_F(FilenameTest, Clearing) {
    struct Case {
        std::vector<const char*> args;
        bool clears;
    } cases[] = {
        {{"myref"}, true},
        {{"myref", "  "}, true},
        {{"myref", nullptr}, true},
        {{"myref", "", "disk"}, false},
        {{"myref", "  ", nullptr}, false},  // three arguments: an assignment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        script = FilerefScript{};
        // The fileref must be assigned, or the clear would answer "unassigned" and the expected 0
        // would fail.
        script.refs["MYREF   "] = "/data/x";
        w.host.trace().Clear();
        Frame f(w.ctx());
        // The capacity of 10 is larger than the text, which shows below that blanking keeps the
        // current length of 5 and does not fill the variable.
        f.Char(c.args[0], 10);
        for (size_t k = 1; k < c.args.size(); ++k) c.args[k] ? f.Char(c.args[k]) : f.Omit();
        EXPECT_EQ(Filename(f), 0);
        EXPECT_EQ(FilerefCalls(w.host).at(0).substr(0, 3), c.clears ? "198" : "197");
        EXPECT_EQ(VarText(f), c.clears ? "     " : "myref");  // a cleared variable turns blank
    }
    // The clear's own status is the result; a constant is left alone.
    script = FilerefScript{};
    Frame f(w.ctx());
    // This name is not in refs, so the script answers the clear with its unassigned status, which
    // becomes 20004.
    f.Char("gone");
    f.get()->args[0].attributes = kArgReadOnly;
    EXPECT_EQ(Filename(f), 20004);
    EXPECT_EQ(VarText(f), "gone");
}

// Options are scanned before the assignment, and the record they build has one of two ends: an
// assignment takes it over, or an error makes FILENAME release it. The rows also show that
// scanning stops at ";" and that the unknown-option and bad-value statuses are reported with the
// token, while another failure is not.
TEST_F(FilenameTest, HostOptions) {
    struct Case {
        std::string options;
        int32_t sysrc;
        std::vector<std::string> tokens;  // what the option service saw
        // Without a single option before the ";" no record is ever made, and the assignment gets a
        // null pointer.
        bool recordHandedOver;
        std::string insert;  // the failing token, the second of two inserts
    } cases[] = {
        {"recfm=v lrecl=80", 0, {"RECFM", "LRECL"}, true, ""},
        {"recfm=v ; bad=1", 0, {"RECFM"}, true, ""},  // nothing after ';'
        {"; recfm=v", 0, {}, false, ""},
        {"", 0, {}, false, ""},
        {"bad=1", SysrcOf(kOptionUnknown), {"BAD"}, false, "bad"},
        {"recfm=v worse=2", SysrcOf(kOptionValue), {"RECFM", "WORSE"}, false, "worse"},
        {"recfm=f fail=3", SysrcOf(kOther), {"RECFM", "FAIL"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        script = FilerefScript{};
        w.host.trace().Clear();
        Frame f(w.ctx());
        f.Char("myref").Char("/data/x").Char("disk").Char(c.options);
        EXPECT_EQ(Filename(f), c.sysrc);
        EXPECT_EQ(script.optionTokens, c.tokens);
        // Every option call names the fileref and the device, with 4 and a
        // count of 0.
        for (const vh::TraceRecord& r : w.host.trace().Calls(39, 219)) {
            // Fileref and device with their separators take 8 + 1 + 8 + 1 = 18 characters; the
            // option's token follows.
            EXPECT_EQ(r.text.substr(0, 18), "MYREF   |DISK    |");
            EXPECT_EQ(r.args[1], 4);
            // The script answers each accepted option with 2, so a 0 at the next call shows that
            // the module resets the count.
            EXPECT_EQ(r.args[2], 0);
        }
        if (c.sysrc == 0) {
            ASSERT_EQ(script.assignments.size(), 1u);
            EXPECT_EQ(script.assignments[0].options != nullptr, c.recordHandedOver);
        } else {
            EXPECT_TRUE(script.assignments.empty());
            // One release even where two options were scanned, as in "recfm=v worse=2", because
            // they share the record. "bad=1" fails before a record exists, so there is nothing to
            // release.
            EXPECT_EQ(script.released, script.optionRecords.empty() ? 0 : 1);
        }
        const std::vector<vh::TraceRecord> inserts = w.host.trace().Calls(0, 144);
        if (c.insert.empty()) {
            EXPECT_TRUE(inserts.empty());
        } else {
            ASSERT_EQ(inserts.size(), 1u);
            EXPECT_EQ(inserts[0].args[0], 2);
            // The inserts are joined by "|", so the text must end in the separator and the token:
            // for "bad" the last 3 + 1 characters. The token appears as the user wrote it, not
            // upper-cased.
            EXPECT_EQ(inserts[0].text.substr(inserts[0].text.size() - c.insert.size() - 1), "|" + c.insert);
        }
        // The scanner: created, started, given the text, mode 83 ... mode 82, ended, deleted.
        if (!c.options.empty()) {
            // The sequence ends with the assignment, 39/197, which a rejected option never
            // reaches; rows with an error therefore pass by the second condition.
            EXPECT_TRUE(w.host.trace().InOrder({{40, 26}, {40, 22}, {40, 20}, {40, 39}, {40, 35}, {40, 39},
                                                {40, 21}, {40, 27}, {39, 197}}) ||
                        c.sysrc != 0);
        }
        // Holds for each row: whether the options are accepted or refused, neither a scanner nor
        // an options record may stay open.
        EXPECT_TRUE(w.host.OpenHandles().empty());
    }
}

TEST_F(FilenameTest, OptionsRecordReleasedWhenTheDirectoryIsRejected) {
    Frame f(w.ctx());
    // The option is good, so a record exists by the time the directory reference with its blank is
    // refused. This is the path on which FILENAME itself has to give the record back.
    f.Char("myref").Char("a.txt").Char("disk").Char("recfm=v").Char("bad dir");
    EXPECT_EQ(Filename(f), 20014);
    // One record made proves that the options were handled before the directory was judged;
    // otherwise the release below would show nothing.
    EXPECT_EQ(script.optionRecords.size(), 1u);
    EXPECT_EQ(script.released, 1);
    EXPECT_TRUE(script.assignments.empty());
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// For this kind of caller the first argument holds the name of a variable, and the fileref is the
// variable's value. Blanks around the value are dropped for the host but stay in the variable. A
// blank or undefined variable receives the generated name, and clearing leaves it empty.
TEST_F(FilenameTest, NamedVariableEnvironment) {
    vh::NamedVariables& named = vh::Named(w.host);
    struct Case {
        const char* label;
        std::optional<std::string> value;  // of FREF; none: undefined
        std::vector<const char*> args;     // after the variable's name
        int32_t sysrc;
        std::string fref;                  // handed to the host
        std::optional<std::string> after;  // FREF afterwards
    } cases[] = {
        {"given", "myref", {"/data/x"}, 0, "MYREF   ", "myref"},
        {"given with blanks", "  myref  ", {"/data/x"}, 0, "MYREF   ", "  myref  "},
        {"blank: generated", "", {"/data/x"}, 0, "        ", "#LN00007"},
        {"undefined: generated", std::nullopt, {"/data/x"}, 0, "        ", "#LN00007"},
        {"too long", "abcdefghi", {"/data/x"}, 20014, "", "abcdefghi"},
        {"cleared", "myref", {}, 0, "MYREF   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script = FilerefScript{};
        // Gives the "cleared" row something to clear; the rows that assign simply replace it.
        script.refs["MYREF   "] = "/data/old";
        named.Clear();
        if (c.value) named.Set("FREF", *c.value);
        w.host.trace().Clear();
        Frame f(w.ctx(), kCallerNamed);
        f.Char("fref");
        for (const char* a : c.args) f.Char(a);
        EXPECT_EQ(Filename(f), c.sysrc);
        // An empty fref marks the row that is rejected because its value has 9 characters.
        if (!c.fref.empty()) {
            const std::vector<std::string> calls = FilerefCalls(w.host);
            ASSERT_EQ(calls.size(), 1u);
            // Skips the "197:" or "198:" in front and takes the 8 characters of the fileref.
            EXPECT_EQ(calls[0].substr(4, 8), c.fref);
        }
        EXPECT_EQ(named.Get("FREF"), c.after);
        // The variable's name upper-cased; its value read once and given back.
        EXPECT_EQ(Texts(w.host, 49, 28), std::vector<std::string>{"FREF"});
        // A value obtained from the host must be given back exactly once; an undefined variable
        // supplies none, so there the count is 0.
        EXPECT_EQ(w.host.trace().Count(40, 94), c.value ? 1u : 0u);
        EXPECT_TRUE(w.host.OpenHandles().empty());
    }
}

TEST_F(FilenameTest, NamedVariableFailures) {
    vh::NamedVariables& named = vh::Named(w.host);
    named.Set("FREF", "");
    // The read fails before the fileref is known, so FILENAME must stop without assigning anything
    // and pass on the host's message text.
    named.FailGet("FREF", "cannot read FREF");
    Frame f(w.ctx(), kCallerNamed);
    f.Char("fref").Char("/data/x");
    EXPECT_EQ(Filename(f), 10005);
    EXPECT_TRUE(script.assignments.empty());
    EXPECT_EQ(Texts(w.host, 0, 144), std::vector<std::string>{"cannot read FREF"});

    named.FailAssign("FREF", "cannot assign FREF");
    Frame g(w.ctx(), kCallerNamed);
    g.Char("fref").Char("/data/x");
    // Here the read is expected to work and the failure comes at the end, when the generated name
    // is stored. The function's own status says so, while the value and SYSRC are 10005 as for the
    // failed read.
    EXPECT_EQ(Filename(g, kStatusCharBackFailed), 10005);
    EXPECT_EQ(script.assignments.size(), 1u);  // assigned, but the name could not be handed back
    // The trace was not cleared between the two calls, so the new message is the last one.
    EXPECT_EQ(Texts(w.host, 0, 144).back(), "cannot assign FREF");
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// ---- PATHNAME --------------------------------------------------------------------------

std::string Utf8(const fs::path& p) {
    // In C++20 u8string() returns char8_t text, which does not convert to std::string; the bytes
    // are copied over one by one.
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

class PathnameTest : public FilerefTest {
protected:
    // The base class comes first, since the library assignment below needs a host that is ready.
    void SetUp() override {
        FilerefTest::SetUp();
        // Process id times 1000 plus a running number keeps directories apart between tests and
        // between test programs running at once: process 42 starts with 42001. The digits are
        // ASCII, so viewing them as char8_t changes nothing. The blanks and the accented letter
        // are deliberate path material.
        static int serial = 0;
        root = fs::temp_directory_path() /
               fs::path(u8"vak path tést " + std::u8string(reinterpret_cast<const char8_t*>(
                                                  std::to_string(vh::ProcessId() * 1000 + ++serial).c_str())));
        fs::create_directories(root);
        lib = Utf8(root);
        // BOTH is a libref here and a fileref just below, which lets the tests see which one
        // PATHNAME prefers.
        ASSERT_EQ(w.host.AssignLibrary("BOTH", {lib}), 0);
        script.refs["BOTH    "] = "/files/both.txt";
        script.refs["ONLYREF "] = "/files/onlyref.txt";
        // Several tests count calls, and those made during the setup must not be included.
        w.host.trace().Clear();
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing, so a
        // directory that cannot be removed does not fail the test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string Pathname(const std::vector<const char*>& args, int64_t capacity = 300) {
        Frame f(w.ctx());
        for (const char* a : args) a ? f.Char(a) : f.Omit();
        std::string text(static_cast<size_t>(capacity), '?');
        // The length starts at -5 and the buffer is full of "?", so a function that sets no
        // length, or sets one without writing the text, is noticed.
        CharValue r{capacity, -5, text.data()};
        EXPECT_EQ(FnPathname(f.get(), &r), kStatusOk);
        EXPECT_GE(r.length, 0);
        return text.substr(0, static_cast<size_t>(r.length));
    }
    fs::path root;
    std::string lib;
};

TEST_F(PathnameTest, Levels) {
    struct Case {
        std::vector<const char*> args;
        std::string path;
        int32_t sysrc;
    } cases[] = {
        {{"both"}, "", 0},  // both a fileref and a libref: the libref's
        {{"onlyref"}, "/files/onlyref.txt", 0},
        {{"both", "f"}, "/files/both.txt", 0},
        {{"both", "F"}, "/files/both.txt", 0},
        {{"both", "l"}, "", 0},
        {{"onlyref", "L"}, "", 20014},
        {{"nothing"}, "", 20014},
        {{"nothing", "F"}, "", 20014},
        {{"work", "l"}, w.host.WorkDirectory(), 0},
        {{"both", "x"}, "", 0},  // any other level: blank
        {{"both", ""}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args[0]) + "/" + (c.args.size() > 1 ? c.args[1] : "-"));
        // An empty path with SYSRC 0 stands for the library's directory; an empty path with 20014
        // is really expected to be empty. The row for WORK names its own path and is compared as
        // it stands.
        const std::string expected = c.path.empty() && c.sysrc == 0 ? lib : c.path;
        EXPECT_EQ(Pathname(c.args),
                  expected);
        EXPECT_EQ(Sysrc(), c.sysrc);
    }
}

TEST_F(PathnameTest, FilerefLevelCalls) {
    EXPECT_EQ(Pathname({"both", "F"}), "/files/both.txt");
    // The fileref is looked up first and its path is requested only after that, under the same
    // padded name.
    EXPECT_EQ(FilerefCalls(w.host), (std::vector<std::string>{"199:BOTH    ", "204:BOTH    "}));
    const vh::TraceRecord info = w.host.trace().Calls(39, 204).at(0);
    EXPECT_EQ(info.args[0], 0);  // no handle
    EXPECT_EQ(info.args[1], kInfoPath);
    EXPECT_EQ(info.args[2], 0);
    EXPECT_EQ(info.args[3], vh::I(w.ctx()));
    // Level F must not touch the libref list at all, not even for a name that is also a libref.
    EXPECT_EQ(w.host.trace().Count(48, 104), 0u);

    // Information that fails: no path, 20014.
    script.infoAnswer = kOther;
    EXPECT_EQ(Pathname({"both", "F"}), "");
    EXPECT_EQ(Sysrc(), 20014);
    // The same without a level falls back to the libref of that name.
    script.refs.erase("BOTH    ");
    script.refs["ONLYREF "] = "/x";
    // ONLYREF is not a libref either, so the fallback finds nothing and the result is blank with
    // 20014.
    EXPECT_EQ(Pathname({"onlyref"}), "");
    EXPECT_EQ(Sysrc(), 20014);
}

// The expected order is: walk the libref list (48/104), read the option (39/57), set it to 0, look
// up the path (48/71), set it back. The two sets are left out when the option is already 0 or its
// read fails, but the lookup happens all the same.
TEST_F(PathnameTest, OptionAroundTheLibraryLookup) {
    struct Case {
        std::optional<double> option;  // 4218; none: not set, the read fails
        std::vector<double> sets;      // values set through 39/49, in order
    } cases[] = {
        {1.0, {0.0, 1.0}},
        {0.0, {}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        if (c.option)
            w.host.SetOption(kQuietOption, *c.option);
        else
            w.host.RemoveOption(kQuietOption);
        w.host.trace().Clear();
        // Level L keeps the fileref services out of the way, so vector 39 is used here for the
        // option alone.
        EXPECT_EQ(Pathname({"both", "L"}), lib);
        EXPECT_EQ(w.host.trace().Count(39, 57), 1u);
        std::vector<std::pair<int32_t, int32_t>> order = {{48, 104}, {39, 57}};
        if (!c.sets.empty()) order.push_back({39, 49});
        order.push_back({48, 71});
        if (!c.sets.empty()) order.push_back({39, 49});
        EXPECT_TRUE(w.host.trace().InOrder(order));
        // InOrder checks the sequence; the count adds that no further set took place.
        EXPECT_EQ(w.host.trace().Count(39, 49), c.sets.size());
    }
}

TEST_F(PathnameTest, ResultAndWarnings) {
    // "/files/onlyref.txt" in a result of 5 characters: the path is cut without an error status.
    EXPECT_EQ(Pathname({"onlyref", "f"}, 5), "/file");  // cut to the capacity
    struct Case {
        const char* level;
        int32_t number;
    } cases[] = {{"F", 220}, {"L", 221}, {nullptr, 222}};
    // The number of the warning tells what the long name was taken for: a fileref with level F, a
    // libref with level L, either of them without a level.
    for (const Case& c : cases) {
        w.host.log().Clear();
        if (c.level)
            Pathname({"tenletters", c.level});
        else
            Pathname({"tenletters"});
        const std::vector<vh::LogEntry> warnings = Catalogued(w.host);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].group, 744);
        EXPECT_EQ(warnings[0].number, c.number);
    }
    w.host.log().Clear();
    Pathname({"tenletters", "l"});
    // The inserts are the function's name, the length found, the name as passed and the limit of
    // 8.
    EXPECT_EQ(Catalogued(w.host).at(0).args, (std::vector<std::string>{"PATHNAME", "10", "tenletters", "8"}));
}

// A libref list that stops moving without ending is not walked for ever.
int32_t StuckList(void*, uint64_t*, void*) {
    vt::Trace(48, 104);
    return S(0x80000805u);
}

TEST_F(PathnameTest, StuckLibrefList) {
    w.host.SetEntryFn(48, 104, &StuckList);
    EXPECT_EQ(Pathname({"both", "L"}), "");
    EXPECT_EQ(Sysrc(), 20014);
    // One call proves that the walk stops at the first failure instead of asking again.
    EXPECT_EQ(w.host.trace().Count(48, 104), 1u);
}

// ---- end to end: real files through the stand-in host ---------------------------------------

class RealFiles : public vt::WorldTest {
protected:
    void SetUp() override {
        static int serial = 0;
        root = fs::temp_directory_path() /
               fs::path(u8"vak fref tést " + std::u8string(reinterpret_cast<const char8_t*>(
                                                  std::to_string(vh::ProcessId() * 1000 + ++serial).c_str())));
        // A directory of the same name may be left over from an earlier process with the same id,
        // and stale files would disturb the tests.
        fs::remove_all(root);
        // Creates the parent as well, so the file below can be written directly into root.
        fs::create_directories(root / fs::path(u8"sub dïr"));
        std::ofstream(root / fs::path(u8"a fïle with spaces.txt"), std::ios::binary) << "line\n";
        file = Utf8(root / fs::path(u8"a fïle with spaces.txt"));
        // This file is never created; its path serves the tests of a missing file.
        missing = Utf8(root / fs::path(u8"nöt there.txt"));
        dir = Utf8(root / fs::path(u8"sub dïr"));
    }
    void TearDown() override {
        // Checked after each test of this class, so a call that the host objects to fails the test
        // even if the results look right.
        EXPECT_TRUE(w.host.errors().empty());
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string Path(std::initializer_list<vt::Arg> args) { return Char(FnPathname, args, 400); }

    fs::path root;
    std::string file, missing, dir;
};

TEST_F(RealFiles, FilenameThenQueries) {
    EXPECT_EQ(Num(FnFilename, {"myref", file}), 0);
    EXPECT_EQ(w.host.fileState().PathOf("MYREF"), file);
    EXPECT_EQ(Num(FnFexist, {"myref"}), 1);
    EXPECT_EQ(Num(FnFileref, {"MyRef"}), 0);
    EXPECT_EQ(Path({"myref"}), file);
    EXPECT_EQ(Path({"myref", "f"}), file);
    // With level L an existing fileref of that name does not help; no libref MYREF exists.
    EXPECT_EQ(Path({"myref", "l"}), "");
    EXPECT_EQ(Sysrc(), 20014);

    // Assigning a fileref does not require the file: the assignment gives 0, and the queries
    // afterwards report it missing.
    EXPECT_EQ(Num(FnFilename, {"gone", missing}), 0);
    EXPECT_EQ(Num(FnFexist, {"gone"}), 0);
    EXPECT_EQ(Sysrc(), -20006);
    EXPECT_EQ(Num(FnFileref, {"gone"}), -20006);

    EXPECT_EQ(Num(FnFileref, {"nosuch"}), 20004);
    EXPECT_EQ(Num(FnFexist, {"nosuch"}), 0);
    EXPECT_EQ(Sysrc(), -20004);  // the host's note form of "not assigned"
    // The switch changes the sign that FEXIST reports, while FILEREF gives 20004 with either form.
    w.host.fileState().SetUnassignedErrorForm(true);
    EXPECT_EQ(Num(FnFexist, {"nosuch"}), 0);
    EXPECT_EQ(Sysrc(), 20004);
    EXPECT_EQ(Num(FnFileref, {"nosuch"}), 20004);

    EXPECT_EQ(Num(FnFilename, {"myref"}), 0);  // cleared
    EXPECT_FALSE(w.host.fileState().Assigned("MYREF"));
    EXPECT_EQ(Num(FnFexist, {"myref"}), 0);
    // Clearing drops the assignment; the file itself must remain.
    EXPECT_TRUE(fs::exists(fs::path(std::u8string(file.begin(), file.end()))));
}

TEST_F(RealFiles, GeneratedFileref) {
    Frame f(w.ctx());
    f.Char("", 8);  // a blank variable of 8 characters
    // The frame already holds the blank variable, so the path becomes its second argument.
    EXPECT_EQ(Num(FnFilename, {file}, &f), 0);
    auto* v = static_cast<CharValue*>(f.get()->args[0].value);
    const std::string generated(v->text, static_cast<size_t>(v->length));
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated[0], '#');
    // The name handed back must be the one the host really assigned, not just any non-blank text.
    EXPECT_EQ(w.host.fileState().PathOf(generated), file);
    EXPECT_EQ(Num(FnFexist, {generated}), 1);
    EXPECT_EQ(Path({generated}), file);

    Frame g(w.ctx());
    EXPECT_EQ(Num(FnFilename, {generated}, &g), 0);
    EXPECT_FALSE(w.host.fileState().Assigned(generated));
    auto* cleared = static_cast<CharValue*>(g.get()->args[0].value);
    // The cleared variable holds as many blanks as the name had characters.
    EXPECT_EQ(std::string(cleared->text, static_cast<size_t>(cleared->length)), std::string(generated.size(), ' '));
}

TEST_F(RealFiles, NamedVariableGetsTheGeneratedFileref) {
    vh::Named(w.host).Set("FREF", "");
    Frame f(w.ctx(), kCallerNamed);
    EXPECT_EQ(Num(FnFilename, {"fref", file}, &f), 0);
    const std::optional<std::string> generated = vh::Named(w.host).Get("FREF");
    ASSERT_TRUE(generated && !generated->empty());
    EXPECT_EQ(w.host.fileState().PathOf(*generated), file);
    EXPECT_EQ(Num(FnFileref, {*generated}), 0);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(RealFiles, Fileexist) {
    EXPECT_EQ(Num(FnFileexist, {file}), 1);
    EXPECT_EQ(Sysrc(), 0);
    EXPECT_EQ(Num(FnFileexist, {missing}), 0);
    EXPECT_EQ(Sysrc(), -20006);
    // A directory counts as existing, too.
    EXPECT_EQ(Num(FnFileexist, {dir}), 1);
    // The filerefs it made for the question are gone again.
    EXPECT_EQ(Num(FnFilename, {"", file}), 0);
    EXPECT_TRUE(w.host.OpenHandles().empty());
    EXPECT_EQ(w.host.fileState().LiveOptionRecords(), 0u);
}

TEST_F(RealFiles, OptionsAndDirectoryReference) {
    EXPECT_EQ(Num(FnFilename, {"opt", file, "disk", "recfm=f lrecl=80"}), 0);
    const std::optional<vh::FileOptions> options = w.host.fileState().OptionsOf("OPT");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->lrecl, 80);
    EXPECT_EQ(options->format, kFormatFixed);

    // The first option is good and the second is not, so a record already exists when the error
    // appears. Nothing may be assigned and the record must be gone.
    EXPECT_EQ(Num(FnFilename, {"bad", file, "disk", "recfm=f colour=red"}), SysrcOf(S(0x80001017u)));
    EXPECT_FALSE(w.host.fileState().Assigned("BAD"));
    EXPECT_EQ(w.host.fileState().LiveOptionRecords(), 0u);

    // A fileref that points to a directory can then serve as the fifth argument; the new file's
    // path is joined to it, as the check of INNER shows.
    EXPECT_EQ(Num(FnFilename, {"subdir", dir}), 0);
    EXPECT_EQ(Num(FnFilename, {"inner", "nëw file.txt", "", "", "subdir"}), 0);
    EXPECT_EQ(w.host.fileState().PathOf("INNER"), Utf8(root / fs::path(u8"sub dïr") / fs::path(u8"nëw file.txt")));
    EXPECT_EQ(Num(FnFilename, {"inner2", "x.txt", "", "", "nodir"}), 20004);  // the directory is not assigned
    EXPECT_FALSE(w.host.fileState().Assigned("INNER2"));
}

TEST_F(RealFiles, PathnameOfALibref) {
    ASSERT_EQ(w.host.AssignLibrary("MYLIB", {dir}), 0);
    EXPECT_EQ(Path({"mylib"}), dir);
    EXPECT_EQ(Path({"mylib", "L"}), dir);
    // MYLIB is only a libref at this point, so level F finds nothing; the same question succeeds
    // further down, once a fileref of that name exists.
    EXPECT_EQ(Path({"mylib", "F"}), "");
    EXPECT_EQ(Sysrc(), 20014);
    // A name that is both: the libref's path, unless the fileref is asked for.
    EXPECT_EQ(Num(FnFilename, {"mylib", file}), 0);
    EXPECT_EQ(Path({"mylib"}), dir);
    EXPECT_EQ(Path({"mylib", "F"}), file);
}

// ---- under the fault loop -----------------------------------------------------------------

TEST(FilerefFaults, EachAllocationAndEntry) {
    // Each row is a scenario that succeeds when nothing is made to fail, and the loop repeats it
    // with faults injected. The rows are chosen so that the main paths are passed: options,
    // directory, generated name, clearing, named variable, and both kinds of path.
    struct Call {
        const char* label;
        int32_t function;  // 0 FEXIST, 1 FILEREF, 2 FILEEXIST, 3 FILENAME, 4 PATHNAME
        uint8_t kind;
        std::vector<std::string> args;
    } calls[] = {
        {"FEXIST", 0, kCallerDataStep, {"myref"}},
        {"FILEREF", 1, kCallerDataStep, {"myref"}},
        {"FILEEXIST", 2, kCallerDataStep, {"/files/a.txt"}},
        {"FILENAME options", 3, kCallerDataStep, {"newref", "/files/b.txt", "disk", "recfm=v lrecl=80"}},
        {"FILENAME directory", 3, kCallerDataStep, {"newref", "b.txt", "", "recfm=v", "mydir"}},
        {"FILENAME generated", 3, kCallerDataStep, {"", "/files/b.txt"}},
        {"FILENAME clear", 3, kCallerDataStep, {"myref"}},
        {"FILENAME named", 3, kCallerNamed, {"fref", "/files/b.txt"}},
        {"PATHNAME", 4, kCallerDataStep, {"myref"}},
        {"PATHNAME libref", 4, kCallerDataStep, {"work", "L"}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.label);
        // Declared outside the callbacks, which share it, the result and the returned status by
        // reference: Operation fills them in and Check reads them.
        FilerefScript script;
        double result = 0;
        int32_t returned = 0;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // Each run starts from the same tables. Without the reset, the assignments and
                // records of the previous run would still be there.
                script = FilerefScript{};
                script.Install(w.host);
                script.refs["MYREF   "] = "/files/a.txt";
                script.files.insert("/files/a.txt");
                // With 1 the library lookup takes its longer path, setting the option and
                // restoring it, so those two calls can fail as well.
                w.host.SetOption(kQuietOption, 1.0);
                vh::Named(w.host).Clear();
                // A blank value makes the "FILENAME named" row generate a name and store it back,
                // which gives that call more places to fail.
                vh::Named(w.host).Set("FREF", "");
                w.host.WorkDirectory();
                GetStatusBlock(w.ctx());
            })
            .Operation([&](World& w) {
                Frame f(w.ctx(), c.kind);
                // A capacity of 8 gives the blank first argument of "FILENAME generated" room for
                // the new name.
                for (const std::string& a : c.args) f.Char(a, 8);
                result = -99;
                std::string text(64, ' ');
                CharValue r{64, 0, text.data()};
                switch (c.function) {
                    case 0: returned = FnFexist(f.get(), &result); break;
                    case 1: returned = FnFileref(f.get(), &result); break;
                    case 2: returned = FnFileexist(f.get(), &result); break;
                    case 3: returned = FnFilename(f.get(), &result); break;
                    // PATHNAME has no numeric result, so the length of its text takes that place;
                    // the run without a fault then expects it to be greater than 0.
                    default: returned = FnPathname(f.get(), &r); result = static_cast<double>(r.length); break;
                }
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                // An entry that does nothing leaves its own object behind: an
                // assignment that never took the options record over, a value
                // never given back.
                const bool hostsOwn = run.injected && run.kind == FaultRun::kEntryCall &&
                                      ((run.vector == 39 && (run.entry == 197 || run.entry == 220 || run.entry == 359)) ||
                                       (run.vector == 40 && run.entry == 94));
                // The exceptions above concern an entry that was itself made to do nothing. After
                // any other fault the module must have closed whatever it opened.
                if (!hostsOwn) vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed);
                const int32_t sysrc = GetStatusBlock(w.ctx())->sysrc;
                EXPECT_TRUE(returned == kStatusOk || returned == kStatusFailed ||
                            returned == kStatusCharBackFailed) << run.Describe();
                if (c.function == 1 || c.function == 3) {
                    // FILEREF and FILENAME yield SYSRC as their value, and that must hold whatever
                    // failed.
                    EXPECT_EQ(result, sysrc) << run.Describe();
                }
                if (c.function == 0 || c.function == 2) {
                    // However FEXIST and FILEEXIST fail, they must still write a proper yes or no,
                    // not leave the -99.
                    EXPECT_TRUE(result == 0 || result == 1) << run.Describe();
                    // Only a failed clear after FILEEXIST found the file keeps 1.
                    const bool clearFailed = c.function == 2 && run.injected && run.vector == 39 && run.entry == 198;
                    if (returned == kStatusFailed && !clearFailed) {
                        EXPECT_EQ(result, 0) << run.Describe();
                    }
                }
                // The run without a fault shows that the scenario works at all; otherwise the
                // checks under faults could pass on a call that stops early.
                if (!run.injected) {
                    EXPECT_EQ(returned, kStatusOk);
                    EXPECT_EQ(sysrc, 0);
                    if (c.function == 0 || c.function == 2) {
                        EXPECT_EQ(result, 1);
                    }
                    if (c.function == 4) {
                        EXPECT_GT(result, 0);
                    }
                }
                // FILENAME reports a failed allocation with one value, 10003, wherever in the call
                // it happens.
                if (run.injected && run.kind == FaultRun::kAllocation && c.function == 3) {
                    EXPECT_EQ(result, 10003) << run.Describe();
                }
            });
        loop.Everything(vh::kStatusUnexpected);
    }
}

// The same against the stand-in host's own file services: whatever fails,
// nothing of the host's is left behind.
TEST(FilerefFaults, RealServices) {
    // One directory for the whole test, so the process id is enough to keep it apart from other
    // test programs.
    const fs::path root = fs::temp_directory_path() /
                          fs::path(u8"vak fref fault " + std::u8string(reinterpret_cast<const char8_t*>(
                                                             std::to_string(vh::ProcessId()).c_str())));
    fs::create_directories(root);
    const std::string file = Utf8(root / fs::path(u8"fïle a.txt"));
    std::ofstream(root / fs::path(u8"fïle a.txt"), std::ios::binary) << "x\n";
    struct Call {
        const char* label;
        int32_t function;  // 2 FILEEXIST, 3 FILENAME, 4 PATHNAME
        std::vector<std::string> args;
    } calls[] = {
        {"FILEEXIST", 2, {file}},
        {"FILENAME options", 3, {"newref", file, "disk", "recfm=f lrecl=80"}},
        {"FILENAME bad option", 3, {"newref", file, "disk", "recfm=f colour=red"}},
        {"FILENAME generated", 3, {"", file}},
        {"PATHNAME", 4, {"myref"}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.label);
        double result = 0;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // Gives the PATHNAME row its fileref. The path is a real file, because here the
                // host's own services answer.
                ASSERT_EQ(w.host.fileState().Assign("MYREF", file), 0);
                GetStatusBlock(w.ctx());
            })
            .Operation([&](World& w) {
                Frame f(w.ctx());
                for (const std::string& a : c.args) f.Char(a, 8);
                std::string text(300, ' ');
                CharValue r{300, 0, text.data()};
                result = -99;
                if (c.function == 2) FnFileexist(f.get(), &result);
                if (c.function == 3) FnFilename(f.get(), &result);
                if (c.function == 4) FnPathname(f.get(), &r);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                // If the assignment or the release is itself made to do nothing, the options
                // record has nobody left to free it, so the checks for leftovers do not apply to
                // that run.
                const bool assignmentDidNothing =
                    run.injected && run.kind == FaultRun::kEntryCall && run.vector == 39 &&
                    (run.entry == 197 || run.entry == 359);
                if (!assignmentDidNothing) {
                    vt::ExpectNoHandleOpen(w, run);
                    // Counted by the file services apart from the handle check, so a leftover
                    // options record is reported here as well.
                    EXPECT_EQ(w.host.fileState().LiveOptionRecords(), 0u) << run.Describe();
                }
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed);
                if (c.function == 3) {
                    // The results of the other two functions are not compared here; for them this
                    // test checks what is left behind and that the run completes.
                    EXPECT_EQ(result, GetStatusBlock(w.ctx())->sysrc) << run.Describe();
                }
            });
        loop.Everything(vh::kStatusUnexpected);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

}  // namespace test_ef_fileref
