// The settings store's Windows backend against the registry (wine's, when run by
// scripts/test-windows.sh): the keys and value types QSettings uses, so the window and the
// command line share them.

#include "config/UserSettings.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"

#include <cwchar>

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

// What a Windows build of the window saves at Open (QSettings, native format: REG_SZ texts under
// HKCU\Software\TMX27K\tmx27k\Config) is what the command line reads as its saved port and rate.
TEST(UserSettingsWin32, CommandLineReadsTheWindowsSavedPortAndRate)
{
    namespace ws = device::windowSettings;
    const auto put = [](const wchar_t *name, const wchar_t *text) {
        const auto bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
        return ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\TMX27K\\tmx27k\\Config", name,
                                 REG_SZ, text, bytes);
    };
    ASSERT_EQ(put(L"ComPort", L"2"), ERROR_SUCCESS);
    ASSERT_EQ(put(L"Baudrate", L"6"), ERROR_SUCCESS);
    SettingsStore &store = SettingsStore::system();
    EXPECT_EQ(store.index(ws::kApplication, ws::kSection, ws::kComPort), 2);
    const auto rate = store.index(ws::kApplication, ws::kSection, ws::kBaudrate);
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(device::windowBaudRates().at(static_cast<std::size_t>(*rate)), 19200);

    // And what the command line saves (scan --save) is where the window looks, as REG_SZ.
    ASSERT_TRUE(store.setValue(ws::kApplication, ws::kSection, ws::kComPort, "0"));
    wchar_t text[16] = {};
    DWORD bytes = sizeof text;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\TMX27K\\tmx27k\\Config", L"ComPort",
                             RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"0");

    // Anything but a whole number leaves the command line's default.
    ASSERT_EQ(put(L"Baudrate", L"fast"), ERROR_SUCCESS);
    EXPECT_EQ(store.index(ws::kApplication, ws::kSection, ws::kBaudrate), std::nullopt);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\TMX27K\\tmx27k\\Config", L"ComPort");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\TMX27K\\tmx27k\\Config", L"Baudrate");
}
