target_link_libraries(support_http PUBLIC Threads::Threads)
