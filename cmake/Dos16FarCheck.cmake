# After the link of a DOS program with two code segments (exe.ld's .text
# and .fartext, both at offset 0), from the relocations the link kept
# (--emit-relocs): what the linker would resolve without a word, since an
# offset is an offset in either segment.
# - no call or jump from one segment to a symbol of the other (crossings go
#   through the stubs of cmake/Dos16Far.cmake);
# - no address of far code taken, but the crossings' own (__far_*) and the
#   far initialisers' table: function pointers are called near in the main
#   segment;
# - no indirect call or jump in far code but the crossing routines'.
#
#   cmake -DREADELF=<readelf> -DOBJDUMP=<objdump> -DELF=<program.elf> -P Dos16FarCheck.cmake
cmake_minimum_required(VERSION 3.20)

function(run outvar)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed")
  endif()
  # Brackets would keep a list's items together.
  string(REPLACE ";" "\\;" out "${out}")
  string(REPLACE "[" "(" out "${out}")
  string(REPLACE "]" ")" out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  set(${outvar} "${out}" PARENT_SCOPE)
endfunction()

run(sections ${READELF} -SW ${ELF})
foreach(line IN LISTS sections)
  if(line MATCHES "^ *\\( *([0-9]+)\\) (\\.[^ ]+) ")
    set(section_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

# Symbol number -> section and name.
run(symbols ${READELF} -sW ${ELF})
set(far_init_start "")
foreach(line IN LISTS symbols)
  if(line MATCHES "^ *([0-9]+): ([0-9a-f]+) +[0-9]+ [A-Z]+ +[A-Z]+ +[A-Z]+ +([0-9A-Z]+) ?(.*)$")
    set(index ${CMAKE_MATCH_1})
    set(value ${CMAKE_MATCH_2})
    set(ndx ${CMAKE_MATCH_3})
    set(name "${CMAKE_MATCH_4}")
    set(name_${index} "${name}")
    set(in_${index} "")
    if(ndx MATCHES "^[0-9]+$")
      set(in_${index} "${section_${ndx}}")
    endif()
    if(name STREQUAL "__far_init_array_start")
      math(EXPR far_init_start "0x${value}")
    elseif(name STREQUAL "__far_init_array_end")
      math(EXPR far_init_end "0x${value}")
    endif()
  endif()
endforeach()
if(far_init_start STREQUAL "")
  message(FATAL_ERROR "${ELF}: no __far_init_array_start")
endif()

set(faults "")
run(relocations ${READELF} -rW ${ELF})
set(from "")
foreach(line IN LISTS relocations)
  if(line MATCHES "^Relocation section '\\.rel(\\.[^']+)'")
    set(from "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([0-9a-f]+) +([0-9a-f]+) +(R_386_[A-Z0-9]+)")
    set(offset ${CMAKE_MATCH_1})
    set(type ${CMAKE_MATCH_3})
    math(EXPR at "0x${offset}")
    math(EXPR index "0x${CMAKE_MATCH_2} >> 8")
    set(to "${in_${index}}")
    set(name "${name_${index}}")
    if(name STREQUAL "")
      set(name "${to}")
    endif()
    if(type MATCHES "^R_386_PC(16|32)$")
      if((from STREQUAL ".text" OR from STREQUAL ".fartext") AND NOT to STREQUAL from)
        string(APPEND faults "  ${from}+${offset}: call or jump to ${name} in ${to}\n")
      endif()
    elseif(to STREQUAL ".fartext" AND NOT name MATCHES "^__far_")
      if(NOT (from STREQUAL ".data" AND at GREATER_EQUAL far_init_start AND at LESS far_init_end))
        string(APPEND faults "  ${from}+${offset}: the address of ${name} in the far code\n")
      endif()
    endif()
  endif()
endforeach()

run(code ${OBJDUMP} -d -m i8086 -j .fartext ${ELF})
set(function "")
foreach(line IN LISTS code)
  if(line MATCHES "^[0-9a-f]+ <([^>]+)>:")
    set(function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "\t(call|jmp|lcall|ljmp)[lw]? +\\*"
         AND NOT function MATCHES "^(__far_receive|__to_main_push)$")
    string(STRIP "${line}" line)
    string(APPEND faults "  indirect call or jump in far code (${function}): ${line}\n")
  endif()
endforeach()

if(NOT faults STREQUAL "")
  message(FATAL_ERROR "${ELF}: calls between the code segments that bypass their stubs:\n${faults}")
endif()
