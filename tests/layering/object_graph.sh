#!/usr/bin/env bash
# object_graph.sh [--allow NAME,NAME...] OBJECT...
#
# The link-level dependency graph of a set of object files: A -> B when A
# references a symbol that B defines strongly. Weak and unique symbols (the
# inline functions, templates and vtables every user emits) make no edge.
# An object is named by its file name without ".o" and the source extension.
#
# Prints each object's edges, then each strongly connected component of more
# than one object (the objects that all reach each other), largest first.
# With --allow, exits 1 when a component holds an object outside the allowed
# names: objects that may need each other (a window manager's message and
# window code) are listed there; any other knot is a fault.
set -euo pipefail

allowed=""
checking=0
if [[ ${1:-} == --allow ]]; then
    allowed=${2:?"--allow needs a list of names"}
    checking=1
    shift 2
fi
if [[ $# -eq 0 ]]; then
    echo "usage: object_graph.sh [--allow NAME,NAME...] OBJECT..." >&2
    exit 2
fi

for object in "$@"; do
    name=$(basename "$object" .o)
    name=${name%.*}
    nm "$object" | awk -v o="$name" '
        $1 == "U" { print "U", o, $2; next }
        NF == 3 && $2 ~ /^[TDBR]$/ { print "D", o, $3 }
        END { print "N", o }'
done | awk -v allowed="$allowed" -v checking="$checking" '
    $1 == "N" { nodes[$2] = 1; next }
    $1 == "D" { owner[$3] = $2; next }
    $1 == "U" { wanted[++n] = $2 " " $3 }
    END {
        for (i = 1; i <= n; ++i) {
            split(wanted[i], part, " ")
            to = owner[part[2]]
            if (to != "" && to != part[1]) reach[part[1], to] = 1
        }
        count = 0
        for (v in nodes) list[++count] = v
        for (i = 2; i <= count; ++i)
            for (j = i; j > 1 && list[j - 1] > list[j]; --j) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
        for (i = 1; i <= count; ++i) {
            line = list[i] ":"
            for (j = 1; j <= count; ++j) if ((list[i], list[j]) in reach) line = line " " list[j]
            print line
        }
        # Reachability by Warshall: the graphs are a few dozen objects.
        for (k = 1; k <= count; ++k)
            for (i = 1; i <= count; ++i) if ((list[i], list[k]) in reach)
                for (j = 1; j <= count; ++j) if ((list[k], list[j]) in reach) reach[list[i], list[j]] = 1
        split(allowed, names, ",")
        for (i in names) ok[names[i]] = 1
        components = 0
        for (i = 1; i <= count; ++i) {
            if (list[i] in placed) continue
            members = list[i]; size = 1; outside = (list[i] in ok) ? "" : list[i]
            for (j = i + 1; j <= count; ++j) {
                if (!(((list[i], list[j]) in reach) && ((list[j], list[i]) in reach))) continue
                members = members " " list[j]; placed[list[j]] = 1; ++size
                if (!(list[j] in ok)) outside = outside (outside == "" ? "" : " ") list[j]
            }
            if (size < 2) continue
            component[++components] = size ": " members
            weight[components] = size
            if (outside != "") fault[components] = outside
        }
        for (i = 2; i <= components; ++i)
            for (j = i; j > 1 && weight[j - 1] < weight[j]; --j) {
                t = component[j]; component[j] = component[j - 1]; component[j - 1] = t
                t = weight[j]; weight[j] = weight[j - 1]; weight[j - 1] = t
                t = fault[j]; fault[j] = fault[j - 1]; fault[j - 1] = t
            }
        print "strongly connected components:"
        if (components == 0) print "none"
        faults = 0
        for (i = 1; i <= components; ++i) {
            print component[i]
            if (checking && fault[i] != "") {
                print "fault: " fault[i] " in a knot beyond the allowed " allowed > "/dev/stderr"
                ++faults
            }
        }
        exit (faults > 0 ? 1 : 0)
    }'
