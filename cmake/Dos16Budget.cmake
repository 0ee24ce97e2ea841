# What a DOS program's 64 KB segments hold (code, far code, data), from the
# linker's symbols in the nm listing beside it, and a failure when either
# code segment passes CODE_LIMIT: growth is to be seen while there is still
# room to act, not when the link breaks.
#
#   cmake -DSYMBOLS=<name>.sym -DPROGRAM=<FILE.EXE> -DCODE_LIMIT=<bytes>
#         -DLIMIT_VARIABLE=<the cache variable that set it> -P Dos16Budget.cmake
cmake_minimum_required(VERSION 3.20)
set(segment 65536)
if(NOT CODE_LIMIT MATCHES "^[0-9]+$" OR CODE_LIMIT GREATER segment)
  message(FATAL_ERROR "${PROGRAM}: the code limit \"${CODE_LIMIT}\" is no number of bytes up to ${segment}")
endif()
if(NOT EXISTS "${SYMBOLS}")
  message(FATAL_ERROR "${PROGRAM}: no symbol listing ${SYMBOLS}")
endif()

file(STRINGS "${SYMBOLS}" lines REGEX "^[0-9a-fA-F]+ [A-Za-z] __(code_size|far_size|stack_top)$")
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-fA-F]+) [A-Za-z] __([a-z_]+)$")
    math(EXPR "${CMAKE_MATCH_2}" "0x${CMAKE_MATCH_1}")
  endif()
endforeach()
foreach(sym code_size far_size stack_top)
  if(NOT DEFINED ${sym})
    message(FATAL_ERROR "${PROGRAM}: no __${sym} in ${SYMBOLS}")
  endif()
endforeach()

# 57248 -> 57,248
function(grouped value outvar)
  set(out "")
  while(value GREATER_EQUAL 1000)
    math(EXPR rest "${value} % 1000")
    math(EXPR value "${value} / 1000")
    string(LENGTH "${rest}" len)
    if(len EQUAL 1)
      set(rest "00${rest}")
    elseif(len EQUAL 2)
      set(rest "0${rest}")
    endif()
    set(out ",${rest}${out}")
  endwhile()
  set(${outvar} "${value}${out}" PARENT_SCOPE)
endfunction()

function(usage used outvar)
  math(EXPR left "${segment} - ${used}")
  grouped(${used} u)
  grouped(${segment} s)
  grouped(${left} l)
  set(${outvar} "${u} of ${s} bytes (${l} left)" PARENT_SCOPE)
endfunction()

# The data segment holds rodata, data, bss and the stack, which ends it.
usage(${code_size} code)
usage(${far_size} far)
usage(${stack_top} data)
# On standard output, in order with the build's own lines.
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
  "${PROGRAM}: code ${code}; far code ${far}; data, bss and stack ${data}")

grouped(${CODE_LIMIT} m)
if(code_size GREATER CODE_LIMIT)
  grouped(${code_size} c)
  message(FATAL_ERROR "${PROGRAM}: the code has ${c} bytes, more than the limit of ${m} "
    "(${LIMIT_VARIABLE}). Make it smaller or move more of the start-up and end code into "
    "the far code segment as doc/dos-segments.md describes.")
endif()
if(far_size GREATER CODE_LIMIT)
  grouped(${far_size} c)
  message(FATAL_ERROR "${PROGRAM}: the far code has ${c} bytes, more than the limit of ${m} "
    "(${LIMIT_VARIABLE}). Make it smaller or move code back to the main segment.")
endif()
