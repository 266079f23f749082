#!/usr/bin/env bash
# The unit library as installed: find_package(Zenthra VERSION) takes any 1.x up to this one and
# refuses others, Zenthra::unit builds a unit, and zenthra-unit.pc alone (no other flag) builds one too.
# The library defines nothing outside its own namespaces, so no name of a unit's own can clash with it.
set -uo pipefail
fail=0
problem() { echo "FAIL: $*"; fail=1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A sanitized tree's library needs its runtime at link time.
extra=(${ZENTHRA_SANITIZE_FLAGS:-})

cmake --install "$ZENTHRA_BUILD_DIR" --prefix "$work/inst" --component dev >/dev/null || { echo "FAIL: install"; exit 1; }
version="$(sed -n 's/^Version: //p' "$work"/inst/lib*/pkgconfig/zenthra-unit.pc "$work"/inst/lib/*/pkgconfig/zenthra-unit.pc 2>/dev/null || true)"
version="${version%%$'\n'*}"
major="${version%%.*}"
minor="${version#*.}"

mkdir "$work/probe"
cp "$ZENTHRA_SOURCE_DIR/examples/outside/outside.cpp" "$work/probe/"
cat >"$work/probe/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(Zenthra ${WANT} REQUIRED)
add_executable(probe outside.cpp)
target_link_libraries(probe PRIVATE Zenthra::unit)
CM
# wanted version | found?
cases="1.1 yes
$major.$minor yes
$major yes
$major.$((minor + 1)) no
$((major + 1)).0 no
$((major - 1)).9 no"
while read -r want found; do
  if cmake -S "$work/probe" -B "$work/b-$want" -G Ninja -DWANT="$want" -DCMAKE_PREFIX_PATH="$work/inst" \
       -DCMAKE_EXE_LINKER_FLAGS="${extra[*]}" >"$work/log" 2>&1; then
    [ "$found" = yes ] || problem "find_package(Zenthra $want) took version $version"
  else
    [ "$found" = no ] || { problem "find_package(Zenthra $want) failed:"; cat "$work/log"; }
  fi
done <<<"$cases"
cmake --build "$work/b-1.1" >"$work/log" 2>&1 || { problem "Zenthra::unit does not build a unit:"; cat "$work/log"; }

pc_path="$(dirname "$(find "$work/inst" -name zenthra-unit.pc)")"
export PKG_CONFIG_PATH="$pc_path"
for variable in prefix libdir includedir; do
  value="$(pkg-config --variable="$variable" zenthra-unit)"
  [ -d "$value" ] || problem "pkg-config's $variable '$value' is not a folder"
done
[ "$(cd "$(pkg-config --variable=prefix zenthra-unit)" && pwd)" = "$work/inst" ] || problem "pkg-config's prefix is not the installed tree"
# shellcheck disable=SC2046
c++ "$work/probe/outside.cpp" $(pkg-config --cflags --libs zenthra-unit) "${extra[@]}" -o "$work/outside-pc" \
  >"$work/log" 2>&1 || { problem "c++ with pkg-config's flags alone does not build a unit:"; cat "$work/log"; }

# Strong definitions only: what std templates and the compiler emit is weak and merges with a unit's;
# the address sanitizer's markers of global variables are its own.
library="$(find "$work/inst" -name libzenthra-unit.a)"
strays="$(nm -C --defined-only -g "$library" | grep -E '^[0-9a-f]+ [TDBR] ' | cut -d' ' -f3- |
  grep -vE '^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?(zenthra|common|platform)::' |
  grep -vE '^(std::|__gnu_cxx::|DW\.ref\.|__odr_asan[._])' | sort -u)"
[ -z "$strays" ] || problem "the library defines names outside its namespaces: $(head -5 <<<"$strays")"
exit $fail
