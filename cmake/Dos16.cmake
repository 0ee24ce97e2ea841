# Real-mode DOS programs from the machine's own g++: -m16 code, linked by a
# linker script of ours and turned into a flat binary (a .COM image, or an
# .EXE whose linker script lays down the MZ header itself). The compiler is run
# directly (the CMake target model knows no 16-bit DOS target). C++ and
# assembler sources; the compiled code may not need libgcc (no 64-bit
# division), and nothing but the four memory functions of
# platform/dos/mem.cc may be called implicitly.
#
#   dos16_com(<name> OUTPUT <FILE.COM> LINKER_SCRIPT <script>
#             SOURCES <src>... [SELF_CONTAINED <src>...] [LINK_OPTIONS <opt>...]
#             [DEFINES <NAME[=value]>...] [FAR_SOURCES <src>...])
#
# builds <FILE.COM> in the current binary directory, beside it <name>.elf,
# <name>.map and <name>.sym (nm output, for tests that need addresses),
# and a target <name>. Each object is named <folder>_<stem>.o, so that a
# linker script can place one by name. SELF_CONTAINED sources must not
# refer to any symbol outside themselves (code that stays resident, say).
# FAR_SOURCES (LTO programs on platform/dos/exe.ld only) are optimised
# together apart from the rest and linked into the second code segment,
# with stubs for the calls between the two (cmake/Dos16Far.cmake,
# doc/dos-segments.md); a check after the link refuses any call that
# crosses without a stub (cmake/Dos16FarCheck.cmake).

# The DOS programs are gcc's -m16 code whatever compiles the native ones.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(DOS16_CXX ${CMAKE_CXX_COMPILER})
else()
  find_program(DOS16_CXX NAMES g++ REQUIRED)
endif()
execute_process(COMMAND ${DOS16_CXX} -print-file-name=include
                OUTPUT_VARIABLE DOS16_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(DOS16_LD NAMES ld REQUIRED)
find_program(DOS16_OBJCOPY NAMES objcopy REQUIRED)
find_program(DOS16_NM NAMES nm REQUIRED)
find_program(DOS16_READELF NAMES readelf REQUIRED)
find_program(DOS16_OBJDUMP NAMES objdump REQUIRED)

set(DOS16_CXX_FLAGS
  -std=c++20 -m16 -march=i386 -Os
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables
  -fomit-frame-pointer -mpreferred-stack-boundary=2
  -ffunction-sections -fdata-sections
  # Jump tables would be data; loops must not turn into library calls.
  -fno-jump-tables -fno-tree-loop-distribute-patterns
  -Wall -Wextra
  -nostdinc -nostdinc++ -isystem ${DOS16_GCC_INCLUDE}
  -isystem ${PROJECT_SOURCE_DIR}/platform/freestanding
  -I${PROJECT_SOURCE_DIR})

# KOPPEL.EXE and the programs built like it pass arguments in registers and
# let the callee take them off the stack: that much less code at every call,
# which its one 64 KB code segment needs. Functions written in assembly keep
# the stack convention by their declarations (DOS16_ASM in platform/dos/real.h).
set(DOS16_EXE_ABI -mregparm=3 -mrtd)

function(dos16_com name)
  cmake_parse_arguments(P "LTO" "OUTPUT;LINKER_SCRIPT" "SOURCES;SELF_CONTAINED;LINK_OPTIONS;DEFINES;COMPILE_OPTIONS;FAR_SOURCES" ${ARGN})
  list(TRANSFORM P_DEFINES PREPEND -D)
  # LTO: the program is optimised as a whole at the link, where what is
  # called once is folded into its caller and what is never called is gone.
  if(P_LTO)
    list(APPEND P_COMPILE_OPTIONS -flto)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  file(MAKE_DIRECTORY ${dir})
  set(objs "")
  set(checked "")
  set(far_objs "")
  foreach(src IN LISTS P_SOURCES P_SELF_CONTAINED P_FAR_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${abs} NAME_WE)
    get_filename_component(folder ${abs} DIRECTORY)
    get_filename_component(folder ${folder} NAME)
    set(obj ${dir}/${folder}_${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${DOS16_CXX} ${DOS16_CXX_FLAGS} ${P_COMPILE_OPTIONS} ${P_DEFINES} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} DEPFILE ${obj}.d
      COMMENT "Compiling ${folder}/${stem} for DOS" VERBATIM)
    if(src IN_LIST P_FAR_SOURCES)
      list(APPEND far_objs ${obj})
    else()
      list(APPEND objs ${obj})
    endif()
    if(src IN_LIST P_SELF_CONTAINED)
      list(APPEND checked ${obj})
    endif()
  endforeach()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(com ${CMAKE_CURRENT_BINARY_DIR}/${P_OUTPUT})
  get_filename_component(script ${P_LINKER_SCRIPT} ABSOLUTE)
  set(check_cmd "")
  if(checked)
    # Joined by "|": a ";" list would be cut apart on the way to the script.
    string(JOIN "|" checked "${checked}")
    set(check_cmd COMMAND ${CMAKE_COMMAND} -DNM=${DOS16_NM} "-DOBJECTS=${checked}"
                  -P ${PROJECT_SOURCE_DIR}/cmake/Dos16SelfContained.cmake)
  endif()
  set(far_cmd "")
  set(far_check "")
  set(far_obj "")
  set(far_stubs_obj "")
  if(far_objs)
    # The far code optimised as a whole, then given its stubs and names.
    set(far_lto ${dir}/far_lto.o)
    set(far_obj ${dir}/far.o)
    set(far_stubs ${dir}/far_stubs.S)
    set(far_stubs_obj ${dir}/far_stubs.o)
    set(far_cmd
      COMMAND ${DOS16_CXX} ${DOS16_CXX_FLAGS} ${P_COMPILE_OPTIONS} -flto-partition=one -r
              -flinker-output=nolto-rel -nostdlib -Wl,-m,elf_i386 -o ${far_lto} ${far_objs}
      COMMAND ${CMAKE_COMMAND} -DNM=${DOS16_NM} -DREADELF=${DOS16_READELF} -DOBJCOPY=${DOS16_OBJCOPY}
              -DINPUT=${far_lto} -DOUTPUT=${far_obj} -DSTUBS=${far_stubs}
              -P ${PROJECT_SOURCE_DIR}/cmake/Dos16Far.cmake
      COMMAND ${DOS16_CXX} ${DOS16_CXX_FLAGS} -c ${far_stubs} -o ${far_stubs_obj})
    set(far_check
      COMMAND ${CMAKE_COMMAND} -DREADELF=${DOS16_READELF} -DOBJDUMP=${DOS16_OBJDUMP} -DELF=${elf}
              -P ${PROJECT_SOURCE_DIR}/cmake/Dos16FarCheck.cmake)
    list(APPEND P_LINK_OPTIONS --emit-relocs)
  endif()
  if(P_LTO)
    list(TRANSFORM P_LINK_OPTIONS PREPEND -Wl,)
    # g++ drives the link so that the optimiser sees every object; one
    # partition, since the program is small and the whole is what counts.
    set(link_cmd ${DOS16_CXX} ${DOS16_CXX_FLAGS} ${P_COMPILE_OPTIONS} -flto-partition=one
            -nostdlib -no-pie -static -Wl,--build-id=none -Wl,-m,elf_i386 -Wl,--gc-sections
            -Wl,--no-warn-rwx-segments ${P_LINK_OPTIONS} -Wl,-T,${script}
            -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map -o ${elf} ${objs} ${far_obj} ${far_stubs_obj})
  else()
    set(link_cmd ${DOS16_LD} -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments ${P_LINK_OPTIONS} -T ${script}
            -Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map -o ${elf} ${objs})
  endif()
  add_custom_command(OUTPUT ${com} ${elf}
    ${check_cmd}
    ${far_cmd}
    COMMAND ${link_cmd}
    ${far_check}
    COMMAND ${DOS16_OBJCOPY} -O binary ${elf} ${com}
    COMMAND ${DOS16_NM} ${elf} > ${CMAKE_CURRENT_BINARY_DIR}/${name}.sym
    DEPENDS ${objs} ${far_objs} ${script} ${PROJECT_SOURCE_DIR}/cmake/Dos16SelfContained.cmake
            ${PROJECT_SOURCE_DIR}/cmake/Dos16Far.cmake ${PROJECT_SOURCE_DIR}/cmake/Dos16FarCheck.cmake
    COMMENT "Linking ${P_OUTPUT}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${com})
endfunction()
