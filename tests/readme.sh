#!/usr/bin/env bash
# Runs every example of README.md, as a learner would, and compares what it
# prints with the output the README shows beside it.
#
#   tests/readme.sh                      run them all (CTest and .ci/run do)
#   tests/readme.sh example [COMPILER…]  run one; txm calls this for each
#
# txm (from npm, pinned) reads the examples out of README.md, where HTML
# comments, which do not render, mark each command block and its output.
# Each block runs with bash in a learner's folder: a git repository holding
# the original src/returnCopyTest.cpp, kept from one block to the next, so
# that a block may go on from where the one before it left off. There is one
# such folder for each compiler, g++, clang++ (14) and clang++-19, and in
# each the block's own `g++` and `clang++` run that compiler. A block marked
# with compilers runs with those alone. The output is standard output and
# standard error together, as a terminal shows them, in a UTF-8 locale, with
# addresses and process numbers, which change from run to run, shown as "…".
# When the compilers' outputs differ, each is printed under its compiler's
# name, so that txm's diff names the one that differs.
#
# Where a tool is missing, the run is skipped (status 77, which CTest reports
# as skipped), unless README_TEST_REQUIRED is set, as .ci/run sets it.
set -euo pipefail

compilers=(g++ clang++ clang++-19)
txm=txm@8.2.0

if [[ ${1-} == example ]]; then
    shift
    (($#)) && compilers=("$@")
    block=$(cat)
    first=$README_TEST_FOLDERS/${compilers[0]}.out
    same=true
    for compiler in "${compilers[@]}"; do
        output=$README_TEST_FOLDERS/$compiler.out
        # The block's g++ and clang++ are functions that run the compiler
        # under test; bash allows + in a function's name.
        status=0
        (cd "$README_TEST_FOLDERS/$compiler" && bash -c "g++() { command $compiler \"\$@\"; }
clang++() { command $compiler \"\$@\"; }
$block") >"$output" 2>&1 </dev/null || status=$?
        sed -E -i 's/0x[0-9a-f]+/0x…/g; s/^==[0-9]+==/==…==/' "$output"
        echo "$status" >"$output.status"
        if ! cmp -s "$first" "$output" || ! cmp -s "$first.status" "$output.status"; then
            same=false
        fi
    done
    if $same; then
        cat "$first"
        exit "$(cat "$first.status")"
    fi
    for compiler in "${compilers[@]}"; do
        echo "[$compiler, status $(cat "$README_TEST_FOLDERS/$compiler.out.status")]"
        cat "$README_TEST_FOLDERS/$compiler.out"
    done
    exit 1
fi

cd "$(dirname "$0")/.."
missing=()
for tool in git npx "${compilers[@]}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "README examples not run: missing ${missing[*]}"
    [[ -n ${README_TEST_REQUIRED-} ]] && exit 1
    exit 77
fi

README_TEST_FOLDERS=$(mktemp -d)
export README_TEST_FOLDERS
trap 'rm -rf "$README_TEST_FOLDERS"' EXIT
for compiler in "${compilers[@]}"; do
    folder=$README_TEST_FOLDERS/$compiler
    mkdir -p "$folder/src"
    cp src/returnCopyTest.cpp "$folder/src/"
    git -C "$folder" init -q
    git -C "$folder" add src
    git -C "$folder" -c user.name=learner -c user.email=learner@example.invalid \
        commit -q -m "the original file"
done
export LC_ALL=C.UTF-8
# One block at a time, in the README's order, as a learner goes.
npx --yes "$txm" --jobs 1 README.md
