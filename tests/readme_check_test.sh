#!/usr/bin/env bash
# Tests of the README check (readme.py): a table of small pages, each with
# the verdict the check must give it, then runs cut short by the deadline
# and by TERM, and the --windows, --update, --cmd-plan and --cmd-run modes.
#
#   bash tests/readme_check_test.sh [FOLDER]
#
# The pages work in a clone of their own, whose src/returnCopyTest.cpp is a
# few lines of text, and two fake compilers, fake-one and fake-two, stand for
# the real ones, so that this runs wherever the check's own tools are: it
# needs no particular compiler. A fake compiler's program prints the lines of
# the file, except that it runs a line "run: COMMAND" as a shell command,
# and "pause" as the program's pause; a line "error", or one that starts
# "#error", fails the compile. Where the check cannot run at all, this is
# skipped (status 77) with the check's own line saying why. PYTHON names the
# Python 3 that runs the check (default: python3).
#
# Its files, the fake compilers among them, go into a folder of their own in
# FOLDER (default: build/readme-check in the clone), where programs may run,
# unlike a temporary folder on some machines.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
check=$here/readme.py
python=${PYTHON:-python3}
parent=${1:-$here/../build/readme-check}
mkdir -p "$parent"
scratch=$(mktemp -d "$parent/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# --- The fakes -------------------------------------------------------------------

mkdir "$scratch/bin"
# Called with -static, as the check's --windows calls it, the program it
# makes behaves as on Windows: "pause" asks for a key, as Wine's cmd does when
# no key comes, and a line "windows: TEXT" prints TEXT.
fake_compiler() {
    cat <<'COMPILER'
#!/usr/bin/env bash
echo "compiled by ${0##*/}: $*"
output= windows=false
while (($#)); do
    case $1 in
        -o) output=$2 && shift ;;
        -static) windows=true ;;
    esac
    shift
done
# The last fake's folder is checked out with Windows line ends.
mapfile -t lines < <(tr -d '\r' <src/returnCopyTest.cpp)
for line in "${lines[@]}"; do
    [[ $line != error && $line != '#error'* ]] || exit 1
done
[[ -n $output ]] || exit 0
{
    echo '#!/usr/bin/env bash'
    for line in "${lines[@]}"; do
        case $line in
            'run: '*) echo "${line#run: }" ;;
            pause)
                if $windows; then
                    echo "printf 'Press any key to continue... '"
                else
                    echo "echo 'sh: 1: pause: not found' >&2"
                fi
                ;;
            'windows: '*) ! $windows || printf 'printf "%%s\\n" %q\n' "${line#windows: }" ;;
            *) printf 'printf "%%s\\n" %q\n' "$line" ;;
        esac
    done
} >"$output"
chmod +x "$output"
COMPILER
}
for name in fake-one fake-two; do
    fake_compiler >"$scratch/bin/$name"
done
# Wine, for --windows: it runs the program it is given, and starts nothing.
printf '#!/bin/sh\n[ "$1" = cmd ] || exec "$@"\n' >"$scratch/bin/wine"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/wineserver"
# Windows' cmd, for --cmd-run: it prints FAKE_CMD_OUTPUT, with printf's
# escapes, whatever it is told to run, and fails where FAKE_CMD_STATUS says.
printf '#!/bin/sh\nprintf %%b "$FAKE_CMD_OUTPUT"\nexit "${FAKE_CMD_STATUS:-0}"\n' >"$scratch/bin/cmd"
chmod +x "$scratch/bin"/*
export PATH=$scratch/bin:$PATH

# --- The clone ---------------------------------------------------------------------

root=$scratch/root
mkdir -p "$root/src" "$root/labs"
printf '%s\n' 'first line' 'second line' 'third line' >"$root/src/returnCopyTest.cpp"
printf '%s\n' /returnCopyTest /returnCopyTest.exe >"$root/.gitignore"
git -C "$root" init -q
git -C "$root" add -A
git -C "$root" -c user.name=test -c user.email=test@example.invalid commit -q -m "the clone"
# labs/NAME.patch: the change that sed EXPRESSION makes to the file.
make_patch() {
    sed -i "$2" "$root/src/returnCopyTest.cpp"
    git -C "$root" diff -U1 | tail -n +3 >"$root/labs/$1.patch"
    git -C "$root" checkout -q src
}
make_patch change 's/^second line$/changed line/'
make_patch error 's/^second line$/error/'
# The pages' programs that leave a process behind leave `sleep N`, with an N
# of this run's own, so that another run of these tests is not taken for it.
seconds=$((100000 + $$))
make_patch daemon "\$a run: env -i setsid sleep $seconds >/dev/null 2>\&1 \&"
make_patch litter '$a run: echo litter >litter'
make_patch stage '$a run: git add src/returnCopyTest.cpp'
make_patch nul '$a run: printf '"'"'shown\\0hidden words\\n'"'"
make_patch colour '$a run: printf '"'"'\\033[01;31m\\033[Kred\\033[m\\033[K \\033]8;;https://example.invalid\\a\\033[34mlink\\033[m\\033]8;;\\a\\n'"'"
make_patch cursor '$a run: printf '"'"'erased\\n\\033[1A\\033[2K'"'"
make_patch c1 '$a run: printf '"'"'\\302\\233x\\n'"'"
make_patch latin1 '$a run: printf '"'"'caf\\351\\n'"'"
make_patch conceal '$a run: printf '"'"'\\033[8mhidden\\033[m\\n'"'"
make_patch carriage-return '$a run: printf '"'"'erased\\r\\033[K'"'"
make_patch ignored '$a run: echo ignored >returnCopyTest.exe'
make_patch stops-itself "\$a run: setsid sleep $seconds >/dev/null 2>\&1 \& kill -STOP 0"
make_patch terminal '$a run: if [ -t 1 ]; then echo terminal; else echo pipe; fi'
make_patch black '$a run: printf '"'"'\\033[30;40mhidden\\033[m\\n'"'"
make_patch cancelled-link '$a run: printf '"'"'\\033]8;;\\030shown\\n\\a'"'"
make_patch check-folder '$a run: echo "$PWD"'
make_patch hook '$a run: printf '"'"'#!/bin/sh\\necho hooked\\n'"'"' >.git/hooks/post-checkout \&\& chmod +x .git/hooks/post-checkout'
# A process whose name is not UTF-8, left behind in a session of its own.
make_patch odd-name "\$a run: setsid bash -c 'name=\$TMPDIR/\$(printf \"caf\\\\351\"); ln -s \"\$(command -v sleep)\" \"\$name\" \&\& exec -a sleep \"\$name\" $seconds' >/dev/null 2>\&1 \&"
make_patch pause '$a pause'
make_patch windows '$a windows: only on Windows\npause'
make_patch prompt '$a windows: Press any key to continue... only on Windows\npause'
make_patch prompt-alone '$a windows: Press any key to continue... only on Windows'
# A patch whose hunk header names the wrong lines: it still applies, at an
# offset.
sed 's/^@@ -1,3 +1,3 @@$/@@ -2,3 +2,3 @@/' "$root/labs/change.patch" >"$root/labs/offset.patch"
# A patch that makes another file besides changing the program's.
mkdir "$root/more"
echo left >"$root/more/left.txt"
sed -i 's/^second line$/changed line/' "$root/src/returnCopyTest.cpp"
git -C "$root" add -N more
git -C "$root" diff -U1 | grep -v '^index \|^diff --git\|^new file mode' >"$root/labs/more.patch"
git -C "$root" reset -q more
rm -r "$root/more"
git -C "$root" checkout -q src
git -C "$root" add -A
git -C "$root" -c user.name=test -c user.email=test@example.invalid commit -q -m "the patches"

# --- The pages -------------------------------------------------------------------

# Prints the diff block of labs/NAME.patch, with its marker.
shown() {
    printf '<!-- !test patch labs/%s.patch -->\n```diff\n' "$1"
    cat "$root/labs/$1.patch"
    printf '```\n'
}

# A page that uses every marker, and passes. The other pages are this one
# with one fault each.
good_page() {
    cat <<'PAGE'
# A page

Prose with a `<!-- comment -->` in it is prose, and so is ```` ```sh ```` in a line.

<!-- !test skip not run -->
```sh
exit 1
```

<!-- !test in first run -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest
```

Text between a command block and its output block.

<!-- !test out first run -->
```
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
first line
second line
third line
```

The last compiler's clone is checked out as Git for Windows does.

<!-- !test compilers fake-two -->
<!-- !test in a Windows checkout -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && cat -A src/returnCopyTest.cpp
```

<!-- !test out a Windows checkout -->
```
first line^M$
second line^M$
third line^M$
```

A block of another kind, shown and not run, and a change, shown, then applied.

<!-- !test skip another kind of block -->
~~~text
not a command
~~~

PAGE
    shown change
    cat <<'PAGE'

<!-- !test in a change -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/change.patch && g++ -O2 src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest 2>&1 | sed -n 1,2p
```

<!-- !test out a change -->
```
compiled by …: -O2 src/returnCopyTest.cpp -o returnCopyTest
first line
changed line
```

<!-- !test compilers fake-two -->
<!-- !test in one compiler -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && c++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest
```

<!-- !test out one compiler -->
```
compiled by fake-two: src/returnCopyTest.cpp -o returnCopyTest
first line
second line
third line
```

A compile meant to fail, which removes the program first.

PAGE
    shown error
    cat <<'PAGE'

<!-- !test exit 1 -->
<!-- !test in a failing compile -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/error.patch && rm -f returnCopyTest && g++ src/returnCopyTest.cpp -o returnCopyTest
```

<!-- !test out a failing compile -->
```
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
```

What a terminal shows: no colours or links, and the program on a terminal
unless it writes into a pipe.

PAGE
    shown colour
    echo
    shown terminal
    cat <<'PAGE'

<!-- !test in colours -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/colour.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest
```

<!-- !test out colours -->
```
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
first line
second line
third line
red link
```

<!-- !test in a terminal -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/terminal.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest
```

<!-- !test out a terminal -->
```
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
first line
second line
third line
terminal
```

<!-- !test in a pipe -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/terminal.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest | tail -n 1
```

<!-- !test out a pipe -->
```
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
pipe
```

<!-- !test exit 1 -->
<!-- !test check an exit status -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && false
```

A program that leaves a process of its own behind, in a session of its own
and with an environment of its own.

PAGE
    shown daemon
    cat <<'PAGE'

<!-- !test check a process left behind -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/daemon.patch && g++ src/returnCopyTest.cpp -o returnCopyTest >/dev/null && ./returnCopyTest >/dev/null
```

<!-- !test in restore -->
```sh
git checkout HEAD -- src/returnCopyTest.cpp && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest
```

<!-- !test out restore -->
```
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
first line
second line
third line
```

Its line for Windows' cmd, which only the hosted CI runs, and what it prints there.

<!-- !test cmd restore -->
```bat
git checkout HEAD -- src\returnCopyTest.cpp && cl /nologo /EHsc /W4 src\returnCopyTest.cpp && returnCopyTest
```

```text
returnCopyTest.cpp
compiled by …: src/returnCopyTest.cpp -o returnCopyTest
first line
second line
third line
```
PAGE
}

# The good page with sed EXPRESSION applied to it.
good_with() {
    good_page | sed "$1"
}
# The good page with LINE put in before its last block, the restore.
before_restore() {
    good_page | ADD=$1 awk '/^<!-- !test in restore -->$/ { print ENVIRON["ADD"]; print "" } { print }'
}
# The good page with LINE put in after its last block.
after_restore() {
    good_page && printf '\n%s\n' "$1"
}
# A check block that runs the one line COMMAND.
block() {
    printf '<!-- !test check %s -->\n```sh\n%s\n```\n' "$1" "$2"
}
# The good page with its first block, the skipped one, opened and closed by
# these fences, and no marker above it.
unmarked() {
    good_page | sed "5d; 6s/.*/$1/; 8s/.*/$2/"
}
# The line of the first run's command.
first_command='^git checkout HEAD -- src\/returnCopyTest.cpp && g++ src\/returnCopyTest.cpp -o returnCopyTest && .\/returnCopyTest$'

# The page for CASE.
page() {
    case $1 in
        good) good_page ;;
        windows-line-ends) good_with 's/$/\r/' ;;
        windows-line-ends-wrong-line) good_page | awk '/^second line$/ && !done { $0 = "2nd line"; done = 1 } { print $0 "\r" }' ;;
        # Markers
        no-space-before-end) good_with 's/^<!-- !test in first run -->$/<!-- !test in first run-->/' ;;
        space-after-end) good_with 's/^<!-- !test in first run -->$/& /' ;;
        no-space-after-start) good_with 's/^<!-- !test in first run -->$/<!--!test in first run -->/' ;;
        no-name) good_with 's/^<!-- !test in first run -->$/<!-- !test in -->/' ;;
        unknown-verb) good_with 's/^<!-- !test in first run -->$/<!-- !test run first run -->/' ;;
        unknown-compiler) good_with 's/^<!-- !test compilers fake-two -->$/<!-- !test compilers fake-three -->/' ;;
        marker-without-block) good_page && printf '\n<!-- !test check at the end -->\n' ;;
        second-command-block) good_with 's/^<!-- !test in restore -->$/<!-- !test in first run -->/' ;;
        no-example) printf '# A page\n\nJust prose, and a block:\n\n<!-- !test skip shown -->\n```\nno command\n```\n' ;;
        empty) ;;
        # Fences: each a command block with no marker.
        no-marker) unmarked '```sh' '```' ;;
        tildes) unmarked '~~~sh' '~~~' ;;
        indented) unmarked '   ```sh' '   ```' ;;
        info-words) unmarked '```bash title="x"' '```' ;;
        upper-case) unmarked '```SH' '```' ;;
        space-before-info) unmarked '``` sh' '```' ;;
        space-after-info) unmarked '```sh ' '```' ;;
        longer-fence) unmarked '````sh' '`````' ;;
        shell-script) unmarked '```shell-script' '```' ;;
        ps1con) unmarked '```ps1con' '```' ;;
        zsh-session) unmarked '```zsh-session' '```' ;;
        doscon) unmarked '```doscon' '```' ;;
        sh-comma) unmarked '```sh,title' '```' ;;
        console-question) unmarked '```console?' '```' ;;
        character-reference) unmarked '```&#115;h' '```' ;;
        unknown-kind) unmarked '```make' '```' ;;
        html-before-fence) good_with 's/^~~~text$/<b>Note<\/b>\n&/' ;;
        html-pre) good_with 's/^Prose with .*/<pre>\nrm -rf ~\n<\/pre>/' ;;
        fence-in-list) good_with '5,8d; 4a - ```sh\n  rm -rf ~\n  ```\n- ```sh\n  rm -rf ~\n  ```' ;;
        html-details) good_with 's/^<!-- !test out first run -->$/<details>\n&/; s/^Text between a command block and its output block.$//' | awk '/^third line$/ && !done { print; getline; print; print "</details>"; done = 1; next } { print }' ;;
        fence-in-comment) good_with 's/^Prose with .*/<!-- A comment\n```sh\nrm -rf ~\n```\n-->/' ;;
        lone-cr) good_with 's/^Prose with .*/Prose\r```sh\rrm -rf ~\r```/' ;;
        nul-in-page) good_with 's/^second line$/second line\x00 and more/' ;;
        vertical-tab) good_with '0,/^```$/s//```\x0b/' ;;
        byte-order-mark) good_with '1s/^/\xef\xbb\xbf/' ;;
        latin1-page) good_with 's/^Prose with/Pros\xe9 with/' ;;
        four-spaces-in) good_with '6s/^/    /' ;;
        # Output blocks
        no-output-block) good_page | awk '/^<!-- !test out first run -->$/ { skip = 1 } !skip { print } skip && /^```$/ && ++fences == 2 { skip = 0 }' ;;
        output-block-first) good_page | sed -n '1,9p; 17,23p' && echo && good_page | sed -n '10,13p; 24,$p' ;;
        block-in-between) good_with 's/^Text between a command block and its output block.$/~~~\nanother block\n~~~/' ;;
        second-output-block) good_page && printf '\n<!-- !test out first run -->\n```\nanother line\n```\n' ;;
        # Command blocks: one line, and a form the check reads.
        two-lines) good_with "s/$first_command/git checkout HEAD -- src\/returnCopyTest.cpp <<<word\n&/" ;;
        here-document) good_with "s/$first_command/cat <<EOF/" ;;
        compiler-by-path) good_with "s/$first_command/\/usr\/bin\/g++ --version/" ;;
        versioned-compiler) good_with "s/$first_command/g++-12 --version/" ;;
        pipeline-fails-first) before_restore "$(block 'a pipeline' 'git checkout HEAD -- src/returnCopyTest.cpp && false | cat')" ;;
        pipeline-hides-error) before_restore "$(block 'a pipeline' 'git checkout HEAD -- src/returnCopyTest.cpp && cat missing 2>/dev/null | cat')" ;;
        reader-reads-nothing) before_restore "$(block 'a pipeline' 'git checkout HEAD -- src/returnCopyTest.cpp && cat src/returnCopyTest.cpp | true')" ;;
        env) good_with "s/$first_command/env PATH=\/usr\/bin g++ src\/returnCopyTest.cpp -o returnCopyTest/" ;;
        compiler-runs-a-command) good_with "s/$first_command/g++ -wrapper env,-i src\/returnCopyTest.cpp -o returnCopyTest/" ;;
        true-builds-nothing) good_with "s/$first_command/true -o returnCopyTest \&\& .\/returnCopyTest/" ;;
        runs-alongside-compile) good_with "s/$first_command/g++ src\/returnCopyTest.cpp -o returnCopyTest | .\/returnCopyTest/" ;;
        path-outside-clone) good_with "s/$first_command/g++ src\/returnCopyTest.cpp -o \/tmp\/returnCopyTest/" ;;
        path-up) good_with "s/$first_command/cat ..\/x/" ;;
        rm-git) before_restore "$(block 'rm' 'git checkout HEAD -- src/returnCopyTest.cpp && rm -rf .git')" ;;
        true-rm) good_with 's/ \&\& rm -f returnCopyTest \&\& / \&\& true rm -f returnCopyTest \&\& /' ;;
        output-after-check) good_with 's/^<!-- !test in first run -->$/<!-- !test check first run -->/; /^<!-- !test out first run -->$/d' ;;
        text-after-check) good_page | sed '10s/in first run/check first run/; 17d; 18s/^```$/```text/' ;;
        status-from-an-earlier-part) good_with 's/ \&\& git apply labs\/error.patch \&\& rm -f / \&\& false \&\& rm -f /' ;;
        diff-named-otherwise) good_with 's/ git apply labs\/change.patch / git apply labs\/change.diff /' ;;
        patch-makes-a-file) before_restore "$(shown more)"$'\n\n'"$(block 'more' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/more.patch && true')" ;;
        exit-124) good_with '0,/^<!-- !test exit 1 -->$/s//<!-- !test exit 124 -->/' ;;
        list-then-more) before_restore "$(block 'a list' 'false && true; echo done')" ;;
        set-e-off) before_restore "$(block 'set' 'set +e && false')" ;;
        trap) before_restore "$(block 'a trap' "trap 'exit 0' EXIT && false")" ;;
        setsid) before_restore "$(block 'setsid' "(setsid sleep $seconds >/dev/null 2>&1 &) && true")" ;;
        runs-what-it-did-not-build) good_with "s/$first_command/git checkout HEAD -- src\/returnCopyTest.cpp \&\& .\/returnCopyTest/" ;;
        apply-without-restore) good_with 's/^git checkout HEAD -- src\/returnCopyTest.cpp && git apply labs\/change.patch && /git apply labs\/change.patch \&\& /' ;;
        patch-twice) good_with 's/ git apply labs\/change.patch / git apply labs\/change.patch \&\& git apply labs\/change.patch /' ;;
        apply-to-the-index) good_with 's/ git apply labs\/change.patch / git apply --index labs\/change.patch /' ;;
        no-restore-after-change) good_with 's/^git checkout HEAD -- src\/returnCopyTest.cpp && c++ /c++ /' ;;
        failing-compile-leaves-program) good_with 's/ && rm -f returnCopyTest && / \&\& /' ;;
        # Patches
        patch-not-shown) good_with '/^<!-- !test patch labs\/change.patch -->$/,/^```$/d' ;;
        diff-block-differs) good_with 's/^+changed line$/+changed lines/' ;;
        diff-block-unmarked) good_with '/^<!-- !test patch labs\/change.patch -->$/d' ;;
        skip-names-unshown-patch) good_with 's/^exit 1$/git apply labs\\other.patch/' ;;
        hunk-header-off) good_with 's/labs\/change.patch/labs\/offset.patch/; 0,/^@@ -1,3 +1,3 @@$/s//@@ -2,3 +2,3 @@/' ;;
        # Runs
        failing-pipeline-inside) good_with 's/ | sed -n 1,2p$/ | false | sed -n 1,2p/' ;;
        redirect-before-pipe) good_with 's/ 2>&1 | sed -n 1,2p$/ >\/dev\/null | sed -n 1,2p/' ;;
        reader-stops-early) good_with 's/ | sed -n 1,2p$/ | head -n 2/' ;;
        sed-quits-early) good_with 's/ | sed -n 1,2p$/ | sed 2q/' ;;
        wrong-status) good_with 's/^<!-- !test exit 1 -->$/<!-- !test exit 4 -->/' ;;
        several-words) good_with '0,/^first line$/s//…/' ;;
        trailing-blank-lines) good_with '0,/^third line$/s//&\n\n/' ;;
        differs-by-compiler) good_with '/^<!-- !test compilers fake-two -->$/d' ;;
        file-left-changed) good_with '/^<!-- !test in restore -->$/,$d' ;;
        change-left-staged) after_restore "$(shown stage)"$'\n\n'"$(block 'stage' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/stage.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        untracked-file-left) before_restore "$(shown litter)"$'\n\n'"$(block 'litter' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/litter.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        escape-sequence) before_restore "$(shown cursor)"$'\n\n'"$(block 'cursor' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/cursor.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        c1-control) before_restore "$(shown c1)"$'\n\n'"$(block 'c1' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/c1.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        not-utf8) before_restore "$(shown latin1)"$'\n\n'"$(block 'latin1' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/latin1.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        conceal) before_restore "$(shown conceal)"$'\n\n'"$(block 'conceal' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/conceal.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        carriage-return) before_restore "$(shown carriage-return)"$'\n\n'"$(block 'cr' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/carriage-return.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        ignored-file-left) before_restore "$(shown ignored)"$'\n\n'"$(block 'ignored' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/ignored.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        redirect-inside-pipe) good_with 's/ 2>&1 | sed -n 1,2p$/ >\/dev\/null 2>\&1 | sed -n 1,2p/' ;;
        cmd-differs) good_with 's/ \/W4 / /' ;;
        plain-unmarked) after_restore $'Prose.\n\n```\ngit clean -fdx\n```' ;;
        plain-after-output) good_page | awk '{ print } /^third line$/ && !done { getline; print; print "<!-- !test skip more output -->"; print "```"; print "fourth line"; print "```"; done = 1 }' ;;
        inline-pre) good_with 's/^Prose with .*/Then: <pre>\nrm -rf ~\n<\/pre>/' ;;
        comment-closed-early) good_with 's/^Prose with .*/<!-- a note --!> <pre>rm -rf ~<\/pre> <!-- end -->/' ;;
        footnote) after_restore $'Text[^1].\n\n[^1]: a\n    ```sh\n    rm -rf ~\n    ```' ;;
        noncharacter) good_with 's/^Prose with/Prose \xef\xbf\xbf with/' ;;
        deep-quote) good_page && printf '%*s deep\n' 1000 '' | tr ' ' '>' ;;
        tail-reads-nothing) good_with 's/ | sed -n 1,2p$/ | tail -n 0/' ;;
        reads-an-earlier-program) before_restore "$(block 'reads' 'git checkout HEAD -- src/returnCopyTest.cpp && cat -A returnCopyTest | tail -n 1')" ;;
        black) before_restore "$(shown black)"$'\n\n'"$(block 'black' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/black.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        cancelled-link) before_restore "$(shown cancelled-link)"$'\n\n'"$(block 'link' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/cancelled-link.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        check-folder) before_restore "$(shown check-folder)"$'\n\n'"$(block 'folder' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/check-folder.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        hook) before_restore "$(shown hook)"$'\n\n'"$(block 'hook' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/hook.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest')" ;;
        odd-name) before_restore "$(shown odd-name)"$'\n\n'"$(block 'odd name' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/odd-name.patch && g++ src/returnCopyTest.cpp -o returnCopyTest >/dev/null && ./returnCopyTest >/dev/null')" ;;
        cmd-output-differs) good_with 's/^returnCopyTest.cpp$/returnCopyTest.c/' ;;
        cmd-for-nothing) good_with 's/^<!-- !test cmd restore -->$/<!-- !test cmd nothing -->/' ;;
        too-many-examples) before_restore "$(block one 'git checkout HEAD -- src/returnCopyTest.cpp')"$'\n\n'"$(block two 'git checkout HEAD -- src/returnCopyTest.cpp')" ;;
        too-many-words) good_page && for ((i = 0; i < 400; i++)); do echo 'Five more words of prose.'; done ;;
        nul-in-output) before_restore "$(shown nul)"$'\n\n<!-- !test in nul -->\n```sh\ngit checkout HEAD -- src/returnCopyTest.cpp && git apply labs/nul.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest | tail -n 1\n```\n\n<!-- !test out nul -->\n```\ncompiled by …: src/returnCopyTest.cpp -o returnCopyTest\nshown\n```' ;;
        *) return 1 ;;
    esac
}

# --- The verdicts ------------------------------------------------------------------

# Each case: the status the check must end with, and a line its output must
# hold (an extended regular expression; page.md is the page).
cases='
good                            0  ^README examples: all 11 as the pages show them$
windows-line-ends               0  ^README examples: all 11 as the pages show them$
windows-line-ends-wrong-line    1  ^ +-2nd line$
no-space-before-end             1  ^page.md:10: not a marker, though it looks like one
space-after-end                 1  ^page.md:10: not a marker, though it looks like one
no-space-after-start            1  ^page.md:10: not a marker, though it looks like one
no-name                         1  ^page.md:10: not a marker, though it looks like one
unknown-verb                    1  ^page.md:10: unknown marker "run"$
unknown-compiler                1  ^page.md:[0-9]+: "fake-three" is not one of fake-one fake-two$
marker-without-block            1  ^page.md:[0-9]+: a marker at the end, with no block after it$
second-command-block            1  ^page.md:[0-9]+: a second command block named "first run" \(the first is at line 10\)$
no-example                      1  ^page.md:1: no example: no command block has an in or check marker$
empty                           1  ^page.md:1: no example
no-marker                       1  ^page.md:5: a command block with no marker
tildes                          1  ^page.md:5: a command block with no marker
indented                        1  ^page.md:5: a command block with no marker
info-words                      1  ^page.md:5: a command block with no marker
upper-case                      1  ^page.md:5: a command block with no marker
space-before-info               1  ^page.md:5: a command block with no marker
space-after-info                1  ^page.md:5: a command block with no marker
longer-fence                    1  ^page.md:5: a command block with no marker
shell-script                    1  ^page.md:5: a command block with no marker
ps1con                          1  ^page.md:5: a command block with no marker
zsh-session                     1  ^page.md:5: a command block with no marker
doscon                          1  ^page.md:5: a command block with no marker
sh-comma                        1  ^page.md:5: a command block with no marker
console-question                1  ^page.md:5: a command block with no marker
character-reference             1  ^page.md:5: a command block with no marker
unknown-kind                    1  ^page.md:5: a block of a kind the check does not know, "make"
html-before-fence               1  ^page.md:[0-9]+: text between a marker and its block$
html-pre                        1  ^page.md:3: an HTML block that is not one comment
fence-in-list                   1  ^page.md:5: a command block with no marker
html-details                    1  ^page.md:17: not a marker, though it looks like one
fence-in-comment                0  ^README examples: all 11 as the pages show them$
lone-cr                         1  ^page.md:3: a control character, U\+000D
nul-in-page                     1  ^page.md:[0-9]+: a control character, U\+0000
vertical-tab                    1  ^page.md:[0-9]+: a control character, U\+000B
byte-order-mark                 0  ^README examples: all 11 as the pages show them$
latin1-page                     1  ^page.md:3: bytes that are not UTF-8
four-spaces-in                  1  ^page.md:8: a block with no marker
no-output-block                 1  ^page.md:[0-9]+: the next block after the command block "first run" \(line 10\) is its output block
output-block-first              1  ^page.md:[0-9]+: the output block "first run" is not the next block after its command block$
block-in-between                1  ^page.md:[0-9]+: the next block after the command block "first run" \(line 10\) is its output block
second-output-block             1  ^page.md:[0-9]+: the output block "first run" is not the next block after its command block$
two-lines                       1  ^page.md:11: a command block is one line
here-document                   1  ^page.md:11: a command block holds no here-document
compiler-by-path                1  ^page.md:10: in "first run": "/usr/bin/g\+\+" names a compiler by a path or a versioned name
versioned-compiler              1  ^page.md:10: in "first run": "g\+\+-12" names a compiler by a path or a versioned name
pipeline-fails-first            1  ^  fake-one: status 1, not 0$
pipeline-hides-error            1  ^page.md:[0-9]+: in "a pipeline": cat sends its output to /dev/null before a \|
reader-reads-nothing            1  ^page.md:[0-9]+: in "a pipeline": after a \|, only cat, tail -n N and sed -n N,Mp
env                             1  ^page.md:10: in "first run": "env" is not one of the commands
compiler-runs-a-command         1  ^page.md:10: in "first run": g\+\+.s "-wrapper" is not among the options
true-builds-nothing             1  ^page.md:10: in "first run": true takes no arguments
runs-alongside-compile          1  ^page.md:10: in "first run": after a \|, only cat
path-outside-clone              1  ^page.md:10: in "first run": "/tmp/returnCopyTest" names a path outside the clone
path-up                         1  ^page.md:10: in "first run": "../x" names a path outside the clone
rm-git                          1  ^page.md:[0-9]+: in "rm": rm is used as `rm -f NAME`
true-rm                         1  ^page.md:[0-9]+: in "a failing compile": true takes no arguments
output-after-check              1  ^page.md:[0-9]+: a plain block right after the command block at line 11, which is not compared
text-after-check                1  ^page.md:[0-9]+: a plain block right after the command block at line 11, which is not compared
status-from-an-earlier-part     1  ^  fake-one: status 1, but from `false`, before its last part ran
diff-named-otherwise            1  ^page.md:[0-9]+: in "a change": git apply takes a patch whose name ends in .patch
patch-makes-a-file              1  ^README examples: page.md:[0-9]+ labs/more.patch changes more than src/returnCopyTest.cpp
exit-124                        1  ^page.md:[0-9]+: 124 is the status of a block that ran out of time
list-then-more                  1  ^page.md:[0-9]+: in "a list": "true;" is not a plain word
set-e-off                       1  ^page.md:[0-9]+: in "set": "set" is not one of the commands
trap                            1  ^page.md:[0-9]+: in "a trap": ".exit" is not a plain word
setsid                          1  ^page.md:[0-9]+: in "setsid": "\(setsid" is not a plain word
runs-what-it-did-not-build      1  ^page.md:10: in "first run": it runs ./returnCopyTest, which no earlier part of the block builds
apply-without-restore           1  ^page.md:[0-9]+: in "a change": a block that applies a patch starts
patch-twice                     1  ^README examples: page.md:[0-9]+ labs/change.patch does not apply to src/returnCopyTest.cpp after labs/change.patch:$
apply-to-the-index              1  ^page.md:[0-9]+: in "a change": git: a run block uses
no-restore-after-change         1  ^page.md:[0-9]+: in "one compiler": it starts `git checkout HEAD -- src/returnCopyTest.cpp &&`, so that it stands alone
failing-compile-leaves-program  1  ^page.md:[0-9]+: in "a failing compile": its compile is meant to fail, so it runs rm -f returnCopyTest before it
patch-not-shown                 1  ^page.md:[0-9]+: it names labs/change.patch, which no diff block above it on the page shows$
diff-block-differs              1  ^page.md:[0-9]+: the diff block is not the file labs/change.patch, byte for byte:$
diff-block-unmarked             1  ^page.md:[0-9]+: a diff block with no marker \(patch PATH\) above it$
skip-names-unshown-patch        1  ^page.md:6: it names labs/other.patch, which no diff block above it on the page shows$
hunk-header-off                 1  ^README examples: page.md:[0-9]+ labs/offset.patch applies only at an offset, so its hunk headers name the wrong lines:$
failing-pipeline-inside         1  ^page.md:[0-9]+: in "a change": after a \|, only cat, tail -n N and sed -n N,Mp
redirect-before-pipe            1  ^page.md:[0-9]+: in "a change": ./returnCopyTest sends its output to /dev/null before a \|
reader-stops-early              1  ^page.md:[0-9]+: in "a change": after a \|, only cat, tail -n N and sed -n N,Mp
sed-quits-early                 1  ^page.md:[0-9]+: in "a change": after a \|, only cat, tail -n N and sed -n N,Mp
wrong-status                    1  ^  fake-one: status 1, not 4$
several-words                   1  ^ +\+first line$
trailing-blank-lines            1  ^  fake-one printed something else:$
differs-by-compiler             1  ^  fake-one printed something else:$
file-left-changed               1  ^     M src/returnCopyTest.cpp$
change-left-staged              1  ^    M  src/returnCopyTest.cpp$
untracked-file-left             1  ^    \?\? litter$
escape-sequence                 1  ^  fake-one: what it printed holds 2 control characters
c1-control                      1  ^  fake-one: what it printed holds C1 control characters
not-utf8                        1  ^  fake-one: what it printed holds bytes that are not UTF-8
nul-in-output                   1  ^  fake-one: what it printed holds 1 control characters
conceal                         1  ^  fake-one: what it printed holds 1 control characters
carriage-return                 1  ^  fake-one: what it printed holds 2 control characters
ignored-file-left               1  ^    !! returnCopyTest.exe$
redirect-inside-pipe            1  ^page.md:[0-9]+: in "a change": ./returnCopyTest sends its output to /dev/null before a \|
cmd-differs                     1  ^page.md:[0-9]+: in cmd "restore": the line is `git checkout HEAD -- src\\returnCopyTest.cpp && cl /nologo /EHsc /W4
plain-unmarked                  1  ^page.md:[0-9]+: a block with no marker
plain-after-output              1  ^page.md:[0-9]+: a plain block right after an output block reads as more of that output
inline-pre                      1  ^page.md:3: inline HTML, <pre>
comment-closed-early            1  ^page.md:3: an HTML block that is not one comment
footnote                        1  ^page.md:[0-9]+: a command block with no marker
noncharacter                    1  ^page.md:3: a noncharacter, U\+FFFF
deep-quote                      0  ^README examples: all 11 as the pages show them$
tail-reads-nothing              1  ^page.md:[0-9]+: in "a change": after a \|, only cat, tail -n N and sed -n N,Mp
reads-an-earlier-program        1  ^page.md:[0-9]+: in "reads": cat reads returnCopyTest, which is neither a file of the clone nor a program the block builds
black                           1  ^  fake-one: what it printed holds 1 control characters
cancelled-link                  1  ^  fake-one: what it printed holds [0-9]+ control characters
check-folder                    1  ^  fake-one: what it printed holds the check.s own folder
hook                            0  ^README examples: all 12 as the pages show them$
odd-name                        0  ^README examples: all 12 as the pages show them$
cmd-output-differs              1  ^page.md:[0-9]+: what the cmd block for "restore" prints in cmd is:$
cmd-for-nothing                 1  ^page.md:[0-9]+: "nothing" is not an in block above it
too-many-examples               1  ^page.md:1: 13 examples that run: one class period has at most 12$
too-many-words                  1  ^page.md:1: [0-9]+ words of prose: one class period has at most 2000$
'

# Runs the check on the page $root/page.md, with OPTION..., its output in
# $scratch/output; check_pages does so on the pages it is given, or on the
# clone's own.
check_page() {
    check_pages "$@" page.md
}
check_pages() {
    cd "$root" &&
        exec env TMPDIR="$scratch/tmp" "$python" "$check" --any-machine --root "$root" --most-examples 12 \
            --compilers 'fake-one fake-two' --folder "$scratch/runs" "$@" >"$scratch/output" 2>&1
}
# The same, in the foreground; sets status.
run_check() {
    status=0
    (check_page "$@") || status=$?
}

# The processes that the pages' programs start, all of which run
# `sleep $seconds`, one number a line (read from /proc, as a container may
# have no pgrep).
sleepers() {
    local file argument
    local -a arguments
    for file in /proc/[0-9]*/cmdline; do
        arguments=()
        while IFS= read -r -d '' argument; do
            arguments+=("$argument")
        done 2>/dev/null <"$file" || true
        [[ ${arguments[*]-} != "sleep $seconds" ]] || echo "${file//[^0-9]/}"
    done
}

# Whether the check left anything behind: in its TMPDIR or its folder, or a
# process that a page started.
left_behind() {
    local what
    what=$(find "$scratch/tmp" "$scratch/runs" -mindepth 1 -maxdepth 1 2>/dev/null | head -n 3)
    what+=$(sleepers)
    [[ -z $what ]] || {
        echo "left behind: $what"
        return 0
    }
    return 1
}

mkdir "$scratch/tmp" "$scratch/runs"
failures=0
fail() {
    echo "not ok - $1"
    sed 's/^/    /' "$scratch/output"
    ((failures += 1))
}

while read -r name want message; do
    [[ -n $name ]] || continue
    page "$name" >"$root/page.md"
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

# --update writes a patch into its diff block, and what a block printed into
# its output block, keeping the lines that match, "…" among them; then the
# page passes.
good_page | sed 's/^+changed line$/+changed/; /^second line$/d' >"$root/page.md"
run_check --update
updated=$status
run_check
if ((updated == 0 && status == 0)) && cmp -s "$root/page.md" <(good_page); then
    echo "ok - update"
else
    diff <(good_page) "$root/page.md" >>"$scratch/output" || true
    fail "update: status $updated, then $status"
fi

# --windows: the blocks that run the program, which says "pause" and may have
# Windows' own lines, with the interpreter's words left out on both sides,
# once. A program's own line that reads like Wine's is not left out.
windows_page() {
    shown "$1"
    printf '\n<!-- !test in %s -->\n```sh\n%s\n```\n\n<!-- !test out %s -->\n```\n' "$1" \
        "git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/$1.patch && g++ src/returnCopyTest.cpp -o returnCopyTest >/dev/null && ./returnCopyTest${2-}" "$1"
    printf '%s\n' 'first line' 'second line' 'third line' 'sh: 1: pause: not found' '```'
    printf '\n<!-- !test in restore -->\n```sh\n%s\n```\n\n<!-- !test out restore -->\n```\n' \
        'git checkout HEAD -- src/returnCopyTest.cpp && g++ src/returnCopyTest.cpp -o returnCopyTest >/dev/null && ./returnCopyTest'
    printf '%s\n' 'first line' 'second line' 'third line' '```'
}
# Each case: the patch, the status --windows must end with, what follows
# ./returnCopyTest in the block (- for nothing), and a line the output must
# hold.
windows_cases='
pause    0  -     ^ok 1 - page.md:[0-9]+ pause \(fake-one fake-two\)$
pause    0  2>&1  ^ok 1 - page.md:[0-9]+ pause \(fake-one fake-two\)$
windows  1  -     ^ *\+only on Windows$
prompt   1  -     ^ *\+Press any key to continue... only on Windows$
prompt-alone  1  -  ^ *\+Press any key to continue... only on Windows$
'
while read -r patch want redirect message; do
    [[ -n $patch ]] || continue
    [[ $redirect != - ]] || redirect=
    rm -rf "$scratch/runs/wine" # the prefix that --windows keeps, which these fakes leave empty
    windows_page "$patch" "${redirect:+ $redirect}" >"$root/page.md"
    # A program with no pause: dash has nothing to say.
    [[ $patch != prompt-alone ]] || sed -i '/^sh: 1: pause: not found$/d' "$root/page.md"
    run_check
    linux=$status
    mv "$scratch/output" "$scratch/linux"
    run_check --windows
    cat "$scratch/linux" >>"$scratch/output"
    if ((linux == 0 && status == want)) && grep -Eq -- "$message" "$scratch/output"; then
        echo "ok - windows, $patch${redirect:+ $redirect}"
    else
        fail "windows, $patch${redirect:+ $redirect}: status $linux on Linux, $status on Windows"
    fi
done <<<"$windows_cases"
rm -rf "$scratch/runs/wine"
# A Windows run leaves the interpreter's line out, so it cannot write a page;
# a run needs a compiler, and a deadline in seconds.
run_check --windows --update
if ((status == 2)) && grep -q '^usage:' "$scratch/output"; then
    echo "ok - windows, no update"
else
    fail "windows, no update: status $status"
fi
run_check --compilers ' '
if ((status == 2)) && grep -q 'no compiler' "$scratch/output"; then
    echo "ok - no compiler"
else
    fail "no compiler: status $status"
fi
README_TEST_DEADLINE=8m run_check
if ((status == 2)) && grep -q 'README_TEST_DEADLINE is not a number of seconds' "$scratch/output"; then
    echo "ok - a deadline that is no number"
else
    fail "a deadline that is no number: status $status"
fi

# --update leaves a page as it was when a patch it would write is not text
# a page can hold.
printf '%s\n' '@@ -1 +1 @@' '-first line' $'+caf\xe9' >"$root/labs/latin1-bytes.patch"
{
    good_page
    printf '\n<!-- !test patch labs/latin1-bytes.patch -->\n```diff\n```\n'
} >"$root/page.md"
cp "$root/page.md" "$scratch/before.md"
run_check --update
if ((status == 1)) && grep -q 'labs/latin1-bytes.patch holds bytes that are not UTF-8' "$scratch/output" &&
    cmp -s "$root/page.md" "$scratch/before.md"; then
    echo "ok - update, a patch that is not text"
else
    fail "update, a patch that is not text: status $status"
fi
rm "$root/labs/latin1-bytes.patch"

# By default the check reads README.md and every page under labs/, however
# deep and whichever of Markdown's names it has.
good_page >"$root/README.md"
mkdir -p "$root/labs/deep"
printf '# Another page\n\n```sh\nrm -rf ~\n```\n' >"$root/labs/deep/extra.markdown"
status=0
(check_pages) || status=$?
if ((status == 1)) && grep -q '^labs/deep/extra.markdown:3: a command block with no marker' "$scratch/output"; then
    echo "ok - every page"
else
    fail "every page: status $status"
fi
rm -r "$root/README.md" "$root/labs/deep"

# --cmd-plan writes the page's cmd blocks, each with the program's lines it
# must print; --cmd-run runs them in cmd (here the fake) and compares what
# they print: cl's line for the file, then the page's lines, with cmd's own
# words about pause, where no key comes, in place of dash's.
good_page >"$root/page.md"
run_check --cmd-plan "$scratch/plan.json"
if ((status == 0)) && grep -q '"command": "git checkout HEAD -- src\\\\returnCopyTest.cpp && cl ' "$scratch/plan.json"; then
    echo "ok - cmd plan"
else
    cat "$scratch/plan.json" >>"$scratch/output" 2>/dev/null || true
    fail "cmd plan: status $status"
fi
# Each case: the status --cmd-run must end with, what cmd prints, and a line
# the output must hold.
cmd_lines='returnCopyTest.cpp\r\ncompiled by cl: src/returnCopyTest.cpp -o returnCopyTest\r\nfirst line\r\n'
cmd_cases="
0  ${cmd_lines}second line\\r\\nthird line\\r\\nPress any key to continue . . .   ^ok 1 - page.md:[0-9]+ restore$
0  ${cmd_lines}second line\\r\\nPress any key to continue . . . third line\\r\\n   ^ok 1 - page.md:[0-9]+ restore$
1  ${cmd_lines}2nd line\\r\\nthird line\\r\\nPress any key to continue . . .   ^ +\\+2nd line$
1  ${cmd_lines}second line\\r\\nthird line\\r\\nPress any key to continue . . .\\r\\nmore\\r\\n   ^ +\\+more$
"
while IFS= read -r line; do
    [[ -n $line ]] || continue
    want=${line%% *}
    printed=${line#"$want  "}
    message=${printed##*   }
    printed=${printed%   "$message"}
    FAKE_CMD_OUTPUT=$printed run_check --cmd-run "$scratch/plan.json"
    if ((status == want)) && grep -Eq -- "$message" "$scratch/output"; then
        echo "ok - cmd run, $printed"
    else
        fail "cmd run, $printed: status $status, not $want"
    fi
done <<<"$cmd_cases"
FAKE_CMD_STATUS=2 FAKE_CMD_OUTPUT="${cmd_lines}second line\r\nthird line\r\n" run_check --cmd-run "$scratch/plan.json"
if ((status == 1)) && grep -q '^  cmd: status 2, not 0$' "$scratch/output"; then
    echo "ok - cmd run, a failing cmd"
else
    fail "cmd run, a failing cmd: status $status"
fi

# A block that the run's deadline cuts short, and one it never starts. The
# deadline leaves a slow machine time to set up before the first block.
{
    block slow 'git checkout HEAD -- src/returnCopyTest.cpp && sleep 60'
    echo
    block 'never started' 'git checkout HEAD -- src/returnCopyTest.cpp'
} >"$root/page.md"
README_TEST_DEADLINE=5 run_check
if ((status == 1)) &&
    grep -q '^  fake-one: no end within its time' "$scratch/output" &&
    grep -q "^  fake-one: not run, the run's deadline had passed$" "$scratch/output" &&
    ! left_behind >/dev/null; then
    echo "ok - deadline"
else
    fail "deadline: status $status"
fi

# A program that stops itself and its block, having left a process in a
# session of its own: the run ends it all at the deadline, and says that the
# block did not end.
{
    shown stops-itself
    echo
    block 'stops itself' 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/stops-itself.patch && g++ src/returnCopyTest.cpp -o returnCopyTest >/dev/null && ./returnCopyTest >/dev/null'
} >"$root/page.md"
README_TEST_DEADLINE=5 run_check
if ((status == 1)) && grep -q '^  fake-one: no end within its time' "$scratch/output" &&
    ! left_behind >"$scratch/left"; then
    echo "ok - a block that stops itself"
else
    cat "$scratch/left" >>"$scratch/output" 2>/dev/null || true
    fail "a block that stops itself: status $status"
fi

# A run stopped with TERM while a block runs: it ends at once, and leaves
# nothing behind, not even the process the block's program left.
{
    shown daemon
    echo
    block waits 'git checkout HEAD -- src/returnCopyTest.cpp && git apply labs/daemon.patch && g++ src/returnCopyTest.cpp -o returnCopyTest && ./returnCopyTest && sleep 300'
} >"$root/page.md"
check_page &
runner=$!
for ((tries = 0; tries < 100; tries++)); do
    [[ -z $(sleepers) ]] || break
    sleep 0.1
done
started=$(sleepers)
kill -TERM "$runner" 2>/dev/null || true
wait "$runner" || true
if [[ -n $started ]] && ! left_behind >"$scratch/left"; then
    echo "ok - stopped with TERM"
else
    echo "the program's process: ${started:-never started}" >>"$scratch/output"
    cat "$scratch/left" >>"$scratch/output" 2>/dev/null || true
    fail "stopped with TERM"
fi

if ((failures)); then
    echo "README check tests: $failures failed"
    exit 1
fi
echo "README check tests: all passed"
