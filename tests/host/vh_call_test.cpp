// The loader and the call builder against the fake module, whose functions'
// behaviour is known: catalogue reading, frames, arguments, results, fatal
// stops.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tests/host/vh_test_util.h"

namespace vh_call_test {

namespace {

// A test gets its own host, module and task. SetUp loads first, then attaches, then asks for the
// task; a failed ASSERT there stops the test body from running with a null task. Members are
// destroyed in reverse order, so the module goes before the host it was attached to.
struct FakeModule : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << module.error();
        ASSERT_TRUE(module.Attach(host));
        task = host.NewTask();
    }
    vhtest::QuietHost host;
    vh::Module module{vh::Module::ExecutableDir() + "/" + VH_FAKE_MODULE};
    vh::Task* task = nullptr;
};

TEST_F(FakeModule, CatalogueIsReadByOffsets) {
    const auto& cat = module.Catalogue();
    ASSERT_EQ(cat.size(), 6u);
    EXPECT_EQ(cat[0].name, "ADD");
    EXPECT_EQ(cat[0].minArgs, 2);
    EXPECT_EQ(cat[0].maxArgs, 2);
    EXPECT_EQ(cat[0].kind, 0x42u);
    // The mask is written in octal: 011 is 9, so bits 0 and 3 are set.
    EXPECT_EQ(cat[0].typeMask, 011u);
    EXPECT_TRUE(cat[1].isCharacter());
    EXPECT_TRUE(cat[4].isRoutine());
    // The lookup ignores case: other tests reach the same function as "SHAPE". An unknown name
    // gives -1 here, whereas the call builder throws for it.
    EXPECT_EQ(module.IndexOf("shape"), 2);
    EXPECT_EQ(module.IndexOf("NOPE"), -1);
    // Slot 0 of the raw table is null although function 0 can be called by index, so raw slots and
    // catalogue indexes must not be mixed.
    EXPECT_EQ(module.Implementations()[0], nullptr);
    EXPECT_NE(module.Implementation(5), nullptr);
    EXPECT_EQ(module.Implementation(6), nullptr);
    // Both provider records came from the module pool and stay there.
    EXPECT_EQ(host.ModulePool().LiveCount(), 2u);
    EXPECT_TRUE(host.ModulePool().Find(module.Implementations()).has_value());
}

TEST_F(FakeModule, NumericCallsAndArgumentErrors) {
    vh::CallResult r = vh::Call(module, *task).Num(2.5).Num(4).Numeric("ADD");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.number, 6.5);

    vh::Call bad(module, *task);
    // Omit() still takes up a slot, so the error is reported at zero-based position 1 and argument
    // 0 stays clean.
    r = bad.Num(1).Omit().Numeric(0);
    EXPECT_EQ(r.status, 120836);
    EXPECT_FALSE(bad.ArgError(0));
    EXPECT_TRUE(bad.ArgError(1));
    EXPECT_EQ(bad.FirstArgError(), 1);

    // Fewer arguments passed than slots filled: the second is absent.
    vh::Call shortCall(module, *task);
    r = shortCall.Num(1).Num(2).ArgCount(1).Numeric("ADD");
    EXPECT_EQ(r.status, 120836);
    EXPECT_EQ(shortCall.FirstArgError(), 1);
    // The frame carries the task context.
    EXPECT_EQ(shortCall.frame().task, task->context());
}

TEST_F(FakeModule, CharacterArgumentsAndResults) {
    // The result is the argument plus one kind character: 'h' when Kind is not called, 'x' in the
    // next call.
    vh::CallResult r = vh::Call(module, *task).Char("hello").Character("ECHO");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "helloh");
    EXPECT_EQ(r.length, 6);
    r = vh::Call(module, *task).Kind('x').Char("ab").Character("ECHO", 3);
    EXPECT_EQ(r.text, "abx");
    // The capacity cuts the six-character result "helloh" to its first two.
    r = vh::Call(module, *task).Char("hello").Character("ECHO", 2);
    EXPECT_EQ(r.text, "he");

    // Capacity and attributes reach the frame; the argument count is the
    // number of arguments added.
    EXPECT_EQ(vh::Call(module, *task).Char("ab", 8).Attributes(4).Num(1).Numeric("SHAPE").number, 10204);
    // With capacity and attributes left alone, just the argument count shows: one argument gives
    // 100, none gives 0.
    EXPECT_EQ(vh::Call(module, *task).Char("ab").Numeric("SHAPE").number, 100);
    EXPECT_EQ(vh::Call(module, *task).Numeric("SHAPE").number, 0);
}

TEST_F(FakeModule, RoutineWritesBackThroughItsArgument) {
    vh::Call call(module, *task);
    // The builder is a named object here because its arguments are read back after the call.
    vh::CallResult r = call.Char("abc", 10).Missing().Routine("MARK");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(call.ArgText(0), "*bc");
    EXPECT_TRUE(call.ArgError(1));
    EXPECT_TRUE(std::isnan(call.ArgNum(1)));
}

TEST_F(FakeModule, FatalStopIsReportedNotCrashed) {
    vh::CallResult r = vh::Call(module, *task).Numeric("STOP");
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.fatalMessage, 1016);
    EXPECT_TRUE(host.VectorUsed(39));
    // The host still works afterwards.
    EXPECT_EQ(vh::Call(module, *task).Num(1).Num(1).Numeric("ADD").number, 2);
}

TEST_F(FakeModule, BadResultLengthIsRecorded) {
    // The function reports 9 characters for a buffer of 4. The reported length is kept, the text
    // stops at the capacity, and the host records one error.
    vh::CallResult r = vh::Call(module, *task).Character("BADLEN", 4);
    EXPECT_EQ(r.length, 9);
    EXPECT_EQ(r.text.size(), 4u);
    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_NE(host.errors()[0].find("BADLEN"), std::string::npos);
}

TEST_F(FakeModule, MisuseOfTheBuilderThrows) {
    EXPECT_THROW(vh::Call(module, *task).Numeric("NOPE"), std::out_of_range);
    // std::out_of_range derives from std::logic_error, so these two checks would accept either;
    // the unknown name above needs the narrower type.
    EXPECT_THROW(vh::Call(module, *task).Numeric("ECHO"), std::logic_error);
    EXPECT_THROW(vh::Call(module, *task).Character("ADD"), std::logic_error);
    vh::Call full(module, *task);
    // Six arguments fill the builder, so the seventh is refused.
    for (int i = 0; i < 6; ++i) full.Num(i);
    EXPECT_THROW(full.Num(7), std::out_of_range);
}

TEST_F(FakeModule, ProviderGivesNullWhenThePoolFails) {
    vh::Module fresh(vh::Module::ExecutableDir() + "/" + VH_FAKE_MODULE);
    ASSERT_TRUE(fresh.Attach(host));
    // The failure hits one request: the first Provider call returns null and the next succeeds, so
    // a failed attempt must not be remembered.
    host.ModulePool().FailAt(1);
    EXPECT_EQ(fresh.Provider(1), nullptr);
    EXPECT_NE(fresh.Provider(1), nullptr);
}

}  // namespace

}  // namespace vh_call_test
