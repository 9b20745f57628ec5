target_link_libraries(support_pki PUBLIC OpenSSL::Crypto)
# The PKI scenario serves its issuers and CRLs from the loopback HTTP server,
# installs certificates into the stand-in's store folders and can be kept in
# files.
target_link_libraries(support_pki PUBLIC support_http support_common)
