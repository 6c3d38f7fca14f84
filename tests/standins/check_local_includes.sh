#!/bin/sh
# Fails when a file of one folder reaches a "*_local.h" header of another
# folder, by including it or through the headers it includes: a folder's
# local header holds its internals, and whoever else needs something of
# them gets a function in the folder's public header instead.
#
#   check_local_includes.sh ROOT FOLDER...
#
# FOLDERs are the product libraries' source folders, relative to ROOT; only
# the files directly inside each are checked.
set -e
root=$1
shift
folders="$*"
[ -n "$folders" ] || { echo "usage: $0 ROOT FOLDER..." >&2; exit 2; }
cd "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The files checked: one path a line.
for folder in $folders; do
    find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \)
done | sed 's|^\./||' | sort -u > "$work/checked"
# "file included" for every quoted include of the tree's sources; a name that
# is no path from the root is looked up beside the including file.
find . \( -name 'build*' -o -name '.git' \) -prune -o -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) -print |
    sed 's|^\./||' | sort > "$work/all"
# shellcheck disable=SC2046
xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' < "$work/all" |
    sed 's|^\([^:]*\):[^"]*"\([^"]*\)".*|\1 \2|' > "$work/raw" || true
awk 'NR == FNR { exists[$1] = 1; next }
     {
         target = $2
         if (!(target in exists)) {
             dir = $1
             sub(/[^\/]*$/, "", dir)
             if ((dir target) in exists) target = dir target
         }
         print $1, target
     }' "$work/all" "$work/raw" > "$work/edges"
awk -v checked="$work/checked" '
    function folder(path,    d) { d = path; sub(/\/[^\/]*$/, "", d); return d == path ? "." : d }
    # The first local header a header reaches, itself included; "" for none.
    function local_reached(node,    i, found) {
        if (node in memo) return memo[node]
        memo[node] = ""
        if (node ~ /_local\.h$/) return memo[node] = node
        for (i = 1; i <= count[node]; i++) {
            found = local_reached(edge[node, i])
            if (found != "") return memo[node] = found
        }
        return ""
    }
    { count[$1]++; edge[$1, count[$1]] = $2 }
    END {
        files = 0
        while ((getline file < checked) > 0) {
            files++
            for (i = 1; i <= count[file]; i++) {
                header = edge[file, i]
                if (folder(header) == folder(file)) continue
                reached = local_reached(header)
                if (reached == "" || folder(reached) == folder(file)) continue
                print file " includes " header (reached == header ? "" : ", which reaches " reached)
                bad = 1
            }
        }
        if (!bad) printf "no file reaches another folder'"'"'s local header (%d files)\n", files
        exit bad
    }' "$work/edges"
