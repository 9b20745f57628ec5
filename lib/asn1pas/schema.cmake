# The generated schema library asn1pas: asn1c runs at build time over the
# modules *.asn1 of this folder, into the build tree. The names of the files
# it generates are learned once at configure time (asn1c run into a scratch
# folder); a change to any module re-runs the configuration. Nothing
# generated is kept in the source tree, and the runtime comes from
# asn1runtime, never from the copies asn1c makes beside its output.
file(GLOB ASN1PAS_MODULES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.asn1")
list(SORT ASN1PAS_MODULES)
set(ASN1PAS_GENERATOR "${CMAKE_CURRENT_SOURCE_DIR}/generate.cmake")
set(ASN1PAS_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ASN1PAS_MODULES} "${ASN1PAS_GENERATOR}")

set(_asn1pas_list "${CMAKE_CURRENT_BINARY_DIR}/asn1pas-files.txt")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DASN1C=${ASN1C_EXECUTABLE}"
          "-DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/asn1c-probe"
          "-DLIST=${_asn1pas_list}" "-DMODULES=${ASN1PAS_MODULES}"
          -P "${ASN1PAS_GENERATOR}"
  RESULT_VARIABLE _asn1pas_rc)
if(NOT _asn1pas_rc EQUAL 0)
  message(FATAL_ERROR "asn1c could not compile the schema modules")
endif()
file(STRINGS "${_asn1pas_list}" _asn1pas_names)

set(ASN1PAS_SOURCES "")
set(ASN1PAS_HEADERS "")
foreach(name IN LISTS _asn1pas_names)
  if(name MATCHES "\\.c$")
    list(APPEND ASN1PAS_SOURCES "${ASN1PAS_GENERATED_DIR}/${name}")
  else()
    list(APPEND ASN1PAS_HEADERS "${ASN1PAS_GENERATED_DIR}/${name}")
  endif()
endforeach()
# For the test that includes every generated header from C++.
set(ASN1PAS_HEADERS "${ASN1PAS_HEADERS}" CACHE INTERNAL "generated schema headers")

set(_asn1pas_stamp "${CMAKE_CURRENT_BINARY_DIR}/asn1pas.stamp")
add_custom_command(
  OUTPUT "${_asn1pas_stamp}"
  BYPRODUCTS ${ASN1PAS_SOURCES} ${ASN1PAS_HEADERS}
  COMMAND "${CMAKE_COMMAND}" "-DASN1C=${ASN1C_EXECUTABLE}"
          "-DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/asn1c-work"
          "-DOUT=${ASN1PAS_GENERATED_DIR}" "-DMODULES=${ASN1PAS_MODULES}"
          -P "${ASN1PAS_GENERATOR}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_asn1pas_stamp}"
  DEPENDS ${ASN1PAS_MODULES} "${ASN1PAS_GENERATOR}"
  COMMENT "Generating the ASN.1 schema code with asn1c"
  VERBATIM)
add_custom_target(asn1pas_generate DEPENDS "${_asn1pas_stamp}")

add_library(asn1pas STATIC ${ASN1PAS_SOURCES})
add_dependencies(asn1pas asn1pas_generate)
target_include_directories(asn1pas SYSTEM PUBLIC "${ASN1PAS_GENERATED_DIR}")
target_link_libraries(asn1pas PUBLIC asn1runtime)
pades_quiet_target(asn1pas)
# The runtime headers define _BSD_SOURCE, which glibc only accepts quietly
# together with _DEFAULT_SOURCE.
target_compile_definitions(asn1pas PUBLIC _DEFAULT_SOURCE)
