#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and checks what was installed; then builds the
# examples against that copy, once as a CMake project (find_package) and once with the compilers
# and `pkg-config --cflags --libs k4g` alone, and runs them: the C example writes a dataset and
# reads it back, the Fortran example writes one, the C++ example prints the statistics of both.
set -euo pipefail

programs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2 ;;
    --build) build_dir=$2 ;;
    --config) config=$2 ;;
    --work) work=$2 ;;
    --generator) generator=$2 ;;
    --make-program) make_program=$2 ;;
    --cc) cc=$2 ;;
    --cxx) cxx=$2 ;;
    --fc) fc=$2 ;;
    --pkg-config) pkg_config=$2 ;;
    --programs) programs=$2 ;;
    *) echo "install_test.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

fail() {
  echo "FAIL: $*"
  exit 1
}

# Runs a command with its output in a log, shown only when the command fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "$* (log: $log)"; }
}

# Sorted names on one line, for comparing file lists.
one_line() { sort | tr '\n' ' ' | sed 's/ $//'; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

echo "== installing $build_dir into $prefix"
logged "$work/install.log" cmake --install "$build_dir" --prefix "$prefix" --config "$config"

# Only the public headers, with their folders; the two static libraries; the programs.
headers=$(cd "$prefix" && find . -path './include/*' -type f | one_line)
[ "$headers" = "./include/binio/binio.h ./include/k4g/k4g.h ./include/k4g/k4g_fortran.h" ] ||
  fail "installed headers: $headers"
libraries=$(find "$prefix" -type f \( -name '*.a' -o -name '*.so*' \) -printf '%f\n' | one_line)
[ "$libraries" = "libbinio.a libk4g.a" ] || fail "installed libraries: $libraries"
installed_programs=$( (find "$prefix/bin" -type f -printf '%f\n' 2>/dev/null || true) | one_line)
expected_programs=$(printf '%s\n' $programs | one_line)
[ "$installed_programs" = "$expected_programs" ] ||
  fail "installed programs: '$installed_programs', expected '$expected_programs'"
internal=$(find "$prefix" \( -name '*.hpp' -o -name '*dump*' -o -name '*.o' \) -print)
[ -z "$internal" ] || fail "internal files installed: $internal"
config_file=$(find "$prefix" -name k4gConfig.cmake)
[ -n "$config_file" ] && [ -f "$(dirname "$config_file")/k4gConfigVersion.cmake" ] ||
  fail "no CMake package with a version file under $prefix"
pc_file=$(find "$prefix" -name k4g.pc)
[ -n "$pc_file" ] || fail "no k4g.pc under $prefix"

# The expected statistics line (levels, valid points, missing points) of each example variable.
expect_stats() {
  local out=$1 var=$2 want=$3 got
  got=$(awk -v v="$var" '$1 == v { print $3, $4, $5 }' "$out")
  [ "$got" = "$want" ] || { cat "$out"; fail "$out: $var has '$got', expected '$want'"; }
}

run_examples() {
  local dir=$1
  echo "== running the examples built in $dir"
  cd "$dir"
  logged write_read.out ./k4g_write_read c_example.k4g
  logged stats_c.out ./k4g_stats c_example.k4g
  expect_stats stats_c.out U "3 287 1"
  expect_stats stats_c.out T "1 96 0"
  # The binding cuts file names at 99 characters: give the Fortran example a short one.
  logged fortran_write.out ./k4g_fortran_write fortran_example.k4g
  logged stats_fortran.out ./k4g_stats fortran_example.k4g
  expect_stats stats_fortran.out W "4 960 0"
  expect_stats stats_fortran.out RAIN "1 234 6"
  cd - >/dev/null
}

warnings_c=(-Wall -Wextra -Werror)
warnings_fortran=(-Wall -Werror)

echo "== building the examples with find_package(k4g)"
cmake_build=$work/cmake-build
logged "$work/cmake-configure.log" cmake -S "$source_dir/examples" -B "$cmake_build" \
  -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_Fortran_COMPILER="$fc" \
  -DCMAKE_C_FLAGS="${warnings_c[*]}" -DCMAKE_CXX_FLAGS="${warnings_c[*]}" \
  -DCMAKE_Fortran_FLAGS="${warnings_fortran[*]}" -DCMAKE_PREFIX_PATH="$prefix"
found=$(sed -n 's/^k4g_DIR:PATH=//p' "$cmake_build/CMakeCache.txt")
[ "$found" -ef "$(dirname "$config_file")" ] || fail "find_package found k4g in '$found'"
logged "$work/cmake-build.log" cmake --build "$cmake_build" --config Release
run_examples "$(dirname "$(find "$cmake_build" -type f -name k4g_write_read -print -quit)")"

echo "== building the examples with pkg-config"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc_file")
[ "$("$pkg_config" --variable=includedir k4g)" -ef "$prefix/include" ] ||
  fail "k4g.pc does not point at the install prefix: $(cat "$pc_file")"
flags=$("$pkg_config" --cflags --libs k4g) || fail "pkg-config --cflags --libs k4g"
read -r -a pc_flags <<<"$flags"
pc_build=$work/pkg-config-build
mkdir -p "$pc_build"
examples=$source_dir/examples
logged "$work/pc-c.log" "$cc" "${warnings_c[@]}" -o "$pc_build/k4g_write_read" \
  "$examples/c/write_read.c" "${pc_flags[@]}"
logged "$work/pc-cxx.log" "$cxx" "${warnings_c[@]}" -o "$pc_build/k4g_stats" \
  "$examples/cpp/dataset_stats.cpp" "${pc_flags[@]}"
logged "$work/pc-fortran.log" "$fc" "${warnings_fortran[@]}" -o "$pc_build/k4g_fortran_write" \
  "$examples/fortran/write_dataset.f90" "${pc_flags[@]}"
run_examples "$pc_build"

echo "install test: installed copy checked, examples built and run with CMake and pkg-config"
