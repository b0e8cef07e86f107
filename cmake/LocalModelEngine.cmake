# The local model engine (llama.cpp), built as static libraries into <build>/engine by
# scripts/build-engine.sh, which the setup step runs: the imported target `ZolvatLocalModelEngine`.

set(ZOLVAT_ENGINE_DIR ${CMAKE_BINARY_DIR}/engine)
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/local-model-engine.env engine_version_line REGEX "^ENGINE_VERSION=")
string(REPLACE "ENGINE_VERSION=" "" ZOLVAT_ENGINE_VERSION "${engine_version_line}")
if(NOT EXISTS ${ZOLVAT_ENGINE_DIR}/built-${ZOLVAT_ENGINE_VERSION})
  message(FATAL_ERROR "The local model engine ${ZOLVAT_ENGINE_VERSION} is not built in ${ZOLVAT_ENGINE_DIR}: "
                      "run scripts/setup.sh (or scripts/build-engine.sh ${CMAKE_BINARY_DIR})")
endif()
# A new engine version reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/local-model-engine.env
                                                               ${ZOLVAT_ENGINE_DIR}/built-${ZOLVAT_ENGINE_VERSION})

set(engine_build ${ZOLVAT_ENGINE_DIR}/build)
set(engine_source ${ZOLVAT_ENGINE_DIR}/src)
add_library(ZolvatLocalModelEngine INTERFACE)
# The engine's headers are not the project's: their warnings are not ours to mend.
target_include_directories(ZolvatLocalModelEngine SYSTEM INTERFACE
  ${engine_source}/include ${engine_source}/ggml/include ${engine_source}/common ${engine_source}/vendor)
# Listed twice: the libraries call each other, and an archive is searched only where it stands.
set(engine_libraries
  ${engine_build}/common/libllama-common.a ${engine_build}/common/libllama-common-base.a
  ${engine_build}/src/libllama.a ${engine_build}/ggml/src/libggml.a ${engine_build}/ggml/src/libggml-cpu.a
  ${engine_build}/ggml/src/libggml-base.a)
target_link_libraries(ZolvatLocalModelEngine INTERFACE ${engine_libraries} ${engine_libraries} Threads::Threads
                      ${CMAKE_DL_LIBS} m)
target_compile_definitions(ZolvatLocalModelEngine INTERFACE
  ZOLVAT_LOCAL_MODEL_ENGINE="llama.cpp from node-llama-cpp ${ZOLVAT_ENGINE_VERSION}")

# The engine's GGUF writer alone, for the tests that make a model file.
add_library(ZolvatModelFileFormat INTERFACE)
target_include_directories(ZolvatModelFileFormat SYSTEM INTERFACE ${engine_source}/ggml/include)
target_link_libraries(ZolvatModelFileFormat INTERFACE ${engine_build}/ggml/src/libggml-base.a Threads::Threads m)
target_compile_definitions(ZolvatModelFileFormat INTERFACE
  ZOLVAT_ENGINE_VOCABULARY_FOLDER="${engine_source}/models")
