#!/usr/bin/env bash
# Runs the examples of the lesson pages as a learner would, and compares what
# each prints with the output the page shows beside it.
#
#   bash tests/readme.sh [--folder DIR] [--compilers 'C...'] [--source FILE]
#                        [--any-machine] [PAGE...]
#
# The pages (by default README.md and docs/second-lesson.md) are the input.
# HTML comments, which do not render, mark their blocks, each comment on a
# line of its own above its block:
#   <!-- !test in NAME -->          a command block, run; its output is shown
#   <!-- !test out NAME -->         what the command block NAME prints
#   <!-- !test check NAME -->       a command block that only has to succeed
#   <!-- !test skip WHY -->         a command block that is not run, and why
#   <!-- !test exit N -->           the next command block ends with status N
#   <!-- !test compilers C... -->   the next command block runs with these alone
# Every command block (```sh) needs one of the first four. The check fails
# closed: a page with no example, a line that looks like a marker but is not
# one, a marker with no name, a second block of one name, a command block
# with no marker, or an output block with no command block, is an error that
# names its line. Windows line ends are read as line ends.
#
# Each page runs in learners' folders of its own: git repositories that hold
# the original src/returnCopyTest.cpp (--source) and go on from one block to
# the next, as a learner's clone does. There is one folder for each compiler
# (--compilers; by default g++, clang++ and clang++-19), and in each, `g++`,
# `clang++` and `c++` on the blocks' PATH are that compiler, however they are
# reached. A block runs with bash under `set -e`: any command that fails stops
# it, and the block must end with status 0 unless an exit marker says
# otherwise. Only the last command of a block may be an && or || list, since
# `set -e` does not stop at a failure inside one. Its output is standard
# output and standard error together, in a UTF-8 locale. In an output block,
# "…" stands for one word that changes from run to run (an address, a process
# number, a value): it matches one or more characters other than white space.
#
# A block that changes the file (it holds `git apply`) must stand alone, its
# patch with hunk headers that name the lines it changes: it runs again in a
# fresh folder, where it must print the same; and once more,
# as pasted into a terminal (no `set -e`), in a folder whose file is some
# other program, where its patch does not apply: there it must end non-zero
# without running a compiler or a program. A block that starts with the file
# changed, and does not itself change it back or anew, must say in a comment
# on its first line which change it compiles. After the last block of a page,
# the file must be the original again.
#
# The output blocks hold the exact words of the toolchain the pages name. On
# another machine (other compiler versions, another /bin/sh, no UTF-8 locale)
# the run says in one line what differs and is skipped (status 77, which
# CTest reports as skipped), unless README_TEST_REQUIRED is set, as CI sets
# it: then it runs all the same, and fails on any difference. --any-machine
# leaves out that comparison, for the check's own tests.
#
# The learners' folders go into a folder of their own in DIR (default:
# build/readme in the clone), where programs may run, unlike a temporary
# folder on some machines; so does the blocks' TMPDIR. After each block its
# process group is ended. The folder is removed however the run ends: its own
# deadline, README_TEST_DEADLINE seconds (default 480), ends it well before
# CTest's timeout would kill it.
set -euo pipefail
# Bytes, not characters, for every comparison the script itself makes.
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    echo "usage: bash tests/readme.sh [--folder DIR] [--compilers 'C...'] [--source FILE] [--any-machine] [PAGE...]" >&2
    exit 2
}

parent=$root/build/readme
compilers=(g++ clang++ clang++-19)
source_file=$root/src/returnCopyTest.cpp
any_machine=false
pages=()
while (($#)); do
    case $1 in
        --folder | --compilers | --source)
            (($# >= 2)) || usage
            case $1 in
                --folder) parent=$2 ;;
                --compilers) read -r -a compilers <<<"$2" ;;
                --source) source_file=$2 ;;
            esac
            shift 2
            ;;
        --any-machine) any_machine=true && shift ;;
        -*) usage ;;
        *) pages+=("$1") && shift ;;
    esac
done
((${#pages[@]})) || pages=("$root/README.md" "$root/docs/second-lesson.md")
# Each page as messages name it: from the clone's top where it is in the clone.
page_names=("${pages[@]#"$root"/}")
((${#compilers[@]})) || usage
deadline=$((SECONDS + ${README_TEST_DEADLINE:-480}))
block_limit=120 # seconds; every block takes a few

not_run() {
    echo "README examples not run: $1"
    [[ -z ${README_TEST_REQUIRED-} ]] || exit 1
    exit 77
}
((BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4))) ||
    not_run "bash $BASH_VERSION is older than 4.4"
[[ $(uname -s) == Linux ]] || not_run "the examples are Linux commands, and this is $(uname -s)"
missing=()
for tool in git timeout diff "${compilers[@]}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
((${#missing[@]} == 0)) || not_run "missing ${missing[*]}"

# --- Read the pages ----------------------------------------------------------

# Block B of all pages, in order: where it is, what it is, and how it runs.
b_page=() b_line=() b_name=() b_kind=() b_text=() b_status=() b_only=() b_changes=()
declare -A out_text=() # "PAGE NAME" -> its output block
declare -A out_line=() # "PAGE NAME" -> where that block is
declare -A named=()    # "PAGE NAME" -> the command block's number
page_first=()          # page P's blocks are page_first[P] ... page_first[P+1]-1

fail_page() {
    echo "$1:$2: $3" >&2
    exit 1
}

# The start of a here-document (<<EOF, <<'EOF', <<-EOF): its delimiter is
# BASH_REMATCH's last group.
heredoc_start="<<-?[[:space:]]*['\"]?([A-Za-z_][A-Za-z0-9_]*)"

# The commands of a shell block, one a line: here-document bodies, comments and
# blank lines left out, and lines that go on (\, |, && or || at the end)
# joined to the next.
commands_of() {
    local line heredoc= joined=
    while IFS= read -r line; do
        if [[ -n $heredoc ]]; then
            while [[ $line == $'\t'* ]]; do line=${line#$'\t'}; done
            [[ $line != "$heredoc" ]] || heredoc=
            continue
        fi
        if [[ $line =~ $heredoc_start ]]; then
            heredoc=${BASH_REMATCH[1]}
        fi
        [[ ! $line =~ ^[[:space:]]*(#|$) ]] || continue
        joined+=$line
        if [[ $line =~ (\\|\||\&\&)[[:space:]]*$ ]]; then
            joined=${joined%\\}
            joined+=' '
            continue
        fi
        printf '%s\n' "$joined"
        joined=
    done <<<"$1"
    [[ -z $joined ]] || printf '%s\n' "$joined"
}

# The patch that a block's `git apply` reads from its here-document.
patch_of() {
    local line delimiter= body= reading=false
    while IFS= read -r line; do
        if $reading; then
            [[ $line != "$delimiter" ]] || {
                printf '%s' "$body"
                return 0
            }
            body+=$line$'\n'
        elif [[ $line =~ git[[:space:]]+apply[[:space:]]*$heredoc_start ]]; then
            delimiter=${BASH_REMATCH[1]} reading=true
        fi
    done <<<"$1"
    return 1
}

# Records the command block just read (its marker is at line $3 of page $1).
add_block() {
    local shown=$1 name=$2 line=$3 kind=$4 text=$5 exit_status=$6 only=$7
    local -a commands=()
    mapfile -t commands < <(commands_of "$text")
    ((${#commands[@]})) || fail_page "$shown" "$line" "the block \"$name\" has no command"
    local i last=$((${#commands[@]} - 1)) changes=false
    for i in "${!commands[@]}"; do
        if ((i < last)) && [[ ${commands[i]} == *'&&'* || ${commands[i]} == *'||'* ]]; then
            fail_page "$shown" "$line" "in \"$name\", only the last command may hold && or ||: set -e does not stop at a failure inside a list"
        fi
        [[ ! ${commands[i]} =~ (^|[^[:alnum:]_-])git[[:space:]]+apply([[:space:]]|$) ]] || changes=true
    done
    named["$shown $name"]=${#b_name[@]}
    b_page+=("$shown") b_line+=("$line") b_name+=("$name") b_kind+=("$kind") b_text+=("$text")
    b_status+=("$exit_status") b_only+=("$only") b_changes+=("$changes")
}

read_page() {
    local page=$1 shown=$2
    [[ -f $page ]] || fail_page "$shown" 0 "no such page"
    local -a lines
    mapfile -t lines <"$page"
    local n=0 line verb argument pending= pending_line=0 pending_exit= pending_compilers=
    local fence=false fence_line=0 fence_for= body= compiler
    for line in "${lines[@]}"; do
        ((n += 1))
        line=${line%$'\r'} # a Windows checkout's line ends
        if $fence; then
            if [[ $line == '```' ]]; then
                fence=false
                case $fence_for in
                    in\ * | check\ *)
                        add_block "$shown" "${fence_for#* }" "$pending_line" "${fence_for%% *}" \
                            "$body" "${pending_exit:-0}" "$pending_compilers"
                        pending_exit= pending_compilers=
                        ;;
                    out\ *)
                        [[ -z ${out_text["$shown ${fence_for#* }"]+set} ]] ||
                            fail_page "$shown" "$pending_line" "a second output block \"${fence_for#* }\" (the first is at line ${out_line["$shown ${fence_for#* }"]})"
                        out_text["$shown ${fence_for#* }"]=$body
                        out_line["$shown ${fence_for#* }"]=$pending_line
                        ;;
                esac
                fence_for=
            else
                body+=$line$'\n'
            fi
            continue
        fi
        # Anything that starts like a marker must be one, exactly.
        if [[ $line == *'!test'* || ${line,,} =~ ^[[:space:]]*\<!--[[:space:]]*!?[[:space:]]*test([^[:alnum:]]|$) ]]; then
            [[ $line =~ ^'<!-- !test '([a-z]+)' '([^[:space:]]|[^[:space:]].*[^[:space:]])' -->'$ ]] ||
                fail_page "$shown" "$n" "not a marker, though it looks like one: <!-- !test VERB ARGUMENT --> on a line of its own"
            verb=${BASH_REMATCH[1]} argument=${BASH_REMATCH[2]}
            [[ $argument != *'-->'* ]] || fail_page "$shown" "$n" "two markers on one line"
            [[ -z $pending ]] || fail_page "$shown" "$pending_line" "the marker is not followed by its block"
            case $verb in
                in | check)
                    [[ -z ${named["$shown $argument"]+set} ]] ||
                        fail_page "$shown" "$n" "a second command block named \"$argument\" (the first is at line ${b_line[${named["$shown $argument"]}]})"
                    pending="$verb $argument" pending_line=$n
                    ;;
                out)
                    [[ -z $pending_exit && -z $pending_compilers ]] ||
                        fail_page "$shown" "$n" "an exit or compilers marker belongs above a command block, not an output block"
                    pending="out $argument" pending_line=$n
                    ;;
                skip)
                    [[ -z $pending_exit && -z $pending_compilers ]] ||
                        fail_page "$shown" "$n" "an exit or compilers marker above a block that is not run"
                    pending="skip $argument" pending_line=$n
                    ;;
                exit)
                    [[ $argument =~ ^[0-9]{1,3}$ ]] && ((argument <= 255)) ||
                        fail_page "$shown" "$n" "\"$argument\" is not an exit status"
                    [[ -z $pending_exit ]] || fail_page "$shown" "$n" "a second exit marker for one block"
                    pending_exit=$argument
                    ;;
                compilers)
                    for compiler in $argument; do
                        [[ " ${compilers[*]} " == *" $compiler "* ]] ||
                            fail_page "$shown" "$n" "\"$compiler\" is not one of ${compilers[*]}"
                    done
                    [[ -z $pending_compilers ]] || fail_page "$shown" "$n" "a second compilers marker for one block"
                    pending_compilers=$argument
                    ;;
                *) fail_page "$shown" "$n" "unknown marker \"$verb\"" ;;
            esac
            continue
        fi
        if [[ $line == '```'* ]]; then
            local info=${line#'```'}
            if [[ -n $pending ]]; then
                case $pending in
                    out\ *) [[ -z $info ]] || fail_page "$shown" "$n" "an output block opens with \`\`\` alone" ;;
                    *) [[ $info == sh ]] || fail_page "$shown" "$n" "a command block opens with \`\`\`sh" ;;
                esac
                fence_for=$pending
                pending=
            elif [[ -n $pending_exit || -n $pending_compilers ]]; then
                fail_page "$shown" "$n" "an exit or compilers marker above a block with no in or check marker"
            elif [[ $info =~ ^(sh|bash|shell|console|zsh)$ ]]; then
                fail_page "$shown" "$n" "a command block with no marker (in, check or skip) above it"
            fi
            fence=true fence_line=$n body=
            continue
        fi
        [[ -z $line ]] || [[ -z $pending && -z $pending_exit && -z $pending_compilers ]] ||
            fail_page "$shown" "$n" "text between a marker and its block"
    done
    ! $fence || fail_page "$shown" "$fence_line" "a block that is never closed"
    [[ -z $pending && -z $pending_exit && -z $pending_compilers ]] ||
        fail_page "$shown" "$n" "a marker at the end, with no block after it"
}

for p in "${!pages[@]}"; do
    page_first+=(${#b_name[@]})
    read_page "${pages[p]}" "${page_names[p]}"
    ((${#b_name[@]} > ${page_first[-1]})) ||
        fail_page "${page_names[p]}" 1 "no example: no command block has an in or check marker"
done
page_first+=(${#b_name[@]})
for b in "${!b_name[@]}"; do
    [[ ${b_kind[b]} == check || -n ${out_text["${b_page[b]} ${b_name[b]}"]+set} ]] ||
        fail_page "${b_page[b]}" "${b_line[b]}" "the command block \"${b_name[b]}\" has no output block"
done
for key in "${!out_line[@]}"; do
    [[ -n ${named[$key]+set} ]] && [[ ${b_kind[${named[$key]}]} == in ]] ||
        fail_page "${key%% *}" "${out_line[$key]}" "the output block \"${key#* }\" has no in block"
done

# --- The machine ---------------------------------------------------------------

if ! $any_machine; then
    # The toolchain whose words the pages show: Debian 12's.
    declare -A version=([g++]=12.2.0 [clang++]=14.0.6 [clang++-19]=19.1.7)
    differs=()
    for compiler in "${compilers[@]}"; do
        case $compiler in
            g++) found=$("$compiler" -dumpfullversion 2>/dev/null || echo unknown) ;;
            *) found=$("$compiler" -dumpversion 2>/dev/null || echo unknown) ;;
        esac
        [[ $found == "${version[$compiler]-}" ]] ||
            differs+=("$compiler is $found, not ${version[$compiler]-one the pages show}")
    done
    shell=$(readlink -f /bin/sh)
    [[ ${shell##*/} == dash ]] || differs+=("/bin/sh is ${shell##*/}, not dash")
    locales=$(locale -a 2>/dev/null || true)
    [[ $'\n'$locales$'\n' =~ $'\n'C\.(utf8|UTF-8)$'\n' ]] || differs+=("no C.UTF-8 locale")
    # GCC 12's and clang 14's AddressSanitizer cannot start above 28 bits.
    rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
    ((rnd_bits <= 28)) || differs+=("vm.mmap_rnd_bits is $rnd_bits, not 28 or less")
    if ((${#differs[@]})); then
        joined=$(printf '; %s' "${differs[@]}")
        echo "README examples: skipped, this machine is not the one the pages show: ${joined:2}"
        [[ -n ${README_TEST_REQUIRED-} ]] || exit 77
        echo "README examples: required, so they run all the same"
    fi
fi

# --- The learners' folders -----------------------------------------------------

work=
child=
# Ends the process group of the block that runs, if one does, and waits until
# none of it is left.
end_block() {
    [[ -n $child ]] || return 0
    kill -KILL -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    local tries=0
    while group_lives "$child" && ((tries++ < 100)); do
        sleep 0.05
    done
    child=
}
# Whether a process of group GROUP still runs. One that has ended but is not
# yet collected (a zombie: not every machine's first process collects them
# at once) does not count.
group_lives() {
    local stat fields
    kill -0 -- "-$1" 2>/dev/null || return 1
    for stat in /proc/[0-9]*/stat; do
        { read -r fields <"$stat"; } 2>/dev/null || continue
        read -r -a fields <<<"${fields##*) }" # state, parent, group, ...
        [[ ${fields[0]} == Z || ${fields[2]} != "$1" ]] || return 0
    done
    return 1
}
cleanup() {
    end_block
    [[ -z $work ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# Named before it is made, so that a signal in between leaves nothing behind.
work=$parent/run.$$
rm -rf "$work"
mkdir -p "$work"
# This script's own temporary files, and the blocks', go with the folder.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# The learner's environment, free of the caller's settings that change what
# the compilers, git or AddressSanitizer print.
learner_env=(HOME="$work" LC_ALL=C.UTF-8 TERM=dumb TMPDIR="$TMPDIR"
    GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null)
in_learner_env() { env -i "${learner_env[@]}" PATH="$PATH" "$@"; }

# A clone whose src/returnCopyTest.cpp holds FILE, committed, in folder DIR.
make_clone() {
    local file=$1 dir=$2
    mkdir -p "$dir/src"
    cp "$file" "$dir/src/returnCopyTest.cpp"
    in_learner_env git -C "$dir" init -q
    in_learner_env git -C "$dir" add src
    in_learner_env git -C "$dir" -c user.name=learner -c user.email=learner@example.invalid \
        commit -q -m "the file"
}
# Folder $work/TO, afresh, as the clone $work/FROM was made.
fresh_clone() {
    rm -rf "${work:?}/$2"
    cp -a "$work/$1" "$work/$2"
}
make_clone "$source_file" "$work/original"
printf '%s\n' '// Another program, which none of the pages'"'"' patches fits.' \
    'int main() { return 0; }' >"$work/other.cpp"
make_clone "$work/other.cpp" "$work/other"
# A program of the other clone's, built before: a block must not run it.
printf '#!/bin/sh\necho "./returnCopyTest" >>"%s"\nexit 1\n' "$work/called" \
    >"$work/other/returnCopyTest"
chmod +x "$work/other/returnCopyTest"

# For each compiler, a folder for the front of PATH in which g++, clang++ and
# c++ run it. It is called by its full path, which is how GCC finds its own
# parts, and which names it as it names itself (compilers print the last part
# of the name they were called by). In the folder "none", every compiler and
# build tool only notes that it was called, and fails.
wrap() {
    local dir=$1 name=$2
    shift 2
    mkdir -p "$dir"
    printf '#!%s\n%s\n' "$BASH" "$*" >"$dir/$name"
    chmod +x "$dir/$name"
}
for compiler in "${compilers[@]}"; do
    real=$(type -P "$compiler")
    for name in g++ clang++ c++; do
        wrap "$work/bin/$compiler" "$name" "exec $(printf %q "$real") \"\$@\""
    done
done
for name in g++ clang++ c++ gcc cc clang make cmake "${compilers[@]}"; do
    wrap "$work/bin/none" "$name" "echo $(printf %q "$name") >>$(printf %q "$work/called"); exit 1"
done

# --- Run them --------------------------------------------------------------------

# Runs block B in folder DIR with the front of PATH in folder BIN, under
# `set -e` unless MODE is "terminal", into $work/out. Sets code to its status,
# or leaves ran false where the deadline had passed.
ran=false code=0
run_block() {
    local b=$1 dir=$2 bin=$3 mode=$4 left=$((deadline - SECONDS)) script=${b_text[$1]}
    ran=false code=0
    ((left > 0)) || return 0
    ((left < block_limit)) || left=$block_limit
    [[ $mode == terminal ]] || script=$'set -e\n'$script
    # timeout leads a process group of its own, which holds the whole block.
    (cd "$dir" && exec timeout --kill-after=5 "$left" \
        env -i "${learner_env[@]}" PATH="$bin:$PATH" "$BASH" -c "$script") \
        >"$work/out" 2>&1 </dev/null &
    child=$!
    wait "$child" || code=$?
    end_block
    ran=true
}

# The regular expression for a line of an output block: "…" is one word.
pattern_of() {
    local wanted=$1 pattern= c i
    for ((i = 0; i < ${#wanted}; i++)); do
        c=${wanted:i:1}
        case $c in
            [][\\.*^\$+?\(\)\{\}\|]) pattern+=\\$c ;;
            *) pattern+=$c ;;
        esac
    done
    printf '%s' "${pattern//…/[^[:space:]]+}"
}
line_matches() {
    local wanted=$1 line=$2 pattern
    [[ $wanted == *…* ]] || {
        [[ $line == "$wanted" ]]
        return
    }
    pattern=$(pattern_of "$wanted")
    [[ $line =~ ^$pattern$ ]]
}

# Whether the output of the block just run differs from the output block of
# block B; if so, prints the difference, with every line that matches the
# page's shown as the page's.
output_differs() {
    local b=$1 label=$2 expected wanted got i same=true
    expected=${out_text["${b_page[b]} ${b_name[b]}"]}
    mapfile -t wanted <<<"${expected%$'\n'}"
    [[ -n $expected ]] || wanted=()
    mapfile -t got <"$work/out"
    ((${#wanted[@]} == ${#got[@]})) || same=false
    for i in "${!got[@]}"; do
        if ((i < ${#wanted[@]})) && line_matches "${wanted[i]}" "${got[i]}"; then
            printf '%s\n' "${wanted[i]}"
        else
            printf '%s\n' "${got[i]}"
            same=false
        fi
    done >"$work/seen"
    ! $same || return 1
    echo "  $label printed something else:"
    diff -u --label "${b_page[b]}" --label "$label" <(printf '%s' "$expected") "$work/seen" |
        sed 's/^/    /' || true
    return 0
}

# Judges the block just run as block B, run by LABEL; adds any problem to
# problems.
judge() {
    local b=$1 label=$2 report=
    if ! $ran; then
        report="  $label: not run, the run's deadline had passed"$'\n'
    elif ((code == 124 || code == 137)) && ((code != b_status[b])); then
        report="  $label: no end within its time; what it printed:"$'\n'
        report+=$(sed 's/^/    /' "$work/out")$'\n'
    elif ((code != b_status[b])); then
        report="  $label: status $code, not ${b_status[b]}"$'\n'
        [[ ${b_kind[b]} == in ]] || report+=$(sed 's/^/    /' "$work/out")$'\n'
    fi
    if $ran && [[ ${b_kind[b]} == in ]] && difference=$(output_differs "$b" "$label"); then
        report+=$difference$'\n'
    fi
    [[ -z $report ]] || problems+=("$report")
}

failed=0
number=0
listed=$(printf '%s, ' "${page_names[@]}")
echo "README examples: ${#b_name[@]} command blocks in ${listed%, }, each with ${compilers[*]} unless marked"
for p in "${!pages[@]}"; do
    for compiler in "${compilers[@]}"; do
        fresh_clone original "$compiler"
    done
    for ((b = page_first[p]; b < page_first[p + 1]; b++)); do
        ((number += 1))
        read -r -a with <<<"${b_only[b]:-${compilers[*]}}"
        problems=()
        for compiler in "${with[@]}"; do
            folder=$work/$compiler
            # A block that goes on from a changed file says which change.
            if ! ${b_changes[b]} && [[ ${b_text[b]} != 'git restore '* && ${b_text[b]} != '#'* ]] &&
                ! git -C "$folder" diff --quiet 2>/dev/null; then
                problems+=("  $compiler: it starts with the file changed, and its first line is no comment saying which change it compiles"$'\n')
            fi
            run_block "$b" "$folder" "$work/bin/$compiler" strict
            judge "$b" "$compiler"
        done
        if ${b_changes[b]}; then
            # Its hunk headers say where the change goes: git applies a hunk
            # whose lines have moved at an offset, with headers that mislead.
            if patch=$(patch_of "${b_text[b]}"); then
                applied=$(git -C "$work/original" apply --check -v 2>&1 <<<"$patch" || true)
                if [[ $applied == *'(offset '* ]]; then
                    problems+=("  its patch applies only at an offset, so its hunk headers name the wrong lines:"$'\n'"$(grep -F '(offset ' <<<"$applied" | sed 's/^/    /')"$'\n')
                fi
            fi
            # Alone, in a fresh clone, with the first of its compilers.
            fresh_clone original alone
            run_block "$b" "$work/alone" "$work/bin/${with[0]}" strict
            judge "$b" "${with[0]}, pasted alone into a fresh clone"
            # Pasted into a terminal in a clone of some other program.
            rm -f "$work/called"
            fresh_clone other elsewhere
            run_block "$b" "$work/elsewhere" "$work/bin/none" terminal
            if ! $ran; then
                problems+=("  in a clone of another program: not run, the run's deadline had passed"$'\n')
            elif ((code == 0)) || [[ -e $work/called ]]; then
                report="  in a clone of another program, pasted into a terminal: status $code"
                [[ ! -e $work/called ]] || report+=", and it ran $(tr '\n' ' ' <"$work/called")"
                problems+=("$report"$'\n'"$(sed 's/^/    /' "$work/out")"$'\n')
            fi
        fi
        if ((b == page_first[p + 1] - 1)); then
            for compiler in "${compilers[@]}"; do
                git -C "$work/$compiler" diff --quiet ||
                    problems+=("  $compiler: after the page's last block, src/returnCopyTest.cpp is not the original"$'\n')
            done
        fi
        if ((${#problems[@]})); then
            ((failed += 1))
            echo "not ok $number - ${page_names[p]}:${b_line[b]} ${b_name[b]}"
            printf '%s' "${problems[@]}"
        else
            echo "ok $number - ${page_names[p]}:${b_line[b]} ${b_name[b]} (${with[*]})"
        fi
    done
done

if ((failed)); then
    echo "README examples: $failed of $number differ from the pages"
    exit 1
fi
echo "README examples: all $number as the pages show them"
