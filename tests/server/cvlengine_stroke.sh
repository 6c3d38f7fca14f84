#!/bin/sh
# A stroke painted through the engine driver and saved must show the same
# picture each time the document is opened, and the picture must hold the
# stroke: a document with the same layers and no stroke stands for the
# background.
# Usage: cvlengine_stroke.sh <cvlengine>
set -e
engine="$1"
. "$(dirname "$0")/../common/scratch_home.sh"
dir="$scratch"

"$engine" new "$dir/doc.cvl" --width 300 --height 200 >/dev/null
"$engine" new "$dir/blank.cvl" --width 300 --height 200 >/dev/null
printf 'edit 1\nstroke 0 60 100 0.5 120 90 1 180 110 1 240 100 0.8\n' | "$engine" run "$dir/doc.cvl" >/dev/null
printf 'edit 1\n' | "$engine" run "$dir/blank.cvl" >/dev/null

"$engine" render "$dir/doc.cvl" "$dir/A.png" | grep -q RENDERED
"$engine" render "$dir/doc.cvl" "$dir/B.png" | grep -q RENDERED
"$engine" render "$dir/blank.cvl" "$dir/blank.png" | grep -q RENDERED
cmp "$dir/A.png" "$dir/B.png"
if cmp -s "$dir/A.png" "$dir/blank.png"; then
    echo "the stroke is not in the picture" >&2
    exit 1
fi

# A small view on a point of the path: paint there, nothing in the blank.
"$engine" render "$dir/doc.cvl" "$dir/path.png" --view 8x8 --at 120 90 | grep -q RENDERED
"$engine" render "$dir/blank.cvl" "$dir/blank_path.png" --view 8x8 --at 120 90 | grep -q RENDERED
if cmp -s "$dir/path.png" "$dir/blank_path.png"; then
    echo "no paint along the stroke's path" >&2
    exit 1
fi
