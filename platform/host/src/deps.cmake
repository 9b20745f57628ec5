# Extra settings of host_standin for the document layer (pdf/, workflow/,
# loader/): its units include each other as "pdf/X.h", "workflow/X.h", ...
target_include_directories(host_standin PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(host_standin PUBLIC POINTERHOLDER_TRANSITION=4)
target_link_libraries(host_standin PUBLIC ${CMAKE_DL_LIBS})
# Whether a signature or a time-stamp token is intact, by the module's own rule
# (lib/cmsintegrity), and the module's English reasons for what it finds
# (pades_messages, declared with the module's foundation and resolved when the
# build is generated).
target_link_libraries(host_standin PUBLIC cmsintegrity pades_messages)
