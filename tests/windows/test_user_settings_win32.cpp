// The settings store's Windows backend against the registry (wine's, when run by
// scripts/test-windows.sh): the keys and value types QSettings uses, so the window and the
// command line share them.

#include "config/UserSettings.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(UserSettingsWin32, WritesReadsAndRemovesQSettingsRegistryValues)
{
    config::UserSettings store("TMX27K-test", "tmx27k");
    std::string error;
    ASSERT_TRUE(store.setValue("Config/ComPort", "3", &error)) << error;
    EXPECT_EQ(store.value("Config/ComPort"), "3");
    ASSERT_TRUE(store.setValue("RestartGuard", "@5A5A", &error)) << error;
    EXPECT_EQ(store.value("RestartGuard"), "@5A5A");
    ASSERT_TRUE(store.setValue("Config/Name", "Grüße 温度", &error)) << error;
    EXPECT_EQ(store.value("Config/Name"), "Grüße 温度");

    // Where QSettings looks: a REG_SZ under the group's subkey; a leading @ doubled.
    wchar_t text[64] = {};
    DWORD bytes = sizeof text;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\TMX27K-test\\tmx27k\\Config",
                             L"ComPort", RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"3");
    bytes = sizeof text;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\TMX27K-test\\tmx27k", L"RestartGuard",
                             RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"@@5A5A");

    // A number put there by hand as REG_DWORD reads as its decimal text.
    const DWORD number = 7;
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\TMX27K-test\\tmx27k\\Config",
                                L"Baudrate", REG_DWORD, &number, sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(store.value("Config/Baudrate"), "7");

    ASSERT_TRUE(store.remove("Config/ComPort", &error)) << error;
    EXPECT_EQ(store.value("Config/ComPort"), std::nullopt);
    EXPECT_TRUE(store.remove("Config/ComPort", &error)) << "removing an absent value is no error";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TMX27K-test");
}
