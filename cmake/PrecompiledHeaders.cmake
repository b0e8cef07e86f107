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
  # A shared header is taken only by units of the language options it was made with (below).
  add_compile_options(-pthread)
endif()

# Quoted project headers resolve through the targets' include folder, so the generated header
# names no folder of this checkout.
set(zolvat_common_headers
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view> <tuple> <unordered_map>
    <utility> <variant> <vector>
    [["base/Error.hpp"]] [["base/Bytes.hpp"]] [["base/Date.hpp"]] [["base/CaseError.hpp"]]
    [["base/JSONValue.hpp"]] [["base/UUID.hpp"]] [["base/Coding.hpp"]] [["base/EnumText.hpp"]])

# One precompiled header serves many targets: ZolvatBase makes the common set and ZolvatTestSupport
# the tests' set, and every other target reuses one of them, where each target made its own copy of
# the same header. Every unit compiles with -pthread, as the platform library's did through
# libsystemd's flags, since a header is taken only with the language options it was made with; a
# target with macros of its own may reuse one (clang defines them after the header), but the Qt
# targets, compiled position-independent, cannot.
function(zolvat_precompile_headers target)
  if(NOT ZOLVAT_PRECOMPILED_HEADERS)
    return()
  endif()
  if(target STREQUAL ZolvatBase)
    target_precompile_headers(${target} PRIVATE ${zolvat_common_headers})
  else()
    target_precompile_headers(${target} REUSE_FROM ZolvatBase)
  endif()
endfunction()

# The test programs' set: the common headers and the test framework.
function(zolvat_precompile_test_headers target)
  if(NOT ZOLVAT_PRECOMPILED_HEADERS)
    return()
  endif()
  if(target STREQUAL ZolvatTestSupport)
    target_precompile_headers(${target} PRIVATE ${zolvat_common_headers} <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM ZolvatTestSupport)
  endif()
endfunction()

# The Qt targets' set, made by the Qt renderer: the common headers and the toolkit's widgets that
# most of the front end's sources include.
function(zolvat_precompile_toolkit_headers target)
  if(NOT ZOLVAT_PRECOMPILED_HEADERS)
    return()
  endif()
  if(target STREQUAL ZolvatQtRenderer)
    target_precompile_headers(${target} PRIVATE ${zolvat_common_headers} <QApplication> <QWidget> <QAbstractButton>
                              <QLabel> <QLineEdit> <QMenu> <QPlainTextEdit> <QPushButton> <QScrollArea> <QScrollBar>
                              <QTimer> <QVBoxLayout>)
  else()
    target_precompile_headers(${target} REUSE_FROM ZolvatQtRenderer)
  endif()
endfunction()
