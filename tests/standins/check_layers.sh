#!/bin/sh
# Fails when the product libraries do not stack: a library that uses a symbol
# another library defines must sit above it in the order of the README's map
# of libraries, so no two libraries need each other and none hides behind a
# link group. Also fails when a CMakeLists.txt still asks for a link group,
# when the map and the built libraries name different libraries, and when a
# library declares a link to another whose symbols it never uses: such a
# link makes the map of the build say more than the code does. And fails when
# a file of a library's folder includes a header of a folder whose libraries
# all sit above it: a header can hand over what nm never sees (a record, a
# constant, an inline function), so the order holds for includes as well.
#
#   check_layers.sh NM SOURCE_DIR LINKS_FILE PRODUCT_LIBRARY...
#
# LINKS_FILE holds the declared links, one "user owner" line each (the build
# writes it from what CMake knows of every product library).
#
# The order is read from the README's section "## Libraries": its lines
# "- `cv_name` (folder): ..." top first; a library may use only those below.
set -e
if [ $# -lt 4 ] || [ ! -r "$3" ]; then
    echo "usage: $0 NM SOURCE_DIR LINKS_FILE PRODUCT_LIBRARY..." >&2
    exit 2
fi
nm_tool=$1
source_dir=$2
links_file=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

awk '/^## Libraries/ { inside = 1; next }
     /^## / { inside = 0 }
     inside && /^- `cv_[a-z0-9_]+`/ {
         name = $0
         sub(/^- `/, "", name)
         sub(/`.*/, "", name)
         print name
     }' "$source_dir/README.md" > "$work/order"
if [ ! -s "$work/order" ]; then
    echo "README.md has no map of libraries (section \"## Libraries\", lines \"- \`cv_name\` (folder): ...\")"
    exit 1
fi

# Link groups hide cycles: none may remain in the build files.
groups=$(cd "$source_dir" && find . -name CMakeLists.txt -not -path './build*' -exec grep -Hn 'LINK_GROUP' {} + || true)
if [ -n "$groups" ]; then
    echo "link groups remain:"
    echo "$groups"
    status=1
fi

# "library folder" for every line of the map, top first.
awk '/^## Libraries/ { inside = 1; next }
     /^## / { inside = 0 }
     inside && /^- `cv_[a-z0-9_]+` \([^)]*\)/ {
         name = $0
         sub(/^- `/, "", name)
         sub(/`.*/, "", name)
         folder = $0
         sub(/^[^(]*\(/, "", folder)
         sub(/\).*/, "", folder)
         print name, folder
     }' "$source_dir/README.md" > "$work/folders"

# Includes against the order: a file directly inside a mapped folder may
# include headers of its own folder and of folders whose libraries are not
# all above its own. Where a folder holds more than one library, the file is
# taken for the folder's topmost library and the header for its folder's
# lowest, so that only an include that surely runs upward fails. A quoted
# name that is no path from the root is looked up beside the including file.
# The table of every interface text is the one header above its includers by
# design: each library that defines a text includes it to have its definition
# checked against the one declaration, and takes nothing else from it.
declaring_headers="corvella/texts/text.h"
(cd "$source_dir" && find . \( -name 'build*' -o -name '.git' \) -prune -o -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) -print) |
    sed 's|^\./||' | sort > "$work/sources"
(cd "$source_dir" && awk '{ print $2 }' "$work/folders" | sort -u | while read -r folder; do
    [ -d "$folder" ] || continue
    find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) -exec grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' {} + || true
done) | sed 's|^\./||; s|^\([^:]*\):[^"]*"\([^"]*\)".*|\1 \2|' > "$work/includes"
awk -v sources="$work/sources" -v folders="$work/folders" -v declaring="$declaring_headers" '
    function folder(path,    d) { d = path; sub(/\/[^\/]*$/, "", d); return d == path ? "." : d }
    BEGIN {
        while ((getline line < sources) > 0) exists[line] = 1
        rank = 0
        while ((getline line < folders) > 0) {
            split(line, f, " ")
            rank++
            if (!(f[2] in top)) { top[f[2]] = rank; top_name[f[2]] = f[1] }
            bottom[f[2]] = rank
            bottom_name[f[2]] = f[1]
        }
        n = split(declaring, d, " ")
        for (i = 1; i <= n; i++) declares_only[d[i]] = 1
    }
    {
        file = $1
        header = $2
        if (!(header in exists) && ((folder(file) "/" header) in exists)) header = folder(file) "/" header
        from = folder(file)
        to = folder(header)
        if (from == to || !(to in bottom) || bottom[to] >= top[from] || header in declares_only) next
        print "includes upward: " file " includes " header " (" top_name[from] " -> " bottom_name[to] ")"
        bad = 1
    }
    END { exit bad }' "$work/includes" > "$work/upward_includes" || status=1
cat "$work/upward_includes"

# "library symbol kind" for every global symbol of every product library:
# "def" for a strong definition, "use" for an undefined reference. Weak
# definitions (inline functions, templates) are copies every user has, no
# edge.
"$nm_tool" -g -P -A "$@" | awk '
    NF >= 2 {
        file = $1
        sub(/\[.*/, "", file)
        sub(/:$/, "", file)
        sub(/.*\//, "", file)
        sub(/^lib/, "", file)
        sub(/\.a$/, "", file)
        if ($3 == "U") print file, $2, "use"
        else if ($3 !~ /^[VvWwUu]$/) print file, $2, "def"
    }' | sort -u > "$work/symbols"

for library in "$@"; do
    name=${library##*/}
    name=${name#lib}
    name=${name%.a}
    echo "$name"
done | sort -u > "$work/built"
sort -u "$work/order" > "$work/mapped"
missing=$(comm -23 "$work/built" "$work/mapped")
extra=$(comm -13 "$work/built" "$work/mapped")
if [ -n "$missing" ]; then
    echo "libraries missing from the README's map:" $missing
    status=1
fi
if [ -n "$extra" ]; then
    echo "the README's map names libraries the build does not make:" $extra
    status=1
fi

# Edges "user owner count symbols...", each with the first few symbols.
awk '$3 == "def" && !($2 in owner) { owner[$2] = $1; next }
     $3 == "use" { uses[++n] = $1 " " $2 }
     END {
         for (i = 1; i <= n; i++) {
             split(uses[i], f, " ")
             if (!(f[2] in owner) || owner[f[2]] == f[1]) continue
             edge = f[1] " " owner[f[2]]
             count[edge]++
             if (count[edge] <= 4) sample[edge] = sample[edge] " " f[2]
         }
         for (edge in count) print edge, count[edge], sample[edge]
     }' "$work/symbols" | sort > "$work/edges"

# Every edge against the order: an upward edge fails.
awk '
    FILENAME == ARGV[1] { rank[$1] = FNR; next }
    {
        user = $1; owner = $2
        if (!(user in rank) || !(owner in rank) || rank[owner] > rank[user]) {
            next
        }
        line = user " -> " owner " (" $3 " symbols:"
        for (i = 4; i <= NF; i++) line = line " " $i
        line = line ")"
        print "runs upward: " line
        bad = 1
    }
    END { exit bad }' "$work/order" "$work/edges" > "$work/report" || status=1
c++filt < "$work/report"

# Every declared link against the symbols that cross it: a link through which
# no symbol passes fails. Links to libraries the check was not given are
# someone else's to judge.
awk 'FILENAME == ARGV[1] { built[$1] = 1; next }
     FILENAME == ARGV[2] { used[$1 " " $2] = 1; next }
     NF == 2 && ($1 in built) && ($2 in built) && !(($1 " " $2) in used) {
         print "links but uses nothing: " $1 " -> " $2
         bad = 1
     }
     END { exit bad }' "$work/built" "$work/edges" "$links_file" || status=1

# Cycles, named by the libraries that reach each other. Every cycle has an
# upward edge too, but naming the libraries that form it says what to untie.
awk '{ node[$1] = 1; node[$2] = 1; reach[$1, $2] = 1 }
     END {
         for (k in node) for (i in node) if ((i, k) in reach) for (j in node) if ((k, j) in reach) reach[i, j] = 1
         for (i in node) {
             if (done[i] || !((i, i) in reach)) continue
             members = i
             for (j in node) if (j != i && (i, j) in reach && (j, i) in reach) { members = members " " j; done[j] = 1 }
             done[i] = 1
             print "cycle: " members
             found = 1
         }
         exit found
     }' "$work/edges" || status=1

if [ $status -eq 0 ]; then
    echo "the libraries stack: $(wc -l < "$work/edges") edges, all downward, and every declared link is used"
fi
exit $status
