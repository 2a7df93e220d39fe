#include "serial/PortInfo.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace PortInfo {

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute without surrounding blanks; empty when there is none.
std::string attribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

UsbAdapter usbAdapter(const std::string &devicePath, const std::string &sysRoot)
{
    std::error_code error;
    const fs::path device = fs::canonical(devicePath, error);
    if (error || !device.has_filename())
        return {};
    // /sys/class/tty/NAME/device is the driver's side of the tty (a USB interface, or a port
    // below one); the USB device is the nearest folder above it that carries a vendor id.
    fs::path dir =
        fs::canonical(fs::path(sysRoot) / "class" / "tty" / device.filename() / "device", error);
    for (int up = 0; !error && up < 6 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", error))
            return {attribute(dir / "product"), attribute(dir / "serial")};
    }
    return {};
}

std::string adapterText(const UsbAdapter &adapter)
{
    if (adapter.serial.empty())
        return adapter.product;
    if (adapter.product.empty())
        return "serial " + adapter.serial;
    return adapter.product + ", serial " + adapter.serial;
}

std::string describeDevice(const std::string &devicePath, const std::string &sysRoot)
{
    const std::string text = adapterText(usbAdapter(devicePath, sysRoot));
    return text.empty() ? devicePath : text;
}

} // namespace PortInfo
