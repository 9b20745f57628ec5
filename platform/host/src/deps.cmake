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
# The signing warning fetches the signature policy named by a signature over
# the bounded HTTP exchange. POCO keeps an answer's status number in an enum
# whatever the server sent, and its inline getStatus() reads it back in that
# unit: the sanitizer's enum check would stop on a status refused anyway.
target_link_libraries(host_standin PUBLIC boundedhttp)
if(PADES_SANITIZE)
  set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/workflow/AcceptedCertificatePolicies.cpp" APPEND PROPERTY
    COMPILE_OPTIONS -fno-sanitize=enum)
endif()
