// lumo_scramble <plain input> <scrambled output>
// Scrambles a configuration file with the fixed key of the program's
// configuration files. The output is written to a temporary file beside it
// and renamed into place.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/Scramble.h"
#include "transcodecore/ScrambleKey.h"

// Exits with 2 for a wrong argument count, 1 for any open, read, size, write or rename failure,
// and 0 once the output is in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <plain input> <scrambled output>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lumo_scramble: cannot open %s\n", argv[1]);
        return 1;
    }
    // The whole input is read as raw bytes; the scrambled copy has the same length.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "lumo_scramble: cannot read %s\n", argv[1]);
        return 1;
    }
    if (data.size() > 0x7FFFFFFFu) {
        std::fprintf(stderr, "lumo_scramble: %s is too large\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> out(data.size());
    lumo::Scramble(data.data(), out.data(), data.size(), lumo::kConfigFileKey);

    const std::string target = argv[2];
    const std::string temp = target + ".tmp";
    {
        // Writing to the ".tmp" file first and renaming means a failed write never truncates an
        // existing output; close runs before the stream check so errors while flushing are caught
        // too.
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        o.close();
        if (!o) {
            std::fprintf(stderr, "lumo_scramble: cannot write %s\n", temp.c_str());
            std::remove(temp.c_str());
            return 1;
        }
    }
    // If the rename fails the existing target stays as it was and the temporary file is removed.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "lumo_scramble: cannot replace %s\n", target.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
