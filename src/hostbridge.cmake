# The module's one way to the host: typed functions over the imported host tables.
add_library(pades_hostbridge STATIC ${CMAKE_CURRENT_LIST_DIR}/Host.cpp)
target_include_directories(pades_hostbridge PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pades_hostbridge PUBLIC host_api)
pades_warnings(pades_hostbridge)
