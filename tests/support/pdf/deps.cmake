target_link_libraries(support_pdf PUBLIC PkgConfig::QPDF)
target_compile_definitions(support_pdf PUBLIC POINTERHOLDER_TRANSITION=4)
target_link_libraries(support_pdf PUBLIC OpenSSL::Crypto)
target_link_libraries(support_pdf PUBLIC support_common)
