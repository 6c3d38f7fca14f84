#!/bin/sh
# A new document rendered to a PNG by the engine driver.
# Usage: cvlengine_render.sh <cvlengine>
set -e
engine="$1"
. "$(dirname "$0")/../common/scratch_home.sh"
dir="$scratch"
"$engine" new "$dir/doc.cvl" --width 300 --height 200 >/dev/null
"$engine" render "$dir/doc.cvl" "$dir/view.png" --view 320x240 | grep -q RENDERED
od -An -c -N4 "$dir/view.png" | grep -q 'P   N   G'
