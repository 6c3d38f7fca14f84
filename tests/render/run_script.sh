#!/bin/sh
# Runs cvl-render on a script in a folder of its own, with HOME and the XDG
# folders inside it, and removes the folder afterwards.
# Usage: run_script.sh CVL_RENDER SCRIPT [--expect GOLDEN]
set -u
tool=$1
shift
dir=$(mktemp -d /tmp/corvella-render-XXXXXX) || exit 1
cd "$dir" || exit 1
HOME=$dir XDG_CONFIG_HOME=$dir/.config XDG_DATA_HOME=$dir/.local/share XDG_CACHE_HOME=$dir/.cache TMPDIR=$dir \
    "$tool" "$@"
status=$?
cd / && rm -rf "$dir"
exit $status
