// vh_log.cpp - the host's log: entries and the log stream they make.
#include "host/core/vh_log.h"

#include <cstdio>
#include <utility>

namespace vh {
namespace {

// "%n" in a log text ends a line.
std::string LineBreaks(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The look-ahead needs a character after the percent sign, so a final "%" is kept. There
        // is no escape: "100%%n" gives "100%" and a line break.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

void Log::WriteLine(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // EndLine skips an empty pending line, so a blank line has to be added directly.
    if (text.empty() && pending_.empty()) {
        lines_.emplace_back();
    } else {
        Append(LineBreaks(text));
        EndLine();
    }
    // The entry keeps the text as given, "%n" included. The move comes last because LineBreaks
    // still reads the text above.
    Add(LogEntry{LogEntry::kLine, 0, 0, std::move(text), {}});
}

void Log::WriteNote(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Append(text);
    Add(LogEntry{LogEntry::kNote, 0, 0, std::move(text), {}});
}

void Log::WriteStatus(int32_t code, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Add(LogEntry{LogEntry::kStatus, 0, code, std::move(text), {}});
}

void Log::WriteMessage(LogEntry entry, std::string_view severity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Has to run before Add takes the entry over. The severity goes into the line only, not into
    // the entry.
    Line(std::string(severity) + ": " + entry.text);
    Add(std::move(entry));
}

void Log::WriteStatusLine(int32_t status, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Line((status < 0 ? "ERROR: " : status > 0 ? "WARNING: " : "NOTE: ") + text);
    Add(LogEntry{LogEntry::kStatusLog, 0, status, std::move(text), {}});
}

void Log::BeginBlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLine();
    ++blockDepth_;
}

bool Log::EndBlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLine();
    if (blockDepth_ == 0) return false;
    --blockDepth_;
    return true;
}

void Log::BreakLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLine();
}

void Log::RaiseCondition(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Conditions have their own list: the raise adds a line but no entry, so Add does not print
    // it.
    conditions_.push_back(code);
    Line("NOTE: The step's condition code is raised to " + std::to_string(code) + ".");
}

std::vector<LogEntry> Log::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> Log::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string Log::pendingLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

std::vector<int32_t> Log::conditions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return conditions_;
}

Log::Written Log::Drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    Written out{std::move(entries_), std::move(lines_)};
    // A moved-from vector is only promised to be valid, not empty, hence the clear before reuse.
    entries_.clear();
    lines_.clear();
    pending_.clear();
    conditions_.clear();
    blockDepth_ = 0;
    return out;
}

// Add, Append, EndLine and Line rely on the caller holding mutex_ and must not lock it themselves,
// as std::mutex is not recursive.
void Log::Add(LogEntry entry) {
    if (print_) std::fprintf(stderr, "vakhost log: %s\n", entry.text.c_str());
    entries_.push_back(std::move(entry));
}

// With "x" pending, "ab\ncd" completes the line "xab" and leaves "cd" pending.
void Log::Append(std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            lines_.push_back(std::move(pending_));
            pending_.clear();
        } else {
            pending_.push_back(c);
        }
    }
}

void Log::EndLine() {
    if (pending_.empty()) return;
    lines_.push_back(std::move(pending_));
    pending_.clear();
}

void Log::Line(std::string_view text) {
    EndLine();
    Append(text);
    // Pushed even when empty, unlike in EndLine, so a text that ends in a line break adds a blank
    // line after it.
    lines_.push_back(std::move(pending_));
    pending_.clear();
}

}  // namespace vh
