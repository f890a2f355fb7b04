#pragma once

// The udev rule the package installs (resources/linux/70-corvale.rules), embedded at build
// time: the program shows it to a user who may not open the device.
namespace corvale::cli {

const char* UdevRule();

}  // namespace corvale::cli
