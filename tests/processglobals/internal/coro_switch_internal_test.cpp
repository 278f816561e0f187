/*
 * Checks how the observer's on/off switch is read from the settings store. Each test writes values
 * under one key for the local machine, the current user or both, then reads the switch. The local
 * machine's value is looked at first, the current user's serves when it has none, and with neither
 * the switch is on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "coro_thread_observer.h"
#include "platform/settings/settings_store.h"
#include "temp_registry.h"

namespace {

namespace settings = linuxhost::settings;
constexpr const char* kDebugKey = "SOFTWARE\\Halvik\\Sentara\\Debug";

class CoroSwitch : public ::testing::Test {
protected:
    // A failed assertion returns only from Put, not from the calling test. Calling it again for
    // the same root must succeed and replace the value.
    static void Put(settings::Root root, const settings::Value& value)
    {
        ASSERT_EQ(settings::CreateKey(root, settings::View::View64, kDebugKey), settings::kOk);
        ASSERT_EQ(settings::SetValue(root, settings::View::View64, kDebugKey, "EnableCoroThreadObserverNatvis", value),
                  settings::kOk);
    }
    TempRegistry m_registry;
};

TEST_F(CoroSwitch, OnWhenAbsentEverywhere)
{
    EXPECT_TRUE(pg::ReadCoroThreadObserverSwitch());
}

TEST_F(CoroSwitch, TextZeroUnderLocalMachineWinsOverCurrentUser)
{
    Put(settings::Root::LocalMachine, settings::Value::Text("0"));
    Put(settings::Root::CurrentUser, settings::Value::Number(1));
    EXPECT_FALSE(pg::ReadCoroThreadObserverSwitch());
}

TEST_F(CoroSwitch, CurrentUserNumberWhenLocalMachineHasNone)
{
    Put(settings::Root::CurrentUser, settings::Value::Number(0));
    EXPECT_FALSE(pg::ReadCoroThreadObserverSwitch());
}

TEST_F(CoroSwitch, TextIsReadByItsLeadingDigits)
{
    // Text without leading digits counts as 0 and so as off, not as absent; "7x" reads as 7 and
    // turns the switch on.
    Put(settings::Root::LocalMachine, settings::Value::Text("abc"));
    EXPECT_FALSE(pg::ReadCoroThreadObserverSwitch());
    Put(settings::Root::LocalMachine, settings::Value::Text("7x"));
    EXPECT_TRUE(pg::ReadCoroThreadObserverSwitch());
}

TEST_F(CoroSwitch, EmptyTextFallsThroughToCurrentUser)
{
    Put(settings::Root::LocalMachine, settings::Value::Text(""));
    Put(settings::Root::CurrentUser, settings::Value::Text("0"));
    EXPECT_FALSE(pg::ReadCoroThreadObserverSwitch());
}

}  // namespace
