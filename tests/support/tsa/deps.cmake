target_link_libraries(support_tsa PUBLIC support_pki support_http support_pdf support_common OpenSSL::Crypto Threads::Threads)
