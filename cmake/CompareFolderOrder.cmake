cmake_minimum_required(VERSION 3.20)
# Fails when doc/design.md's layout lists the folders of gateway/ in another
# order than SOURCE_DIR/cmake/FolderOrder.cmake, which the build checks.
# The list is the entries indented under "    gateway/" in the "## Layout"
# section, up to the next top folder.
if(NOT SOURCE_DIR OR NOT EXISTS "${SOURCE_DIR}/doc/design.md")
  message(FATAL_ERROR "folder order comparison: no doc/design.md in '${SOURCE_DIR}'")
endif()
include("${SOURCE_DIR}/cmake/FolderOrder.cmake")

file(READ "${SOURCE_DIR}/doc/design.md" readme)
# Lines as a list: characters that CMake's lists read are dropped first.
string(REGEX REPLACE "[][;\\\\]" "" readme "${readme}")
string(REPLACE "\n" ";" lines "${readme}")
set(listed "")
set(inLayout FALSE)
set(inGateway FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ")
    set(inLayout FALSE)
    set(inGateway FALSE)
    if(line MATCHES "^## Layout[ \t]*$")
      set(inLayout TRUE)
    endif()
  elseif(inLayout AND line MATCHES "^    ([^ ])")
    set(inGateway FALSE)
    if(line MATCHES "^    gateway/( |$)")
      set(inGateway TRUE)
    endif()
  elseif(inGateway AND line MATCHES "^      ([A-Za-z0-9_.-]+)/( |$)")
    list(APPEND listed "gateway/${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT listed STREQUAL FOLDER_ORDER)
  if(listed)
    string(REPLACE ";" ", " shownListed "${listed}")
  else()
    set(shownListed "no folders (no gateway/ entry in its \"## Layout\")")
  endif()
  string(REPLACE ";" ", " shownOrder "${FOLDER_ORDER}")
  message(FATAL_ERROR "doc/design.md's layout and cmake/FolderOrder.cmake order the folders differently:\n"
          "  doc/design.md:           ${shownListed}\n"
          "  cmake/FolderOrder.cmake: ${shownOrder}")
endif()
