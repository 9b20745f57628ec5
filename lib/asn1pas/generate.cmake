# Runs asn1c over the schema modules in a scratch folder and copies only the
# generated module code (not the runtime skeletons that asn1c puts beside it)
# into the output folder; unchanged files keep their time stamps.
#   cmake -DASN1C=... -DSCRATCH=... -DOUT=... -DMODULES="a.asn1;b.asn1" -P generate.cmake
# With -DLIST=file instead of -DOUT, only the sorted list of generated file
# names is written (used at configure time to learn the names).
foreach(var ASN1C SCRATCH MODULES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(
  COMMAND "${ASN1C}" -fcompound-names -fwide-types ${MODULES}
  WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "asn1c failed (${rc}):\n${err}")
endif()

file(READ "${SCRATCH}/Makefile.am.sample" makefile)
set(generated "")
foreach(kind SOURCES HEADERS)
  string(REGEX MATCH "ASN_MODULE_${kind}=[^\n]*(\n\t[^\n]*)*" block "${makefile}")
  string(REGEX MATCHALL "[A-Za-z0-9_-]+\\.[ch]" names "${block}")
  list(APPEND generated ${names})
endforeach()
if(NOT generated)
  message(FATAL_ERROR "asn1c produced no module files")
endif()
list(SORT generated)
if(DEFINED LIST)
  string(REPLACE ";" "\n" listing "${generated}")
  file(WRITE "${LIST}" "${listing}\n")
else()
  file(MAKE_DIRECTORY "${OUT}")
  foreach(name IN LISTS generated)
    file(COPY_FILE "${SCRATCH}/${name}" "${OUT}/${name}" ONLY_IF_DIFFERENT)
  endforeach()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
