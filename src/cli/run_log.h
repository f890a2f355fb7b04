#pragma once

#include <fstream>
#include <string>

// --log FILE: a record of the run for whoever looks after the machine, appended to FILE one
// line at a time behind its date and time (UTC), so that the runs of many days stand one after
// another in one file and a run cut short keeps every line it wrote.
namespace corvale::cli {

class RunLog {
public:
    // Opens `path` for appending; false, with the system's reason in `error`, when it cannot.
    bool Open(const std::string& path, std::string& error);
    // One line: "2027-01-03T20:26:18.042Z text". A line break in `text` goes on as a space.
    void Line(const std::string& text);

private:
    std::ofstream file_;
};

}  // namespace corvale::cli
