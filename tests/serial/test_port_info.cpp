// Which adapter a device is, read from a sysfs tree built here the way the kernel lays it out for
// a USB serial converter (ftdi_sio: the tty below the interface), a USB modem (cdc_acm: the tty's
// device is the interface), and a serial port on the main board (no USB device above it).

#include "serial/PortInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PortInfoTree : public ::testing::Test
{
protected:
    QTemporaryDir root;

    QString path(const QString &relative) const { return root.filePath(relative); }

    void file(const QString &relative, const QByteArray &content)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(relative)).absolutePath()));
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    void link(const QString &target, const QString &relative)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(relative)).absolutePath()));
        ASSERT_TRUE(QFile::link(target, path(relative)));
    }

    // A tty NAME whose sysfs device folder is `deviceFolder` (under sys/devices), with a node
    // under dev/.
    void tty(const QString &name, const QString &deviceFolder)
    {
        ASSERT_TRUE(QDir().mkpath(path("sys/devices/" + deviceFolder)));
        link(path("sys/devices/" + deviceFolder), "sys/class/tty/" + name + "/device");
        file("dev/" + name, {});
    }

    std::string describe(const QString &device) const
    {
        return PortInfo::describeDevice(path(device).toStdString(), path("sys").toStdString());
    }
};

TEST_F(PortInfoTree, UsbProductAndSerialElseTheDevicePath)
{
    ASSERT_TRUE(root.isValid());
    const QString usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    file("sys/devices/" + usb + "/idVendor", "0403\n");
    file("sys/devices/" + usb + "/product", "FT232R USB UART\n");
    file("sys/devices/" + usb + "/serial", "A10K1234\n");
    tty("ttyUSB0", usb + "/1-2:1.0/ttyUSB0");
    link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");

    const QString modem = "pci0000:00/0000:00:14.0/usb1/1-3";
    file("sys/devices/" + modem + "/idVendor", "2341\n");
    file("sys/devices/" + modem + "/product", "  Uno R3 \n");
    tty("ttyACM0", modem + "/1-3:1.0");

    tty("ttyS0", "platform/serial8250/tty/ttyS0");
    file("dev/pts/5", {});

    const struct
    {
        const char *device;
        std::string expected;
    } cases[] = {
        {"dev/ttyUSB0", "FT232R USB UART, serial A10K1234"},
        {"dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
         "FT232R USB UART, serial A10K1234"},
        {"dev/ttyACM0", "Uno R3"},                          // no serial number: the product alone
        {"dev/ttyS0", path("dev/ttyS0").toStdString()},     // no USB device above it
        {"dev/pts/5", path("dev/pts/5").toStdString()},     // no sysfs entry at all
        {"dev/ttyUSB9", path("dev/ttyUSB9").toStdString()}, // not there
    };
    for (const auto &c : cases)
        EXPECT_EQ(describe(c.device), c.expected) << c.device;
}

TEST(PortInfo, AdapterTextSaysWhatTheAdapterTells)
{
    EXPECT_EQ(PortInfo::adapterText({"CP2102 USB to UART", "0001"}),
              "CP2102 USB to UART, serial 0001");
    EXPECT_EQ(PortInfo::adapterText({"", "0001"}), "serial 0001");
    EXPECT_EQ(PortInfo::adapterText({"", ""}), "");
}

} // namespace
