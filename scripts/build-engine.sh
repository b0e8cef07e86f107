#!/usr/bin/env bash
# Fetches the local model engine's source with npm, checks it against the digest kept in
# scripts/local-model-engine.env, unpacks it into the build folder and builds its static libraries
# (CPU only, no tests, tools, examples or servers). Does nothing when that version is built already.
#   scripts/build-engine.sh <build folder>
# Progress goes to standard error; ZOLVAT_JOBS caps the compile jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
# shellcheck source=local-model-engine.env
source "$root/scripts/local-model-engine.env"
engine="$build/engine"
stamp="$engine/built-$ENGINE_VERSION"
[[ -f "$stamp" ]] && exit 0

rm -rf "$engine"
mkdir -p "$engine/package"
echo "engine: fetching $ENGINE_PACKAGE@$ENGINE_VERSION" >&2
tarball="$(cd "$engine/package" && npm pack --silent "$ENGINE_PACKAGE@$ENGINE_VERSION" | tail -n 1)"
actual="sha512-$(openssl dgst -sha512 -binary "$engine/package/$tarball" | base64 -w 0)"
if [[ "$actual" != "$ENGINE_INTEGRITY" ]]; then
  echo "engine: $tarball has digest $actual, expected $ENGINE_INTEGRITY; refusing it" >&2
  exit 1
fi
tar -xzf "$engine/package/$tarball" -C "$engine/package" package/llama/gitRelease.bundle
git -c advice.detachedHead=false clone --quiet "$engine/package/package/llama/gitRelease.bundle" "$engine/src" >&2
rm -rf "$engine/package" "$engine/src/.git"

# Through the project's compiler launcher, so a clone in another folder hits the same cache.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$root/cmake/compile-through-cache.sh;$root;$(command -v ccache)"
            -DCMAKE_CXX_COMPILER_LAUNCHER="$root/cmake/compile-through-cache.sh;$root;$(command -v ccache)")
fi
# GGML_NATIVE off: the programs run on other processors than the one that built them (CI). The
# instruction sets of x86-64-v3 (AVX2, FMA, F16C, BMI2) are what every laptop of the last decade
# has, and without them generation is several times slower; zolvat-model checks for them before it
# calls the engine. OpenMP off: ggml's own thread pool needs no runtime library.
CC=clang CXX=clang++ cmake -S "$engine/src" -B "$engine/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DLLAMA_BUILD_COMMON=ON -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_TOOLS=OFF \
  -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF -DLLAMA_OPENSSL=OFF \
  -DLLAMA_SUBPROCESS=OFF -DLLAMA_ALL_WARNINGS=OFF -DGGML_NATIVE=OFF -DGGML_SSE42=ON -DGGML_AVX=ON \
  -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON -DGGML_BMI2=ON -DGGML_OPENMP=OFF -DGGML_CCACHE=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON "${launcher[@]}" >&2
echo "engine: building" >&2
cmake --build "$engine/build" -j "${ZOLVAT_JOBS:-$(nproc)}" --target llama llama-common ggml >&2
touch "$stamp"
