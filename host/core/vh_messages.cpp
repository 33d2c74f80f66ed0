// vh_messages.cpp - the host's message catalogue: status messages (vector
// 39 entries 104 and 130), the message service's issued messages (platform
// entry 26) and the group messages (vector 39 entry 125); and the narrow
// formatter.
//
// Insert kinds, one letter per insert, differ with who fills them in:
// - status messages, from the pending inserts: t text (trailing blanks
//   dropped), x text exactly as given, i 32-bit integer (when given with
//   length 4), r data set name record (library at 0, member length at 48,
//   member at 50), n name part (16-bit length, then up to 32 characters);
// - issued messages, from the arguments: i int, u uint64, d double, n narrow
//   text, W wide text, L wide text whose length is the preceding int insert;
// - group messages, from the arguments: s NUL-terminated text, i int, p text
//   whose length is the int before it, f 8-character field (trailing blanks
//   dropped).
#include <cstring>

#include "host/core/vh_internal.h"

namespace vh {
namespace {

// Keeps one constant table of message texts, finds entries in it and words status messages.
// FindMessage returns a pointer into the table or null, so a result stays valid for the program's
// life and is not to be freed. For a status code, StatusText finds the entry, decodes each raw
// insert by the kind letter at the same position and hands the texts to FillTemplate, while
// StatusTemplate returns the text with its places unfilled. Issued and group messages share the
// table and the lookup, but DecodeInsert serves status inserts only.
constexpr uint32_t kMask = 0x803FFFFFu;

// Text comes before kinds here, while Issue and Group take kinds first. Both are plain C strings,
// so swapped arguments would compile and only show as garbled messages.
constexpr MessageText Status(uint32_t code, const char* text, const char* kinds) {
    return {MessageText::kStatus, 0, code, kinds, text, nullptr};
}
// Severity is null here, as it is for Status entries; only Group entries carry one.
constexpr MessageText Issue(uint32_t code, const char* kinds, const char* text) {
    return {MessageText::kIssue, 0, code, kinds, text, nullptr};
}
// The message number is stored in the code field, so a group message is found by group and number
// together.
constexpr MessageText Group(int32_t group, int32_t number, const char* kinds, const char* severity,
                            const char* text) {
    return {MessageText::kGroup, group, static_cast<uint32_t>(number), kinds, text, severity};
}

// Kind letters and %-numbers count the same inserts from 1, including those the text does not
// show. In "iLiLdd" the ints at 1 and 3 are the lengths of the texts at 2 and 4, so the message
// uses %2, %4, %5 and %6. Dropping a letter would shift all inserts after it. Where two entries
// match a lookup, the earlier one wins, so order matters.
constexpr MessageText kMessages[] = {
    Status(0x00000801u, "End of data.", ""),
    Status(0x80000803u, "Out of memory.", ""),
    Status(0x80000805u, "%1", "x"),
    Status(0x8000080Bu, "The library is assigned but could not be opened for checking.", ""),
    Status(0x80001004u, "The file reference is not assigned.", ""),
    Status(0x00001004u, "The file reference is not assigned.", ""),
    Status(0x00001006u, "The file reference is assigned, but its file does not exist.", ""),
    Status(0x80001006u, "The file reference is assigned, but its file does not exist.", ""),
    Status(0x00001009u, "The record was longer than the record length and has been cut.", ""),
    Status(0x00000802u, "End of the directory list.", ""),
    Status(0x8000100Bu, "Invalid option or device type.", ""),
    Status(0x8000100Cu, "Invalid record length.", ""),
    Status(0x8000100Eu, "Invalid or unknown file reference.", ""),
    Status(0x8000100Fu, "Invalid open mode.", ""),
    Status(0x80001011u, "The member name is longer than 260 characters.", ""),
    Status(0x80001012u, "Invalid note identifier.", ""),
    Status(0x80001013u, "Invalid record format.", ""),
    Status(0x80001017u, "Option %2 is not recognised.", "it"),
    Status(0x80001018u, "Option %2 has an invalid value.", "it"),
    Status(0x80001019u, "The physical file already exists.", ""),
    Status(0x80001020u, "The file is open for appending and cannot be read.", ""),
    Status(0x80001021u, "The file does not keep track of positions.", ""),
    Status(0x8000200Au, "Invalid numeric argument.", ""),
    Status(0x8000200Du, "The number does not fit in its field.", ""),
    Status(0x0000380Du, "Member %1 is not available.", "r"),
    Status(0x8000380Fu, "The member does not exist.", ""),
    Status(0x80003815u, "Invalid identifier.", ""),
    Status(0x80003870u, "Library path %1 is not an existing directory.", "t"),
    Status(0x80003871u, "Invalid library reference.", ""),
    Status(0x80003872u, "Unknown engine.", ""),
    Status(0x80003873u, "The WORK library cannot be assigned or cleared.", ""),
    Status(0x80003874u, "Invalid name: %1.", "x"),
    Status(0x80003875u, "Member file %1 cannot be read: %2.", "tt"),
    Status(0x80003876u, "Catalog entry %1 does not exist.", "t"),
    Status(0x80003877u, "Observation %1 has been deleted.", "t"),
    Status(0x80003878u, "Observations of %1 cannot be read by number.", "t"),
    Status(0x80003879u, "No data set was named and none was created last.", ""),
    Status(0x8000387Au, "Variable %1 is not defined in the calling step.", "t"),
    Status(0x8000387Bu, "%1", "t"),
    Status(0x80003816u, "%2 is not a known attribute or information item.", "it"),
    Status(0x80003890u, "Module %1 is not known.", "t"),
    Status(0x80003891u, "%1 already exists.", "t"),
    Status(0x80003892u, "Invalid file or directory name %1.", "t"),
    Status(0x80003893u, "Directory %1 does not exist.", "t"),
    Status(0x80003894u, "File %1 does not exist.", "t"),
    Status(0x80003895u, "The password for %1 is missing or wrong.", "r"),
    Status(0x80003896u, "%1 cannot be changed: %2", "tt"),
    Status(0x80003897u, "Invalid hexadecimal text %1.", "t"),
    Status(0x80003898u, "The path %1 is longer than 260 characters.", "t"),
    Status(0x80003899u, "Member %1 already exists.", "r"),
    Status(0x80003819u, "The catalog is in use.", ""),
    Status(0x8000381Fu, "The catalog is locked.", ""),
    Status(0x8001C803u, "A required argument is missing or invalid.", ""),
    Status(0x8001D802u, "The value could not be returned to the caller.", ""),
    Status(0x0001D807u, "The third argument must be X.", ""),
    Status(0x0001D808u, "The type must be F or D.", ""),
    Status(0x8001D84Au, "The operation failed.", ""),
    Status(0x8001D84Bu, "No record has been read.", ""),
    Status(0x8001D84Cu, "The record is longer than the record that was read.", ""),
    Status(0x8001D84Du, "The data set cannot be rewound.", ""),
    Status(0x8001D84Eu, "FETCHOBS cannot be used with FIRSTOBS=.", ""),
    Status(0x8001D84Fu, "FETCHOBS cannot be used with OBS=.", ""),
    Status(0x8001F809u, "%2 is not a valid variable name.", "in"),
    Status(0x8001F82Du, "Variable %1 is not in data set %2.", "tr"),
    Status(0x8001F84Bu, "The note is not available.", ""),
    Status(0x8001F857u, "Library reference %2 is longer than 8 characters.", "it"),
    Status(0x8001F860u, "Library name %1 is longer than 8 characters.", "t"),
    Status(0x8001F86Du, "The data set cannot be read backward.", ""),
    Status(0x0001F941u, "The library was assigned with warnings.", ""),
    Status(0x8017210Au, "The password could not be decoded.", ""),
    Status(0x001740E6u, "%1 records read from %3 and %4 records written to %6 were flagged as incomplete.", "iitiit"),
    Status(0x801740DFu, "Only catalog entries can have four-level names.", ""),
    Status(0x801740E0u, "The new name is not valid.", ""),
    Status(0x801740E1u, "The new name has more than one level.", ""),
    Status(0x80403806u, "Library reference %1 is not assigned.", "t"),
    // The random streams' set-up, as a stream records it.
    Status(0x8C7FE80Bu, "The random number method is not known.", ""),
    Status(0x8C7FE80Cu, "The hardware random number generator is not available.", ""),
    Status(0x8C7FE80Du, "The seed was not taken.", ""),
    Status(0x8C7FE80Fu, "The stream number was not taken.", ""),
    Status(0x8C7FE810u, "The stream number is out of range.", ""),
    Status(0x8040380Fu, "Member %1 does not exist.", "r"),
    Status(0x80403812u, "Invalid open mode for data set %1.", "r"),
    Status(0x8041F80Fu, "No position has been noted for data set %1.", "r"),
    Status(0x8041F811u, "Invalid data set name %1.", "r"),
    Status(0x8041F842u, "Observations of data set %1 cannot be addressed by number.", "r"),
    // Issued by the message service.
    Issue(0x8C7FE817u, "dW", "Seed %1 is ignored: method %2 takes no seed."),
    Issue(0x8C7FE81Au, "dW", "Stream number %1 is ignored: method %2 takes no stream number."),
    Issue(0x8C7FE818u, "duWuu", "Seed %1 is out of range for method %3 (maximum %2); seed %4 is used."),
    Issue(0x8C7FE819u, "ddd", "Seed %1 normalised to %3, outside 1 to %2."),
    Issue(0x8C7FE81Bu, "duW", "Stream number %1 is not valid for method %3 (maximum %2)."),
    Issue(0x8C7FE81Cu, "uuW", "Stream number %1 is above the limit %2 of method %3."),
    Issue(0x8C7FE828u, "n", "Random number method: %1."),
    Issue(0x8C7FE851u, "n", "Random number method set up: %1."),
    Issue(0x8C7FE829u, "nuu", "Random number method: %1, seed %2."),
    Issue(0x8C7FE82Au, "nuuuu", "Random number method: %1, seed %2, stream %4."),
    Issue(0x8C7FE852u, "nu", "Method %1 keeps %2 bytes of state."),
    Issue(0x8C7FE8C8u, "iLiLdd", "The value '%2' of %4 is not a whole number between %5 and %6."),
    Issue(0x8C7FE8C9u, "iLiL", "The value '%2' of %4 is not a recognised keyword."),
    Issue(0x8C7FE8CAu, "iL", "The message limit %2 has been reached."),
    // Group messages.
    Group(744, 29, "s", "WARNING", "%1 has written 5 warnings; later warnings are not written."),
    Group(744, 220, "sipi", "WARNING", "The file reference given to %1 is longer than %4 characters: %3"),
    Group(744, 221, "sipi", "WARNING", "Argument of %1 is longer than %4 characters: %3"),
    Group(744, 222, "sipi", "WARNING", "The name given to %1 is longer than %4 characters: %3"),
    Group(744, 226, "ipi", "WARNING", "Module name %2 is longer than %3 characters."),
    Group(744, 227, "iip", "WARNING", "%1 records read from %3 were flagged as incomplete."),
    Group(744, 228, "iip", "WARNING", "%1 records written to %3 were flagged as incomplete."),
    Group(744, 229, "", "NOTE", "Flagged records may have been cut or changed by the copy."),
    Group(744, 230, "iipiip", "WARNING",
          "%1 records read from %3 and %4 records written to %6 were flagged as incomplete."),
    Group(744, 231, "f", "NOTE", "Source file %1:"),
    Group(744, 232, "f", "NOTE", "Target file %1:"),
    Group(185, 335, "", "NOTE", "The information items of this file are not listed."),
    Group(185, 336, "", "NOTE", "No information is available for this file."),
};

// Status codes travel as signed numbers; the cast restores the table's form, so -2147481597 is
// looked up as 0x80000803.
const MessageText* FindStatus(int32_t code) { return FindMessage(MessageText::kStatus, static_cast<uint32_t>(code)); }

// Strips NULs as well as blanks, so fields padded either way come out alike. An all-blank field
// becomes empty, which the data set name decoding uses to detect an absent library.
std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Turns NULs inside the text into blanks without changing its length, since a NUL would end the
// text early wherever it is used as a C string.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// Turns one raw insert into display text. The integer, record and name kinds check the raw size
// before reading; an insert of the wrong size leaves the switch and is treated as plain text at
// the end, so bad input still yields something to show.
std::string DecodeInsert(char kind, const std::string& raw) {
    switch (kind) {
    case 'x':
        // Returned untouched: trailing blanks and NULs stay, unlike with the other kinds.
        return raw;
    case 'i':
        if (raw.size() == 4) {
            int32_t v = 0;
            // Copied rather than cast, as the string's bytes need not be aligned for an integer.
            // They are read in the machine's own byte order.
            std::memcpy(&v, raw.data(), 4);
            return std::to_string(v);
        }
        break;
    case 'r':
        // The size check covers the reads below, which reach at most byte 81: the member starts at
        // 50 and has up to 32 characters.
        if (raw.size() >= 90) {
            std::string lib = TrimRight(raw.substr(0, 8));
            int16_t len = 0;
            std::memcpy(&len, raw.data() + 48, 2);
            // A negative length would become a huge count in the cast to size_t, and substr would
            // then take the rest of the record as the name.
            if (len < 0) len = 0;
            if (len > 32) len = 32;
            std::string member = TrimRight(raw.substr(50, static_cast<size_t>(len)));
            // Library "WORK    " and member "ABC" with length 3 give "WORK.ABC"; with a blank
            // library the result is "ABC", without a leading dot.
            return Printable(lib.empty() ? member : lib + "." + member);
        }
        break;
    case 'n':
        if (raw.size() >= 2) {
            int16_t len = 0;
            std::memcpy(&len, raw.data(), 2);
            if (len < 0) len = 0;
            // The smallest of the stated length, 32 and the bytes present wins: a stated length of
            // 40 in a 12-byte insert gives 10. The subtraction cannot wrap, as the size is at
            // least 2 here.
            size_t n = std::min<size_t>(static_cast<size_t>(len), std::min<size_t>(32, raw.size() - 2));
            return Printable(raw.substr(2, n));
        }
        break;
    default:
        break;
    }
    // Reached by kind t, by letters without a case and by inserts whose size did not fit their
    // kind. Trimming goes first, so trailing NULs are dropped rather than turned into blanks.
    return Printable(TrimRight(raw));
}

}  // namespace

// A status message falls back on one that differs only in severity.
const MessageText* FindMessage(MessageText::Of of, uint32_t code, int32_t group) {
    // The exact match gets a full pass of its own, so a near match earlier in the table cannot
    // hide it: 0x8040380F finds its own text, not that of 0x8000380F.
    for (const MessageText& e : kMessages)
        if (e.of == of && e.group == group && e.code == code) return &e;
    // Issued and group messages must match exactly; for them null means the message is unknown.
    if (of != MessageText::kStatus) return nullptr;
    // The mask ignores bits 22 to 30 but keeps the top bit. So 0x80003806, which has no entry,
    // gets the text of 0x80403806, while 0x00001004 and 0x80001004 stay apart. The group is not
    // compared in this pass.
    for (const MessageText& e : kMessages)
        if (e.of == of && (e.code & kMask) == (code & kMask)) return &e;
    return nullptr;
}

// An unknown code gives an empty string, so the caller can tell it from a known one; StatusText
// gives a substitute sentence instead.
std::string Host::StatusTemplate(int32_t code) {
    const MessageText* e = FindStatus(code);
    return e != nullptr ? e->text : std::string();
}

std::string Host::StatusText(int32_t code, const std::vector<std::string>& inserts) {
    const MessageText* e = FindStatus(code);
    // Without an entry there are no kinds to decode by, so the inserts are dropped and only the
    // code is shown.
    if (e == nullptr) return "Status code " + Hex32(static_cast<uint32_t>(code)) + ".";
    std::vector<std::string> decoded;
    // The number of kinds is the limit for indexing them; more inserts than kinds may be given.
    size_t nk = std::strlen(e->kinds);
    for (size_t k = 0; k < inserts.size(); ++k) {
        // Inserts beyond the known kinds are read as plain text: with kinds "tr" and three
        // inserts, the third is decoded as t. The order is kept, so insert k still belongs to
        // place k + 1 in the text.
        decoded.push_back(DecodeInsert(k < nk ? e->kinds[k] : 't', inserts[k]));
    }
    return FillTemplate(e->text, decoded);
}

// The argument list is passed on by pointer, so arguments read by the formatter are also used up
// in the caller's list.
std::string Host::FormatNarrowV(const char* format, size_t formatLen, std::va_list* args) {
    return FormatNarrow(format, formatLen, args);
}

}  // namespace vh
