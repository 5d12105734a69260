# Checks the deliverable object modules: each is one relocatable object file
# and the image is linked from it.
#
#   cmake -DREADELF=arm-none-eabi-readelf -DDIR=build/target/modules
#         -DMAP=Orvalis.map -DMODULES=main,tftpanel,... -P modules.cmake
cmake_minimum_required(VERSION 3.20)

file(READ "${MAP}" map_text)
string(REPLACE "," ";" modules "${MODULES}")
set(fail "")
foreach(m ${modules})
  set(obj ${DIR}/${m}.o)
  if(NOT EXISTS "${obj}")
    string(APPEND fail " ${m}.o missing;")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -h ${obj} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT header MATCHES "Type: +REL ")
    string(APPEND fail " ${m}.o is not a relocatable object;")
  endif()
  if(NOT map_text MATCHES "\nLOAD [^\n]*modules/${m}\\.o\n")
    string(APPEND fail " the image is not linked from ${m}.o;")
  endif()
endforeach()
if(fail)
  message(FATAL_ERROR "modules:${fail}")
endif()
message("modules: ${MODULES} are relocatable objects, and the image is linked from them")
