# Precompiled headers in clang builds: the standard library and the base records that nearly every
# unit includes are parsed once per target instead of once per unit, which was a third to a half of
# a unit's compile time. A unit that leans on the precompiled set for an include it does not write
# builds all the same; configure with -DZOLVAT_PRECOMPILED_HEADERS=OFF to find such a lapse.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(zolvat_precompile_default ON)
else()
  set(zolvat_precompile_default OFF)
endif()
option(ZOLVAT_PRECOMPILED_HEADERS "Precompile the headers every unit includes (clang builds)"
       ${zolvat_precompile_default})

if(ZOLVAT_PRECOMPILED_HEADERS)
  # A precompiled header without its build time in it can come from the compiler cache.
  add_compile_options(-Xclang -fno-pch-timestamp)
endif()

# Quoted project headers resolve through the targets' include folder, so the generated header
# names no folder of this checkout.
set(zolvat_common_headers
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view> <tuple> <unordered_map>
    <utility> <variant> <vector>
    [["base/Error.hpp"]] [["base/Bytes.hpp"]] [["base/Date.hpp"]] [["base/CaseError.hpp"]]
    [["base/JSONValue.hpp"]] [["base/UUID.hpp"]] [["base/Coding.hpp"]] [["base/EnumText.hpp"]])

# Gives `target` the common precompiled headers and `ARGN` besides.
function(zolvat_precompile_headers target)
  if(ZOLVAT_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${zolvat_common_headers} ${ARGN})
  endif()
endfunction()

# The test programs' set: the common headers and the test framework.
function(zolvat_precompile_test_headers target)
  zolvat_precompile_headers(${target} <gtest/gtest.h> <gmock/gmock.h>)
endfunction()
