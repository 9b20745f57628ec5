target_link_libraries(support_pki PUBLIC OpenSSL::Crypto)
