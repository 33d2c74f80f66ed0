// SYSRC and SYSMSG report the outcome of the task's last call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/fn_catalog.h"
#include "frame/fn_host.h"
#include "frame/fn_instance.h"
#include "host/core/vh_host.h"

namespace test_ds_outcome {

namespace {

using namespace vak;

// Calls the two functions directly on a hand-built frame, without the module loaded. TearDown
// detaches the host before the host member is destroyed, so no anchor to a dead host stays
// attached for the next test.
class OutcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachHost(host.anchor());
        task = host.NewTask();
        frame.task = task->context();
        frame.callerKind = 'h';
    }
    void TearDown() override { AttachHost(nullptr); }

    // The result starts at -99, so a call that returns kStatusOk without storing anything cannot
    // pass for an outcome of 0.
    double Sysrc() {
        double result = -99;
        EXPECT_EQ(FnSysrc(&frame, &result), kStatusOk);
        return result;
    }
    // The length starts at -1; if the call leaves it, the cast makes it huge and substr hands back
    // the whole '#' text, so the test fails. The buffer is a member so that tests can also inspect
    // the characters past the reported length.
    std::string Sysmsg(int64_t capacity = 200) {
        text.assign(static_cast<size_t>(capacity), '#');
        CharValue result{capacity, -1, text.data()};
        EXPECT_EQ(FnSysmsg(&frame, &result), kStatusOk);
        return text.substr(0, static_cast<size_t>(result.length));
    }

    vh::Host host;
    vh::Task* task = nullptr;
    CallFrame frame{};
    std::string text;
};

TEST_F(OutcomeTest, FreshTaskHasNoOutcome) {
    EXPECT_EQ(Sysrc(), 0);
    EXPECT_NE(task->ModuleWord(37), nullptr);
    EXPECT_EQ(Sysmsg(), "");
    EXPECT_EQ(text, std::string(200, '#'));  // nothing written
}

TEST_F(OutcomeTest, MessageIsHandedOutOnce) {
    SetStatus(task->context(), static_cast<int32_t>(0x80003815u));
    const std::string want = host.StatusText(static_cast<int32_t>(0x80003815u), {});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Sysrc(), 70021);
    EXPECT_EQ(Sysmsg(), want);
    EXPECT_EQ(text.substr(want.size()), std::string(200 - want.size(), ' '));  // padded to capacity
    EXPECT_EQ(Sysmsg(), "");
    EXPECT_EQ(Sysrc(), 70021);  // the value stays until the next outcome
    StatusBlock* sb = GetStatusBlock(task->context());
    // By now the text is also blanked in the task's status block, over the whole length that was
    // handed out.
    EXPECT_EQ(std::string(sb->message, want.size()), std::string(want.size(), ' '));
}

TEST_F(OutcomeTest, SuccessLeavesNoMessage) {
    SetStatus(task->context(), static_cast<int32_t>(0x80003815u));
    SetStatus(task->context(), 0);
    EXPECT_EQ(Sysrc(), 0);
    EXPECT_EQ(Sysmsg(), "");
}

TEST_F(OutcomeTest, ShortResultKeepsTheFirstCharactersAndDropsTheRest) {
    // A 40-character insert against a capacity of 10: the first call takes ten characters, and the
    // other thirty are gone by the second.
    HostMsgInserts(1, static_cast<const void*>("0123456789012345678901234567890123456789"), 40);
    SetStatus(task->context(), kStatusOwnMessage);
    EXPECT_EQ(Sysmsg(10), "0123456789");
    EXPECT_EQ(Sysmsg(), "");
}

TEST_F(OutcomeTest, ZeroCapacityReturnsNothingAndKeepsTheMessage) {
    SetStatus(task->context(), static_cast<int32_t>(0x80003815u));
    // A call with no room does not count as handing the message out, so the next one still finds
    // it.
    EXPECT_EQ(Sysmsg(0), "");
    EXPECT_FALSE(Sysmsg().empty());
}

// Through the loaded library, as a host calls them.
TEST(OutcomeModule, ThroughTheImplementationTable) {
    vh::Host host;
    vh::Module module;
    ASSERT_TRUE(module.ok()) << module.error();
    ASSERT_TRUE(module.Attach(host));
    vh::Task* task = host.NewTask();
    vh::CallResult rc = vh::Call(module, *task).Numeric("SYSRC");
    ASSERT_TRUE(rc.completed);
    EXPECT_EQ(rc.status, 0);
    EXPECT_EQ(rc.number, 0);
    EXPECT_NE(task->ModuleWord(37), nullptr);
    vh::CallResult msg = vh::Call(module, *task).Character("SYSMSG", 50);
    EXPECT_EQ(msg.status, 0);
    EXPECT_EQ(msg.length, 0);
}

}  // namespace

}  // namespace test_ds_outcome
