# The unit tests link the module's code; the road through the real module runs the
# command-line host, which loads the module as a user's run does.
target_include_directories(plugin_tests PRIVATE "${PROJECT_SOURCE_DIR}/platform/host/src")
target_compile_definitions(plugin_tests PRIVATE PADES_MODULE_PATH="$<TARGET_FILE:pades_module>"
                                                PDFHOST_PATH="$<TARGET_FILE:pdfhost>")
add_dependencies(plugin_tests pades_module pdfhost)

# The services of the demonstration (scripts/demo), made from the test support; the
# road tests run the program too.
if(TARGET support_road)
add_executable(demo_services "${CMAKE_CURRENT_SOURCE_DIR}/demo/DemoServices.cpp")
target_include_directories(demo_services PRIVATE "${PROJECT_SOURCE_DIR}/tests")
foreach(_kind IN LISTS PADES_SUPPORT_KINDS)
  target_link_libraries(demo_services PRIVATE support_${_kind})
endforeach()
target_link_libraries(demo_services PRIVATE pades_plugin)
pades_warnings(demo_services)
target_compile_definitions(plugin_tests PRIVATE DEMO_SERVICES_PATH="$<TARGET_FILE:demo_services>")
add_dependencies(plugin_tests demo_services)
endif()
