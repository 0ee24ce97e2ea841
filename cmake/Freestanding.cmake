# Compiles the portable sources with -nostdinc so that only the compiler's
# freestanding headers (and our stand-ins for <cstdint>, <cstddef>,
# <climits>) are found, then checks the objects' undefined symbols.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE GCC_FREESTANDING_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB_RECURSE FREESTANDING_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/gateway/*.cpp
     ${PROJECT_SOURCE_DIR}/platform/*.cpp
     ${PROJECT_SOURCE_DIR}/fossil/*.cpp)
# The POSIX backend and the host's entry into it may use the whole library.
list(FILTER FREESTANDING_SOURCES EXCLUDE REGEX ".*/(platform/posix/.*|gateway/main_posix\\.cpp)$")
add_library(freestanding_check OBJECT ${FREESTANDING_SOURCES})
target_include_directories(freestanding_check PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(freestanding_check PRIVATE
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -nostdinc -nostdinc++
  "SHELL:-isystem \"${GCC_FREESTANDING_INCLUDE}\""
  "SHELL:-isystem \"${PROJECT_SOURCE_DIR}/platform/freestanding\"")
add_custom_target(freestanding_symbols ALL
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:freestanding_check>,|>"
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckSymbols.cmake
  DEPENDS freestanding_check COMMAND_EXPAND_LISTS VERBATIM)
