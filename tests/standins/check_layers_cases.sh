#!/bin/sh
# Cases of check_layers.sh on small libraries built here: each says whether
# the check must pass or fail, so a check that stops seeing an upward edge
# or a link that nothing uses fails here before it lets one into the product.
#
#   check_layers_cases.sh CHECK_SCRIPT CC AR NM
set -e
check=$1
cc=$2
ar=$3
nm_tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The map every case reads: cv_a on top, then cv_b, then cv_c.
mkdir -p "$work/source"
cat > "$work/source/README.md" <<'MAP'
# Libraries of the cases

## Libraries

- `cv_a` (a): the top.
- `cv_b` (b): below it.
- `cv_c` (c): the bottom.

## After the map
MAP

# library NAME CASE SOURCE: builds libNAME.a for a case from one C source.
library() {
    mkdir -p "$work/$2"
    printf '%s\n' "$3" > "$work/$2/$1.c"
    "$cc" -c -o "$work/$2/$1.o" "$work/$2/$1.c"
    "$ar" rc "$work/$2/lib$1.a" "$work/$2/$1.o"
}

# run_case NAME EXPECT(pass|fail) [WORDS]: runs the check on the case's three
# libraries with the declared links read from stdin ("user owner" lines);
# a failing case must also print WORDS.
run_case() {
    name=$1
    expect=$2
    words=$3
    cat > "$work/$name/links"
    if sh "$check" "$nm_tool" "$work/source" "$work/$name/links" "$work/$name/libcv_a.a" "$work/$name/libcv_b.a" \
        "$work/$name/libcv_c.a" > "$work/$name.out" 2>&1; then
        result=pass
    else
        result=fail
    fi
    if [ "$result" != "$expect" ] || { [ -n "$words" ] && ! grep -qF "$words" "$work/$name.out"; }; then
        echo "case $name: expected $expect${words:+ saying \"$words\"}, got $result"
        cat "$work/$name.out"
        failures=$((failures + 1))
    fi
}

# Every link carries a symbol downward; a link to a library the check was
# not given (the system's) is not judged.
library cv_a clean 'int b_value(void); int a_value(void) { return b_value(); }'
library cv_b clean 'extern int c_count; int b_value(void) { return c_count; }'
library cv_c clean 'int c_count = 1;'
run_case clean pass <<'LINKS'
cv_a cv_b
cv_b cv_c
cv_b m
LINKS

# cv_a declares a link to cv_c and takes nothing through it.
library cv_a unused 'int b_value(void); int a_value(void) { return b_value(); }'
library cv_b unused 'int b_value(void) { return 2; }'
library cv_c unused 'int c_value(void) { return 3; }'
run_case unused fail "links but uses nothing: cv_a -> cv_c" <<'LINKS'
cv_a cv_b
cv_a cv_c
LINKS

# The only symbol cv_a takes from cv_b is a weak copy that cv_a holds
# itself (an inline function): the link carries nothing.
library cv_a weak 'int __attribute__((weak)) shared(void) { return 1; } int a_value(void) { return shared(); }'
library cv_b weak 'int __attribute__((weak)) shared(void) { return 1; } int b_value(void) { return shared(); }'
library cv_c weak 'int c_value(void) { return 3; }'
run_case weak fail "links but uses nothing: cv_a -> cv_b" <<'LINKS'
cv_a cv_b
LINKS

# cv_c calls up into cv_a.
library cv_a upward 'int a_value(void) { return 1; }'
library cv_b upward 'int b_value(void) { return 2; }'
library cv_c upward 'int a_value(void); int c_value(void) { return a_value(); }'
run_case upward fail "runs upward: cv_c -> cv_a" <<'LINKS'
cv_c cv_a
LINKS

# sources: the map's folders get the files read from stdin as "path:
# include include ..." lines, in place of those of the case before.
sources() {
    rm -rf "$work/source/a" "$work/source/b" "$work/source/c"
    while IFS=: read -r path includes; do
        [ -n "$path" ] || continue
        mkdir -p "$work/source/$(dirname "$path")"
        : > "$work/source/$path"
        for include in $includes; do
            echo "#include \"$include\"" >> "$work/source/$path"
        done
    done
}

# Headers are included downward only, one beside the file by its bare name.
sources <<'TREE'
a/a.c: a.h b/b.h c/c.h
a/a.h:
b/b.h: c/c.h
c/c.h:
TREE
library cv_a include_down 'int b_value(void); int a_value(void) { return b_value(); }'
library cv_b include_down 'int b_value(void) { return 2; }'
library cv_c include_down 'int c_value(void) { return 3; }'
run_case include_down pass <<'LINKS'
cv_a cv_b
LINKS

# The bottom library includes the top one's header for a constant: no
# symbol crosses, so only the include shows it.
sources <<'TREE'
a/a_local.h:
c/c.c: c/c.h a/a_local.h
c/c.h:
TREE
library cv_a include_upward 'int a_value(void) { return 1; }'
library cv_b include_upward 'int b_value(void) { return 2; }'
library cv_c include_upward 'int c_value(void) { return 3; }'
run_case include_upward fail "includes upward: c/c.c includes a/a_local.h (cv_c -> cv_a)" <<'LINKS'
LINKS

# A header that reaches upward fails by itself, whoever includes it.
sources <<'TREE'
b/b.h:
c/c.h: b/b.h
c/c.c: c/c.h
TREE
library cv_a include_header 'int a_value(void) { return 1; }'
library cv_b include_header 'int b_value(void) { return 2; }'
library cv_c include_header 'int c_value(void) { return 3; }'
run_case include_header fail "includes upward: c/c.h includes b/b.h (cv_c -> cv_b)" <<'LINKS'
LINKS

[ "$failures" -eq 0 ] || exit 1
echo "every case of the library check holds"
