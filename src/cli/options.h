#pragma once

#include <string>

// What the command line asked for, as the parser fills it in.
namespace corvale::cli {

// The virtual device's options are parsed only by a development build.
struct Options {
    bool virtualDevice = false;
    int virtualDevices = 1;
    std::string replayPath;
    std::string tracePath;
    std::string device;
    std::string packagePath;
    bool json = false;
    bool yes = false;
    bool force = false;
    bool all = false;  // update every connected Corvale in turn
    bool verbose = false;
    std::string waitText;
    double waitSeconds = 10;
    std::string inspectPath;
};

// "built-in", or the package file's path.
inline std::string PackageSource(const Options& options) {
    return options.packagePath.empty() ? std::string("built-in") : options.packagePath;
}

}  // namespace corvale::cli
