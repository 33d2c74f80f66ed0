// ds_script.h - a scripted data set engine for pinning the module's calls:
// vector 212 entries 11, 50, 53, 59, 82, 85 and vector 46 entry 44, answering
// from a table (tests/harness/vt_script.h: traced, failable).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "host/core/vh_internal.h"
#include "tests/harness/vt_script.h"

namespace vt {

// Plays the data set engine for tests: Install routes seven host entries to static handlers, which
// find the running script through Active() and answer from its tables. The five handlers that
// return a status first pass their arguments to Enter, which traces the call; if it supplies an
// answer, they return it before any table or counter is touched. Open and Close keep handlesOpen
// in balance, so a test can compare it with zero at the end. Release and ReleaseArea are traced
// and do nothing else.
struct ScriptedEngine : Script<ScriptedEngine> {
    // Attribute answers: code -> raw bytes written to the value area, and
    // the status.  Unknown codes answer 0 and write nothing.
    std::map<int32_t, std::vector<uint8_t>> values;
    // A negative status suppresses the value; zero or a positive one is returned after the value
    // has been written.
    std::map<int32_t, int32_t> attrStatus;
    int32_t varCount = 3;
    int32_t varCountStatus = 0;
    std::vector<int32_t> openStatus;  // the n-th open answers openStatus[n] (0 past the end)
    // The option parser: the tokens it saw, and what it answers for each.
    std::function<int32_t(const std::string& token, int32_t* count)> option = [](const std::string&, int32_t* count) {
        *count = 0;
        return 0;
    };
    std::vector<std::string> optionTokens;
    std::vector<vak::OpenRequest> opens;  // the requests as the open saw them
    int32_t closes = 0;
    int32_t handlesOpen = 0;
    uint8_t handle[128] = {};  // what every open hands out

    // The type of the argument fixes how many bytes Attr later writes: an int64_t stores eight, an
    // int32_t four. It must be trivially copyable.
    template <class T>
    void Set(int32_t code, T value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        values[code] = bytes;
    }

    void Install(vh::Host& host) {
        Route(host, {{212, 53, &Open},
                     {212, 50, &Attr},
                     {212, 59, &VarCount},
                     {212, 11, &Close},
                     {212, 82, &Option},
                     {212, 85, &Release},
                     {46, 44, &ReleaseArea}});
    }

private:

    static int32_t Open(void** out, vak::OpenRequest* request) {
        ScriptedEngine* s = Active();
        // The clamp keeps the copy inside the 32-character field: a length of -1 reads as an empty
        // name, 40 as 32 characters.
        const std::string member(request->name.member, static_cast<size_t>(std::clamp<int16_t>(
                                                            request->name.memberLength, 0, 32)));
        if (int32_t answer; Enter(212, 53, {I(request), request->modeFlags, 0, 0}, &answer, member)) return answer;
        // Recorded before the scripted status is looked up, so a refused open still counts and
        // moves on to the next openStatus entry. An open answered by Enter does neither.
        s->opens.push_back(*request);
        const size_t n = s->opens.size() - 1;
        const int32_t status = NthAnswer(s->openStatus, n);
        // A positive status is a warning: the handle is still handed out and counted.
        if (status < 0) return status;
        *out = s->handle;
        ++s->handlesOpen;
        return status;
    }
    static int32_t Attr(void* ds, int32_t code, void* value) {
        ScriptedEngine* s = Active();
        if (int32_t answer; Enter(212, 50, {I(ds), code, I(value), 0}, &answer)) return answer;
        auto st = s->attrStatus.find(code);
        if (st != s->attrStatus.end() && st->second < 0) return st->second;
        auto it = s->values.find(code);
        // Copies the whole stored vector, so its size must not exceed the caller's value area.
        if (it != s->values.end() && value) std::memcpy(value, it->second.data(), it->second.size());
        return st == s->attrStatus.end() ? 0 : st->second;
    }
    static int32_t VarCount(void* ds, int32_t* count) {
        ScriptedEngine* s = Active();
        if (int32_t answer; Enter(212, 59, {I(ds), 0, 0, 0}, &answer)) return answer;
        *count = s->varCount;
        return s->varCountStatus;
    }
    static int32_t Close(void* ds, int32_t zero) {
        ScriptedEngine* s = Active();
        if (int32_t answer; Enter(212, 11, {I(ds), zero, 0, 0}, &answer)) return answer;
        ++s->closes;
        --s->handlesOpen;
        return 0;
    }
    static int32_t Option(int32_t four, void* scanner, int32_t* count, vak::OpenRequest* request, int32_t one) {
        ScriptedEngine* s = Active();
        vh::Scanner* sc = vh::Scanner::From(&RunningHost(), scanner);
        // Without a scanner the token is recorded as an empty string.
        std::string token = sc ? std::string(vh::Scanner::TextOf(*sc->Current())) : std::string();
        if (int32_t answer; Enter(212, 82, {four, I(request), one, count ? *count : -1}, &answer, token)) return answer;
        s->optionTokens.push_back(token);
        return s->option(token, count);
    }
    static void Release(vak::OpenRequest* request, int32_t one, int32_t zero) {
        Enter(212, 85, {I(request), one, zero, 0});
    }
    static void ReleaseArea(void* area) { Enter(46, 44, {I(area), 0, 0, 0}); }
};

}  // namespace vt
