// vr_run.h - runs checked programs through the stand-in host.
//
// A Session is one task of the host with the module attached.  Each
// program's variables live where the caller kind puts them: in the compiled
// data step ('h') in the host's step-variable storage, which the module
// writes into (SET bindings copy straight into it); in the named-variable
// environment ('x') in the runner, reached by the module by name.  Around
// every call the session writes what a host writes: the module's log lines
// and messages, the host's own reports, the call's outcome as a note once
// per call site (docs/runner.md, "Outcomes of calls"), and (on request) the
// trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/core/vh_host.h"
#include "runner/vr_program.h"

namespace vr {

// Where output goes: `put` lines, and the log (notes, warnings, errors,
// trace).  Lines come without their line end.
class Console {
public:
    virtual ~Console() = default;
    virtual void Out(std::string_view line) = 0;
    virtual void Log(std::string_view line) = 0;
    // Why output could not be written (empty while it could): the run then
    // fails, since what the program wrote is lost.
    virtual std::string OutputError() const { return {}; }
};

class FileConsole final : public Console {
public:
    FileConsole(std::FILE* out, std::FILE* log) : out_(out), log_(log) {}
    void Out(std::string_view line) override;
    void Log(std::string_view line) override;
    std::string OutputError() const override { return outError_; }

private:
    std::string outError_;
    std::FILE* out_;
    std::FILE* log_;
};

struct SessionOptions {
    uint8_t callerKind = 'h';
    bool trace = false;
};

class Session {
public:
    // `module` is attached to `host`.
    Session(vh::Host& host, vh::Module& module, Console& console, SessionOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one program in a task of its own.  False when it had an error:
    // an ERROR line while it ran, or a stop.
    bool Run(const Program& program);

private:
    class Execution;
    vh::Host& host_;
    vh::Module& module_;
    Console& console_;
    SessionOptions options_;
};

// The text of a number as the runner writes it: the best of 12 characters.
std::string FormatNumber(double value);

}  // namespace vr
