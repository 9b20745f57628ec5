# Extra settings of host_standin for the document layer (pdf/, workflow/,
# loader/): its units include each other as "pdf/X.h", "workflow/X.h", ...
target_include_directories(host_standin PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(host_standin PUBLIC POINTERHOLDER_TRANSITION=4)
target_link_libraries(host_standin PUBLIC ${CMAKE_DL_LIBS})
