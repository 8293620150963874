#pragma once
// The machine's load, printed beside benchmark figures.
#include <cstdio>
#include <string>

namespace lumo::bench {

// The load average as /proc/loadavg gives it ("?" when unreadable).
inline std::string LoadAverage() {
    std::string out = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof(line), f)) {
            out = line;
            out = out.substr(0, out.find(' ', out.find(' ', out.find(' ') + 1) + 1));
        }
        std::fclose(f);
    }
    return out;
}

}  // namespace lumo::bench
