// vt_world.h - a world ready to call a function in: the host and task of a
// vt::World with the module's instance state made and the trace empty, the
// arguments of a call as a list, and the outcome the call leaves.
//
//   class FilerefTest : public vt::WorldTest {
//   protected:
//       void SetUp() override { script.Install(w.host); Ready(); }
//       FilerefScript script;
//   };
//   TEST_F(FilerefTest, ...) {
//       EXPECT_EQ(Num(FnFexist, {"myref"}), 1);
//       EXPECT_EQ(Sysrc(), 0);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "contract/vc_call.h"
#include "frame/fn_instance.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"

namespace vt {

// One argument of a call: a text, a number, or omitted (nullptr).
struct Arg {
    enum Kind { kOmit, kChar, kNum } kind = kOmit;
    std::string text;
    double number = 0;
    Arg() = default;
    Arg(std::nullptr_t) {}
    Arg(const char* t) : kind(t ? kChar : kOmit), text(t ? t : "") {}
    Arg(std::string t) : kind(kChar), text(std::move(t)) {}
    Arg(double n) : kind(kNum), number(n) {}
    Arg(int n) : kind(kNum), number(n) {}
};

inline Frame& Push(Frame& f, const Arg& a) {
    if (a.kind == Arg::kChar) return f.Char(a.text);
    if (a.kind == Arg::kNum) return f.Num(a.number);
    return f.Omit();
}

// What the module keeps for SYSRC and SYSMSG.
inline int32_t Sysrc(World& w) { return vak::GetStatusBlock(w.ctx())->sysrc; }
inline std::string Sysmsg(World& w) {
    const vak::StatusBlock* sb = vak::GetStatusBlock(w.ctx());
    return std::string(sb->message, static_cast<size_t>(sb->messageLen));
}

// A character function's result area of `capacity` bytes.
struct CharResult {
    explicit CharResult(int64_t capacity = 200) : text(static_cast<size_t>(capacity), ' ') {
        value = vak::CharValue{capacity, 0, text.data()};
    }
    CharResult(const CharResult&) = delete;
    CharResult& operator=(const CharResult&) = delete;
    // The result over its length.
    std::string Shown() const { return text.substr(0, static_cast<size_t>(value.length)); }

    std::string text;
    vak::CharValue value{};
};

// A test on one world.  Its task has the module's instance state, as after
// an earlier call of the step, and the trace starts empty; a test that
// scripts host entries calls Ready() again once they are in place.
class WorldTest : public ::testing::Test {
protected:
    WorldTest() { Ready(); }

    void Ready() {
        vak::GetStatusBlock(w.ctx());
        w.host.trace().Clear();
    }
    int32_t Sysrc() { return vt::Sysrc(w); }
    std::string Sysmsg() { return vt::Sysmsg(w); }

    // A numeric function on `args` in a frame of caller kind `kind`: its
    // return status into *status, and its result.  `keep` is the frame to
    // use, so it can be read after the call.
    double Run(vak::NumericImpl fn, std::initializer_list<Arg> args, int32_t* status, Frame* keep = nullptr,
               uint8_t kind = vak::kCallerDataStep) {
        Frame local(w.ctx(), kind);
        Frame& f = keep ? *keep : local;
        for (const Arg& a : args) Push(f, a);
        double result = -99;
        *status = fn(f.get(), &result);
        return result;
    }
    // The same, with the return status expected to be `expect`.
    double Num(vak::NumericImpl fn, std::initializer_list<Arg> args, Frame* keep, int32_t expect = vak::kStatusOk) {
        int32_t status = 0;
        const double result = Run(fn, args, &status, keep);
        EXPECT_EQ(status, expect);
        return result;
    }
    double Num(vak::NumericImpl fn, std::initializer_list<Arg> args, int32_t expect = vak::kStatusOk) {
        return Num(fn, args, nullptr, expect);
    }
    // A character function on `args`: its result over its length.
    std::string Char(vak::CharImpl fn, std::initializer_list<Arg> args, int64_t capacity = 200,
                     int32_t expect = vak::kStatusOk) {
        Frame f(w.ctx());
        for (const Arg& a : args) Push(f, a);
        CharResult r(capacity);
        EXPECT_EQ(fn(f.get(), &r.value), expect);
        return r.Shown();
    }

    World w;
};

}  // namespace vt
