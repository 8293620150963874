#!/usr/bin/env bash
# Runs a benchmark with a tiny workload on a folder that holds files of the
# user's; the folder must be left exactly as it was. "@FOLDER@" in the
# arguments stands for that folder, "@CLIP@" for a two-second clip of the
# user's in it (made with ffmpeg before the listing).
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
clip="$dir/pictures/holiday.mp4"
if [[ " $* " == *@CLIP@* ]]; then
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$clip"
fi
before=$(cd "$dir" && find . -mindepth 1 -printf '%p %s %T@\n' | sort)

args=()
for a in "$@"; do
  a=${a//@FOLDER@/$dir}
  args+=("${a//@CLIP@/$clip}")
done
"$bench" "${args[@]}"

after=$(cd "$dir" && find . -mindepth 1 -printf '%p %s %T@\n' | sort)
if [ "$before" != "$after" ]; then
  echo "the folder changed:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
[ "$(cat "$dir/notes.txt")" = "the user's notes" ]
