target_link_libraries(support_http PUBLIC OpenSSL::SSL Threads::Threads)
