#!/usr/bin/env bash
# The test command: installs what is missing, builds and runs every test, first plain, then with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

echo "== formatting (.clang-format)"
(cd "$root" && git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror)

echo "== plain build"
"$root/scripts/build.sh" "$root/build/plain" -DWERROR=ON
ctest --test-dir "$root/build/plain" --output-on-failure -j "$jobs"

echo "== sanitizer build"
"$root/scripts/build.sh" "$root/build/asan" -DWERROR=ON -DSANITIZERS=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

echo "== fuzzing of the remote-call and signature readers (clang, libFuzzer, bounded runs)"
CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCVL_FUZZ=ON -DWERROR=ON -DSANITIZERS=OFF >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs" --target fuzz_codec fuzz_session fuzz_minisign
ctest --test-dir "$root/build/fuzz" -R '^fuzz_(codec|session|minisign)$' --output-on-failure
