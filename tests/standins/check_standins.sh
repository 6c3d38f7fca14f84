#!/bin/sh
# Fails when test code (the stand-in libraries and the objects of the test
# programs, benchmarks and drivers) defines a symbol that a product library
# defines: a test must always run the product's own code for whatever
# exists, and reach a neighbour only through the product's hooks.
#
#   check_standins.sh NM PRODUCT_LIBRARY... -- TEST_LIBRARY_OR_OBJECT...
#
# Two weak definitions (inline functions and templates of shared headers)
# are no overlap; a strong definition on either side is.
set -e
nm_tool=$1
shift
product=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    product="$product $1"
    shift
done
[ "$1" = "--" ] || { echo "usage: $0 NM PRODUCT... -- TEST..." >&2; exit 2; }
shift
[ -n "$product" ] && [ $# -gt 0 ] || { echo "nothing to compare" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# "symbol strength file" for every global definition, one nm for all files.
defined() {
    "$nm_tool" -g --defined-only -P -A "$@" | awk '
        NF >= 3 {
            file = $1
            sub(/:$/, "", file)
            sub(/.*\//, "", file)
            strength = ($3 ~ /^[VvWwu]$/) ? "weak" : "strong"
            print $2, strength, file
        }' | sort -u
}
# shellcheck disable=SC2086
defined $product > "$work/product"
defined "$@" > "$work/test"
awk 'NR == FNR { strength[$1] = strength[$1] " " $2; owner[$1] = $3; next }
     ($1 in strength) && ($2 == "strong" || strength[$1] ~ /strong/) {
         printf "%s is defined by %s and by the product library %s\n", $1, $3, owner[$1]
         bad = 1
     }
     END { exit bad }' "$work/product" "$work/test" > "$work/overlap" || {
    c++filt < "$work/overlap"
    exit 1
}
echo "no test code defines a product symbol ($(wc -l < "$work/test") test symbols, $(wc -l < "$work/product") product symbols)"
