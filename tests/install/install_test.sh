#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and checks what was installed: headers, static and
# shared libraries (SONAMEs, and no exported name beyond those the public headers declare), the
# Fortran module, the CMake package and pkg-config files. Then builds the examples against that
# copy, as a CMake project (find_package) with the static and with the shared libraries and with
# the compilers and pkg-config alone, and runs them: the C example writes a dataset and reads it
# back, the Fortran examples write some, the C++ example prints the statistics of both. Last a
# small Fortran model writes datasets through the module's dump routine and reads them back, and
# zel2k4g must write the same files, byte for byte, from the same fields in a zel run.
set -euo pipefail

programs=""
man_pages=no
fc=""
readelf=readelf
nm=nm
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
    --readelf) readelf=$2 ;;
    --nm) nm=$2 ;;
    --pkg-config) pkg_config=$2 ;;
    --programs) programs=$2 ;;
    --man-pages) man_pages=$2 ;;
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

# Only the public headers, with their folders; each library static and shared; the programs.
headers=$(cd "$prefix" && find . -path './include/*' -type f | one_line)
expected_headers="./include/binio/binio.h ./include/k4g/k4g.h ./include/k4g/k4g_export.h"
expected_headers+=" ./include/k4g/k4g_fortran.h ./include/k4g/k4gdump.h"
[ "$headers" = "$expected_headers" ] || fail "installed headers: $headers"
libnames=(binio k4g k4gdump)
[ -n "$fc" ] && libnames+=(k4gfortran)
libdir=$(dirname "$(find "$prefix" -name libk4g.a)")
# The Python package's extension module is checked on its own, below.
libraries=$(find "$prefix" -path "$prefix/lib/python*" -prune -o -type f \( -name '*.a' -o \
  -name '*.so*' \) -printf '%f\n' | one_line)
expected_libraries=$(for lib in "${libnames[@]}"; do
  echo "lib$lib.a"
  echo "lib$lib.so.1.0.0"
done | one_line)
[ "$libraries" = "$expected_libraries" ] || fail "installed libraries: $libraries"
for lib in "${libnames[@]}"; do
  for link in "lib$lib.so" "lib$lib.so.1"; do
    [ -L "$libdir/$link" ] && [ "$libdir/$link" -ef "$libdir/lib$lib.so.1.0.0" ] ||
      fail "$libdir/$link is not a link to lib$lib.so.1.0.0"
  done
  soname=$("$readelf" -d "$libdir/lib$lib.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so.1.0.0 has SONAME '$soname'"
done

# Every name a shared library exports is a name its public headers declare for export, and every
# such name is exported; the Fortran module's library exports only names of the module.
declared() {
  sed -n 's/^\(K4G_API\|BINIO_API\) [^(]*[^A-Za-z0-9_(]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\2/p' "$@" |
    one_line
}
exported() { "$nm" -D --defined-only "$libdir/lib$1.so" | awk 'NF == 3 { print $3 }' | one_line; }
include=$prefix/include
check_exports() {
  local lib=$1 want got
  shift
  want=$(declared "$@")
  got=$(exported "$lib")
  [ -n "$want" ] || fail "no exported declarations found in $*"
  [ "$got" = "$want" ] || {
    echo "lib$lib.so exports:  $got"
    echo "its headers declare: $want"
    fail "lib$lib.so exports other names than its public headers declare"
  }
}
unmarked=$(grep -hE '^[A-Za-z_][A-Za-z0-9_ *]*[A-Za-z0-9_]\(' "$include"/k4g/*.h "$include"/binio/*.h |
  grep -vE '^(K4G_API|BINIO_API) ' || true)
[ -z "$unmarked" ] || fail "public functions declared without their export macro: $unmarked"
check_exports binio "$include/binio/binio.h"
check_exports k4g "$include/k4g/k4g.h" "$include/k4g/k4g_fortran.h"
check_exports k4gdump "$include/k4g/k4gdump.h"
if [ -n "$fc" ]; then
  others=$(exported k4gfortran | tr ' ' '\n' | grep -v '^__k4g_MOD_' | one_line || true)
  [ -z "$others" ] || fail "libk4gfortran.so exports names outside the module: $others"
  exported k4gfortran | grep -q '__k4g_MOD_k4gdumpstat' ||
    fail "libk4gfortran.so does not export the module's procedures: $(exported k4gfortran)"
fi
installed_programs=$( (find "$prefix/bin" -type f -printf '%f\n' 2>/dev/null || true) | one_line)
expected_programs=$(printf '%s\n' $programs | one_line)
[ "$installed_programs" = "$expected_programs" ] ||
  fail "installed programs: '$installed_programs', expected '$expected_programs'"
# Each program with its bash completion and (when they are built) its manual page; the guides.
for program in $programs; do
  [ -f "$prefix/share/bash-completion/completions/$program" ] ||
    fail "no bash completion for $program under $prefix/share/bash-completion/completions"
  if [ "$man_pages" = yes ]; then
    page=$prefix/share/man/man1/$program.1
    [ -f "$page" ] || fail "no manual page $page"
    if command -v man >/dev/null; then
      MANPAGER=cat man -l "$page" 2>&1 | grep -q "^NAME" || fail "man -l $page shows no page"
    fi
  fi
done
docdir=$prefix/share/doc/k4g
grep -q '^# zel2k4g' "$docdir/zel2k4g.md" 2>/dev/null || fail "the converter's guide is not $docdir/zel2k4g.md"
if [ -n "$fc" ]; then
  grep -q '^module k4g' "$docdir/k4g.f90" 2>/dev/null ||
    fail "the Fortran module's source is not $docdir/k4g.f90"
fi
internal=$(find "$prefix" \( -name '*.hpp' -o -name '*.o' -o -name '*.cpp' \) -print)
[ -z "$internal" ] || fail "internal files installed: $internal"
config_file=$(find "$prefix" -name k4gConfig.cmake)
[ -n "$config_file" ] && [ -f "$(dirname "$config_file")/k4gConfigVersion.cmake" ] ||
  fail "no CMake package with a version file under $prefix"
pc_file=$(find "$prefix" -name k4g.pc)
[ -n "$pc_file" ] || fail "no k4g.pc under $prefix"
fmoddir=""
if [ -n "$fc" ]; then
  fmoddir=$(dirname "$(find "$prefix" -name k4g.mod)")
  [ "$fmoddir" != . ] || fail "no Fortran module k4g.mod under $prefix"
fi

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
  if [ -n "$fc" ]; then
    # The binding cuts file names at 99 characters: give the Fortran example a short one.
    logged fortran_write.out ./k4g_fortran_write fortran_example.k4g
    logged stats_fortran.out ./k4g_stats fortran_example.k4g
    expect_stats stats_fortran.out W "4 960 0"
    expect_stats stats_fortran.out RAIN "1 234 6"
    logged model.out ./k4g_fortran_model
    grep -qx '001800.k4g: th 16 x 20, lowest level .100 km, largest value .*' model.out ||
      { cat model.out; fail "the model example printed something else"; }
    logged stats_model.out ./k4g_stats 000600.k4g
    # The dump routine sets no units: 5 levels, 1600 valid and no missing points.
    grep -Eq '^th +5 +1600 +0 ' stats_model.out || { cat stats_model.out; fail "model statistics"; }
  fi
  cd - >/dev/null
}

warnings_c=(-Wall -Wextra -Werror)
warnings_fortran=(-Wall -Werror)

# The shared libraries a program needs, by their SONAMEs.
needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(lib[a-z0-9]*\)\.so.*\]/\1/p' | one_line; }

# Checks that a program of the examples links the project's libraries as it should: shared (at
# least the SONAMEs of those named) or static (none of them).
expect_linked() {
  local program=$1 how=$2 got lib
  shift 2
  got=$(needed "$program")
  if [ "$how" = shared ]; then
    for lib in "$@"; do
      [[ " $got " == *" lib$lib "* ]] || fail "$program does not link lib$lib.so (needs: $got)"
    done
  else
    for lib in binio k4g k4gdump k4gfortran; do
      [[ " $got " != *" lib$lib "* ]] || fail "$program needs lib$lib.so (needs: $got)"
    done
  fi
}

fortran_options=()
[ -n "$fc" ] && fortran_options=(-DCMAKE_Fortran_COMPILER="$fc")
for how in static shared; do
  echo "== building the examples with find_package(k4g), $how libraries"
  cmake_build=$work/cmake-build-$how
  shared_option=OFF
  [ "$how" = shared ] && shared_option=ON
  logged "$work/cmake-configure-$how.log" cmake -S "$source_dir/examples" -B "$cmake_build" \
    -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${fortran_options[@]}" \
    -DCMAKE_C_FLAGS="${warnings_c[*]}" -DCMAKE_CXX_FLAGS="${warnings_c[*]}" \
    -DCMAKE_Fortran_FLAGS="${warnings_fortran[*]}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DK4G_EXAMPLES_SHARED=$shared_option
  found=$(sed -n 's/^k4g_DIR:PATH=//p' "$cmake_build/CMakeCache.txt")
  [ "$found" -ef "$(dirname "$config_file")" ] || fail "find_package found k4g in '$found'"
  logged "$work/cmake-build-$how.log" cmake --build "$cmake_build" --config Release
  built=$(dirname "$(find "$cmake_build" -type f -name k4g_write_read -print -quit)")
  expect_linked "$built/k4g_write_read" $how k4g
  if [ -n "$fc" ]; then
    expect_linked "$built/k4g_fortran_model" $how k4gfortran
  fi
  run_examples "$built"
done

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc_file")
[ "$("$pkg_config" --variable=includedir k4g)" -ef "$prefix/include" ] ||
  fail "k4g.pc does not point at the install prefix: $(cat "$pc_file")"
if [ -n "$fc" ]; then
  [ "$("$pkg_config" --variable=fmoddir k4g)" -ef "$fmoddir" ] ||
    fail "k4g.pc does not point at the Fortran module folder $fmoddir: $(cat "$pc_file")"
fi
examples=$source_dir/examples

# pkg-config's flags as it prints them: MODULE for the shared libraries, MODULE-static for the
# static ones, each line as it stands.
pc_flags_for() {
  local how=$1 module=$2 flags
  if [ "$how" = shared ]; then
    flags=$("$pkg_config" --cflags --libs "$module") || fail "pkg-config --cflags --libs $module"
  else
    flags=$("$pkg_config" --static --cflags --libs "$module-static") ||
      fail "pkg-config --static --cflags --libs $module-static"
  fi
  echo "$flags"
}

for how in shared static; do
  echo "== building the examples with pkg-config, $how libraries"
  read -r -a pc_flags <<<"$(pc_flags_for $how k4g)"
  pc_build=$work/pkg-config-build-$how
  mkdir -p "$pc_build"
  logged "$work/pc-c-$how.log" "$cc" "${warnings_c[@]}" -o "$pc_build/k4g_write_read" \
    "$examples/c/write_read.c" "${pc_flags[@]}" -lm
  logged "$work/pc-cxx-$how.log" "$cxx" "${warnings_c[@]}" -o "$pc_build/k4g_stats" \
    "$examples/cpp/dataset_stats.cpp" "${pc_flags[@]}"
  expect_linked "$pc_build/k4g_write_read" $how k4g
  if [ -n "$fc" ]; then
    logged "$work/pc-fortran-$how.log" "$fc" "${warnings_fortran[@]}" \
      -o "$pc_build/k4g_fortran_write" "$examples/fortran/write_dataset.f90" "${pc_flags[@]}"
    read -r -a pc_fortran_flags <<<"$(pc_flags_for $how k4gfortran)"
    logged "$work/pc-model-$how.log" "$fc" "${warnings_fortran[@]}" \
      -o "$pc_build/k4g_fortran_model" "$examples/fortran/model.f90" "${pc_fortran_flags[@]}"
    expect_linked "$pc_build/k4g_fortran_model" $how k4gfortran
  fi
  LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} run_examples "$pc_build"
done

# pkg-config --static k4g names everything a static link needs (binio, the C++ runtime, libm):
# a program linked with -static takes the static libraries and needs no shared one at all.
# (Not for a sanitizer build: its runtimes, which the flags name, have no static form.)
read -r -a pc_static_flags <<<"$("$pkg_config" --static --cflags --libs k4g)"
if [[ " ${pc_static_flags[*]} " != *" -fsanitize="* ]]; then
  echo "== a fully static C program through pkg-config --static k4g"
  static_dir=$work/fully-static
  mkdir -p "$static_dir"
  logged "$work/fully-static.log" "$cc" "${warnings_c[@]}" -static \
    -o "$static_dir/k4g_write_read" "$examples/c/write_read.c" "${pc_static_flags[@]}"
  if ldd "$static_dir/k4g_write_read" >/dev/null 2>&1; then
    fail "pkg-config --static k4g with -static made a program that needs shared libraries"
  fi
  (cd "$static_dir" && logged write_read.out ./k4g_write_read c_example.k4g)
fi

echo "== a C model links the dump routine through pkg-config k4gdump"
c_model_dir=$work/c-model
mkdir -p "$c_model_dir"
read -r -a pc_dump_flags <<<"$(pc_flags_for shared k4gdump)"
logged "$work/c-model-build.log" "$cc" -std=c99 -pedantic "${warnings_c[@]}" \
  -o "$c_model_dir/dump_from_c" "$source_dir/tests/install/dump_from_c.c" "${pc_dump_flags[@]}"
expect_linked "$c_model_dir/dump_from_c" shared k4gdump
(cd "$c_model_dir" && LD_LIBRARY_PATH=$libdir ./dump_from_c) >"$c_model_dir/out" 2>&1 ||
  { cat "$c_model_dir/out"; fail "the C model failed"; }

if [ -n "$fc" ]; then
  echo "== a Fortran model writes datasets through the module; zel2k4g converts the same fields"
  model_dir=$work/model
  mkdir -p "$model_dir"
  read -r -a pc_fortran_flags <<<"$(pc_flags_for shared k4gfortran)"
  logged "$work/model-build.log" "$fc" "${warnings_fortran[@]}" -o "$model_dir/fortran_model" \
    "$source_dir/tests/install/fortran_model.f90" "${pc_fortran_flags[@]}"
  (cd "$model_dir" && LD_LIBRARY_PATH=$libdir ./fortran_model) >"$model_dir/model.out" 2>&1 ||
    { cat "$model_dir/model.out"; fail "the Fortran model failed"; }
  [[ " $programs " == *" zel2k4g "* ]] || fail "zel2k4g is not installed"
  status=0
  (cd "$model_dir/zelrun" && "$prefix/bin/zel2k4g" <namelist.input >zel2k4g.out 2>&1) ||
    status=$?
  # A complete run ends with stop code 99999, exit status 159.
  [ "$status" = 159 ] || { cat "$model_dir/zelrun/zel2k4g.out"; fail "zel2k4g status $status"; }
  for file in 000000.k4g 000060.k4g 000120.k4g; do
    cmp "$model_dir/$file" "$model_dir/zelrun/$file" ||
      fail "$file of the model differs from zel2k4g's"
  done
fi

site=$(find "$prefix/lib" -maxdepth 3 -type d -name site-packages -path '*/python3*' | head -1)
if [ -n "$site" ]; then
  echo "== the Python package: import k4g from the prefix as from ~/.local, xarray finds its engine"
  python=$(sed -n '1s/^#!//p' "$prefix/bin/k4g2nc")
  (cd "$work" && PYTHONUSERBASE=$prefix "$python" -c '
import sys
import numpy as np
import xarray as xr
import k4g
assert k4g.__file__.startswith(sys.argv[1]), k4g.__file__
k4g.write("py.k4g", {"T": np.ones((1, 2, 3, 4), np.float32)}, dates=[99001], times=[0],
          proj_args=[50, -100, 0.5, 0.5], vert_args=[0, 1])
assert xr.open_dataset("py.k4g").T.shape == (1, 2, 3, 4)
' "$site") >"$work/python.out" 2>&1 || { cat "$work/python.out"; fail "the Python package failed"; }
  PYTHONUSERBASE=$prefix "$prefix/bin/k4g2nc" "$work/py.k4g" -o "$work/py.nc" ||
    fail "k4g2nc failed"
  # The installed completion asks the installed command for its options.
  helpers=/usr/share/bash-completion/bash_completion
  if [ -r "$helpers" ]; then
    for command in k4g2nc nc2k4g; do
      offered=$(PATH=$prefix/bin:$PATH PYTHONUSERBASE=$prefix bash -c '
        source "$1" && source "$2" || exit 1
        COMP_WORDS=("$3" --o)
        COMP_CWORD=1
        COMP_LINE="$3 --o"
        COMP_POINT=${#COMP_LINE}
        _k4g_complete "$3" --o "$3"
        echo "${COMPREPLY[*]}"
      ' completion "$helpers" "$prefix/share/bash-completion/completions/$command" "$command")
      [ "$offered" = --output ] || fail "the installed completion of $command offers '$offered' for --o"
    done
  fi
fi

echo "install test: installed copy checked, examples built and run with CMake and pkg-config," \
  "static and shared"
