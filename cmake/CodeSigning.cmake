# Build-time code signing. Each build folder has its own P-256 key (never in the repository);
# its public half is compiled into the programs through a generated header, and every bundled
# executable gets a detached signature "<executable>.sig" right after it is linked.

set(ZOLVAT_TEAM_IDENTIFIER "K7QZ4WX2PM" CACHE STRING "Team identifier written into the code signatures")

set(ZOLVAT_SIGNING_KEY ${CMAKE_BINARY_DIR}/code-signing/signing-key.der)
set(ZOLVAT_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated-include)
set(ZOLVAT_SIGNING_KEY_HEADER ${ZOLVAT_GENERATED_INCLUDE_DIR}/generated/BuiltInCodeSigningKey.hpp)

add_custom_command(
  OUTPUT ${ZOLVAT_SIGNING_KEY} ${ZOLVAT_SIGNING_KEY_HEADER}
  COMMAND zolvat-codesign key ${ZOLVAT_SIGNING_KEY} ${ZOLVAT_SIGNING_KEY_HEADER}
  DEPENDS zolvat-codesign
  COMMENT "Preparing the build's code-signing key"
  VERBATIM)
add_custom_target(ZolvatCodeSigningKeyFiles DEPENDS ${ZOLVAT_SIGNING_KEY} ${ZOLVAT_SIGNING_KEY_HEADER})

# Programs that trust the build's signatures link this for "generated/BuiltInCodeSigningKey.hpp".
add_library(ZolvatCodeSigningKey INTERFACE)
target_include_directories(ZolvatCodeSigningKey INTERFACE ${ZOLVAT_GENERATED_INCLUDE_DIR})
add_dependencies(ZolvatCodeSigningKey ZolvatCodeSigningKeyFiles)

# zolvat_sign_executable(<target> <signing identifier> [ENTITLEMENTS <file.json>])
# The entitlements, a JSON object, are signed into the signature; a change to the file relinks the
# target, which signs it again.
function(zolvat_sign_executable target identifier)
  cmake_parse_arguments(PARSE_ARGV 2 SIGN "" "ENTITLEMENTS" "")
  set(entitlements)
  if(SIGN_ENTITLEMENTS)
    set(entitlements ${SIGN_ENTITLEMENTS})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SIGN_ENTITLEMENTS})
  endif()
  add_dependencies(${target} ZolvatCodeSigningKeyFiles)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND zolvat-codesign sign ${ZOLVAT_SIGNING_KEY} ${identifier} ${ZOLVAT_TEAM_IDENTIFIER}
            $<TARGET_FILE:${target}> ${entitlements}
    VERBATIM)
endfunction()
