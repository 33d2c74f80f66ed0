// vh_replace.h - writing a file that replaces a target, keeping what the
// target is.  Used for every output that stands for a whole file: data set
// members, exports, output files and copies.
//
// What Begin decides, by the target (after following symbolic links, chains
// and relative ones included, to the file they end at; the links stay):
//  * missing, or a regular file with one link whose owner and group this
//    process can give a new file: a new file `.<name>.vaktmp-<pid>-<n>`
//    beside the target, created exclusively with the target's permission
//    bits, owner and group (a missing target: 0666 less the umask).  Commit
//    flushes it, renames it over the target and flushes the directory, so a
//    crash leaves the old or the complete new content.
//  * a regular file that must keep its identity - more than one hard link,
//    an owner or group the process cannot give a new file, or a directory
//    the process cannot create files in: the data is staged in an unnamed
//    file (beside the target, or in the temporary directory when the
//    target's directory is not writable) and Commit copies it into the
//    target in place (space reserved first, then written, cut to length and
//    flushed).  Every link sees the new content and the target keeps its
//    permissions; a crash during Commit can leave a mix.
//  * a regular file the process may not write, or whose permission bits
//    allow nobody to write (also for root, and the read-only attribute on
//    Windows): refused, "Permission denied".
//  * a FIFO, a character or block device, anything that is not a regular
//    file: opened and written in place; Commit flushes where the kind of
//    file allows it and closes, never renames.  Abort cannot take back what
//    was written.
//  * a directory: refused, "Is a directory".
// A dangling link creates the file it names.  Opening a FIFO waits for a
// reader, as for any writer.  On Windows: links are followed to the final
// path, the read-only attribute refuses, a hard-linked file or a directory
// that takes no new file is written in place, NUL, consoles and pipes are
// written directly; the new file takes the directory's inherited access
// rights (ACLs are not copied).
// Files that readers map (data set members) take ReplaceOptions that never
// write into the target: a link at the path is itself replaced, and a hard
// link, a foreign owner or a non-regular file is replaced by the new file
// (group bits dropped where the group cannot be kept); a directory that
// takes no new file then fails.
// Abort, a failed write, flush or rename, and the destructor of an
// uncommitted writer remove the temporary file and leave the target as it
// was.  Errors carry the path and the system's message.  Nothing throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vh {

struct ReplaceError {
    std::string path;     // the file the message is about, as the caller named it
    std::string message;  // the system's message, e.g. "No space left on device"
    std::string action;   // what failed, e.g. "cannot write"
    int code = 0;         // errno (on Windows the matching errno); 0 when not from the system
    // "<path>: <message>", what a caller logs after "ERROR: ".
    std::string Text() const;
};

// How a writer reaches its target.
enum class ReplaceHow : int32_t {
    kNone = 0,   // not begun, or finished
    kRename,     // a new file renamed over the target at Commit
    kInPlace,    // staged, then copied into the target at Commit
    kDirect,     // written straight to a non-regular target
};

struct ReplaceOptions {
    bool followLinks = true;   // false: a symbolic link at the path is replaced, its target left alone
    bool writeInPlace = true;  // false: always a new file renamed over the target
};

class ReplacingWriter {
public:
    ReplacingWriter() = default;
    ~ReplacingWriter();  // aborts when not committed
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;

    bool Begin(const std::string& path, ReplaceError* error) { return Begin(path, ReplaceOptions{}, error); }
    bool Begin(const std::string& path, const ReplaceOptions& options, ReplaceError* error);
    // The descriptor written to (a CRT descriptor on Windows); -1 when not
    // begun.  Callers that write through it themselves report their own
    // failures and Abort.
    int fd() const { return fd_; }
    bool Write(std::span<const uint8_t> bytes, ReplaceError* error);
    bool Write(std::string_view text, ReplaceError* error) {
        return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
    }
    // Puts the written content in place; after a failed Write it refuses and
    // aborts.  The writer is finished either way.
    bool Commit(ReplaceError* error);
    void Abort();

    ReplaceHow how() const { return how_; }
    bool active() const { return how_ != ReplaceHow::kNone; }
    const std::string& target() const { return target_; }        // after links are followed
    const std::string& temporary() const { return temporary_; }  // empty unless kRename

private:
    bool Fail(ReplaceError* error, const char* action, int code, const std::string& path);
    bool CopyIntoTarget(ReplaceError* error);
    void CloseDescriptor();

    ReplaceHow how_ = ReplaceHow::kNone;
    int fd_ = -1;
    bool failed_ = false;
    int failCode_ = 0;
    std::string path_;       // as given
    std::string target_;     // the file that receives the content
    std::string temporary_;  // the named temporary (kRename)
};

// The whole of `bytes` as the new content of `path`, by the rules above.
bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, ReplaceError* error);
bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, const ReplaceOptions& options,
                        ReplaceError* error);

// A writer's temporary file name: `.<name>.vaktmp-<pid>-<n>`, or the older
// `.vh<16 hex digits>.tmp`.  `filename` is the last path component.
bool IsTemporaryName(std::string_view filename);

// Removes from `dir` the temporary files (regular files with a temporary
// name) of writers that no longer run: those whose process id is not a live
// process, and the older names without a process id once a day old.  Never
// a live process's file (this process's included), never anything else;
// failures are ignored.
void RemoveStaleTemporaries(const std::string& dir);

// The system's message for an errno value, the same text on both systems
// for the common cases.
std::string SystemMessage(int code);
// A file-system error in the words of errno on both systems: on Windows a
// file another program holds is "Permission denied", not the system's
// "sharing violation", whether it is deleted, renamed or replaced.
std::string SystemMessage(const std::error_code& ec);

}  // namespace vh
