#!/bin/sh
# Cases of check_local_includes.sh on small trees made here: each one says
# whether the check must pass or fail, so a check that stops seeing a
# crossing fails here before it lets one into the product.
#
#   check_local_includes_cases.sh CHECK_SCRIPT
set -e
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECT(pass|fail), then the tree is read from stdin as
# "path: include include ..." lines.
run_case() {
    name=$1
    expect=$2
    tree="$work/$name"
    mkdir -p "$tree"
    while IFS=: read -r path includes; do
        [ -n "$path" ] || continue
        mkdir -p "$tree/$(dirname "$path")"
        : > "$tree/$path"
        for include in $includes; do
            echo "#include \"$include\"" >> "$tree/$path"
        done
    done
    if sh "$check" "$tree" a b > "$work/$name.out" 2>&1; then result=pass; else result=fail; fi
    if [ "$result" != "$expect" ]; then
        echo "case $name: expected $expect, got $result"
        cat "$work/$name.out"
        failures=$((failures + 1))
    fi
}

run_case own_folder pass <<'TREE'
a/a_local.h:
a/a.cpp: a/a_local.h
TREE
run_case direct fail <<'TREE'
a/a_local.h:
b/b.cpp: a/a_local.h
TREE
run_case through_public_header fail <<'TREE'
a/a_local.h:
a/a_public.h: a/a_local.h
b/b.cpp: a/a_public.h
TREE
run_case public_header_clean pass <<'TREE'
a/a_local.h:
a/a_public.h:
a/a.cpp: a/a_local.h a/a_public.h
b/b.cpp: a/a_public.h
TREE
run_case beside_the_file fail <<'TREE'
a/x_local.h:
b/x_local.h:
b/b.cpp: x_local.h a/x_local.h
TREE

[ "$failures" -eq 0 ] || exit 1
echo "every case of the local-header check holds"
