/*
 * Passes the arguments after the program name to RunPackageTool and returns its result as the exit
 * status.
 */
#include <iostream>

#include "pkg_tool.h"

int main(int argc, char** argv) {
    return corvale::maker::RunPackageTool({argv + 1, argv + argc}, std::cout, std::cerr);
}
