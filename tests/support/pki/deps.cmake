target_link_libraries(support_pki PUBLIC OpenSSL::Crypto)
# The PKI scenario serves its issuers and CRLs from the loopback HTTP server
# and installs certificates into the stand-in's store folders.
target_link_libraries(support_pki PUBLIC support_http)
