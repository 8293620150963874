#!/usr/bin/env bash
# Fails when a tracked C++ file is off the tree's .clang-format.
set -euo pipefail
cd "$1"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}"
