// ef_file_script.h - scripted file services for pinning the module's calls:
// vector 39 entries 204, 206, 207, 210-216 and 218, and file handles whose
// operations tables (read, write, note, point; the alternative table's read
// and write) work on an in-memory file of records.  Every call is traced
// (file operations under vh::kTraceFileMethod) and can be made to fail, as
// tests/harness/vt_script.h says.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "host/core/vh_internal.h"
#include "host/files/vh_files.h"
#include "tests/harness/vt_script.h"

namespace vt {

// Plays the host's file services from plain fields. Install routes the entries to static
// functions; each finds the script through Active, reports the call to Enter, which may answer in
// its place, and otherwise answers from the fields. Open and MemberOpen hand out handles whose
// tables lead to DoRead, DoWrite, Note and Point; these share one set of records, so a write
// through one handle shows through another. A close ends only the host's tracking: the script owns
// handles, directories and readers until Reset or its own end. Set the answers, install, run, then
// look at what was recorded.
struct FileScript : Script<FileScript> {
    // ---- answers -------------------------------------------------------------
    int32_t openStatus = 0;        // 207 and 218; negative: no handle
    // Any value but 0 makes 204 return before it fills the record, whereas openStatus fails the
    // call only when negative.
    int32_t infoStatus = 0;        // 204
    int32_t recordLength = 80;     // 204 kind 36, offset 16
    int32_t positionSize = 16;     // 204 kind 36, offset 40
    // Returned after the handle has been untracked, so a failing status here still counts as
    // closed for the host.
    int32_t closeStatus = 0;       // 210 and 216
    bool alternative = false;      // handles offer the alternative table
    std::string memberFileref = "#LN00001";  // what 218 writes into the fileref buffer

    std::vector<std::string> records;  // the file
    std::vector<uint8_t> codes;        // carriage-control byte a read returns, per record (default 0)
    int32_t again = 0;                 // reads answer 0x1003 this many times first
    int32_t endStatus = 0x801;         // a read past the last record
    int32_t writeStatus = 0;           // what a write answers (the write happens when >= 0)
    int32_t noteStatus = 0;
    int32_t pointStatus = 0;

    std::vector<std::string> members;  // the directory, in delivery order
    int32_t dirOpenStatus = 0;         // 215
    int32_t readerStatus = 0;          // 212
    int32_t memberStatus = 0;          // 214's answer for a delivered name (any non-negative)
    int32_t dirEndStatus = 0x802;      // 214 at the end
    int32_t dirCloseStatus = 0;        // 211

    // ---- what the module did ---------------------------------------------------
    struct Written {
        std::string bytes;
        int32_t code;
        size_t at;  // record index written
    };
    std::vector<Written> writes;
    std::vector<vak::OpenParams> opens;  // 207 and 218, as they arrived
    std::vector<std::string> memberNames;  // 218: the name up to its NUL
    std::vector<int32_t> memberLengths;    // 218: the length argument
    size_t infoReleases = 0;           // 206
    size_t readerReleases = 0;         // 213

    struct Handle;
    // The ordinary table's operations are given this object and not the handle, so it carries the
    // way back; the alternative table's operations get the handle itself.
    struct Object {
        Handle* handle;
    };
    struct Handle {
        // Must stay the first member: the module takes the address of the whole Handle for that of
        // a vak::FileHandle.
        vak::FileHandle head{};  // what the module reads
        Object object{};
        FileScript* owner = nullptr;
        size_t pos = 0;  // the record a read delivers next
        bool member = false;
    };
    struct Directory {
        uint8_t host[64] = {};
    };
    struct Reader {
        vak::InfoList list{};
    };

    // Forgets what earlier runs opened (the handles die with the script).
    void Reset() {
        // Answers, records and members stay as they are: records changed by writes are not put
        // back and a used-up again is not refilled, so a second run has to set them itself.
        writes.clear();
        opens.clear();
        memberNames.clear();
        memberLengths.clear();
        infoReleases = readerReleases = 0;
        handles_.clear();
        dirs_.clear();
        readers_.clear();
    }

    void Install(vh::Host& host) {
        Route(host, {{39, 207, &Open},
                     {39, 204, &Info},
                     {39, 206, &InfoRelease},
                     {39, 210, &Close},
                     {39, 216, &MemberClose},
                     {39, 218, &MemberOpen},
                     {39, 215, &DirOpen},
                     {39, 212, &ReaderOpen},
                     {39, 213, &ReaderRelease},
                     {39, 214, &DirEntry},
                     {39, 211, &DirClose}});
    }

    // The record index a position buffer holds (start: 0, end: -1).
    static int32_t IndexOf(const void* position) {
        // Copies the first four bytes, as the buffer's alignment is not known; the rest of the
        // buffer plays no part.
        int32_t index = 0;
        std::memcpy(&index, position, sizeof index);
        return index;
    }
    Handle* LastHandle() { return handles_.empty() ? nullptr : handles_.back().get(); }

private:
    // Held by pointer because the addresses are given to the module and stored in object.handle;
    // growth of the vector must not move a Handle.
    std::vector<std::unique_ptr<Handle>> handles_;
    std::vector<std::unique_ptr<Directory>> dirs_;
    std::vector<std::unique_ptr<Reader>> readers_;

    static vh::Host* H() { return &RunningHost(); }

    // A slot's index is also the entry number its function traces: 1 read, 2 write, 3 note, 4
    // point. Slot 0 stays null.
    static void* const* Ops() {
        static void* const ops[] = {nullptr, reinterpret_cast<void*>(&Read), reinterpret_cast<void*>(&Write),
                                    reinterpret_cast<void*>(&Note), reinterpret_cast<void*>(&Point)};
        return ops;
    }
    // Only slots 5 and 6 are filled, and they are traced under those numbers, so a test can tell
    // which table the module used.
    static void* const* AltOps() {
        static void* const ops[] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                    reinterpret_cast<void*>(&AltRead), reinterpret_cast<void*>(&AltWrite)};
        return ops;
    }
    Handle* NewHandle(bool member) {
        auto h = std::make_unique<Handle>();
        h->object.handle = h.get();
        h->head.object = &h->object;
        h->head.ops = Ops();
        // The table choice is made here once, so changing alternative later does not affect
        // handles already open.
        h->head.alternative = alternative ? AltOps() : nullptr;
        h->owner = this;
        h->member = member;
        H()->TrackHandle(h.get(), member ? "scripted member" : "scripted file");
        handles_.push_back(std::move(h));
        return handles_.back().get();
    }

    // ---- vector 39 -------------------------------------------------------------
    static int32_t Open(void** out, const char* fref8, void* task, vak::OpenParams* params) {
        FileScript* s = Active();
        // Tracing comes first. When Enter returns true its answer is the result, and nothing is
        // recorded, opened or written to out.
        if (int32_t answer;
            Enter(39, 207, {I(out), I(task), params->mode, params->recordLength}, &answer, std::string(fref8, 8)))
            return answer;
        // Recorded before the status test, so opens also counts attempts that openStatus turns
        // down.
        s->opens.push_back(*params);
        if (s->openStatus < 0) return s->openStatus;
        *out = s->NewHandle(false);
        return s->openStatus;
    }
    static int32_t MemberOpen(void** out, void* dir, const char* name, int32_t len, char* fref8,
                              vak::OpenParams* params) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, 218, {I(out), I(dir), len, params->mode}, &answer, std::string(fref8, 8)))
            return answer;
        s->opens.push_back(*params);
        // Read up to its NUL whatever len says; the length is kept apart so that a test can
        // compare the two.
        s->memberNames.emplace_back(name);
        s->memberLengths.push_back(len);
        if (s->openStatus < 0) return s->openStatus;
        // Copies at most 8 characters and no NUL; a shorter memberFileref leaves the rest of the
        // caller's buffer as it was.
        std::memcpy(fref8, s->memberFileref.data(), std::min<size_t>(8, s->memberFileref.size()));
        *out = s->NewHandle(true);
        return s->openStatus;
    }
    static int32_t Info(void* handle, const char* fref8, void* task, int32_t kind, int64_t extra, vak::FileInfo* info) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, 204, {I(handle), I(fref8), kind, extra}, &answer, vh::Ptr(task))) return answer;
        if (s->infoStatus != 0) return s->infoStatus;
        info->recordLength = s->recordLength;
        info->positionSize = s->positionSize;
        return 0;
    }
    static int32_t InfoRelease(void* handle, void* list) {
        if (int32_t answer; Enter(39, 206, {I(handle), I(list), 0, 0}, &answer)) return answer;
        ++Active()->infoReleases;
        return 0;
    }
    // Both closes come here; entry only selects the number that is traced. A close answered by
    // Enter leaves the handle tracked, which is how a test sees it as still open.
    static int32_t CloseAny(int32_t entry, void* handle) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, entry, {I(handle), 0, 0, 0}, &answer)) return answer;
        H()->UntrackHandle(handle);
        return s->closeStatus;
    }
    static int32_t Close(void* handle) { return CloseAny(210, handle); }
    static int32_t MemberClose(void* handle) { return CloseAny(216, handle); }

    static int32_t DirOpen(void** out, const char* fref8, void* task) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, 215, {I(out), I(task), 0, 0}, &answer, std::string(fref8, 8))) return answer;
        if (s->dirOpenStatus < 0) return s->dirOpenStatus;
        s->dirs_.push_back(std::make_unique<Directory>());
        *out = s->dirs_.back().get();
        H()->TrackHandle(*out, "scripted directory");
        return s->dirOpenStatus;
    }
    static int32_t ReaderOpen(void* dir, vak::InfoList** out) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, 212, {I(dir), I(out), 0, 0}, &answer)) return answer;
        if (s->readerStatus != 0) return s->readerStatus;
        s->readers_.push_back(std::make_unique<Reader>());
        *out = &s->readers_.back()->list;
        H()->TrackHandle(*out, "scripted directory reader");
        return 0;
    }
    static void ReaderRelease(void* dir, vak::InfoList* reader) {
        if (Enter(39, 213, {I(dir), I(reader), 0, 0})) return;
        ++Active()->readerReleases;
        H()->UntrackHandle(reader);
    }
    static int32_t DirEntry(uint64_t* cursor, void* dir, char* name260, int16_t* nameLen, uint64_t* value, int32_t one,
                            int32_t zero) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, 214, {static_cast<int64_t>(*cursor), I(dir), one, zero}, &answer))
            return answer;
        // The cursor stays put at the end, so asking again gives dirEndStatus again.
        if (*cursor >= s->members.size()) return s->dirEndStatus;
        const std::string& name = s->members[*cursor];
        // The length goes out in nameLen and no NUL is written, so a name of 260 characters fills
        // the buffer exactly.
        const size_t n = std::min<size_t>(name.size(), 260);
        std::memcpy(name260, name.data(), n);
        *nameLen = static_cast<int16_t>(n);
        *value = 1000 + *cursor;
        ++*cursor;
        return s->memberStatus;
    }
    static int32_t DirClose(void* dir) {
        FileScript* s = Active();
        if (int32_t answer; Enter(39, 211, {I(dir), 0, 0, 0}, &answer)) return answer;
        H()->UntrackHandle(dir);
        return s->dirCloseStatus;
    }

    // ---- the file handle's operations --------------------------------------------
    static int32_t DoRead(Handle* h, char** record, int32_t* len, uint8_t* cc) {
        FileScript* s = h->owner;
        // The countdown belongs to the script, not to a handle or record, and comes before the end
        // test: with again = 2 the first two reads answer 0x1003 even on an empty file, and the
        // third goes on.
        if (s->again > 0) {
            --s->again;
            return 0x1003;
        }
        if (h->pos >= s->records.size()) return s->endStatus;
        // The module gets a pointer into the script's own string, not a copy; a later write to
        // this record or an append may make it invalid.
        std::string& r = s->records[h->pos];
        *record = r.data();
        *len = static_cast<int32_t>(r.size());
        *cc = h->pos < s->codes.size() ? s->codes[h->pos] : 0;
        ++h->pos;
        return 0;
    }
    static int32_t DoWrite(Handle* h, const char* bytes, int32_t len, int32_t code) {
        FileScript* s = h->owner;
        if (s->writeStatus < 0) return s->writeStatus;
        std::string data(bytes, static_cast<size_t>(len));
        s->writes.push_back({data, code, h->pos});
        // Inside the file a write replaces the record at the position, otherwise it appends. With
        // 3 records and position 3 the new one gets index 3 and the position ends at 4.
        if (h->pos < s->records.size()) {
            s->records[h->pos] = data;
        } else {
            s->records.push_back(data);
            h->pos = s->records.size() - 1;
        }
        ++h->pos;
        return s->writeStatus;
    }
    static int32_t Read(void* obj, char** record, int32_t* len, uint8_t* cc) {
        // Both len and cc are read for the trace, so the caller must have set them before the
        // call.
        if (int32_t answer; Enter(vh::kTraceFileMethod, 1, {I(obj), *len, *cc, 0}, &answer)) return answer;
        return DoRead(static_cast<Object*>(obj)->handle, record, len, cc);
    }
    static int32_t Write(void* obj, const char* bytes, int32_t len, int32_t code) {
        if (int32_t answer; Enter(vh::kTraceFileMethod, 2, {I(obj), len, code, 0}, &answer,
                                  std::string(bytes, static_cast<size_t>(len))))
            return answer;
        return DoWrite(static_cast<Object*>(obj)->handle, bytes, len, code);
    }
    static int32_t Note(void* obj, void* position) {
        Handle* h = static_cast<Object*>(obj)->handle;
        if (int32_t answer;
            Enter(vh::kTraceFileMethod, 3, {I(obj), I(position), static_cast<int64_t>(h->pos), 0}, &answer))
            return answer;
        if (h->owner->noteStatus != 0) return h->owner->noteStatus;
        // Holds the next record, not the last one read: after reading record 0 the buffer gets 1.
        const int32_t index = static_cast<int32_t>(h->pos);
        std::memcpy(position, &index, sizeof index);
        return 0;
    }
    static int32_t Point(void* obj, const void* position) {
        Handle* h = static_cast<Object*>(obj)->handle;
        const int32_t index = IndexOf(position);
        if (int32_t answer; Enter(vh::kTraceFileMethod, 4, {I(obj), I(position), index, 0}, &answer)) return answer;
        if (h->owner->pointStatus != 0) return h->owner->pointStatus;
        // -1 stands for the end, one past the last record: a read there answers endStatus and a
        // write appends.
        h->pos = index == -1 ? h->owner->records.size() : static_cast<size_t>(index);
        return 0;
    }
    static int32_t AltRead(void* handle, char** record, int32_t* len, uint8_t* cc) {
        if (int32_t answer; Enter(vh::kTraceFileMethod, 5, {I(handle), *len, *cc, 0}, &answer)) return answer;
        return DoRead(static_cast<Handle*>(handle), record, len, cc);
    }
    static int32_t AltWrite(void* handle, const char* bytes, int32_t len, int32_t code) {
        if (int32_t answer; Enter(vh::kTraceFileMethod, 6, {I(handle), len, code, 0}, &answer,
                                  std::string(bytes, static_cast<size_t>(len))))
            return answer;
        return DoWrite(static_cast<Handle*>(handle), bytes, len, code);
    }
};

}  // namespace vt
