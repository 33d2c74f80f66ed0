// ds_script.h - a scripted data set engine for pinning the module's calls:
// vector 212 entries 11, 50, 53, 59, 82, 85 and vector 46 entry 44, answering
// from a table and recording every call in the host's trace.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "host/core/vh_internal.h"

namespace vt {

struct ScriptedEngine {
    // Attribute answers: code -> raw bytes written to the value area, and
    // the status.  Unknown codes answer 0 and write nothing.
    std::map<int32_t, std::vector<uint8_t>> values;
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

    template <class T>
    void Set(int32_t code, T value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        values[code] = bytes;
    }

    void Install(vh::Host& host) {
        Active() = this;
        host.SetEntryFn(212, 53, &Open);
        host.SetEntryFn(212, 50, &Attr);
        host.SetEntryFn(212, 59, &VarCount);
        host.SetEntryFn(212, 11, &Close);
        host.SetEntryFn(212, 82, &Option);
        host.SetEntryFn(212, 85, &Release);
        host.SetEntryFn(46, 44, &ReleaseArea);
    }

    static ScriptedEngine*& Active() {
        static ScriptedEngine* active = nullptr;
        return active;
    }

private:
    static vh::Host* H() { return vh::Host::Active(); }
    template <class R>
    static bool Failed(int32_t v, int32_t e, R* answer) {
        int64_t value = 0;
        if (!H()->TakeEntryFailure(v, e, &value)) return false;
        *answer = static_cast<R>(value);
        return true;
    }

    static int32_t Open(void** out, vak::OpenRequest* request) {
        ScriptedEngine* s = Active();
        H()->trace().Add(212, 53, {vh::I(request), request->modeFlags, 0, 0},
                         std::string(request->name.member, static_cast<size_t>(std::max<int16_t>(
                                                               0, std::min<int16_t>(request->name.memberLength, 32)))));
        if (int32_t answer; Failed(212, 53, &answer)) return answer;
        s->opens.push_back(*request);
        const size_t n = s->opens.size() - 1;
        const int32_t status = n < s->openStatus.size() ? s->openStatus[n] : 0;
        if (status < 0) return status;
        *out = s->handle;
        ++s->handlesOpen;
        return status;
    }
    static int32_t Attr(void* ds, int32_t code, void* value) {
        ScriptedEngine* s = Active();
        H()->trace().Add(212, 50, {vh::I(ds), code, vh::I(value), 0});
        if (int32_t answer; Failed(212, 50, &answer)) return answer;
        auto st = s->attrStatus.find(code);
        if (st != s->attrStatus.end() && st->second < 0) return st->second;
        auto it = s->values.find(code);
        if (it != s->values.end() && value) std::memcpy(value, it->second.data(), it->second.size());
        return st == s->attrStatus.end() ? 0 : st->second;
    }
    static int32_t VarCount(void* ds, int32_t* count) {
        ScriptedEngine* s = Active();
        H()->trace().Add(212, 59, {vh::I(ds), 0, 0, 0});
        if (int32_t answer; Failed(212, 59, &answer)) return answer;
        *count = s->varCount;
        return s->varCountStatus;
    }
    static int32_t Close(void* ds, int32_t zero) {
        ScriptedEngine* s = Active();
        H()->trace().Add(212, 11, {vh::I(ds), zero, 0, 0});
        if (int32_t answer; Failed(212, 11, &answer)) return answer;
        ++s->closes;
        --s->handlesOpen;
        return 0;
    }
    static int32_t Option(int32_t four, void* scanner, int32_t* count, vak::OpenRequest* request, int32_t one) {
        ScriptedEngine* s = Active();
        vh::Scanner* sc = vh::Scanner::From(H(), scanner);
        std::string token = sc ? std::string(vh::Scanner::TextOf(*sc->Current())) : std::string();
        H()->trace().Add(212, 82, {four, vh::I(request), one, count ? *count : -1}, token);
        if (int32_t answer; Failed(212, 82, &answer)) return answer;
        s->optionTokens.push_back(token);
        return s->option(token, count);
    }
    static void Release(vak::OpenRequest* request, int32_t one, int32_t zero) {
        H()->trace().Add(212, 85, {vh::I(request), one, zero, 0});
        int64_t v = 0;
        H()->TakeEntryFailure(212, 85, &v);
    }
    static void ReleaseArea(void* area) {
        H()->trace().Add(46, 44, {vh::I(area), 0, 0, 0});
        int64_t v = 0;
        H()->TakeEntryFailure(46, 44, &v);
    }
};

}  // namespace vt
