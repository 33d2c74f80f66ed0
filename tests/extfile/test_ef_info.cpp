// FINFO, DINFO, FOPTNAME, DOPTNAME, FOPTNUM and DOPTNUM against scripted
// information lists (vector 39 entries 205 and 206), on slots built directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "extfile/ef_common.h"
#include "extfile/ef_info.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/core/vh_internal.h"
#include "host/files/vh_files.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"
#include "tests/harness/vt_world.h"

namespace test_ef_info {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

using Items = std::vector<std::pair<std::string, std::string>>;

// An information list block laid out as the host hands it over.
class ListBlock {
public:
    // The items point into texts_, the block's own copy of the strings, so a block stays valid
    // after the caller's list is gone. Don't copy a block: the copied words would still point into
    // the source's strings.
    explicit ListBlock(const Items& items) : texts_(items) {
        // The byte count covers one item more than asked for, and dividing by 8 and adding 1
        // rounds it up to whole words. Using uint64_t gives the structure 8-byte alignment, and
        // the zero fill leaves the spare item null.
        words_.assign((sizeof(InfoList) + sizeof(InfoItem) * (items.size() + 1)) / 8 + 1, 0);
        InfoList* list = get();
        list->count = static_cast<int32_t>(items.size());
        for (size_t i = 0; i < texts_.size(); ++i) {
            InfoItem& item = list->items[i];
            item.name = texts_[i].first.data();
            item.nameLength = static_cast<int32_t>(texts_[i].first.size());
            // An empty value becomes a null pointer with length 0, so the functions under test
            // must cope with an item that has a name but no value address.
            item.value = texts_[i].second.empty() ? nullptr : texts_[i].second.data();
            item.valueLength = static_cast<int32_t>(texts_[i].second.size());
        }
    }
    InfoList* get() { return reinterpret_cast<InfoList*>(words_.data()); }

private:
    Items texts_;
    std::vector<uint64_t> words_;
};

// Entries 205 and 206: each fetch hands out a new list whose items carry the
// fetch number in their values ("V" for the first, "V2" ...).
struct ListScript : vt::Script<ListScript> {
    // The order and count matter: option number 2 is expected to be RECFM, and the counting
    // functions are expected to answer 4.
    Items items = {{"File Name", "/data/in.txt"}, {"RECFM", "V"}, {"LRECL", "256"}, {"Last Modified", "today"}};
    // Blocks are held by pointer because slots keep raw InfoList addresses, which must not move
    // when this vector grows. A released block stays here too, so its address is not reused and
    // tests can compare pointers.
    std::vector<std::unique_ptr<ListBlock>> fetched;
    std::vector<InfoList*> released;
    // A nonzero status makes the entry return it at once, before anything is added to fetched or
    // released. Setting it back to 0 lets the next call succeed.
    int32_t fetchStatus = 0, releaseStatus = 0;

    void Install(vh::Host& host) { Route(host, {{39, 205, &Fetch}, {39, 206, &Release}}); }

private:
    // When Enter supplies an answer, the script is left untouched, so a call answered that way
    // does not advance the fetch number. The same holds for Release.
    static int32_t Fetch(void* handle, InfoList** out) {
        if (int32_t answer; vt::Enter(39, 205, {vh::I(handle), vh::I(out), 0, 0}, &answer)) return answer;
        ListScript* s = Active();
        if (s->fetchStatus != 0) return s->fetchStatus;
        Items items = s->items;
        // The number is taken before the new block is stored. With nothing fetched yet the tag is
        // empty and LRECL reads "256"; with one block stored the tag is "2" and it reads "2562".
        // Empty values get no tag and stay empty.
        const std::string tag = s->fetched.empty() ? "" : std::to_string(s->fetched.size() + 1);
        for (auto& [name, value] : items)
            if (!value.empty()) value += tag;
        s->fetched.push_back(std::make_unique<ListBlock>(items));
        *out = s->fetched.back()->get();
        return 0;
    }
    static int32_t Release(void* handle, InfoList* list) {
        if (int32_t answer; vt::Enter(39, 206, {vh::I(handle), vh::I(list), 0, 0}, &answer)) return answer;
        ListScript* s = Active();
        if (s->releaseStatus != 0) return s->releaseStatus;
        // This records the address and frees nothing. Since a failing status returns earlier,
        // released lists successful releases alone.
        s->released.push_back(list);
        return 0;
    }
};

// Vector 0 entry 144, recording the raw inserts.
struct InsertLog {
    // One log is shared by the whole process and holds the inserts of the latest message, so read
    // it right after the call that produced it.
    static std::vector<std::string>& Last() {
        static std::vector<std::string> last;
        return last;
    }
    // The variable arguments are count pairs of address and int length. They are copied by length,
    // not up to a null byte, so an insert made of raw binary bytes arrives whole and outlives the
    // caller's buffers.
    static void Record(int32_t count, ...) {
        vt::Trace(0, 144, {count, 0, 0, 0});
        Last().clear();
        va_list ap;
        va_start(ap, count);
        for (int32_t k = 0; k < count; ++k) {
            // Address and length are read in separate statements because two va_arg calls inside
            // one argument list would have no fixed order.
            const char* address = va_arg(ap, const char*);
            const int len = va_arg(ap, int);
            Last().emplace_back(address, static_cast<size_t>(len));
        }
        va_end(ap);
    }
};

uint8_t g_fileObject[128];  // stands for a host file handle; never dereferenced here

// A slot as FOPEN, MOPEN or DOPEN leave it, as far as these functions read it.
int32_t OpenSlot(World& w, int32_t kind, InfoList* list = nullptr, uint32_t flags = 0) {
    // Slot numbers start at 1, which is why the tests below reach the same slot as slots[id - 1].
    // A slot that is merely allocated counts as not open, so the fields are filled in here.
    const int32_t number = AllocSlot(w.ctx());
    Slot* slot = SlotByNumber(w.ctx(), number);
    slot->fileHandle = g_fileObject;
    slot->kind = kind;
    slot->infoList = list;
    slot->flags = flags;
    return number;
}
// The slot starts stale with a null list, so the first information call has to fetch but has
// nothing to release.
int32_t OpenFile(World& w, int32_t kind = kSlotFile) { return OpenSlot(w, kind, nullptr, kFileInfoStale); }

// Output buffer for a character function. The text starts as '#' and the length as -5, so a
// function that forgets to pad the buffer or set the length is noticed. value points into text, so
// the object must stay where it was built.
struct CharOut {
    std::string text;
    CharValue value;
    explicit CharOut(int64_t capacity = 40) : text(static_cast<size_t>(capacity), '#') {
        value = CharValue{capacity, -5, text.data()};
    }
    // If the length is still -5, the cast turns it into a huge count and substr returns the whole
    // buffer, so the '#' filling shows up in the failed comparison.
    std::string Shown() const { return text.substr(0, static_cast<size_t>(value.length)); }
};

// Fixture that routes entries 205 and 206 to the script and entry 144 to the insert log. The Call
// helpers build a new argument frame per call and leave the argument error flags in flag0 and
// flag1.
class InfoTest : public vt::WorldTest {
protected:
    void SetUp() override {
        script.Install(w.host);
        w.host.SetEntryFn(0, 144, &InsertLog::Record);
        Ready();
    }

    // A character function on (id, name) or (id, number).
    int32_t CallChar(CharImpl fn, double id, const std::string& name, CharOut* out) {
        // The frame ends with this helper, so its flags are copied out before returning: index 0
        // is the identifier, index 1 the name or number.
        Frame f(w.ctx());
        f.Num(id).Char(name);
        const int32_t rc = fn(f.get(), &out->value);
        flag0 = f.Flagged(0);
        flag1 = f.Flagged(1);
        return rc;
    }
    int32_t CallChar(CharImpl fn, double id, double number, CharOut* out) {
        Frame f(w.ctx());
        f.Num(id).Num(number);
        const int32_t rc = fn(f.get(), &out->value);
        flag0 = f.Flagged(0);
        flag1 = f.Flagged(1);
        return rc;
    }
    // There is one argument here, so flag1 keeps whatever the previous character call left in it.
    int32_t CallNum(NumericImpl fn, double id, double* result) {
        Frame f(w.ctx());
        f.Num(id);
        const int32_t rc = fn(f.get(), result);
        flag0 = f.Flagged(0);
        return rc;
    }
    // For calls that must succeed. The expectation is not fatal, so after a failure the caller
    // still gets the text that was left in the buffer.
    std::string Finfo(double id, const std::string& name) {
        CharOut out;
        EXPECT_EQ(CallChar(FnFinfo, id, name, &out), kStatusOk) << name;
        return out.Shown();
    }

    ListScript script;
    bool flag0 = false, flag1 = false;
};

TEST_F(InfoTest, FinfoMatchesNamesUpperCasedWithoutTrailingBlanks) {
    const int32_t id = OpenFile(w);
    struct Case {
        std::string name;
        std::string value;  // empty: no item
    } cases[] = {
        {"RECFM", "V"},
        {"recfm", "V"},
        {"ReCfM     ", "V"},
        {"file name", "/data/in.txt"},
        {"  recfm", ""},  // leading blanks count
        {"REC", ""},
        {"RECFMX", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        CharOut out;
        const int32_t rc = CallChar(FnFinfo, id, c.name, &out);
        // A missing item is a plain failure, not an argument error: status 70022 is recorded, the
        // result has length 0 and neither argument is flagged.
        if (c.value.empty()) {
            EXPECT_EQ(rc, kStatusFailed) << c.name;
            EXPECT_EQ(out.value.length, 0) << c.name;
            EXPECT_EQ(Sysrc(), 70022) << c.name;
            EXPECT_FALSE(flag0 || flag1);
        } else {
            EXPECT_EQ(rc, kStatusOk) << c.name;
            EXPECT_EQ(out.Shown(), c.value) << c.name;
            // The rest of the buffer must be blank up to its capacity: for "V" in 40 characters,
            // that is 39 blanks after the value.
            EXPECT_EQ(out.text.substr(c.value.size()), std::string(40 - c.value.size(), ' ')) << c.name;
            EXPECT_EQ(Sysrc(), 0) << c.name;
        }
    }
    // One fetch served them all.
    EXPECT_EQ(w.host.trace().Count(39, 205), 1u);
    // The slot started without a list and still holds the one it fetched, so nothing was due for
    // release.
    EXPECT_EQ(w.host.trace().Count(39, 206), 0u);
}

// Trailing blanks are ignored when names are compared, but the message still carries them.
TEST_F(InfoTest, FinfoMissingItemNamesItInTheInserts) {
    const int32_t id = OpenFile(w);
    CharOut out;
    ASSERT_EQ(CallChar(FnFinfo, id, "no such  ", &out), kStatusFailed);
    ASSERT_EQ(InsertLog::Last().size(), 2u);
    int32_t length = 0;
    // The first insert is a raw 4-byte integer, not text. Its size is asserted first so that
    // memcpy cannot read past the string.
    ASSERT_EQ(InsertLog::Last()[0].size(), 4u);
    std::memcpy(&length, InsertLog::Last()[0].data(), 4);
    EXPECT_EQ(length, 9);  // the cut length, trailing blanks included
    EXPECT_EQ(InsertLog::Last()[1], "NO SUCH  ");
}

// Both the item name and the requested name are cut to 200 characters before they are compared, so
// differing tails beyond that point don't matter.
TEST_F(InfoTest, NamesCompareOnTwoHundredCharacters) {
    const std::string a200(200, 'a'), A200(200, 'A');
    script.items = {{A200 + "TAIL OF ITEM", "long"}, {std::string(199, 'B'), "short"}};
    const int32_t id = OpenFile(w);
    EXPECT_EQ(Finfo(id, a200), "long");
    EXPECT_EQ(Finfo(id, a200 + "other tail"), "long");
    EXPECT_EQ(Finfo(id, std::string(199, 'b')), "short");
    CharOut out;
    // The cut is not a prefix match: 200 B's don't find the item of 199, and 199 A's don't find
    // the item whose cut name has 200.
    EXPECT_EQ(CallChar(FnFinfo, id, std::string(200, 'B'), &out), kStatusFailed);
    EXPECT_EQ(CallChar(FnFinfo, id, std::string(199, 'A'), &out), kStatusFailed);
    // The insert is the cut name.
    EXPECT_EQ(InsertLog::Last()[1], std::string(199, 'A'));
    EXPECT_EQ(CallChar(FnFinfo, id, std::string(300, 'c'), &out), kStatusFailed);
    EXPECT_EQ(InsertLog::Last()[1], std::string(200, 'C'));
}

// A value that doesn't fit is cut without an error: "/data/in.txt" has 12 characters, and a
// capacity of 5 keeps "/data". Even a capacity of 0 gives an OK status with length 0.
TEST_F(InfoTest, ResultIsCutToItsCapacity) {
    const int32_t id = OpenFile(w);
    CharOut small(5);
    ASSERT_EQ(CallChar(FnFinfo, id, "file name", &small), kStatusOk);
    EXPECT_EQ(small.value.length, 5);
    EXPECT_EQ(small.text, "/data");
    CharOut none(0);
    ASSERT_EQ(CallChar(FnFinfo, id, "recfm", &none), kStatusOk);
    EXPECT_EQ(none.value.length, 0);
    // An item without a value: empty, blank over the capacity.
    script.items = {{"EMPTY", ""}};
    // The slot still holds the list fetched earlier, so the changed script items become visible
    // only after the stale flag forces a new fetch.
    GetStatusBlock(w.ctx())->slots[id - 1].flags |= kFileInfoStale;
    CharOut out(6);
    ASSERT_EQ(CallChar(FnFinfo, id, "empty", &out), kStatusOk);
    EXPECT_EQ(out.value.length, 0);
    EXPECT_EQ(out.text, "      ");
}

// Follows one slot through several refreshes. The tag that the script adds to the values tells
// which fetch an answer came from.
TEST_F(InfoTest, StaleListIsReleasedAndFetchedAgain) {
    const int32_t id = OpenFile(w);
    EXPECT_EQ(Finfo(id, "lrecl"), "256");
    EXPECT_EQ(Finfo(id, "lrecl"), "256");
    ASSERT_EQ(script.fetched.size(), 1u);
    InfoList* first = script.fetched[0]->get();
    EXPECT_EQ(GetStatusBlock(w.ctx())->slots[id - 1].infoList, first);

    // A read or write marks the list stale.
    GetStatusBlock(w.ctx())->slots[id - 1].flags |= kFileInfoStale;
    // "2562" is the value "256" with the tag "2" of the second fetch; a plain "256" would mean the
    // old list had answered.
    EXPECT_EQ(Finfo(id, "lrecl"), "2562");
    ASSERT_EQ(script.released, std::vector<InfoList*>{first});
    const Slot& slot = GetStatusBlock(w.ctx())->slots[id - 1];
    EXPECT_EQ(slot.infoList, script.fetched[1]->get());
    // The refresh has to clear the flag, or each later call would release and fetch once more.
    EXPECT_EQ(slot.flags & kFileInfoStale, 0u);
    EXPECT_TRUE(w.host.trace().InOrder({{39, 205}, {39, 206}, {39, 205}}));

    // FOPTNAME and FOPTNUM refresh the same way.
    GetStatusBlock(w.ctx())->slots[id - 1].flags |= kFileInfoStale;
    double count = 0;
    EXPECT_EQ(CallNum(FnFoptnum, id, &count), kStatusOk);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(script.fetched.size(), 3u);
    GetStatusBlock(w.ctx())->slots[id - 1].flags |= kFileInfoStale;
    CharOut out;
    EXPECT_EQ(CallChar(FnFoptname, id, 2.0, &out), kStatusOk);
    EXPECT_EQ(out.Shown(), "RECFM");
    EXPECT_EQ(script.fetched.size(), 4u);
    // Four fetches but three releases: the slot still holds the latest list.
    EXPECT_EQ(script.released.size(), 3u);
}

// Covers both halves of a refresh. Whichever entry fails, its status must be recorded and the slot
// must stay in a state from which a later call can recover.
TEST_F(InfoTest, FailedFetchOrReleaseIsRecordedAndRetried) {
    const int32_t id = OpenFile(w);
    const int32_t bad = static_cast<int32_t>(0x80001234u);
    script.fetchStatus = bad;
    CharOut out;
    EXPECT_EQ(CallChar(FnFinfo, id, "recfm", &out), kStatusFailed);
    EXPECT_EQ(out.value.length, 0);
    EXPECT_EQ(Sysrc(), SysrcOf(bad));
    // After a failed fetch the slot has no list. The calls that follow also fail rather than
    // answer from nothing, and the Finfo below succeeds without the flag being set again.
    EXPECT_EQ(GetStatusBlock(w.ctx())->slots[id - 1].infoList, nullptr);
    // Starting from -1 shows that the function itself writes 0 on failure.
    double count = -1;
    EXPECT_EQ(CallNum(FnFoptnum, id, &count), kStatusFailed);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(CallChar(FnFoptname, id, 1.0, &out), kStatusFailed);
    EXPECT_FALSE(flag0 || flag1);

    script.fetchStatus = 0;
    // The value has no tag because failed fetches store no block, so this still counts as the
    // first fetch.
    EXPECT_EQ(Finfo(id, "recfm"), "V");
    InfoList* list = script.fetched.back()->get();

    // A release that fails keeps the list (it is still the host's) and the
    // list stays stale: the next call tries again instead of answering from it.
    GetStatusBlock(w.ctx())->slots[id - 1].flags |= kFileInfoStale;
    script.releaseStatus = bad;
    EXPECT_EQ(CallChar(FnFinfo, id, "recfm", &out), kStatusFailed);
    EXPECT_EQ(Sysrc(), SysrcOf(bad));
    EXPECT_EQ(GetStatusBlock(w.ctx())->slots[id - 1].infoList, list);
    EXPECT_NE(GetStatusBlock(w.ctx())->slots[id - 1].flags & kFileInfoStale, 0u);
    script.releaseStatus = 0;
    EXPECT_EQ(Finfo(id, "recfm"), "V2");
    // The list appears once although its release was tried twice, because the failed attempt was
    // not recorded.
    EXPECT_EQ(script.released, std::vector<InfoList*>{list});
}

TEST_F(InfoTest, DirectoryFunctionsNeverFetch) {
    // The block belongs to this test and must outlive the slot's use of it, since the slot keeps
    // just the raw pointer.
    ListBlock reader({{"Directory", "/data"}, {"Owner", "me"}});
    // The stale flag means nothing to a directory.
    const int32_t id = OpenSlot(w, kSlotDirectory, reader.get(), kFileInfoStale);
    CharOut out;
    EXPECT_EQ(CallChar(FnDinfo, id, "directory ", &out), kStatusOk);
    EXPECT_EQ(out.Shown(), "/data");
    EXPECT_EQ(CallChar(FnDinfo, id, "size", &out), kStatusFailed);
    EXPECT_EQ(Sysrc(), 70022);
    // The fraction is dropped, so 2.5 picks item 2, the last one in this list.
    EXPECT_EQ(CallChar(FnDoptname, id, 2.5, &out), kStatusOk);
    EXPECT_EQ(out.Shown(), "Owner");
    double count = 0;
    EXPECT_EQ(CallNum(FnDoptnum, id, &count), kStatusOk);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Sysrc(), 0);
    EXPECT_EQ(w.host.trace().Count(39, 205), 0u);
    EXPECT_EQ(w.host.trace().Count(39, 206), 0u);
    // The slot must still hold the same list although the stale flag was set from the start.
    EXPECT_EQ(GetStatusBlock(w.ctx())->slots[id - 1].infoList, reader.get());
}

// Numbers are truncated and then checked against the length of the slot's own list: 1.9 gives 1,
// while 0.99 gives 0 and is rejected. The file has four items and the directory two, so 3 is valid
// for the file alone. 2147483648 is one above the largest int32_t, so it must be caught before any
// conversion to that type.
TEST_F(InfoTest, OptionNameNumbers) {
    ListBlock reader({{"Directory", "/data"}, {"Owner", "me"}});
    const int32_t file = OpenFile(w), dir = OpenSlot(w, kSlotDirectory, reader.get());
    struct Case {
        double number;
        const char* file;  // null: 40010
        const char* dir;
    } cases[] = {
        {1, "File Name", "Directory"},
        {1.9, "File Name", "Directory"},
        {2, "RECFM", "Owner"},
        {3, "LRECL", nullptr},
        {4, "Last Modified", nullptr},
        {5, nullptr, nullptr},
        {0.99, nullptr, nullptr},
        {0, nullptr, nullptr},
        {-1, nullptr, nullptr},
        {2147483648.0, nullptr, nullptr},
        {MissingValue(), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool isFile : {true, false}) {
            CharOut out;
            const char* want = isFile ? c.file : c.dir;
            const int32_t rc = CallChar(isFile ? FnFoptname : FnDoptname, isFile ? file : dir, c.number, &out);
            SCOPED_TRACE(std::to_string(c.number) + (isFile ? " file" : " directory"));
            if (want) {
                EXPECT_EQ(rc, kStatusOk);
                EXPECT_EQ(out.Shown(), want);
                EXPECT_EQ(Sysrc(), 0);
            } else {
                EXPECT_EQ(rc, kStatusArgError);
                EXPECT_EQ(out.value.length, 0);
                EXPECT_EQ(Sysrc(), 40010);
                // The number is at fault, not the identifier, so the second argument is flagged
                // and the first is not.
                EXPECT_TRUE(flag1);
                EXPECT_FALSE(flag0);
            }
        }
    }
}

// File functions accept files and members, directory functions accept directories, and an
// identifier of the other kind is rejected just like one that isn't open.
TEST_F(InfoTest, IdentifiersOfTheWrongKindOrNotOpen) {
    ListBlock reader(Items{{"Directory", "/data"}});
    const int32_t file = OpenFile(w), member = OpenFile(w, kSlotMember);
    const int32_t dir = OpenSlot(w, kSlotDirectory, reader.get());
    // The value 4 in both lists below stands for this slot, the fourth one allocated, so keep the
    // order of these allocations when adding slots.
    const int32_t closed = AllocSlot(w.ctx());  // claimed but empty: counts as not open
    (void)closed;
    EXPECT_EQ(Finfo(member, "recfm"), "V");  // members are files

    const double notFiles[] = {static_cast<double>(dir), 0, -1, MissingValue(), 4, 33, 0.5};
    const double notDirs[] = {static_cast<double>(file), static_cast<double>(member), 0, MissingValue(), 4};
    // The call under test is written as the rc argument, so it has finished before this body runs,
    // and flag0 and Sysrc() belong to that same call.
    auto expectRejected = [&](int32_t rc, const char* what, double id) {
        EXPECT_EQ(rc, kStatusArgError) << what << " " << id;
        EXPECT_TRUE(flag0) << what << " " << id;
        EXPECT_EQ(Sysrc(), 70021) << what << " " << id;
    };
    for (double id : notFiles) {
        CharOut out;
        expectRejected(CallChar(FnFinfo, id, "recfm", &out), "FINFO", id);
        EXPECT_EQ(out.value.length, 0);
        expectRejected(CallChar(FnFoptname, id, 1.0, &out), "FOPTNAME", id);
        EXPECT_EQ(out.value.length, 0);
        // The start value of -1 proves that a rejected call still sets the result to 0.
        double n = -1;
        expectRejected(CallNum(FnFoptnum, id, &n), "FOPTNUM", id);
        EXPECT_EQ(n, 0);
    }
    for (double id : notDirs) {
        CharOut out;
        expectRejected(CallChar(FnDinfo, id, "directory", &out), "DINFO", id);
        EXPECT_EQ(out.value.length, 0);
        expectRejected(CallChar(FnDoptname, id, 1.0, &out), "DOPTNAME", id);
        EXPECT_EQ(out.value.length, 0);
        double n = -1;
        expectRejected(CallNum(FnDoptnum, id, &n), "DOPTNUM", id);
        EXPECT_EQ(n, 0);
    }
}

// Each allocation and each host entry failing in turn: the outcome is a
// recorded status, the slot is the one prepared, nothing is left allocated.
TEST(InfoFaults, AllSix) {
    // One function under test in a common shape: fn turns the result into a string, whether it is
    // text or a number, and args adds whatever follows the identifier. directory selects the kind
    // of slot and whether a refresh is expected.
    struct Call {
        const char* label;
        bool directory;
        std::function<int32_t(CallFrame*, std::string*)> fn;
        std::function<void(Frame&)> args;
    };
    const std::vector<Call> calls = {
        {"FINFO", false, [](CallFrame* f, std::string* s) { CharOut o; int32_t rc = FnFinfo(f, &o.value); *s = o.Shown(); return rc; },
         [](Frame& f) { f.Char("recfm"); }},
        {"FOPTNAME", false, [](CallFrame* f, std::string* s) { CharOut o; int32_t rc = FnFoptname(f, &o.value); *s = o.Shown(); return rc; },
         [](Frame& f) { f.Num(2); }},
        {"FOPTNUM", false, [](CallFrame* f, std::string* s) { double r = -1; int32_t rc = FnFoptnum(f, &r); *s = std::to_string(static_cast<int>(r)); return rc; },
         [](Frame&) {}},
        {"DINFO", true, [](CallFrame* f, std::string* s) { CharOut o; int32_t rc = FnDinfo(f, &o.value); *s = o.Shown(); return rc; },
         [](Frame& f) { f.Char("recfm"); }},
        {"DOPTNAME", true, [](CallFrame* f, std::string* s) { CharOut o; int32_t rc = FnDoptname(f, &o.value); *s = o.Shown(); return rc; },
         [](Frame& f) { f.Num(2); }},
        {"DOPTNUM", true, [](CallFrame* f, std::string* s) { double r = -1; int32_t rc = FnDoptnum(f, &r); *s = std::to_string(static_cast<int>(r)); return rc; },
         [](Frame&) {}},
    };
    // The file calls answer from the list fetched again (the second: "V2").
    const std::string expected[] = {"V2", "RECFM", "4", "V", "RECFM", "4"};
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        SCOPED_TRACE(c.label);
        // The script and the directory's list are built once per function and outlive the worlds
        // that the loop creates, because the slots and the routed entries refer to them.
        ListScript script;
        ListBlock reader(script.items);
        int32_t id = 0, rc = 0;
        std::string shown;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                // Clearing restarts the fetch numbering. The fetch during preparation is then
                // number 1 and the one in the operation is number 2, which is why the file answer
                // is "V2".
                script.fetched.clear();
                script.released.clear();
                script.Install(w.host);
                // The result is dropped on purpose: the call makes sure the status block is there
                // before the operation starts.
                GetStatusBlock(w.ctx());
                id = c.directory ? OpenSlot(w, kSlotDirectory, reader.get()) : OpenFile(w);
                // A list already held and stale: the refresh releases and fetches.
                if (!c.directory) {
                    // The first refresh gives the slot a list, and setting the flag again makes it
                    // stale. The operation then has to go through both the release and the fetch,
                    // where a slot without a list would exercise the fetch alone.
                    ASSERT_EQ(RefreshInfoList(SlotByNumber(w.ctx(), id)), 0);
                    SlotByNumber(w.ctx(), id)->flags |= kFileInfoStale;
                }
            })
            .Operation([&](World& w) {
                Frame f(w.ctx());
                f.Num(id);
                c.args(f);
                // The outcome goes into variables outside the lambda because Check reads them
                // after the operation's frame is gone.
                rc = c.fn(f.get(), &shown);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                const int32_t sysrc = GetStatusBlock(w.ctx())->sysrc;
                // Two outcomes are allowed: the full answer with status 0, or a failure with the
                // injected status. A failure without an injected fault is an error, and so is a
                // partial result.
                if (rc == kStatusOk) {
                    EXPECT_EQ(shown, expected[i]) << run.Describe();
                    EXPECT_EQ(sysrc, 0) << run.Describe();
                } else {
                    EXPECT_EQ(rc, kStatusFailed) << run.Describe();
                    EXPECT_TRUE(run.injected) << run.Describe();
                    EXPECT_EQ(sysrc, SysrcOf(vh::kStatusUnexpected)) << run.Describe();
                    // A failed character function shows an empty string and a failed counting
                    // function shows "0".
                    EXPECT_TRUE(shown.empty() || shown == "0") << run.Describe();
                }
            });
        loop.EachAllocation();
        const auto entries = loop.EachEntryCalled(vh::kStatusUnexpected);
        if (!c.directory) {
            // Makes sure the loop really failed both list entries for the file functions. If the
            // refresh were skipped, the other checks could pass without testing it.
            EXPECT_NE(std::find(entries.begin(), entries.end(), std::make_pair(39, 205)), entries.end());
            EXPECT_NE(std::find(entries.begin(), entries.end(), std::make_pair(39, 206)), entries.end());
        }
    }
}

// ---- end to end: FOPEN and DOPEN of real files through the stand-in host ----------

namespace fs = std::filesystem;

// Fixture with a real directory and file whose names contain non-ASCII letters, so paths must come
// back as UTF-8 unchanged. The file is assigned to "f" and its directory to "d", the names that
// the tests open.
class RealInfo : public vt::WorldTest {
protected:
    void SetUp() override {
        dir = PathOf(w.host.fileState().WorkDirectory()) / fs::path(u8"ïnfo dir");
        fs::create_directories(dir);
        file = dir / fs::path(u8"dätä file.txt");
        // Binary mode keeps the line end at one byte, giving the size of 6 expected below. The
        // temporary stream closes at the end of the statement, so the data is written before the
        // file is opened.
        std::ofstream(file, std::ios::binary) << "hello\n";
        ASSERT_EQ(w.host.fileState().Assign("f", Utf8(file)), 0);
        ASSERT_EQ(w.host.fileState().Assign("d", Utf8(dir)), 0);
    }
    // Going through u8string makes the path read the bytes as UTF-8. Built from a plain string, it
    // would use the platform's narrow encoding, which may differ.
    static fs::path PathOf(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
    static std::string Utf8(const fs::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }
    // Calls a numeric function on an identifier, with optional character arguments after it, and
    // expects it to succeed. It hides the base class's Num, which is why Open names WorldTest
    // explicitly.
    double Num(NumericImpl fn, double id, std::initializer_list<std::string> more = {}) {
        Frame f(w.ctx());
        f.Num(id);
        for (const std::string& m : more) f.Char(m);
        double result = -99;
        EXPECT_EQ(fn(f.get(), &result), kStatusOk);
        return result;
    }
    double Open(NumericImpl fn, std::initializer_list<vt::Arg> args) { return WorldTest::Num(fn, args); }
    std::string Info(CharImpl fn, double id, const std::string& name) {
        Frame f(w.ctx());
        f.Num(id).Char(name);
        // A full path can be longer than the default 40 characters and would be cut, so the buffer
        // gets 300.
        CharOut out(300);
        EXPECT_EQ(fn(f.get(), &out.value), kStatusOk) << name;
        return out.Shown();
    }
    // Returns a marker instead of failing, so a test can also check a number past the end of the
    // list.
    std::string Name(CharImpl fn, double id, double k) {
        Frame f(w.ctx());
        f.Num(id).Num(k);
        CharOut out(300);
        return fn(f.get(), &out.value) == kStatusOk ? out.Shown() : "(rejected)";
    }

    fs::path dir, file;
};

// Opens the file for appending, reads its items, writes a record and reads the size again, with
// the trace showing when the list was fetched.
TEST_F(RealInfo, ItemsOfAFile) {
    const double fid = Open(FnFopen, {"f", "a"});
    ASSERT_GT(fid, 0);
    EXPECT_EQ(Info(FnFinfo, fid, "recfm"), "V");
    EXPECT_EQ(Info(FnFinfo, fid, "LRECL"), "32767");
    EXPECT_EQ(Info(FnFinfo, fid, "filename  "), Utf8(file));
    EXPECT_EQ(Info(FnFinfo, fid, "file size (bytes)"), "6");
    EXPECT_EQ(Num(FnFoptnum, fid), 7);  // every item in the first block
    EXPECT_EQ(Name(FnFoptname, fid, 1), "Filename");
    EXPECT_EQ(Name(FnFoptname, fid, 5), "Last Modified");
    EXPECT_EQ(Name(FnFoptname, fid, 7), "Open Mode");
    EXPECT_EQ(Name(FnFoptname, fid, 8), "(rejected)");
    EXPECT_EQ(Info(FnFinfo, fid, "open mode"), "A");
    EXPECT_EQ(Info(FnFinfo, fid, "Access Permission").size(), 9u);
    EXPECT_EQ(w.host.trace().Count(39, 205), 1u);

    // A write makes the list stale: the next FINFO sees the new size.
    Frame put(w.ctx());
    put.Num(fid).Char("abc");
    double r = -1;
    ASSERT_EQ(FnFput(put.get(), &r), kStatusOk);
    // FPUT places the text and FWRITE writes the record. The size goes from 6 to 10: three
    // characters plus one line end.
    EXPECT_EQ(Num(FnFwrite, fid), 0);
    EXPECT_EQ(Info(FnFinfo, fid, "file size (bytes)"), "10");
    EXPECT_EQ(w.host.trace().Count(39, 205), 2u);
    EXPECT_EQ(w.host.trace().Count(39, 206), 1u);

    EXPECT_EQ(Num(FnFclose, fid), 0);
    // Two lists were fetched and the refresh released one, so FCLOSE has to release the one the
    // slot still holds.
    EXPECT_EQ(w.host.fileState().LiveInfoLists(), 0u);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

// A directory's list comes with DOPEN, so the items are there without a call to entry 205, and
// DCLOSE must leave neither a list nor a handle behind.
TEST_F(RealInfo, ItemsOfADirectory) {
    const double did = Open(FnDopen, {"d"});
    ASSERT_GT(did, 0);
    EXPECT_EQ(Info(FnDinfo, did, "directory"), Utf8(dir));
    EXPECT_EQ(Num(FnDoptnum, did), 1);
    EXPECT_EQ(Name(FnDoptname, did, 1), "Directory");
    EXPECT_EQ(w.host.trace().Count(39, 205), 0u);
    EXPECT_EQ(Num(FnDclose, did), 0);
    EXPECT_EQ(w.host.fileState().LiveInfoLists(), 0u);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

}  // namespace

}  // namespace test_ef_info
