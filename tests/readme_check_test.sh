#!/usr/bin/env bash
# Tests of the README check (readme.sh): a table of small pages, each with
# the verdict the check must give it, then a run stopped part-way.
#
#   bash tests/readme_check_test.sh [FOLDER]
#
# The pages work on a three-line file in place of the program, and two fake
# compilers, fake-one and fake-two, stand for the real ones, so that this
# runs wherever the check's own tools are: it needs no particular compiler.
# Where the check cannot run at all, this is skipped (status 77) with the
# check's own line saying why.
#
# Its files, the fake compilers among them, go into a folder of their own in
# FOLDER (default: build/readme-check in the clone), where programs may run,
# unlike a temporary folder on some machines.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
check=$here/readme.sh
parent=${1:-$here/../build/readme-check}
mkdir -p "$parent"
scratch=$(mktemp -d "$parent/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The fake compilers: each says which it is, and what it was given.
mkdir "$scratch/bin"
for name in fake-one fake-two; do
    printf '#!/bin/sh\necho "compiled by %s: $*"\n' "$name" >"$scratch/bin/$name"
    chmod +x "$scratch/bin/$name"
done
export PATH=$scratch/bin:$PATH
printf '%s\n' 'first line' 'second line' 'third line' >"$scratch/original.txt"

# --- The pages -------------------------------------------------------------------

# A page that uses every marker, and passes. The other pages are this one
# with one fault each.
good_page() {
    cat <<'PAGE'
# A page

Prose with a `<!-- comment -->` in it is prose.

<!-- !test skip not run -->
```sh
exit 1
```

<!-- !test in first run -->
```sh
cat src/returnCopyTest.cpp
```

<!-- !test out first run -->
```
first line
second line
third line
```

A change that stands alone, compiled through env.

<!-- !test in a change -->
```sh
git restore src/returnCopyTest.cpp && git apply <<'EOF' && env g++ src/returnCopyTest.cpp && cat src/returnCopyTest.cpp
--- a/src/returnCopyTest.cpp
+++ b/src/returnCopyTest.cpp
@@ -1,3 +1,3 @@
 first line
-second line
+changed line
 third line
EOF
```

<!-- !test out a change -->
```
compiled by …: src/returnCopyTest.cpp
first line
changed line
third line
```

The same change, compiled by one compiler alone, reached in two more ways.

<!-- !test compilers fake-two -->
<!-- !test in one compiler -->
```sh
# compiles "a change"
sh -c 'g++ -O2 src/returnCopyTest.cpp' && c++ src/returnCopyTest.cpp
```

<!-- !test out one compiler -->
```
compiled by fake-two: -O2 src/returnCopyTest.cpp
compiled by fake-two: src/returnCopyTest.cpp
```

<!-- !test exit 3 -->
<!-- !test check an exit status -->
```sh
git restore src/returnCopyTest.cpp
exit 3
```

<!-- !test in one word -->
```sh
echo "tag: one-word = 7"
```

<!-- !test out one word -->
```
tag: … = 7
```

<!-- !test check a process left behind -->
```sh
sleep 300 >/dev/null 2>&1 &
echo $! >sleeper
```

<!-- !test check which has been ended -->
```sh
! grep -qsv '^[0-9]* ([^)]*) Z' "/proc/$(cat sleeper)/stat"
```
PAGE
}

# A second output block for "first run", which the check must not take in
# place of the first.
second_output() {
    cat <<'PAGE'

<!-- !test out first run -->
```
another line
```
PAGE
}

# The patch of "a change", with any sed EXPRESSION applied to it.
the_patch() {
    good_page | sed -n '/^--- a\/src\/returnCopyTest.cpp$/,/^EOF$/p' | sed "${1:-}"
}

# "a change" again, as a learner pasting it would run it: the compile comes
# on a line of its own, after a patch that may not have applied.
change_then_compile() {
    printf '\n<!-- !test check change then compile -->\n```sh\n'
    printf '%s\n' 'git restore src/returnCopyTest.cpp' "git apply <<'EOF'"
    the_patch
    printf '%s\n' 'g++ src/returnCopyTest.cpp' 'git restore src/returnCopyTest.cpp' '```'
}

# A change on top of "a change", which only works after it.
change_on_a_change() {
    good_page | sed '/^<!-- !test compilers fake-two -->$/,$d'
    printf '<!-- !test check a further change -->\n```sh\n'
    echo "git apply <<'EOF'"
    the_patch 's/^-second line$/-changed line/; s/^+changed line$/+changed again/'
    printf '```\n\n<!-- !test check restore -->\n```sh\n%s\n```\n' 'git restore src/returnCopyTest.cpp'
}

# The page for CASE.
page() {
    case $1 in
        good) good_page ;;
        windows-line-ends) good_page | sed 's/$/\r/' ;;
        windows-line-ends-wrong-line) good_page | sed 's/^second line$/2nd line/; s/$/\r/' ;;
        no-space-before-end) good_page | sed 's/^<!-- !test in first run -->$/<!-- !test in first run-->/' ;;
        space-after-end) good_page | sed 's/^<!-- !test in first run -->$/& /' ;;
        no-space-after-start) good_page | sed 's/^<!-- !test in first run -->$/<!--!test in first run -->/' ;;
        no-name) good_page | sed 's/^<!-- !test in first run -->$/<!-- !test in -->/' ;;
        unknown-verb) good_page | sed 's/^<!-- !test in first run -->$/<!-- !test run first run -->/' ;;
        unknown-compiler) good_page | sed 's/^<!-- !test compilers fake-two -->$/<!-- !test compilers fake-three -->/' ;;
        no-marker) good_page | sed '/^<!-- !test skip not run -->$/d' ;;
        no-output-block) good_page | sed '/^<!-- !test out first run -->$/,/^third line$/d' ;;
        output-block-alone) good_page | sed 's/^<!-- !test in first run -->$/<!-- !test check first run -->/' ;;
        second-output-block) good_page && second_output ;;
        second-command-block) good_page | sed 's/^<!-- !test in one word -->$/<!-- !test in first run -->/' ;;
        marker-without-block) good_page && printf '\n<!-- !test check at the end -->\n' ;;
        failing-command-inside) good_page | sed 's/^cat src\/returnCopyTest.cpp$/false\n&/' ;;
        failing-list-inside) good_page | sed 's/^cat src\/returnCopyTest.cpp$/false \&\& true\n&/' ;;
        wrong-status) good_page | sed 's/^exit 3$/exit 4/' ;;
        several-words) good_page | sed 's/one-word/several words here/' ;;
        differs-by-compiler) good_page | sed '/^<!-- !test compilers fake-two -->$/d' ;;
        change-not-alone) change_on_a_change ;;
        hunk-header-off) good_page | sed 's/^@@ -1,3 +1,3 @@$/@@ -2,3 +2,3 @@/' ;;
        compiles-what-did-not-apply) good_page && change_then_compile ;;
        no-comment-on-a-recompile) good_page | sed '/^# compiles "a change"$/d' ;;
        file-left-changed) good_page | sed '/^<!-- !test compilers fake-two -->$/,$d' ;;
        no-example) printf '# A page\n\nJust prose, and a block:\n\n```\nno command\n```\n' ;;
        empty) ;;
        *) return 1 ;;
    esac
}

# --- The verdicts ------------------------------------------------------------------

# Each case: the status the check must end with, and a line its output must
# hold (an extended regular expression; page.md is the page).
cases='
good                          0  ^README examples: all 7 as the pages show them$
windows-line-ends             0  ^README examples: all 7 as the pages show them$
windows-line-ends-wrong-line  1  ^ +-2nd line$
no-space-before-end           1  ^page.md:10: not a marker, though it looks like one
space-after-end               1  ^page.md:10: not a marker, though it looks like one
no-space-after-start          1  ^page.md:10: not a marker, though it looks like one
no-name                       1  ^page.md:10: not a marker, though it looks like one
unknown-verb                  1  ^page.md:10: unknown marker "run"$
unknown-compiler              1  ^page.md:47: "fake-three" is not one of fake-one fake-two$
no-marker                     1  ^page.md:5: a command block with no marker
no-output-block               1  ^page.md:10: the command block "first run" has no output block$
output-block-alone            1  ^page.md:15: the output block "first run" has no in block$
second-output-block           1  ^page.md:[0-9]+: a second output block "first run" \(the first is at line 15\)$
second-command-block          1  ^page.md:[0-9]+: a second command block named "first run" \(the first is at line 10\)$
marker-without-block          1  ^page.md:[0-9]+: a marker at the end, with no block after it$
failing-command-inside        1  ^  fake-one: status 1, not 0$
failing-list-inside           1  ^page.md:10: in "first run", only the last command may hold && or \|\|
wrong-status                  1  ^  fake-one: status 4, not 3$
several-words                 1  ^ +\+tag: several words here = 7$
differs-by-compiler           1  ^  fake-one printed something else:$
change-not-alone              1  ^  fake-one, pasted alone into a fresh clone: status 1, not 0$
hunk-header-off               1  ^  its patch applies only at an offset, so its hunk headers name the wrong lines:$
compiles-what-did-not-apply   1  ^  in a clone of another program, pasted into a terminal: status 0, and it ran g\+\+ $
no-comment-on-a-recompile     1  ^  fake-two: it starts with the file changed, and its first line is no comment
file-left-changed             1  ^  fake-one: after the page.s last block, src/returnCopyTest.cpp is not the original$
no-example                    1  ^page.md:1: no example: no command block has an in or check marker$
empty                         1  ^page.md:1: no example
'

# Runs the check on the page $scratch/pages/page.md, with its output in
# $scratch/output.
check_page() {
    cd "$scratch/pages" &&
        exec env TMPDIR="$scratch/tmp" "$BASH" "$check" --any-machine \
            --compilers 'fake-one fake-two' --source "$scratch/original.txt" \
            --folder "$scratch/runs" page.md >"$scratch/output" 2>&1
}
# The same, in the foreground; sets status.
run_check() {
    status=0
    (check_page) || status=$?
}

# Whether the check left anything behind in its TMPDIR or its folder. (The
# processes it leaves are the pages' own to look for, and the TERM case's.)
left_behind() {
    local what
    what=$(find "$scratch/tmp" "$scratch/runs" -mindepth 1 2>/dev/null | head -n 3)
    [[ -z $what ]] || {
        echo "left behind: $what"
        return 0
    }
    return 1
}

mkdir "$scratch/tmp" "$scratch/runs" "$scratch/pages"
failures=0
fail() {
    echo "not ok - $1"
    sed 's/^/    /' "$scratch/output"
    ((failures += 1))
}

while read -r name want message; do
    [[ -n $name ]] || continue
    page "$name" >"$scratch/pages/page.md"
    run_check
    # Where the check cannot run here, it says why before it reads any page,
    # and so does this.
    if ((status == 77)); then
        cat "$scratch/output"
        exit 77
    fi
    if ((status != want)); then
        fail "$name: status $status, not $want"
    elif ! grep -Eq -- "$message" "$scratch/output"; then
        fail "$name: no line matches /$message/"
    elif left_behind >"$scratch/left"; then
        cat "$scratch/left" >>"$scratch/output"
        fail "$name: left something behind"
    else
        echo "ok - $name"
    fi
done <<<"$cases"

# A block that the run's deadline cuts short, and one it never starts. The
# deadline leaves a slow machine time to set up before the first block.
{
    printf '<!-- !test check slow -->\n```sh\nsleep 60\n```\n\n'
    printf '<!-- !test check never started -->\n```sh\ntrue\n```\n'
} >"$scratch/pages/page.md"
README_TEST_DEADLINE=5 run_check
if ((status == 1)) &&
    grep -q '^  fake-one: no end within its time' "$scratch/output" &&
    grep -q "^  fake-one: not run, the run's deadline had passed$" "$scratch/output" &&
    ! left_behind >/dev/null; then
    echo "ok - deadline"
else
    fail "deadline: status $status"
fi

# A run stopped with TERM while a block runs: it ends at once, and leaves
# nothing behind, not even the block's own process.
started=$scratch/started
{
    printf '<!-- !test check waits -->\n```sh\n'
    printf 'sleep 300 >/dev/null 2>&1 &\necho $! >%q\nsleep 300\n```\n' "$started"
} >"$scratch/pages/page.md"
check_page &
runner=$!
for ((tries = 0; tries < 100; tries++)); do
    [[ ! -s $started ]] || break
    sleep 0.1
done
kill -TERM "$runner" 2>/dev/null || true
wait "$runner" || true
sleeper=$(cat "$started" 2>/dev/null || true)
state=$(cut -d ' ' -f 3 "/proc/$sleeper/stat" 2>/dev/null || true)
if [[ -n $sleeper && ( -z $state || $state == Z ) ]] && ! left_behind >"$scratch/left"; then
    echo "ok - stopped with TERM"
else
    echo "sleeper: ${sleeper:-never started}, state: ${state:-gone}" >>"$scratch/output"
    cat "$scratch/left" >>"$scratch/output" 2>/dev/null || true
    fail "stopped with TERM"
fi

if ((failures)); then
    echo "README check tests: $failures failed"
    exit 1
fi
echo "README check tests: all passed"
