# Turns the shipped udev rule into a C++ source, so that the program suggests exactly the rule
# the package installs: cmake -DRULES=<rules file> -DOUT=<file>.
file(READ ${RULES} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp "// Generated from the shipped udev rule; do not edit.\n#include \"cli/udev_rule.h\"\n\nnamespace corvale::cli {\n\nnamespace {\nconst unsigned char rule[] = {${bytes}0};\n}  // namespace\n\nconst char* UdevRule() { return reinterpret_cast<const char*>(rule); }\n\n}  // namespace corvale::cli\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
