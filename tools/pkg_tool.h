#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The commands of corvale-pkg, callable in-process so that tests see their output and exit
// code without starting a process.
namespace corvale::maker {

inline constexpr int kToolOk = 0;
inline constexpr int kToolFailed = 1;
inline constexpr int kToolUsage = 2;

// args excludes the program name.
int RunPackageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace corvale::maker
