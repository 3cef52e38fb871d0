#!/usr/bin/env bash
# No test suite vanishes without a word: in the CMake files of tests/, bench/
# and fuzz/, a folder leaves only through velnor_tests_need (which puts a
# failing "<suite>.NotBuilt" test in the suite's place), never through a bare
# `if(NOT TARGET …) return()`. Prints each return() that is not the answer
# to `if(NOT VELNOR_TESTS_READY)`.
set -euo pipefail
root=${1:?usage: check-test-guards.sh SOURCE_DIR}
cd "$root"

status=0
while IFS= read -r file; do
  previous=""
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    if [[ $line =~ ^[[:space:]]*return\(\) ]] &&
       ! [[ $previous =~ ^[[:space:]]*if\(NOT[[:space:]]+VELNOR_TESTS_READY\) ]]; then
      echo "$file:$number: return() outside 'if(NOT VELNOR_TESTS_READY)': a suite would vanish"
      status=1
    fi
    [[ $line =~ ^[[:space:]]*(#.*)?$ ]] || previous=$line
  done <"$file"
done < <(find tests bench fuzz -name CMakeLists.txt -o -name '*.cmake' | sort)
exit $status
