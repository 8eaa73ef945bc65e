# Fails when an engine object holds packed x86 arithmetic: in a build without
# vector instructions every lane must be computed by scalar code.
# cmake -DOBJDUMP=objdump "-DOBJECTS=a.o|b.o|..." -P scalar.cmake
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" objects "${OBJECTS}")
list(FILTER objects INCLUDE REGEX "/engine/")
if(NOT objects)
  message(FATAL_ERROR "no engine objects given")
endif()
set(packed "\t((add|sub|mul|div|min|max|sqrt)p[sd]|cmp[a-z]*p[sd]|cvtt?(ps2pd|pd2ps|pd2dq|ps2dq|dq2pd|dq2ps)"
           "|shufp[sd]|unpck[hl]p[sd]|movhlps|movlhps|pshufd|pmovmskb|pcmp(eq|gt)[bwdq]"
           "|p(add|sub)[bwdq]|pmul[a-z]+) ")
string(JOIN "" packed ${packed})
foreach(object ${objects})
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${object}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}")
  endif()
  string(REGEX MATCHALL "${packed}" found "${listing}")
  if(found)
    list(REMOVE_DUPLICATES found)
    message(SEND_ERROR "${object}: ${found}")
  endif()
endforeach()
