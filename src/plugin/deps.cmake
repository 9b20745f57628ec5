# Subsystem 7 reaches every subsystem below it, and the host through the bridge.
foreach(_lib pades_engine pades_timestamp pades_validation pades_win pades_asn1 pades_foundation pades_hostbridge)
  if(TARGET ${_lib})
    target_link_libraries(pades_plugin PUBLIC ${_lib})
  endif()
endforeach()

# The plug-in module that a host loads: PlugInMain and everything it reaches. It is
# linked with default visibility and without -Bsymbolic, so that in a host that carries
# and exports the Windows stand-in (tools/pdfhost) the module's calls into the stand-in
# resolve to the host's copy: the certificate selector and password source that the
# host's options install are the ones the module's key store asks.
add_library(pades_module MODULE "${CMAKE_CURRENT_SOURCE_DIR}/module/PlugInEntry.cpp")
target_link_libraries(pades_module PRIVATE pades_plugin)
set_target_properties(pades_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME "pades_tarvena"
  # Next to the command-line host, where it looks for its default module.
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
pades_warnings(pades_module)
