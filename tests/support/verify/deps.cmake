# The document requests open files with the host stand-in's own document layer.
target_include_directories(support_verify PRIVATE "${PROJECT_SOURCE_DIR}/platform/host/src")
target_link_libraries(support_verify PUBLIC support_policy support_signedpdf support_pki support_host support_pdf support_common
                      pades_validation host_standin pades_hostbridge OpenSSL::Crypto)
