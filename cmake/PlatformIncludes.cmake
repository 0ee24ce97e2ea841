# The layering check: no file under platform/ includes anything from the
# programs above it (gateway/, fossil/, ...). Runs again whenever a file
# under platform/ changes.
file(GLOB_RECURSE PLATFORM_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/*)
set(platform_includes_stamp ${PROJECT_BINARY_DIR}/platform_includes.checked)
add_custom_command(OUTPUT ${platform_includes_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformIncludes.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${platform_includes_stamp}
  DEPENDS ${PLATFORM_FILES} ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformIncludes.cmake
  COMMENT "Checking that platform/ includes nothing above it" VERBATIM)
add_custom_target(platform_includes ALL DEPENDS ${platform_includes_stamp})

# No include cycles among the folders of the programs' code.
file(GLOB_RECURSE PROGRAM_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gateway/*
     ${PROJECT_SOURCE_DIR}/fossil/*)
set(include_cycles_stamp ${PROJECT_BINARY_DIR}/include_cycles.checked)
add_custom_command(OUTPUT ${include_cycles_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeCycles.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${include_cycles_stamp}
  DEPENDS ${PLATFORM_FILES} ${PROGRAM_FILES} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeCycles.cmake
  COMMENT "Checking that no folders include each other in a circle" VERBATIM)
add_custom_target(include_cycles ALL DEPENDS ${include_cycles_stamp})

# No include from a folder of gateway/ to one above it in the folder order.
set(folder_order_stamp ${PROJECT_BINARY_DIR}/folder_order.checked)
add_custom_command(OUTPUT ${folder_order_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckFolderOrder.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${folder_order_stamp}
  DEPENDS ${PROGRAM_FILES} ${PROJECT_SOURCE_DIR}/cmake/CheckFolderOrder.cmake
          ${PROJECT_SOURCE_DIR}/cmake/FolderOrder.cmake
  COMMENT "Checking that no folder of gateway/ includes one above it" VERBATIM)
add_custom_target(folder_order ALL DEPENDS ${folder_order_stamp})

# No header of the tests with the path of a source header.
file(GLOB_RECURSE TEST_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.h)
set(test_headers_stamp ${PROJECT_BINARY_DIR}/test_headers.checked)
add_custom_command(OUTPUT ${test_headers_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckTestHeaders.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${test_headers_stamp}
  DEPENDS ${TEST_HEADERS} ${PROJECT_SOURCE_DIR}/cmake/CheckTestHeaders.cmake
  COMMENT "Checking that no test header shadows a source header" VERBATIM)
add_custom_target(test_headers ALL DEPENDS ${test_headers_stamp})
