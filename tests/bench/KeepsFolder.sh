#!/usr/bin/env bash
# Runs a benchmark with a tiny workload on a folder that holds files of the
# user's; the folder must be left exactly as it was. "@FOLDER@" in the
# arguments stands for that folder.
#   KeepsFolder.sh PARENT BENCH ARGS...
set -euo pipefail
parent=$1
bench=$2
shift 2
dir=$(mktemp -d "$parent/keeps-folder-XXXXXX")
trap 'rm -rf "$dir"' EXIT
echo "the user's notes" > "$dir/notes.txt"
mkdir "$dir/pictures"
echo "a picture" > "$dir/pictures/keep.jpg"
before=$(cd "$dir" && find . -mindepth 1 -printf '%p %s %T@\n' | sort)

args=()
for a in "$@"; do args+=("${a//@FOLDER@/$dir}"); done
"$bench" "${args[@]}"

after=$(cd "$dir" && find . -mindepth 1 -printf '%p %s %T@\n' | sort)
if [ "$before" != "$after" ]; then
  echo "the folder changed:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
[ "$(cat "$dir/notes.txt")" = "the user's notes" ]
