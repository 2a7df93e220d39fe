// The guard values the tool sends before a restart or a communication reset come from the user's
// settings (application "module", hexadecimal text), read without Qt; anything that is not one
// 16-bit hexadecimal number leaves the default.

#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct GuardCase
{
    std::optional<std::string> stored; // nothing: no entry
    std::uint16_t restart;
};

class GuardSettings : public ::testing::TestWithParam<GuardCase>
{
};

} // namespace

TEST_P(GuardSettings, ReadFromTheUserSettings)
{
    SettingsStore &store = SettingsStore::system();
    const char *app = device::windowSettings::kGuardApplication;
    const GuardCase &c = GetParam();
    if (c.stored)
        ASSERT_TRUE(store.setValue(app, "", "RestartGuard", *c.stored));
    else
        ASSERT_TRUE(store.remove(app, "", "RestartGuard"));
    ASSERT_TRUE(store.setValue(app, "", "ResetGuard", "1234"));
    EXPECT_EQ(device::restartGuard(), c.restart);
    EXPECT_EQ(device::resetGuard(), 0x1234);
    store.remove(app, "", "RestartGuard");
    store.remove(app, "", "ResetGuard");
    EXPECT_EQ(device::resetGuard(), device::kDefaultResetGuard);
}

INSTANTIATE_TEST_SUITE_P(Texts, GuardSettings,
                         ::testing::Values(GuardCase{std::nullopt, device::kDefaultRestartGuard},
                                           GuardCase{"5A5A", 0x5A5A},
                                           GuardCase{" 0x00ff\t", 0x00FF},
                                           GuardCase{"ffff", 0xFFFF},
                                           GuardCase{"10000", device::kDefaultRestartGuard},
                                           GuardCase{"-1", device::kDefaultRestartGuard},
                                           GuardCase{"5A 5A", device::kDefaultRestartGuard},
                                           GuardCase{"", device::kDefaultRestartGuard},
                                           GuardCase{"zz", device::kDefaultRestartGuard}));
