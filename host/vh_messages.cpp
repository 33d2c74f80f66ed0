// vh_messages.cpp - the host's catalogue of status messages (vector 39
// entry 104) and the narrow formatter.
//
// Insert kinds, one letter per insert: t text (trailing blanks dropped),
// x text exactly as given, i 32-bit integer (when given with length 4),
// r data set name record (library at 0, member length at 48, member at 50),
// n name part (16-bit length, then up to 32 characters).
#include <cstring>

#include "host/vh_internal.h"

namespace vh {
namespace {

// Turns a status code and its raw inserts into readable text. StatusText looks up the code's
// template, decodes each insert by the kind letter at the same position, and has FillTemplate put
// the results in place; StatusTemplate stops after the lookup. The tables are constant and no
// state is kept between calls, so the order of calls does not matter. This mask serves the second
// lookup pass: it clears bits 22 to 30 and keeps bit 31 and the low 22 bits, so 0x80C0380F becomes
// 0x8000380F.
constexpr uint32_t kMask = 0x803FFFFFu;

// Letter N of `kinds` describes insert %N, whether or not the text shows it. "Option %2 is not
// recognised." has kinds "it" because the caller passes an integer first, which the text leaves
// out.
struct StatusEntry {
    uint32_t code;
    const char* text;
    const char* kinds;
};

// Order matters where two codes are equal under kMask, because the second pass takes the first one
// listed. 0x8000380F stands before 0x8040380F, so 0x80C0380F gets the text without an insert.
constexpr StatusEntry kStatuses[] = {
    {0x00000801u, "End of data.", ""},
    {0x80000803u, "Out of memory.", ""},
    {0x80000805u, "%1", "x"},
    {0x8000080Bu, "The library is assigned but could not be opened for checking.", ""},
    {0x80001004u, "The file reference is not assigned.", ""},
    {0x00001004u, "The file reference is not assigned.", ""},
    {0x00001006u, "The file reference is assigned, but its file does not exist.", ""},
    {0x80001006u, "The file reference is assigned, but its file does not exist.", ""},
    {0x00001009u, "The record was longer than the record length and has been cut.", ""},
    {0x00000802u, "End of the directory list.", ""},
    {0x8000100Bu, "Invalid option or device type.", ""},
    {0x8000100Cu, "Invalid record length.", ""},
    {0x8000100Eu, "Invalid or unknown file reference.", ""},
    {0x8000100Fu, "Invalid open mode.", ""},
    {0x80001011u, "The member name is longer than 260 characters.", ""},
    {0x80001012u, "Invalid note identifier.", ""},
    {0x80001013u, "Invalid record format.", ""},
    {0x80001017u, "Option %2 is not recognised.", "it"},
    {0x80001018u, "Option %2 has an invalid value.", "it"},
    {0x80001019u, "The physical file already exists.", ""},
    {0x80001020u, "The file is open for appending and cannot be read.", ""},
    {0x80001021u, "The file does not keep track of positions.", ""},
    {0x8000200Au, "Invalid numeric argument.", ""},
    {0x8000200Du, "The number does not fit in its field.", ""},
    {0x0000380Du, "Member %1 is not available.", "r"},
    {0x8000380Fu, "The member does not exist.", ""},
    {0x80003815u, "Invalid identifier.", ""},
    {0x80003870u, "Library path %1 is not an existing directory.", "t"},
    {0x80003871u, "Invalid library reference.", ""},
    {0x80003872u, "Unknown engine.", ""},
    {0x80003873u, "The WORK library cannot be assigned or cleared.", ""},
    {0x80003874u, "Invalid name: %1.", "x"},
    {0x80003875u, "Member file %1 cannot be read: %2.", "tt"},
    {0x80003876u, "Catalog entry %1 does not exist.", "t"},
    {0x80003877u, "Observation %1 has been deleted.", "t"},
    {0x80003878u, "Observations of %1 cannot be read by number.", "t"},
    {0x80003879u, "No data set was named and none was created last.", ""},
    {0x8000387Au, "Variable %1 is not defined in the calling step.", "t"},
    {0x8000387Bu, "%1", "t"},
    {0x80003816u, "%2 is not a known attribute or information item.", "it"},
    {0x80003890u, "Module %1 is not known.", "t"},
    {0x80003891u, "%1 already exists.", "t"},
    {0x80003892u, "Invalid file or directory name %1.", "t"},
    {0x80003893u, "Directory %1 does not exist.", "t"},
    {0x80003894u, "File %1 does not exist.", "t"},
    {0x80003895u, "The password for %1 is missing or wrong.", "r"},
    {0x80003896u, "%1 cannot be changed: %2", "tt"},
    {0x80003897u, "Invalid hexadecimal text %1.", "t"},
    {0x80003898u, "The path %1 is longer than 260 characters.", "t"},
    {0x80003899u, "Member %1 already exists.", "r"},
    {0x80003819u, "The catalog is in use.", ""},
    {0x8000381Fu, "The catalog is locked.", ""},
    {0x8001C803u, "A required argument is missing or invalid.", ""},
    {0x8001D802u, "The value could not be returned to the caller.", ""},
    {0x0001D807u, "The third argument must be X.", ""},
    {0x0001D808u, "The type must be F or D.", ""},
    {0x8001D84Au, "The operation failed.", ""},
    {0x8001D84Bu, "No record has been read.", ""},
    {0x8001D84Cu, "The record is longer than the record that was read.", ""},
    {0x8001D84Du, "The data set cannot be rewound.", ""},
    {0x8001D84Eu, "FETCHOBS cannot be used with FIRSTOBS=.", ""},
    {0x8001D84Fu, "FETCHOBS cannot be used with OBS=.", ""},
    {0x8001F809u, "%2 is not a valid variable name.", "in"},
    {0x8001F82Du, "Variable %1 is not in data set %2.", "tr"},
    {0x8001F84Bu, "The note is not available.", ""},
    {0x8001F857u, "Library reference %2 is longer than 8 characters.", "it"},
    {0x8001F860u, "Library name %1 is longer than 8 characters.", "t"},
    {0x8001F86Du, "The data set cannot be read backward.", ""},
    {0x0001F941u, "The library was assigned with warnings.", ""},
    {0x8017210Au, "The password could not be decoded.", ""},
    {0x001740E6u, "%1 records read from %3 and %4 records written to %6 were flagged as incomplete.", "iitiit"},
    {0x801740DFu, "Only catalog entries can have four-level names.", ""},
    {0x801740E0u, "The new name is not valid.", ""},
    {0x801740E1u, "The new name has more than one level.", ""},
    {0x80403806u, "Library reference %1 is not assigned.", "t"},
    // The random streams' set-up, as a stream records it.
    {0x8C7FE80Bu, "The random number method is not known.", ""},
    {0x8C7FE80Cu, "The hardware random number generator is not available.", ""},
    {0x8C7FE80Du, "The seed was not taken.", ""},
    {0x8C7FE80Fu, "The stream number was not taken.", ""},
    {0x8C7FE810u, "The stream number is out of range.", ""},
    {0x8040380Fu, "Member %1 does not exist.", "r"},
    {0x80403812u, "Invalid open mode for data set %1.", "r"},
    {0x8041F80Fu, "No position has been noted for data set %1.", "r"},
    {0x8041F811u, "Invalid data set name %1.", "r"},
    {0x8041F842u, "Observations of data set %1 cannot be addressed by number.", "r"},
};

// The entry of the code itself, else one that differs only in severity.
const StatusEntry* FindStatus(int32_t code) {
    // The exact pass must finish before the masked one starts, or 0x8040380F would stop at the
    // entry for 0x8000380F and lose its member name.
    for (const StatusEntry& e : kStatuses)
        if (e.code == static_cast<uint32_t>(code)) return &e;
    // Bit 31 survives the mask, so 0x00003870 does not find the entry 0x80003870.
    uint32_t masked = static_cast<uint32_t>(code) & kMask;
    for (const StatusEntry& e : kStatuses) {
        if ((e.code & kMask) == masked) return &e;
    }
    // Null means unknown in both passes; StatusTemplate answers it with an empty string and
    // StatusText with a generic sentence.
    return nullptr;
}

// Drops NULs as well as blanks, since fixed-length fields may be padded with either. Those inside
// the text stay, and a text of padding alone becomes empty.
std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Replaces NULs inside the text by blanks, so that code reading the result as a C string does not
// stop early. The length does not change.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// Kinds with a binary layout check the size first. An insert too short for its layout, or an
// integer not 4 bytes long, leaves the switch and is shown as trimmed text instead.
std::string DecodeInsert(char kind, const std::string& raw) {
    switch (kind) {
    case 'x':
        return raw;
    case 'i':
        // The four bytes are an integer in the machine's own byte order, copied with memcpy
        // because the string's data need not be aligned for an int32_t. A number already given as
        // text, such as "12", has another length and is shown as it stands.
        if (raw.size() == 4) {
            int32_t v = 0;
            std::memcpy(&v, raw.data(), 4);
            return std::to_string(v);
        }
        break;
    case 'r':
        // The reads below reach at most byte 81 (50 + 32 - 1), so this size check covers them all.
        if (raw.size() >= 90) {
            std::string lib = TrimRight(raw.substr(0, 8));
            int16_t len = 0;
            std::memcpy(&len, raw.data() + 48, 2);
            // A negative length would turn into a huge size_t and make substr take the rest of the
            // record. The upper limit keeps the text inside the 32-character name.
            if (len < 0) len = 0;
            if (len > 32) len = 32;
            std::string member = TrimRight(raw.substr(50, static_cast<size_t>(len)));
            // Library "WORK" padded to 8 with length 3 and "ABC" gives "WORK.ABC"; a blank library
            // gives just "ABC", without the dot.
            return Printable(lib.empty() ? member : lib + "." + member);
        }
        break;
    case 'n':
        if (raw.size() >= 2) {
            int16_t len = 0;
            std::memcpy(&len, raw.data(), 2);
            if (len < 0) len = 0;
            // The smallest of the stated length, 32 and the bytes present wins: a 7-byte insert
            // that claims 10 characters yields 5. Unlike the other name and text kinds, trailing
            // blanks within that length are kept.
            size_t n = std::min<size_t>(static_cast<size_t>(len), std::min<size_t>(32, raw.size() - 2));
            return Printable(raw.substr(2, n));
        }
        break;
    default:
        break;
    }
    // Reached by kind t, by unknown letters and by inserts that failed their size check.
    return Printable(TrimRight(raw));
}

}  // namespace

// Returns the text with its %1 to %9 still in place. The masked pass applies here too, so a text
// can come back for a code that is not itself listed.
std::string Host::StatusTemplate(int32_t code) {
    const StatusEntry* e = FindStatus(code);
    return e != nullptr ? e->text : std::string();
}

// Never returns an empty text for an unknown code; the inserts are then ignored. For 0x80001018
// with the 4-byte integer 5 and "LS  ", the result is "Option LS has an invalid value."
std::string Host::StatusText(int32_t code, const std::vector<std::string>& inserts) {
    const StatusEntry* e = FindStatus(code);
    if (e == nullptr) return "Status code " + Hex32(static_cast<uint32_t>(code)) + ".";
    std::vector<std::string> decoded;
    size_t nk = std::strlen(e->kinds);
    for (size_t k = 0; k < inserts.size(); ++k) {
        // Inserts beyond the listed kinds are decoded as plain text, which also keeps the index
        // inside `kinds`.
        decoded.push_back(DecodeInsert(k < nk ? e->kinds[k] : 't', inserts[k]));
    }
    return FillTemplate(e->text, decoded);
}

// Gives users of Host the internal narrow formatter. The va_list is passed by pointer and stays
// the caller's, who starts and ends it.
std::string Host::FormatNarrowV(const char* format, size_t formatLen, std::va_list* args) {
    return FormatNarrow(format, formatLen, args);
}

}  // namespace vh
