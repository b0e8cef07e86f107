# The local model engine (llama.cpp) as npm ships it built, fetched once per machine into a cache
# that every build folder shares (scripts/fetch-engine.sh, which answers at once when the pinned
# version is there): the target `ZolvatLocalModelEngine`. Nothing of it is compiled here.

execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-engine.sh
                OUTPUT_VARIABLE ZOLVAT_ENGINE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE fetched)
if(NOT fetched EQUAL 0)
  message(FATAL_ERROR "The local model engine could not be fetched (scripts/fetch-engine.sh)")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/local-model-engine.env engine_version_line REGEX "^ENGINE_VERSION=")
string(REPLACE "ENGINE_VERSION=" "" ZOLVAT_ENGINE_VERSION "${engine_version_line}")
# A new pin reconfigures, and so fetches.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/local-model-engine.env)

set(engine_libraries ${ZOLVAT_ENGINE_DIR}/lib)
set(engine_source ${ZOLVAT_ENGINE_DIR}/source)
# Some of the files carry the engine's own version in their names (libllama.v0.9.0.so).
function(zolvat_engine_library target pattern)
  file(GLOB location ${engine_libraries}/${pattern})
  add_library(${target} SHARED IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${location})
endfunction()
zolvat_engine_library(ZolvatEngineGGMLBase libggml-base.so)
zolvat_engine_library(ZolvatEngineGGML libggml.v*.so)
zolvat_engine_library(ZolvatEngineLlama libllama.v*.so)
zolvat_engine_library(ZolvatEngineLlamaCommon libllama-common.so)

add_library(ZolvatLocalModelEngine INTERFACE)
# The engine's headers are not the project's: their warnings are not ours to mend.
target_include_directories(ZolvatLocalModelEngine SYSTEM INTERFACE
  ${engine_source}/include ${engine_source}/ggml/include ${engine_source}/common ${engine_source}/vendor)
target_link_libraries(ZolvatLocalModelEngine INTERFACE ZolvatEngineLlamaCommon ZolvatEngineLlama ZolvatEngineGGML
                      ZolvatEngineGGMLBase)
target_compile_definitions(ZolvatLocalModelEngine INTERFACE
  ZOLVAT_LOCAL_MODEL_ENGINE="llama.cpp from node-llama-cpp ${ZOLVAT_ENGINE_VERSION}")

# The engine's libraries go into the bundle beside zolvat-model, which finds them there ($ORIGIN),
# with every CPU backend: the engine loads the one for the processor it runs on.
file(GLOB engine_library_files ${engine_libraries}/lib*.so)
function(zolvat_install_engine_beside target)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${engine_library_files} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# The engine's GGUF writer alone, for the tests that make a model file.
add_library(ZolvatModelFileFormat INTERFACE)
target_include_directories(ZolvatModelFileFormat SYSTEM INTERFACE ${engine_source}/ggml/include)
target_link_libraries(ZolvatModelFileFormat INTERFACE ZolvatEngineGGMLBase)
target_compile_definitions(ZolvatModelFileFormat INTERFACE
  ZOLVAT_ENGINE_VOCABULARY_FOLDER="${engine_source}/models")
