// Stand-in for the library log in the Windows test programs: keeps every line
// so that a test can look for the line a failure must leave.
#pragma once

#include <string>
#include <vector>

struct WinLogLine {
    int level;
    std::string tag;
    std::string text;
};

std::vector<WinLogLine> win_log_take();  // the lines so far; the store is emptied
bool win_log_contains(const std::vector<WinLogLine> &lines, int level, const char *tag,
                      const char *text_part);
