#!/usr/bin/env bash
# Runs the examples of README.md as a learner would, and compares what each
# prints with the output the README shows beside it.
#
#   bash tests/readme.sh [FOLDER]
#
# The README's own text is the input. HTML comments, which do not render,
# mark the blocks, each comment on a line of its own just above its block:
#   <!-- !test in NAME -->          a command block, run
#   <!-- !test out NAME -->         the output of the command block NAME
#   <!-- !test check NAME -->       a command block that only has to succeed
#   <!-- !test exit N -->           the next command block ends with status N
#   <!-- !test compilers C... -->   the next command block runs with these alone
#
# The blocks run one at a time, in the README's order, with bash, in a
# learner's folder: a git repository that holds the original
# src/returnCopyTest.cpp and goes on from one block to the next, as a
# learner's clone does. There is one such folder for each of g++, clang++
# and clang++-19, and in each the block's own `g++` and `clang++` run that
# compiler. The output is standard output and standard error together, as a
# terminal shows them, in a UTF-8 locale. In an output block, "…" stands for
# text that changes from run to run, such as an address: it matches any
# text, of one character or more, within its line.
#
# The output blocks hold the exact words of the toolchain the README names.
# On another machine (other compiler versions, another /bin/sh, no UTF-8
# locale) or with a tool missing, the run says in one line what differs and
# is skipped (status 77, which CTest reports as skipped), unless
# README_TEST_REQUIRED is set, as CI sets it: then it runs all the same, and
# fails on any difference.
#
# The learners' folders go into FOLDER (default: build/readme in the clone),
# where programs may run, unlike a temporary folder on some machines. They
# are removed however the run ends: its own deadline, README_TEST_DEADLINE
# seconds (default 420), ends it well before CTest's timeout would kill it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readme=$root/README.md
compilers=(g++ clang++ clang++-19)
deadline=$((SECONDS + ${README_TEST_DEADLINE:-420}))
block_limit=120 # seconds; every block takes a few

# The toolchain whose words README.md shows: Debian 12's.
declare -A version=([g++]=12.2.0 [clang++]=14.0.6 [clang++-19]=19.1.7)
version_of() {
    case $1 in
        g++) "$1" -dumpfullversion ;;
        *) "$1" -dumpversion ;;
    esac
}

skip_or_go_on() {
    echo "README examples: $1"
    if [[ -z ${README_TEST_REQUIRED-} ]]; then
        exit 77
    fi
    echo "README examples: required, so they run all the same"
}

missing=()
for tool in git timeout diff "${compilers[@]}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "README examples not run: missing ${missing[*]}"
    [[ -n ${README_TEST_REQUIRED-} ]] && exit 1
    exit 77
fi

differs=()
for compiler in "${compilers[@]}"; do
    found=$(version_of "$compiler" 2>/dev/null || echo unknown)
    [[ $found == "${version[$compiler]}" ]] ||
        differs+=("$compiler is $found, not ${version[$compiler]}")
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
    skip_or_go_on "skipped, this machine is not the one README.md shows: ${joined:2}"
fi

# --- Read the blocks out of README.md ----------------------------------------

names=()                # the command blocks, in the README's order
declare -A kind=()      # NAME -> in or check
declare -A command=()   # NAME -> the command block
declare -A expected=()  # NAME -> the output block, where it has one
declare -A status=()    # NAME -> the status it ends with
declare -A only=()      # NAME -> the compilers it runs with, where not all

fail_readme() {
    echo "README.md:$line_number: $*" >&2
    exit 1
}

pending= # what the next block is: "in NAME", "out NAME" or "check NAME"
pending_exit=
pending_compilers=
in_block=false
block=
line_number=0
while IFS= read -r line || [[ -n $line ]]; do
    ((line_number += 1))
    if $in_block; then
        if [[ $line == '```' ]]; then
            in_block=false
            name=${pending#* }
            case $pending in
                out\ *) expected[$name]=$block ;;
                *) command[$name]=$block ;;
            esac
            pending=
        else
            block+=$line$'\n'
        fi
        continue
    fi
    if [[ $line =~ ^'<!-- !test '(.*)' -->'$ ]]; then
        read -r verb argument <<<"${BASH_REMATCH[1]}"
        case $verb in
            in | check)
                [[ -z ${kind[$argument]-} ]] || fail_readme "a second command block named \"$argument\""
                names+=("$argument")
                kind[$argument]=$verb
                status[$argument]=${pending_exit:-0}
                only[$argument]=$pending_compilers
                pending_exit= pending_compilers=
                pending="$verb $argument"
                ;;
            out) pending="out $argument" ;;
            exit) pending_exit=$argument ;;
            compilers)
                for compiler in $argument; do
                    [[ -n ${version[$compiler]-} ]] ||
                        fail_readme "\"$compiler\" is not one of ${compilers[*]}"
                done
                pending_compilers=$argument
                ;;
            *) fail_readme "unknown marker \"$verb\"" ;;
        esac
        continue
    fi
    if [[ $line == '```'* && -n $pending ]]; then
        in_block=true
        block=
    elif [[ -n $pending && -n $line ]]; then
        fail_readme "\"$pending\" is not followed by a block"
    fi
done <"$readme"
[[ -z $pending && -z $pending_exit && -z $pending_compilers ]] ||
    fail_readme "a marker at the end with no block after it"
for name in "${names[@]}"; do
    if [[ ${kind[$name]} == in && -z ${expected[$name]+set} ]]; then
        fail_readme "the command block \"$name\" has no output block"
    fi
done
for name in "${!expected[@]}"; do
    [[ ${kind[$name]-} == in ]] || fail_readme "the output block \"$name\" has no command block"
done

# --- The learners' folders -----------------------------------------------------

parent=${1:-$root/build/readme}
mkdir -p "$parent"
work=$(mktemp -d "$parent/run.XXXXXX")
child=
cleanup() {
    [[ -z $child ]] || kill -TERM "$child" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The learner's environment, free of the caller's settings that change what
# the compilers, git or AddressSanitizer print.
learner_env=(env -i "PATH=$PATH" "HOME=$work" LC_ALL=C.UTF-8 TERM=dumb
    GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null)
[[ -z ${TMPDIR-} ]] || learner_env+=("TMPDIR=$TMPDIR")

for compiler in "${compilers[@]}"; do
    folder=$work/$compiler
    mkdir -p "$folder/src"
    cp "$root/src/returnCopyTest.cpp" "$folder/src/"
    "${learner_env[@]}" git -C "$folder" init -q
    "${learner_env[@]}" git -C "$folder" add src
    "${learner_env[@]}" git -C "$folder" -c user.name=learner \
        -c user.email=learner@example.invalid commit -q -m "the original file"
done

# --- Run them --------------------------------------------------------------------

# Runs block NAME with COMPILER in its folder, into $work/out.
run_block() {
    local name=$1 compiler=$2 left=$((deadline - SECONDS))
    ((left > 0)) || {
        echo "(not run: the run's deadline had passed)" >"$work/out"
        return 124
    }
    ((left < block_limit)) || left=$block_limit
    # bash allows + in a function's name.
    local script="g++() { command $compiler \"\$@\"; }
clang++() { command $compiler \"\$@\"; }
${command[$name]}"
    local code=0
    (cd "$work/$compiler" &&
        exec timeout --kill-after=5 "$left" "${learner_env[@]}" bash -c "$script") \
        >"$work/out" 2>&1 </dev/null &
    child=$!
    wait "$child" || code=$?
    child=
    return "$code"
}

# Whether LINE is what the output block's line WANTED shows, "…" and all.
line_matches() {
    local wanted=$1 line=$2
    [[ $wanted == *…* ]] || {
        [[ $line == "$wanted" ]]
        return
    }
    local pattern
    pattern=$(printf '%s' "$wanted" | sed -e 's/[][\\.*^$+?(){}|]/\\&/g' -e 's/…/.+/g')
    [[ $line =~ ^$pattern$ ]]
}

# Compares the output of the last block run with the output block of NAME.
# Where they differ, prints the difference, with every line that matches the
# README's shown as the README's.
output_differs() {
    local name=$1 compiler=$2 wanted got i same=true
    mapfile -t wanted <<<"${expected[$name]%$'\n'}"
    [[ -n ${expected[$name]} ]] || wanted=()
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
    $same && return 1
    echo "  $compiler printed something else:"
    diff -u --label README.md --label "$compiler" <(printf '%s' "${expected[$name]}") "$work/seen" |
        sed 's/^/    /'
    return 0
}

failed=0
number=0
echo "README examples: ${#names[@]} command blocks, each with ${compilers[*]} unless marked"
for name in "${names[@]}"; do
    ((number += 1))
    read -r -a with <<<"${only[$name]:-${compilers[*]}}"
    problems=()
    for compiler in "${with[@]}"; do
        code=0
        run_block "$name" "$compiler" || code=$?
        report=
        if ((code == 124 || code == 137)) && ((code != ${status[$name]})); then
            report+="  $compiler: no end within its time; what it printed:"$'\n'
            report+=$(sed 's/^/    /' "$work/out")$'\n'
        elif ((code != ${status[$name]})); then
            report+="  $compiler: status $code, not ${status[$name]}"$'\n'
            if [[ ${kind[$name]} == check ]]; then
                report+=$(sed 's/^/    /' "$work/out")$'\n'
            fi
        fi
        if [[ ${kind[$name]} == in ]] && difference=$(output_differs "$name" "$compiler"); then
            report+=$difference$'\n'
        fi
        [[ -z $report ]] || problems+=("$report")
    done
    if ((${#problems[@]})); then
        ((failed += 1))
        echo "not ok $number - $name"
        printf '%s' "${problems[@]}"
    else
        echo "ok $number - $name (${with[*]})"
    fi
done

if ((failed)); then
    echo "README examples: $failed of $number differ from README.md"
    exit 1
fi
echo "README examples: all $number as README.md shows them"
