#pragma once
// Runs an outside program (exiftool, ffmpeg) for the tests.
#include <string>
#include <vector>

namespace lumo::test {

// Runs a program with its arguments (no shell); returns its exit code (-1
// when it did not exit normally) and its standard output.
int RunProgram(const std::vector<std::string>& argv, std::string* output);

}  // namespace lumo::test
