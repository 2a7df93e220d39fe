#pragma once

// A main window on fakes: a recording serial library, a hand-moved clock, an in-memory settings
// store and message boxes that only record what they would have shown.

#include "device/SettingsStore.h"
#include "serial/cComm.h"
#include "support/FakeSerialLibrary.h"
#include "ui/MessageBoxes.h"
#include "ui/frmMain.h"
#include "ui_frmMain.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

struct ShownMessage
{
    QString text;
    QString title;
    MessageBoxes::Icon icon;
};

class RecordingMessageBoxes : public MessageBoxes
{
public:
    QList<ShownMessage> shown;
    void show(QWidget *, const QString &text, const QString &title, Icon icon) override
    {
        shown.append({text, title, icon});
    }
};

class WindowFixture : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeTicks ticks;
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> window;

    void SetUp() override { lib.presentPorts = {1, 3}; }

    frmMain &load()
    {
        frmMain::Services s;
        s.library = &lib;
        s.ticks = &ticks;
        s.messages = &messages;
        s.settings = &settings;
        s.applicationName = QStringLiteral("tmx27k");
        window = std::make_unique<frmMain>(s);
        return *window;
    }

    Ui::frmMain &ui() { return *window->controls(); }

    frmMain &openPort()
    {
        if (!window)
            load();
        ui().cmdOpenPort->click();
        EXPECT_TRUE(window->comm()->PortOpen());
        lib.written.clear();
        return *window;
    }

    // The reply arrives, the line falls silent, and the reply timer fires.
    void deliver(const QByteArray &reply)
    {
        lib.readQueue.append(reply);
        window->comm()->poll();
        ticks.now += 200;
        window->comm()->poll();
        ASSERT_TRUE(window->Timer1->isActive());
        QMetaObject::invokeMethod(window->Timer1, "timeout");
    }
};
