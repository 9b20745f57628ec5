target_link_libraries(support_tsa PUBLIC support_pki support_http OpenSSL::Crypto Threads::Threads)
