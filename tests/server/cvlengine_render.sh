#!/bin/sh
# A new document rendered to a PNG by the engine driver.
# Usage: cvlengine_render.sh <cvlengine>
set -e
engine="$1"
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvella-render-XXXXXX")
trap 'rm -rf "$dir"' EXIT
export HOME="$dir" XDG_CONFIG_HOME="$dir/.config" XDG_DATA_HOME="$dir/.local/share" XDG_CACHE_HOME="$dir/.cache"
"$engine" new "$dir/doc.cvl" --width 300 --height 200 >/dev/null
"$engine" render "$dir/doc.cvl" "$dir/view.png" --view 320x240 | grep -q RENDERED
od -An -c -N4 "$dir/view.png" | grep -q 'P   N   G'
