// vh_log.h - the host's log: what the message entries (vector 39 entries 99,
// 102, 104, 108, 125, 130, 261) write, kept once.  Each write is an entry
// and, for the entries that print, the text it adds to the log stream.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// What the message entries produced, in order.
struct LogEntry {
    enum Kind : int32_t {
        kNote = 102,        // 39/102 formatted note
        kLine = 99,         // 39/99 line
        kCatalogued = 125,  // 39/125 group/number message
        kStatus = 104,      // 39/104 status text formatted
        kStatusLog = 130,   // 39/130 status written to the log
    };
    Kind kind;
    int32_t group;    // 39/125
    int32_t number;   // 39/125; 39/104 and 39/130: the status code
    std::string text;
    std::vector<std::string> args;  // 39/125 parameters, as text
};

// Tasks on several threads write at once: every member locks.
class Log {
public:
    // Each entry's text goes to stderr as it is written (default: when
    // VAKHOST_MESSAGES is set).
    void SetPrint(bool on) { print_ = on; }

    // 39/99: ends the line being written with the text; "%n" in it breaks
    // the line.  An empty text on no line is an empty line.
    void WriteLine(std::string text);
    // 39/102: text added to the line being written; "\n" ends it.
    void WriteNote(std::string text);
    // 39/104: a status text the host formatted; it adds no line.
    void WriteStatus(int32_t code, std::string text);
    // 39/125: a catalogued message, on a line of its own after its severity.
    void WriteMessage(LogEntry entry, std::string_view severity);
    // 39/130: a status on a line of its own, ERROR, WARNING or NOTE by its sign.
    void WriteStatusLine(int32_t status, std::string text);
    // 39/108: a block of output begins and ends on a line of its own.
    // EndBlock is false when no block was begun.
    void BeginBlock();
    bool EndBlock();
    void BreakLine();  // other modes: only the line being written ends
    // 39/261: the step's condition code is raised.
    void RaiseCondition(int32_t code);

    std::vector<LogEntry> entries() const;
    std::vector<std::string> lines() const;  // complete lines
    std::string pendingLine() const;         // the line being written
    std::vector<int32_t> conditions() const;

    // What was written since the last drain: the entries and the complete
    // lines.  The line being written is dropped, as are the conditions and
    // any open block.
    struct Written {
        std::vector<LogEntry> entries;
        std::vector<std::string> lines;
    };
    Written Drain();
    void Clear() { Drain(); }

private:
    void Add(LogEntry entry);
    void Append(std::string_view text);  // "\n" ends a line
    void EndLine();                      // ends a non-empty pending line
    void Line(std::string_view text);    // a line of its own

    mutable std::mutex mutex_;
    bool print_ = false;
    std::vector<LogEntry> entries_;
    std::vector<std::string> lines_;
    std::string pending_;
    int32_t blockDepth_ = 0;
    std::vector<int32_t> conditions_;
};

}  // namespace vh
