#!/usr/bin/env bash
# The build's compiler launcher: `compile-through-cache.sh <source folder> <ccache> <compiler> <arguments…>`.
# Paths below the source folder are hashed relative to it, so a clone in another folder (as CI
# makes) hits the compiler cache. A precompiled header holds the absolute paths of the headers it
# was made from, which would make every unit that uses it miss in another clone; so after making
# one, this writes beside it the digest ccache hashes in its place (`<header>.pch.sum`): the
# compiler, the arguments and every header it was made from, each with paths relative to the source
# folder and each header by its contents.
set -u
source_folder="$1"
shift
export CCACHE_BASEDIR="$source_folder" CCACHE_NOHASHDIR=1 CCACHE_PCH_EXTSUM=1
# On a miss ccache would otherwise run the preprocessor before the compiler (a fifth of an empty
# cache's build); in depend mode it learns the headers from the compiler's dependency file instead.
export CCACHE_DEPEND=1
# ccache cannot see the macros a precompiled header defines, nor that it holds no time of day, and
# the headers are made moments before the units that use them.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# CMake names the precompiled header by its absolute path behind -Xclang, where ccache leaves it
# as it is; named relative to the build folder, the compile is the same in every clone.
arguments=()
for argument in "$@"; do arguments+=("${argument#"$PWD/"}"); done
set -- "${arguments[@]}"

output="" depfile=""
for ((i = 0; i + 1 < ${#arguments[@]}; i++)); do
  case "${arguments[i]}" in
    -o) output="${arguments[i + 1]}" ;;
    -MF) depfile="${arguments[i + 1]}" ;;
  esac
done
if [[ "$output" != *.pch ]]; then
  # A unity batch names its sources by absolute path, which would make it miss in another clone.
  # Compiled from a copy that names them below the source folder, found through its include
  # folder, the batch is the same in every clone.
  for ((i = 0; i < ${#arguments[@]}; i++)); do
    batch="${arguments[i]}"
    [[ "$batch" == */Unity/unity_*_cxx.cxx ]] || continue
    [[ " ${arguments[*]} " == *" -I$source_folder "* ]] || break
    relocated="${batch%.cxx}.relocated.cxx"
    sed "s|^#include \"$source_folder/|#include \"|" "$batch" >"$relocated.new" &&
      mv "$relocated.new" "$relocated" && arguments[i]="$relocated"
    set -- "${arguments[@]}"
    break
  done
  exec "$@"
fi
# The header itself holds this checkout's paths: one made in another folder would bring that
# folder's headers into every unit compiled here. So it is cached only for this folder.
unset CCACHE_BASEDIR CCACHE_NOHASHDIR
# A digest left from an older header must never stand for the new one.
rm -f "$output.sum"
"$@" || exit
# Without the list of headers no digest can stand for the header: ccache hashes it whole.
[[ -f "$depfile" ]] || exit 0
relative() { sed "s|$source_folder|@|g"; }
{
  "$2" --version
  printf '%s\n' "${@:2}" | relative
  # The dependency file: "<output>: <header> <header> \" over several lines; sorted once the
  # paths are relative, so that the checkout's folder does not decide the order.
  sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr -s ' ' '\n' | grep -v '^$' | sort -u |
    xargs -d '\n' sha256sum | relative | sort
} | sha256sum >"$output.sum.new" && mv "$output.sum.new" "$output.sum"
