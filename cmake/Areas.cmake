# The shape shared by the module's layered libraries (src/validation,
# src/timestamp, src/engine, src/plugin) and by their test programs
# (tests/<same name>). A deps.cmake next to the calling CMakeLists.txt, when
# there is one, adds what only that folder needs.

# A static library of every .cpp in the calling folder, linked publicly to the
# libraries that follow the name. Nothing is made for a folder without sources.
function(pades_area_library name)
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC ${ARGN})
  pades_warnings(${name})
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/deps.cmake")
    include("${CMAKE_CURRENT_SOURCE_DIR}/deps.cmake")
  endif()
endfunction()

# One test program of every *Test.cpp below the calling folder, linked to the
# library under test and to every kind of test support. Suites named
# *Port318* listen on the time-stamp port 318: each of their tests runs in a
# network namespace of its own (PADES_OWN_NETWORK, tests/support/common/
# OwnNetwork.h), so that no other program and no parallel run holds the port;
# where no namespace can be made they share the machine's port, and one ctest
# lock keeps two of them from running at once.
function(pades_area_tests name library)
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
  if(NOT TARGET ${library} OR NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${library} support_common GTest::gtest_main GTest::gmock)
  foreach(_kind IN LISTS PADES_SUPPORT_KINDS)
    target_link_libraries(${name} PRIVATE support_${_kind})
  endforeach()
  pades_warnings(${name})
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/deps.cmake")
    include("${CMAKE_CURRENT_SOURCE_DIR}/deps.cmake")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Port318*")
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_FILTER "*Port318*"
                       PROPERTIES RESOURCE_LOCK tsa_port_318 ENVIRONMENT PADES_OWN_NETWORK=1)
endfunction()
