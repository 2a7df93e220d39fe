#pragma once

// Which adapter a port's device is, in words for people: the USB product and serial number the
// kernel reports in sysfs, or else the device path. The window's port list and tmx27k-cli's
// `ports` take their text from here, so both name an adapter the same way. Systems without sysfs
// (Windows) have no USB details here: their ports are described by their device names.

#include <string>

namespace PortInfo {

struct UsbAdapter
{
    std::string product; // "FT232R USB UART"
    std::string serial;  // "A10K1234"
};

// The USB device behind a serial device path (links such as /dev/serial/by-id/... are followed);
// empty fields when the device is no USB adapter or the system tells nothing. `sysRoot` is where
// sysfs is mounted (tests give a folder of their own).
UsbAdapter usbAdapter(const std::string &devicePath, const std::string &sysRoot = "/sys");

// "FT232R USB UART, serial A10K1234", "FT232R USB UART", "serial A10K1234"; empty when the
// adapter tells neither.
std::string adapterText(const UsbAdapter &adapter);

// The adapter's text, or the device path itself when there is none ("/dev/pts/5").
std::string describeDevice(const std::string &devicePath, const std::string &sysRoot = "/sys");

} // namespace PortInfo
