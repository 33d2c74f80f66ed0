// FDELETE and FCOPY against scripted filerefs, files and log entries: the
// calls, their order and arguments, the copy loop's status rules and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "extfile/ef_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/core/vh_internal.h"
#include "host/files/vh_files.h"
#include "host/files/vh_fsadmin.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"
#include "tests/harness/vt_world.h"

namespace test_ef_copy {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Trace vector of the scripted files' operations (1 read, 2 write; the
// alternative table's 5 and 6 are traced as 1 and 2).
constexpr int32_t kFileOps = -8;

// Negative as an int32_t, which the scripted entries and FCOPY take as a failure; the cast is
// needed because the constant does not fit a signed int.
constexpr int32_t kBad = static_cast<int32_t>(0x80001234u);
// Tests add small offsets to it, such as kWarning + 4, so that a logged status tells which read or
// write it came from.
constexpr int32_t kWarning = 0x0001D836;  // any positive status not named by FCOPY

// Brace lists in the tests fill this in field order, so {"x", 'Q'} sets text and cc and leaves
// status 0.
struct Record {
    std::string text;
    uint8_t cc = ' ';
    int32_t status = 0;  // what the read answers with this record
};

// Builds the chained item lists that 205 hands out. The items point into the strings of blocks, so
// blocks must not change while a list is out.
struct InfoBlocks {
    std::vector<std::vector<std::pair<std::string, std::string>>> blocks;
    std::vector<std::vector<uint64_t>> storage;
    InfoList* Build() {
        // A new build frees the earlier one, so any list pointer handed out before goes bad here.
        storage.clear();
        for (const auto& items : blocks) {
            // Room for the header and one item more than needed, in 8-byte words so the cast is
            // aligned. Dividing and adding 1 rounds up: 100 bytes give 13 words, 104 bytes. The
            // zero fill leaves next null.
            storage.emplace_back((sizeof(InfoList) + sizeof(InfoItem) * (items.size() + 1)) / 8 + 1, 0);
            auto* list = reinterpret_cast<InfoList*>(storage.back().data());
            list->count = static_cast<int32_t>(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                list->items[i].name = items[i].first.data();
                list->items[i].nameLength = static_cast<int32_t>(items[i].first.size());
                list->items[i].value = items[i].second.data();
                list->items[i].valueLength = static_cast<int32_t>(items[i].second.size());
            }
        }
        // Links are set in a second pass, when the next block's address exists. The last list
        // keeps its null next; writing i + 1 < size also copes with no blocks at all.
        for (size_t i = 0; i + 1 < storage.size(); ++i)
            reinterpret_cast<InfoList*>(storage[i].data())->next = reinterpret_cast<InfoList*>(storage[i + 1].data());
        return storage.empty() ? nullptr : reinterpret_cast<InfoList*>(storage[0].data());
    }
};

// A file behind a fileref, with the handle layout the module reads.
struct ScriptFile {
    FileHandle handle{};
    bool alternativeTable = false;
    // open
    int32_t openStatus = 0;
    int32_t openRecordLength = 0;   // written back into the open record
    int64_t infoExtra = 0x0BADF00D;  // written back at offset 16
    OpenParams opened{};
    // Lets Close tell a proper close from a second one, which it reports as a host error.
    bool open = false;
    int32_t opens = 0, closes = 0;
    // information
    int32_t format = kFormatDefault;
    int32_t infoStatus = 0;
    int64_t infoExtraSeen = -1;
    InfoBlocks items;
    int32_t fetchStatus = 0;
    // True while the module holds a list from 205 that it has not given back through 206.
    bool listOut = false;
    // records
    std::vector<Record> records;
    // Not rewound by an open; Records sets it back to 0 before another copy.
    size_t next = 0;
    int32_t againBefore = 0;  // 0x1003 answers before each record
    int32_t againLeft = 0;
    // Index of the last record whose 0x1003 answers are used up; SIZE_MAX matches no record, so
    // the first one gets its share too.
    size_t againServed = SIZE_MAX;
    int32_t endStatus = kHostEnd;
    std::vector<int32_t> readLengths;  // the length each read was asked for
    std::vector<std::pair<std::string, int32_t>> written;
    std::vector<int32_t> writeStatus;  // per write, 0 past the end
    int32_t closeStatus = 0;
};

struct GroupMessage {
    int32_t group, number;
    std::vector<std::string> args;
};
struct LogPiece {
    std::string format;
    std::vector<std::string> args;  // name length, name, value length, value
};

// The scripted host entries of one test.
struct CopyScript : vt::Script<CopyScript> {
    // A map keeps its elements in place as others are added, so handle addresses given to the
    // module stay valid; erase and clear end them.
    std::map<std::string, ScriptFile> files;  // by fileref (8 characters)
    std::map<std::string, int32_t> lookup;    // fileref lookup answers; absent: 0
    int32_t deleteStatus = 0;
    std::vector<std::string> deleted, looked;
    std::vector<GroupMessage> messages;
    std::vector<LogPiece> pieces;
    std::vector<std::string> inserts;
    void Install(vh::Host& host) {
        Route(host, {{39, 199, &Lookup},
                     {39, 221, &Delete},
                     {39, 207, &Open},
                     {39, 204, &Info},
                     {39, 205, &Fetch},
                     {39, 206, &Release},
                     {39, 210, &Close},
                     {39, 125, &Message},
                     {39, 102, &Piece},
                     {0, 144, &Inserts}});
        for (auto& [name, file] : files) Bind(file);
    }
    // Creates the entry on first use, and thereby makes the fileref open successfully. A test that
    // wants a missing file has to erase it and not name it again before the call.
    ScriptFile& File(const std::string& fref) {
        ScriptFile& f = files[fref];
        Bind(f);
        return f;
    }
    std::vector<GroupMessage> Messages(int32_t group, int32_t number) const {
        std::vector<GroupMessage> out;
        for (const GroupMessage& m : messages)
            if (m.group == group && m.number == number) out.push_back(m);
        return out;
    }

private:
    static vh::Host* H() { return &vt::RunningHost(); }
    static void Bind(ScriptFile& f) {
        static void* const ops[] = {nullptr, reinterpret_cast<void*>(&Read), reinterpret_cast<void*>(&Write)};
        static void* const alternative[] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                            reinterpret_cast<void*>(&AltRead), reinterpret_cast<void*>(&AltWrite)};
        // The object is the ScriptFile itself, so Read and Write only cast, while the alternative
        // operations get the handle and go through Of.
        f.handle.object = &f;
        f.handle.ops = ops;
        f.handle.alternative = f.alternativeTable ? alternative : nullptr;
    }
    static ScriptFile* Of(void* handle) {
        for (auto& [name, file] : Active()->files)
            if (&file.handle == handle) return &file;
        H()->Error("scripted file: unknown handle");
        return nullptr;
    }
    static std::string Fref(const char* fref8) { return fref8 ? std::string(fref8, 8) : "(null)"; }

    static int32_t Lookup(const char* fref8, void* task) {
        if (int32_t a; vt::Enter(39, 199, {vh::I(task), 0, 0, 0}, &a, Fref(fref8))) return a;
        Active()->looked.push_back(Fref(fref8));
        // A fileref that no test entered counts as assigned: the lookup answers 0.
        auto it = Active()->lookup.find(Fref(fref8));
        return it == Active()->lookup.end() ? 0 : it->second;
    }
    static int32_t Delete(const char* fref8, void* task) {
        if (int32_t a; vt::Enter(39, 221, {vh::I(task), 0, 0, 0}, &a, Fref(fref8))) return a;
        // Noted before the answer, so a delete that fails still shows that FDELETE got this far.
        Active()->deleted.push_back(Fref(fref8));
        return Active()->deleteStatus;
    }
    static int32_t Open(void** out, const char* fref8, void* task, OpenParams* params) {
        if (int32_t a;
            vt::Enter(39, 207, {vh::I(task), params->mode, params->format, params->recordLength}, &a, Fref(fref8)))
            return a;
        auto it = Active()->files.find(Fref(fref8));
        if (it == Active()->files.end()) return static_cast<int32_t>(0x80001006u);
        ScriptFile& f = it->second;
        // Copied before the two output fields below are overwritten, so opened shows what the
        // module asked for.
        f.opened = *params;
        if (f.openStatus < 0) return f.openStatus;
        ++f.opens;
        f.open = true;
        params->recordLength = f.openRecordLength;
        params->infoExtra = f.infoExtra;
        *out = &f.handle;
        H()->TrackHandle(&f.handle, "scripted file " + it->first);
        return f.openStatus;
    }
    static int32_t Info(void* handle, const char* fref8, void* task, int32_t kind, int64_t extra, FileInfo* info) {
        if (int32_t a; vt::Enter(39, 204, {vh::I(handle), kind, extra, vh::I(task)}, &a, fref8 ? Fref(fref8) : ""))
            return a;
        ScriptFile* f = Of(handle);
        if (!f) return kBad;
        f->infoExtraSeen = extra;
        if (kind == kInfoFormat) info->format = f->format;
        return f->infoStatus;
    }
    static int32_t Fetch(void* handle, InfoList** out) {
        if (int32_t a; vt::Enter(39, 205, {vh::I(handle), 0, 0, 0}, &a)) return a;
        ScriptFile* f = Of(handle);
        // A failing fetch leaves out untouched and listOut false, so the module has nothing to
        // release.
        if (!f || f->fetchStatus != 0) return f ? f->fetchStatus : kBad;
        *out = f->items.Build();
        f->listOut = *out != nullptr;
        return 0;
    }
    static int32_t Release(void* handle, InfoList* list) {
        if (int32_t a; vt::Enter(39, 206, {vh::I(handle), vh::I(list), 0, 0}, &a)) return a;
        if (ScriptFile* f = Of(handle)) f->listOut = false;
        return 0;
    }
    static int32_t Close(void* handle) {
        if (int32_t a; vt::Enter(39, 210, {vh::I(handle), 0, 0, 0}, &a)) return a;
        ScriptFile* f = Of(handle);
        // A close must match an open. The error stays in the host's list, where the checks for an
        // empty list find a double close.
        if (!f || !f->open) {
            H()->Error("scripted file: close of a file not open");
            return kBad;
        }
        f->open = false;
        ++f->closes;
        // Untracked whatever closeStatus says: a close that answers with a failure still counts as
        // done, and opens equals closes.
        H()->UntrackHandle(handle);
        return f->closeStatus;
    }
    static int32_t DoRead(ScriptFile* f, char** record, int32_t* len, uint8_t* cc) {
        // Both tables trace as operation 1, so tests count reads without regard to the table in
        // use.
        if (int32_t a; vt::Enter(kFileOps, 1, {vh::I(f), *len, 0, 0}, &a)) return a;
        f->readLengths.push_back(*len);
        if (f->next >= f->records.size()) return f->endStatus;
        // With againBefore = 2 at record 0: the first two reads raise againLeft to 1 and 2 and
        // answer kHostAgain; the third marks record 0 as served, resets the count and delivers.
        // Record 1 then starts over. The end has no such delay.
        if (f->againServed != f->next) {
            if (f->againLeft < f->againBefore) {
                ++f->againLeft;
                return kHostAgain;
            }
            f->againServed = f->next;
            f->againLeft = 0;
        }
        // The text is handed over by pointer and next moves on even when status is a failure, so
        // this read is not repeated.
        Record& r = f->records[f->next++];
        *record = r.text.data();
        *len = static_cast<int32_t>(r.text.size());
        *cc = r.cc;
        return r.status;
    }
    static int32_t DoWrite(ScriptFile* f, const char* bytes, int32_t len, int32_t cc) {
        if (int32_t a; vt::Enter(kFileOps, 2, {vh::I(f), len, cc, 0}, &a)) return a;
        // Taken before the append, so it is the index of this write in writeStatus.
        const size_t n = f->written.size();
        // A write that is about to fail is kept too: with writeStatus {0, kBad} and two records,
        // written ends with 2 entries.
        f->written.emplace_back(std::string(bytes, static_cast<size_t>(len)), cc);
        return vt::NthAnswer(f->writeStatus, n);
    }
    static int32_t Read(void* object, char** record, int32_t* len, uint8_t* cc) {
        return DoRead(static_cast<ScriptFile*>(object), record, len, cc);
    }
    static int32_t Write(void* object, const char* bytes, int32_t len, int32_t cc) {
        return DoWrite(static_cast<ScriptFile*>(object), bytes, len, cc);
    }
    static int32_t AltRead(void* handle, char** record, int32_t* len, uint8_t* cc) {
        return DoRead(Of(handle), record, len, cc);
    }
    static int32_t AltWrite(void* handle, const char* bytes, int32_t len, int32_t cc) {
        return DoWrite(Of(handle), bytes, len, cc);
    }

    // The parameters of the group messages FCOPY issues.
    static void Message(void* task, int32_t group, int32_t number, ...) {
        if (vt::Enter(39, 125, {vh::I(task), group, number, 0})) return;
        GroupMessage m{group, number, {}};
        va_list ap;
        va_start(ap, number);
        // The arguments have to be fetched with the types the caller passed, so the number
        // decides. This text is taken by the length that comes before it, not up to a NUL.
        if (group == 744 && (number == 227 || number == 228)) {
            const int count = va_arg(ap, int);
            const int len = va_arg(ap, int);
            const char* text = va_arg(ap, const char*);
            m.args = {std::to_string(count), std::to_string(len), std::string(text, static_cast<size_t>(len))};
        } else if (group == 744 && (number == 231 || number == 232)) {
            // A fileref of exactly 8 characters, taken by length and not up to a NUL.
            m.args = {std::string(va_arg(ap, const char*), 8)};
        } else if (group == 744 && (number == 29 || number == 220)) {
            // Here the text does end in a NUL: the function name, as in FCOPY or FDELETE. Messages
            // of other numbers are recorded without arguments.
            m.args = {va_arg(ap, const char*)};
        }
        va_end(ap);
        Active()->messages.push_back(m);
    }
    static void Piece(void* task, const char* format, int32_t formatLen, ...) {
        if (vt::Enter(39, 102, {vh::I(task), formatLen, 0, 0})) return;
        LogPiece p{std::string(format, static_cast<size_t>(formatLen)), {}};
        va_list ap;
        va_start(ap, formatLen);
        // Each piece is taken to pass the same four arguments, even for the format without a
        // value, where the length is 0.
        const int nameLen = va_arg(ap, int);
        const char* name = va_arg(ap, const char*);
        const int valueLen = va_arg(ap, int);
        const char* value = va_arg(ap, const char*);
        va_end(ap);
        p.args = {std::to_string(nameLen), std::string(name, static_cast<size_t>(nameLen)), std::to_string(valueLen),
                  std::string(value, static_cast<size_t>(valueLen))};
        Active()->pieces.push_back(p);
    }
    static void Inserts(int32_t count, ...) {
        // Traced without Enter, so this call has no early return and its inserts are always
        // recorded.
        vt::Trace(0, 144, {count, 0, 0, 0});
        Active()->inserts.clear();
        va_list ap;
        va_start(ap, count);
        // Each insert is an address and a length; numbers come as raw bytes, which Int4 builds for
        // comparison.
        for (int32_t k = 0; k < count; ++k) {
            const char* address = va_arg(ap, const char*);
            const int len = va_arg(ap, int);
            Active()->inserts.emplace_back(address, static_cast<size_t>(len));
        }
        va_end(ap);
    }
};

std::string Int4(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Fixture for scripted runs: both files exist from the start, so a test that changes nothing can
// open IN and OUT. siteWork carries the work area from one call to the next, as a call site does.
class CopyTest : public vt::WorldTest {
protected:
    void SetUp() override {
        script.Install(w.host);
        Source();
        Target();
        Ready();
    }
    ScriptFile& Source() { return script.File("IN      "); }
    ScriptFile& Target() { return script.File("OUT     "); }
    // Also rewinds the file and forgets earlier read lengths. What the target received stays, so a
    // test with two copies clears written itself.
    void Records(std::vector<Record> records) {
        Source().records = std::move(records);
        Source().next = 0;
        Source().readLengths.clear();
    }

    // FCOPY in a frame of the given caller kind; the frame's work area word
    // is carried in and out.
    double Fcopy(const std::string& from = "in", const std::string& to = "out", uint8_t kind = 'x',
                 int32_t* rc = nullptr) {
        Frame f(w.ctx(), kind);
        f.Char(from).Char(to);
        f.get()->siteWork = siteWork;
        // A value FCOPY never returns in these tests, so a result left unset is noticed.
        double result = -99;
        const int32_t status = FnFcopy(f.get(), &result);
        // Without rc the call must succeed; a test that expects the call itself to fail passes rc
        // and looks at the status.
        if (rc) *rc = status; else EXPECT_EQ(status, kStatusOk);
        siteWork = f.get()->siteWork;
        // The result is the same number as the system return code, and 0 when the call itself
        // fails.
        EXPECT_EQ(result, status == kStatusOk ? Sysrc() : 0);
        return result;
    }
    double Fdelete(const std::string& fref) {
        const double result = Num(FnFdelete, {fref});
        EXPECT_EQ(result, Sysrc());
        return result;
    }
    std::vector<std::pair<std::string, int32_t>> Written() { return Target().written; }
    std::vector<int32_t> LoggedStatuses() {
        std::vector<int32_t> out;
        for (const vh::LogEntry& e : w.host.log().entries())
            if (e.kind == vh::LogEntry::kStatusLog) out.push_back(e.number);
        return out;
    }

    CopyScript script;
    void* siteWork = nullptr;
};

// ---- FDELETE ------------------------------------------------------------------

TEST_F(CopyTest, FdeleteOutcomes) {
    // A lookup status other than 0 is the outcome and no delete is tried. 0x1004 gives 20004 as a
    // warning, as an error and with a flag bit; 0x1006, also positive, gives -20006.
    struct Case {
        int32_t lookup, del;
        double result;
        bool deletes;
    } cases[] = {
        {0, 0, 0, true},
        {0x1004, 0, 20004, false},                                 // warning form
        {static_cast<int32_t>(0x80001004u), 0, 20004, false},      // error form
        {static_cast<int32_t>(0x80401004u), 0, 20004, false},      // with a flag bit
        {0x1006, 0, -20006, false},                                // another warning ends it too
        {kBad, 0, static_cast<double>(SysrcOf(kBad)), false},
        {0, kBad, static_cast<double>(SysrcOf(kBad)), true},
        {0, 0x1006, -20006, true},
    };
    for (const Case& c : cases) {
        script.lookup["MYFILE  "] = c.lookup;
        script.deleteStatus = c.del;
        script.deleted.clear();
        EXPECT_EQ(Fdelete("myfile"), c.result) << std::hex << c.lookup << " " << c.del;
        EXPECT_EQ(script.deleted.size(), c.deletes ? 1u : 0u);
    }
}

TEST_F(CopyTest, FdeleteFilerefRule) {
    // Leading blanks belong to the name, letters go to upper case and the rest is padded to 8.
    EXPECT_EQ(Fdelete("  ab"), 0);
    EXPECT_EQ(Fdelete("abcdefgh   "), 0);
    // Eleven characters, but the excess is blank, so no message.
    EXPECT_TRUE(script.messages.empty());
    EXPECT_EQ(Fdelete("abcdefghij"), 0);
    EXPECT_EQ(script.deleted, (std::vector<std::string>{"  AB    ", "ABCDEFGH", "ABCDEFGH"}));
    // Ten characters that are not blank are cut to 8, with message 220 naming the function; the
    // delete still goes ahead.
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].number, 220);
    EXPECT_EQ(script.messages[0].args, std::vector<std::string>{"FDELETE"});
}

// ---- FCOPY: the copy ------------------------------------------------------------

TEST_F(CopyTest, CopiesEveryRecordWithItsCarriageControl) {
    // A blank carriage control reaches the target as 0; 3 and 'Q' pass unchanged. The empty record
    // must arrive too and not be taken for the end.
    Records({{"first", ' '}, {"", ' '}, {"third line", 3}, {"x", 'Q'}});
    Target().alternativeTable = true;
    EXPECT_EQ(Fcopy(), 0);
    EXPECT_EQ(Written(), (std::vector<std::pair<std::string, int32_t>>{
                             {"first", 0}, {"", 0}, {"third line", 3}, {"x", 'Q'}}));
    EXPECT_EQ(Source().opened.mode, kModeSequential);
    EXPECT_EQ(Target().opened.mode, kModeOutput);
    for (ScriptFile* f : {&Source(), &Target()}) {
        // Neither open asks for a format or a length; the source's format is learned afterwards
        // through 204.
        EXPECT_EQ(f->opened.format, kFormatDefault);
        EXPECT_EQ(f->opened.recordLength, 0);
        EXPECT_EQ(f->opens, 1);
        EXPECT_EQ(f->closes, 1);
    }
    EXPECT_EQ(Source().infoExtraSeen, 0x0BADF00D);  // handed on from the open record
    auto info = w.host.trace().Calls(39, 204);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].args[1], kInfoFormat);
    // The source is open and its format known before the target is touched, so a bad source leaves
    // an existing target alone.
    EXPECT_TRUE(w.host.trace().InOrder(
        {{39, 207}, {39, 204}, {39, 207}, {kFileOps, 1}, {kFileOps, 2}, {39, 210}, {39, 210}}));
    auto closes = w.host.trace().Calls(39, 210);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].args[0], vh::I(&Source().handle));  // the source first
    EXPECT_EQ(Sysrc(), 0);
    // The tests with logged warnings or counts see this entry once; a clean copy does not call it.
    EXPECT_EQ(w.host.trace().Count(39, 261), 0u);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(CopyTest, EmptySourceMakesAnEmptyTarget) {
    Records({});
    EXPECT_EQ(Fcopy(), 0);
    EXPECT_TRUE(Written().empty());
    // Opening the target before the first read is what makes it exist when there are no records.
    EXPECT_EQ(Target().opens, 1);
    EXPECT_EQ(Target().closes, 1);
    EXPECT_EQ(Source().readLengths.size(), 1u);
}

TEST_F(CopyTest, ReadLengthFollowsTheSourceFormat) {
    struct Case {
        // Only binary formats ask for a length: the open record's if above 0, otherwise 32768.
        // Other formats pass 0, even with a length of 100.
        int32_t openLength, format, asked;
    } cases[] = {
        {0, kFormatBinary, 32768},
        {-4, kFormatBinary, 32768},
        {100, kFormatBinary, 100},
        {100, kFormatBinary | kFormatFixed, 100},
        {100, kFormatVariable, 0},
        {0, kFormatDefault, 0},
    };
    for (const Case& c : cases) {
        // Drops the records, positions and lengths of the case before; Target must then be named
        // again, or its open would fail.
        script.files.clear();
        Target();
        Records({{"abc"}, {"de"}});
        Source().openRecordLength = c.openLength;
        Source().format = c.format;
        EXPECT_EQ(Fcopy(), 0);
        EXPECT_EQ(Source().readLengths, std::vector<int32_t>(3, c.asked)) << c.openLength << " " << c.format;
    }
}

TEST_F(CopyTest, ReadsAgainWhileTheHostSaysSo) {
    Records({{"a"}, {"b"}});
    // 0x1003 means try again for the same record, so each record must be written once and nothing
    // doubled.
    Source().againBefore = 2;
    EXPECT_EQ(Fcopy(), 0);
    EXPECT_EQ(Written(), (std::vector<std::pair<std::string, int32_t>>{{"a", 0}, {"b", 0}}));
    EXPECT_EQ(Source().readLengths.size(), 7u);  // 2 + 1 per record, then the end
}

TEST_F(CopyTest, SixWarningsLogFiveThenOneNotice) {
    std::vector<Record> records;
    // Statuses kWarning to kWarning + 3 come with good data; reads give four of the six warnings.
    for (int i = 0; i < 4; ++i) records.push_back({"r" + std::to_string(i), ' ', kWarning + i});
    records.push_back({"let through", ' ', 0x1028});  // neither counted nor logged
    records.push_back({"r4"});
    records.push_back({"r5"});
    Records(records);
    // Entries 5 and 6 belong to r4 and r5, as the record let through takes index 4. They make the
    // fifth and sixth warning.
    Target().writeStatus = {0, 0, 0, 0, 0, kWarning + 4, kWarning + 5};
    EXPECT_EQ(Fcopy(), 0);
    EXPECT_EQ(Written().size(), 7u);  // warnings do not stop the copy
    // The sixth status, kWarning + 5, is missing: after the fifth, warnings are no longer logged.
    EXPECT_EQ(LoggedStatuses(), (std::vector<int32_t>{kWarning, kWarning + 1, kWarning + 2, kWarning + 3,
                                                      kWarning + 4}));
    const auto notices = script.Messages(744, 29);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].args, std::vector<std::string>{"FCOPY"});
    // The notice follows the fifth warning at once.
    int64_t lastWarning = -1, notice = -1;
    // Entry 130 writes a status to the log and 125 a message, so the last 130 and the first 125
    // must be neighbours.
    const auto& trace = w.host.trace().records();
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].vector == 39 && trace[i].entry == 130) lastWarning = static_cast<int64_t>(i);
        if (trace[i].vector == 39 && trace[i].entry == 125 && notice < 0) notice = static_cast<int64_t>(i);
    }
    EXPECT_EQ(notice, lastWarning + 1);
    auto conditions = w.host.trace().Calls(39, 261);
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].args[1], 4);
    EXPECT_EQ(Sysrc(), 0);
}

TEST_F(CopyTest, FewWarningsAreAllLoggedWithoutNotice) {
    Records({{"a", ' ', kWarning}, {"b"}});
    Target().writeStatus = {0, kWarning + 1};
    EXPECT_EQ(Fcopy(), 0);
    EXPECT_EQ(LoggedStatuses(), (std::vector<int32_t>{kWarning, kWarning + 1}));
    EXPECT_TRUE(script.Messages(744, 29).empty());
    // Entry 261 comes even for two warnings; only the notice depends on the fifth.
    EXPECT_EQ(w.host.trace().Count(39, 261), 1u);
}

TEST_F(CopyTest, FlaggedRecordsAreCountedAndReported) {
    // Two flagged reads and two flagged writes; 0x00401009 is counted like kHostFlagged in spite
    // of its extra high bit. The records are still copied.
    Records({{"a", ' ', kHostFlagged}, {"b"}, {"c", ' ', 0x00401009}, {"d"}});
    Target().writeStatus = {0, kHostFlagged, 0, kHostFlagged};
    EXPECT_EQ(Fcopy("in", "out     "), -7440230);
    EXPECT_EQ(Written().size(), 4u);
    // Six inserts: input count, source length, source fileref, output count,
    // target length, target fileref.  The lengths are those of the arguments,
    // at most the fileref's 8.
    EXPECT_EQ(script.inserts, (std::vector<std::string>{Int4(2), Int4(2), "IN", Int4(2), Int4(8), "OUT     "}));
    auto recorded = w.host.trace().Calls(39, 104);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().args[1], kStatusFlaggedRecords);
    // Without option 4291 the counts are not written to the log.
    EXPECT_TRUE(script.Messages(744, 227).empty());
    EXPECT_TRUE(script.Messages(744, 229).empty());
    EXPECT_EQ(w.host.trace().Count(39, 261), 0u);
    EXPECT_TRUE(LoggedStatuses().empty());
}

TEST_F(CopyTest, FlaggedRecordsWithTheLogOption) {
    w.host.SetCharOption(kOptionCopyLog, "items");
    Records({{"a"}, {"b"}});
    // The leading blanks are part of the fileref, so this is another file than the one from
    // Target.
    script.File("  OUT   ").writeStatus = {kHostFlagged, kHostFlagged};
    EXPECT_EQ(Fcopy("in", "  out"), -7440230);
    EXPECT_TRUE(script.Messages(744, 227).empty());  // no flagged input
    const auto out = script.Messages(744, 228);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].args, (std::vector<std::string>{"2", "5", "  OUT"}));
    EXPECT_EQ(script.Messages(744, 229).size(), 1u);
    // The counts reach the log after the close, and the result is recorded last.
    EXPECT_TRUE(w.host.trace().InOrder({{39, 210}, {39, 125}, {39, 261}, {0, 144}, {39, 104}}));
    EXPECT_EQ(w.host.trace().Count(39, 261), 1u);
    EXPECT_EQ(script.inserts, (std::vector<std::string>{Int4(0), Int4(2), "IN", Int4(2), Int4(5), "  OUT"}));

    script.messages.clear();
    // Now only the input side has a flagged record, which turns the pair of messages round: 227
    // and no 228.
    Records({{"a", ' ', kHostFlagged}});
    Target().writeStatus.clear();
    Target().written.clear();
    EXPECT_EQ(Fcopy("in", "out"), -7440230);
    const auto in = script.Messages(744, 227);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].args, (std::vector<std::string>{"1", "2", "IN"}));
    EXPECT_TRUE(script.Messages(744, 228).empty());
}

TEST_F(CopyTest, FailuresCloseWhatIsOpen) {
    struct Case {
        const char* label;
        // Changes the two-record copy so that one step fails; written is the number of records the
        // target got by then.
        void (*arrange)(CopyScript&);
        size_t written;
    } cases[] = {
        {"source open", [](CopyScript& s) { s.File("IN      ").openStatus = kBad; }, 0},
        {"source missing", [](CopyScript& s) { s.files.erase("IN      "); }, 0},
        {"source information", [](CopyScript& s) { s.File("IN      ").infoStatus = kBad; }, 0},
        {"target open", [](CopyScript& s) { s.File("OUT     ").openStatus = kBad; }, 0},
        {"read", [](CopyScript& s) { s.File("IN      ").records[1].status = kBad; }, 1},
        {"end in error form", [](CopyScript& s) { s.File("IN      ").endStatus = static_cast<int32_t>(0x80000801u); }, 2},
        {"write", [](CopyScript& s) { s.File("OUT     ").writeStatus = {0, kBad}; }, 2},
        {"source close", [](CopyScript& s) { s.File("IN      ").closeStatus = kBad; }, 2},
        {"target close", [](CopyScript& s) { s.File("OUT     ").closeStatus = kBad; }, 2},
    };
    const size_t live = w.task->pool().LiveCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        script.files.clear();
        Records({{"a"}, {"b"}});
        Target();
        c.arrange(script);
        const int32_t status = std::string(c.label) == "source missing" ? static_cast<int32_t>(0x80001006u)
                               : std::string(c.label) == "end in error form" ? static_cast<int32_t>(0x80000801u)
                                                                              : kBad;
        EXPECT_EQ(Fcopy(), SysrcOf(status));
        EXPECT_TRUE(w.host.OpenHandles().empty());
        // A failing write counts, because the script records it before it answers; a failing read
        // adds nothing.
        EXPECT_EQ(Target().written.size(), c.written);
        for (auto& [name, file] : script.files) EXPECT_EQ(file.opens, file.closes) << name;
        EXPECT_EQ(w.task->pool().LiveCount(), live);  // the work area went with the call
    }
    EXPECT_EQ(siteWork, nullptr);  // kind 'x' keeps no work area
    // Would hold a message if a file had been closed twice or a handle been unknown to the script.
    EXPECT_TRUE(w.host.errors().empty());
}

// ---- FCOPY: the work area and the options ------------------------------------------

TEST(CopyWork, KeptByTheCallSiteForSomeCallerKinds) {
    // The kind has to match exactly: 0x49, one above 0x48, keeps nothing, nor does 'x' (0x78).
    struct Case {
        uint8_t kind;
        bool kept;
    } cases[] = {{0x68, true}, {0x88, true}, {0x58, true}, {0x48, true}, {'x', false}, {0, false}, {'H' + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        World world;
        CopyScript s;
        s.File("IN      ").records = {{"a"}};
        s.File("IN      ").items.blocks = {{{"RECFM", "V"}}};
        s.File("OUT     ").items.blocks = {{{"RECFM", "V"}}};
        s.Install(world.host);
        // Done before the trace is cleared and the blocks counted, so what it does enters neither
        // figure.
        GetStatusBlock(world.ctx());
        world.host.trace().Clear();
        world.host.SetCharOption(kOptionCopyLog, "i");
        world.host.SetOption(kOptionQuiet, 1);
        const size_t before = world.task->pool().LiveCount();
        void* work = nullptr;
        // The second call gets the work area of the first through siteWork, as from the same place
        // in a program.
        for (int call = 0; call < 2; ++call) {
            Frame f(world.ctx(), c.kind);
            f.Char("in").Char("out");
            f.get()->siteWork = work;
            double result = -99;
            ASSERT_EQ(FnFcopy(f.get(), &result), kStatusOk);
            EXPECT_EQ(result, 0);
            work = f.get()->siteWork;
        }
        // One reading of the options serves both calls when the area is kept; otherwise each call
        // reads them again.
        EXPECT_EQ(world.host.trace().Count(39, 56), c.kept ? 1u : 2u);
        EXPECT_EQ(world.host.trace().Count(39, 57), c.kept ? 1u : 2u);
        EXPECT_EQ(work != nullptr, c.kept);
        // The one block more is the kept work area, and a call that does not keep it must have
        // freed it.
        EXPECT_EQ(world.task->pool().LiveCount(), before + (c.kept ? 1 : 0));
        if (c.kept) {
            // Byte 0 holds the first letter of the log option in upper case ("i" gives 'I') and
            // byte 1 the quiet option.
            EXPECT_EQ(static_cast<const uint8_t*>(work)[0], 'I');
            EXPECT_EQ(static_cast<const uint8_t*>(work)[1], 1);
        }
        // Both calls logged with the option in force: quiet, so (185, 335).
        EXPECT_EQ(s.Messages(185, 335).size(), 4u);
    }
}

TEST_F(CopyTest, OptionsReadAgainUntilTheLogOptionHasAValue) {
    Records({{"a"}});
    Target();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Fcopy("in", "out", 0x68), 0);
    EXPECT_EQ(w.host.trace().Count(39, 56), 2u);  // option 4291 unset: byte 0 stays 0
    w.host.SetCharOption(kOptionCopyLog, "");
    EXPECT_EQ(Fcopy("in", "out", 0x68), 0);
    EXPECT_EQ(w.host.trace().Count(39, 56), 3u);
    // The next call reads the option once more (count 4) and stores 'N'; the call after it finds
    // byte 0 filled and does not ask.
    w.host.SetCharOption(kOptionCopyLog, "no");
    EXPECT_EQ(Fcopy("in", "out", 0x68), 0);
    EXPECT_EQ(Fcopy("in", "out", 0x68), 0);
    EXPECT_EQ(w.host.trace().Count(39, 56), 4u);
    EXPECT_EQ(static_cast<const uint8_t*>(siteWork)[0], 'N');
    EXPECT_TRUE(script.messages.empty());  // 'N' logs nothing
}

TEST_F(CopyTest, NoMemoryForTheWorkArea) {
    Records({{"a"}});
    Target();
    // Fails the work area, the first block FCOPY asks for. Kind 'h' would keep it, so siteWork
    // must stay null and no file may be opened.
    w.host.FailAllocationAt(1);
    int32_t rc = 0;
    Fcopy("in", "out", 'h', &rc);
    // Here the call itself fails, which a file error does not cause: that comes back as the result
    // with kStatusOk.
    EXPECT_EQ(rc, kStatusFailed);
    EXPECT_EQ(Sysrc(), 10003);
    EXPECT_EQ(siteWork, nullptr);
    EXPECT_EQ(w.host.trace().Count(39, 207), 0u);
}

// ---- FCOPY: the information items in the log ------------------------------------------

TEST_F(CopyTest, LogsTheInformationItemsOfBothFiles) {
    w.host.SetCharOption(kOptionCopyLog, "I");
    Records({{"a"}});
    // Rules these items try out: an item without a name is left out, a change of block breaks
    // nothing, and blanks at the end of names and values are cut, down to nothing for Owner's
    // value.
    Source().items.blocks = {
        {{"File Name", "/d/in.txt"}, {"RECFM", "V"}, {"", "skipped"}, {"LRECL", "256"}},
        {{"Size", "12345"}, {"Last Modified", "2026-12-15 13:00:00"}, {"Owner   ", "   "}},
    };
    // The target's list cannot be fetched; this costs a message but not the copy, whose result
    // stays 0.
    Target().fetchStatus = kBad;
    EXPECT_EQ(Fcopy("in", "out"), 0);

    // The first piece opens the line without a comma, later ones begin with it. RECFM and Last
    // Modified start a new line with %n; Size runs on across the block border; Owner, without a
    // value, has no equals sign.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"%-3z%w%*s=%*s", {"9", "File Name", "9", "/d/in.txt"}},
        {",%n%-3z%w%*s=%*s", {"5", "RECFM", "1", "V"}},
        {",%w%*s=%*s", {"5", "LRECL", "3", "256"}},
        {",%w%*s=%*s", {"4", "Size", "5", "12345"}},
        {",%n%-3z%*s=%*s", {"13", "Last Modified", "19", "2026-12-15 13:00:00"}},
        {",%w%*s", {"5", "Owner", "0", ""}},
    };
    ASSERT_EQ(script.pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(script.pieces[i].format, expected[i].first) << i;
        EXPECT_EQ(script.pieces[i].args, expected[i].second) << i;
    }
    // Source: (744, 231), bracket, pieces, "%n", bracket, release.  Target:
    // (744, 232), and (185, 336) as its list cannot be had.
    ASSERT_EQ(script.messages.size(), 3u);
    EXPECT_EQ(script.messages[0].number, 231);
    EXPECT_EQ(script.messages[0].args, std::vector<std::string>{"IN      "});
    EXPECT_EQ(script.messages[1].number, 232);
    EXPECT_EQ(script.messages[1].args, std::vector<std::string>{"OUT     "});
    EXPECT_EQ(script.messages[2].group, 185);
    EXPECT_EQ(script.messages[2].number, 336);
    // Only the source has items to write, so there is one pair of calls, first -1 and then 0.
    const auto brackets = w.host.trace().Calls(39, 108);
    ASSERT_EQ(brackets.size(), 2u);
    EXPECT_EQ(brackets[0].args[1], -1);
    EXPECT_EQ(brackets[1].args[1], 0);
    const auto lines = w.host.trace().Calls(39, 99);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "%n");
    // The source's items are logged and its list is given back before the next open, the target's.
    EXPECT_TRUE(w.host.trace().InOrder(
        {{39, 125}, {39, 205}, {39, 108}, {39, 102}, {39, 99}, {39, 108}, {39, 206}, {39, 207}, {39, 125}, {39, 205}}));
    EXPECT_FALSE(Source().listOut);
    // The failed fetch gave no list, so there is nothing to release for the target.
    EXPECT_EQ(w.host.trace().Count(39, 206), 1u);
}

TEST_F(CopyTest, QuietOptionNamesTheListWithoutItsItems) {
    w.host.SetCharOption(kOptionCopyLog, "i");
    w.host.SetOption(kOptionQuiet, 2);
    Records({{"a"}});
    Source().items.blocks = {{{"RECFM", "V"}}};
    Target().items.blocks = {{{"RECFM", "V"}}};
    EXPECT_EQ(Fcopy(), 0);
    EXPECT_TRUE(script.pieces.empty());
    EXPECT_EQ(script.Messages(185, 335).size(), 2u);
    // The lists are fetched and must be released even though their items are not written.
    EXPECT_EQ(w.host.trace().Count(39, 206), 2u);
    EXPECT_EQ(w.host.trace().Count(39, 108), 0u);
    EXPECT_FALSE(Source().listOut || Target().listOut);
}

// ---- under the fault loop ----------------------------------------------------------

// Each allocation, each host entry and each file operation failing in turn:
// the result is the recorded outcome, every handle is closed, and only a work
// area that the call site keeps stays allocated.
TEST(CopyFaults, FcopyAndFdelete) {
    struct Run {
        const char* label;
        uint8_t kind;
        bool fcopy;
        double clean;  // the result when nothing fails
    } runs[] = {
        {"FCOPY kept work area", 0x68, true, -7440230},
        {"FCOPY own work area", 'x', true, -7440230},
        {"FDELETE", 'h', false, 0},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.label);
        CopyScript script;
        double result = 0;
        int32_t rc = 0;
        void* work = nullptr;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // A fresh script for each run, since the earlier run has used up records and
                // counts.
                script = CopyScript{};
                std::vector<Record> records;
                // Seven records, one of them flagged, leave six warnings, so the notice after the
                // fifth is on the path too.
                for (int i = 0; i < 7; ++i) records.push_back({"record " + std::to_string(i), ' ', kWarning});
                records[2].status = kHostFlagged;
                ScriptFile& in = script.File("IN      ");
                in.records = records;
                in.items.blocks = {{{"RECFM", "V"}, {"LRECL", "80"}}, {{"Size", "10"}}};
                in.againBefore = 1;
                script.File("OUT     ").items.blocks = {{{"RECFM", "V"}}};
                script.Install(w.host);
                w.host.SetCharOption(kOptionCopyLog, "I");
                GetStatusBlock(w.ctx());
            })
            .Operation([&](World& w) {
                Frame f(w.ctx(), r.kind);
                f.Char("in").Char("out");
                result = -99;
                rc = r.fcopy ? FnFcopy(f.get(), &result) : FnFdelete(f.get(), &result);
                // Taken before the frame goes; Check exempts this block from the search for leaks.
                work = f.get()->siteWork;
            })
            .Check([&](World& w, const FaultRun& run) {
                // Tells whether this run made the given entry fail, for the checks that such a
                // failure makes meaningless.
                auto failed = [&](int32_t vector, int32_t entry) {
                    return run.injected && run.kind == FaultRun::kEntryCall && run.vector == vector &&
                           run.entry == entry;
                };
                // A log bracket begun in vain makes its end unmatched in the host's eyes.
                if (!failed(39, 108)) vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                // For kinds that keep nothing work is null, and then no block at all may remain.
                vt::ExpectOnlyKeptBlocks(w, run, {work});
                // A close that the host fails leaves its handle open; the module
                // has nothing left to do with it.
                if (!failed(39, 210)) {
                    vt::ExpectNoHandleOpen(w, run);
                    for (auto& [name, file] : script.files)
                        EXPECT_EQ(file.opens, file.closes) << name << " " << run.Describe();
                }
                if (!failed(39, 206)) {
                    for (auto& [name, file] : script.files)
                        EXPECT_FALSE(file.listOut) << name << " " << run.Describe();
                }
                const int32_t sysrc = GetStatusBlock(w.ctx())->sysrc;
                if (rc == kStatusFailed) {
                    // Only the work area's allocation can fail the call itself.
                    EXPECT_EQ(run.kind, FaultRun::kAllocation) << run.Describe();
                    EXPECT_EQ(sysrc, 10003) << run.Describe();
                    EXPECT_EQ(work, nullptr);
                    return;
                }
                EXPECT_EQ(rc, kStatusOk) << run.Describe();
                EXPECT_EQ(result, sysrc) << run.Describe();
                // An injected failure may pass without changing the result, but if the result
                // changes, it has to be the injected status and no other.
                if (result != r.clean) {
                    EXPECT_TRUE(run.injected) << run.Describe();
                    EXPECT_EQ(result, SysrcOf(vh::kStatusUnexpected)) << run.Describe();
                }
                // FDELETE runs with 'h', a kind that keeps an area for FCOPY, and must still leave
                // none.
                EXPECT_EQ(work != nullptr, r.fcopy && r.kind == 0x68) << run.Describe();
            });
        loop.EachAllocation();
        loop.EachEntryCalled(vh::kStatusUnexpected);
        if (r.fcopy) {
            // Reads and writes are traced under their own vector, so they get a loop of their own.
            for (int32_t op : {1, 2}) {
                SCOPED_TRACE("file operation " + std::to_string(op));
                loop.EachCall(kFileOps, op, vh::kStatusUnexpected);
            }
        }
    }
}

// ---- end to end, on real files through the stand-in host ---------------------------

namespace real {

namespace fs = std::filesystem;

// Goes through u8string so the bytes are taken as UTF-8 whatever the system's narrow encoding;
// Utf8 is the way back.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Names in the directory other than the given ones (left-over temporary files).
std::vector<std::string> Others(const fs::path& dir, std::initializer_list<fs::path> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        bool listed = false;
        for (const fs::path& k : known) listed = listed || e.path().filename() == k.filename();
        if (!listed) out.push_back(Utf8(e.path().filename()));
    }
    return out;
}

// Fixture for copies between real files, with letters beyond ASCII and blanks in the paths. Call
// carries the work area along as a call site does, and tests finish with ExpectAllReleased.
class CopyRealFiles : public vt::WorldTest {
protected:
    void SetUp() override {
        dir = PathOf(w.host.fileState().WorkDirectory()) / fs::path(u8"dïr with space");
        fs::create_directories(dir);
        source = dir / fs::path(u8"sourcé file.txt");
        target = dir / fs::path(u8"tärget file.txt");
        ASSERT_EQ(w.host.fileState().Assign("in", Utf8(source)), 0);
        ASSERT_EQ(w.host.fileState().Assign("out", Utf8(target)), 0);
    }
    double Call(NumericImpl fn, std::initializer_list<std::string> args, uint8_t kind = 'h') {
        Frame f(w.ctx(), kind);
        for (const std::string& a : args) f.Char(a);
        f.get()->siteWork = work;
        double result = -99;
        EXPECT_EQ(fn(f.get(), &result), kStatusOk);
        work = f.get()->siteWork;
        EXPECT_EQ(result, Sysrc());
        return result;
    }
    void ExpectAllReleased() {
        EXPECT_EQ(w.host.fileState().OpenFiles(), 0u);
        EXPECT_EQ(w.host.fileState().LiveInfoLists(), 0u);
        EXPECT_TRUE(w.host.OpenHandles().empty());
        // The message is built only when the check fails, so front() is not reached on an empty
        // list.
        EXPECT_TRUE(w.host.errors().empty()) << w.host.errors().front();
    }

    fs::path dir, source, target;
    void* work = nullptr;
};

TEST_F(CopyRealFiles, FcopyCopiesAVariableFile) {
    // Covers an empty line, a line end with "\r" and a last line without an end. The target gets
    // one "\n" per record, so the "\r" goes and "end" gains a line end.
    WriteFile(source, "alpha\n\nbeta gämma\r\nend");
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), 0);
    EXPECT_EQ(ReadFile(target), "alpha\n\nbeta gämma\nend\n");
    EXPECT_EQ(ReadFile(source), "alpha\n\nbeta gämma\r\nend");
    EXPECT_TRUE(Others(dir, {source, target}).empty());
    ExpectAllReleased();

    // An existing target is replaced; an empty source makes an empty target.
    WriteFile(source, "");
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), 0);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(ReadFile(target), "");
    ExpectAllReleased();
}

TEST_F(CopyRealFiles, FcopyWithTheItemsLogged) {
    w.host.SetCharOption(kOptionCopyLog, "I");
    WriteFile(source, "one\ntwo\n");
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), 0);
    EXPECT_EQ(ReadFile(target), "one\ntwo\n");
    size_t pieces = 0;
    for (const vh::LogEntry& e : w.host.log().entries()) pieces += e.kind == vh::LogEntry::kNote;
    EXPECT_GE(pieces, 7u);  // the host lists 7 items of each file over two blocks
    const std::vector<std::string> lines = w.host.log().lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "NOTE: Source file IN:");
    EXPECT_EQ(lines[1], "    Filename=" + Utf8(source) + ",");
    EXPECT_EQ(lines[2], "    RECFM=V, LRECL=32767, File Size (bytes)=8,");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "NOTE: Target file OUT:"), 1);
    ExpectAllReleased();
}

// FCOPY takes records by pointer: the host hands V lines over whole, however
// long, and the copy holds them as they were.  Fixed records are cut to their
// length and flagged with 0x1009, which FCOPY counts.
TEST_F(CopyRealFiles, FcopyCopiesLongRecordsWhole) {
    // Longer than the LRECL of 32767 that the host reports for such a file.
    const std::string longLine(40000, 'x');
    const std::string huge((1 << 20) + 3, 'h');
    WriteFile(source, "short\n" + longLine + "\n" + huge + "\r\nlast\n");
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), 0);
    EXPECT_TRUE(ReadFile(target) == "short\n" + longLine + "\n" + huge + "\nlast\n");
    EXPECT_TRUE(w.host.TakeReports().empty());
    ExpectAllReleased();

    // The same file read as fixed records of 10: "short" and "last" are padded with blanks, the
    // two long lines cut to 10 characters, and the two cuts make FCOPY return the result for
    // flagged records.
    ASSERT_EQ(w.host.fileState().Assign("in", Utf8(source), "DISK", {kFormatFixed, 10}), 0);
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), -7440230);
    EXPECT_EQ(ReadFile(target), "short     \n" + std::string(10, 'x') + "\n" + std::string(10, 'h') + "\nlast      \n");
    const std::vector<std::string> reports = w.host.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("WARNING: " + Utf8(source) + ": 2 records were longer", 0), 0u) << reports[0];
    ExpectAllReleased();
}

#if !defined(_WIN32)
// FCOPY's target keeps what it is: a link's file is replaced and the link
// stays, a private file stays private, a device that takes nothing fails the
// copy with the system's message in an ERROR line.
TEST_F(CopyRealFiles, FcopyKeepsWhatTheTargetIs) {
    WriteFile(source, "one\ntwo\n");
    const fs::path real = dir / "real.txt", link = dir / "link.txt";
    WriteFile(real, "old\n");
    fs::create_symlink(real, link);
    WriteFile(target, "old\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(w.host.fileState().Assign("lnk", Utf8(link)), 0);
    EXPECT_EQ(Call(FnFcopy, {"in", "lnk"}), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "one\ntwo\n");
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), 0);
    EXPECT_EQ(ReadFile(target), "one\ntwo\n");
    // Masking with perms::all leaves the permission bits to compare; nothing for group or others
    // may have been added.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(w.host.TakeReports().empty());

    // A device on which writes fail for lack of space, hence ENOSPC in the expected report.
    ASSERT_EQ(w.host.fileState().Assign("full", "/dev/full"), 0);
    EXPECT_EQ(Call(FnFcopy, {"in", "full"}), 70123);
    EXPECT_EQ(w.host.TakeReports(), std::vector<std::string>{"ERROR: /dev/full: " + std::string(std::strerror(ENOSPC))});
    // Needed before ExpectAllReleased, which demands an empty error list, while the failure above
    // was intended.
    w.host.ClearErrors();
    ExpectAllReleased();
}
#endif

// A failing FCOPY leaves the target as the host left it.  The module closes
// the target with the ordinary close whatever failed.  This host writes
// output to a temporary file: after a failed write it drops that file at the
// close, so the target keeps its old contents; after a failing source read
// every write went well, and the records written so far become the target.
// Every handle is closed and no temporary file stays behind.
TEST_F(CopyRealFiles, FailedFcopyClosesEverything) {
    WriteFile(source, "a\nb\nc\n");
    WriteFile(target, "old contents\n");
    w.host.FailEntryAt(vh::kTraceFileMethod, 2, 2, kBad);  // the second write
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), SysrcOf(kBad));
    EXPECT_EQ(ReadFile(target), "old contents\n");
    EXPECT_TRUE(Others(dir, {source, target}).empty());
    ExpectAllReleased();

    w.host.FailEntryAt(vh::kTraceFileMethod, 1, 3, kBad);  // the third read
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), SysrcOf(kBad));
    // Reads 1 and 2 delivered a and b, which became the target when it was closed.
    EXPECT_EQ(ReadFile(target), "a\nb\n");
    EXPECT_TRUE(Others(dir, {source, target}).empty());
    ExpectAllReleased();

    // A missing source: the target is never opened.
    fs::remove(target);
    fs::remove(source);
    EXPECT_EQ(Call(FnFcopy, {"in", "out"}), SysrcOf(vh::kStatusFileExplained));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(Others(dir, {}).empty());
    ExpectAllReleased();
}

// The same under the fault loop: whatever fails, every handle and list is
// released, no temporary file stays, and the target is either the old one or
// a copy of the first records.
// FCOPY on real files with every allocation and entry failing in turn: the
// target holds its old content or a prefix of the copy, nothing stays open.
void FcopyUnderFaults(const std::string& copied) {
    fs::path dir;
    double result = 0;
    int32_t rc = 0;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            dir = PathOf(w.host.fileState().WorkDirectory()) / fs::path(u8"fäults");
            fs::create_directories(dir);
            WriteFile(dir / "in.txt", copied);
            WriteFile(dir / "out.txt", "old\n");
            ASSERT_EQ(w.host.fileState().Assign("in", Utf8(dir / "in.txt")), 0);
            ASSERT_EQ(w.host.fileState().Assign("out", Utf8(dir / "out.txt")), 0);
            w.host.SetCharOption(kOptionCopyLog, "I");
            GetStatusBlock(w.ctx());
        })
        .Operation([&](World& w) {
            // Kind 'x' keeps no work area, so Check can demand that no block remains.
            Frame f(w.ctx(), 'x');
            f.Char("in").Char("out");
            result = -99;
            rc = FnFcopy(f.get(), &result);
        })
        .Check([&](World& w, const FaultRun& run) {
            // The three flags mark failures that leave something open by their own nature: a file
            // not closed, a bracket not matched, a list not released.
            const bool closeFailed = run.injected && run.kind == FaultRun::kEntryCall && run.vector == 39 &&
                                     run.entry == 210;
            const bool bracketFailed = run.injected && run.kind == FaultRun::kEntryCall && run.vector == 39 &&
                                       run.entry == 108;
            const bool releaseFailed = run.injected && run.kind == FaultRun::kEntryCall && run.vector == 39 &&
                                       run.entry == 206;
            if (!bracketFailed) vt::ExpectNoHostErrors(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            if (closeFailed) return;  // the host still holds what it failed to close
            if (!releaseFailed) vt::ExpectNoHandleOpen(w, run);
            EXPECT_EQ(w.host.fileState().OpenFiles(), 0u) << run.Describe();
            EXPECT_TRUE(Others(dir, {dir / "in.txt", dir / "out.txt"}).empty()) << run.Describe();
            const std::string now = ReadFile(dir / "out.txt");
            // The compare asks whether copied begins with now; an empty target passes too, and one
            // longer than copied does not.
            EXPECT_TRUE(now == "old\n" || copied.compare(0, now.size(), now) == 0) << run.Describe() << ": " << now;
            if (rc == kStatusFailed) {
                EXPECT_EQ(run.kind, FaultRun::kAllocation) << run.Describe();  // the work area
                EXPECT_EQ(now, "old\n") << run.Describe();
            } else if (result == 0) {
                // A result of 0 vouches for a complete copy: a failure that lost records must not
                // look like success.
                EXPECT_EQ(now, copied) << run.Describe();
            } else {
                EXPECT_TRUE(run.injected) << run.Describe();
            }
        });
    loop.Everything(vh::kStatusUnexpected);
}

// Each text ends in "\n", so a full copy equals it byte for byte and Check can compare directly.
TEST(RealFileFaults, Fcopy) { FcopyUnderFaults("first line\nsecond\nthird\n"); }

// Lines longer than the default record length go through whole.
TEST(RealFileFaults, FcopyOfLongLines) { FcopyUnderFaults("a\n" + std::string(40000, 'x') + "\nb\n"); }

TEST_F(CopyRealFiles, FdeleteOfRealFiles) {
    WriteFile(source, "data\n");
    EXPECT_EQ(Call(FnFdelete, {"in"}), 0);
    EXPECT_FALSE(fs::exists(source));
    // The result for an unassigned fileref is 20004 whether or not the host uses the error form.
    EXPECT_EQ(Call(FnFdelete, {"nosuch"}), 20004);
    w.host.fileState().SetUnassignedErrorForm(true);
    EXPECT_EQ(Call(FnFdelete, {"nosuch"}), 20004);
    // The file is gone, the fileref stays: the host's own status.
    EXPECT_NE(Call(FnFdelete, {"in"}), 0);
    EXPECT_TRUE(w.host.fileState().Assigned("in"));
    ExpectAllReleased();
}

}  // namespace real

}  // namespace

}  // namespace test_ef_copy
