# Signed test documents are written by the host stand-in's own signature writer and
# incremental appender, whose headers live beside its sources.
target_include_directories(support_signedpdf PRIVATE "${PROJECT_SOURCE_DIR}/platform/host/src")
target_link_libraries(support_signedpdf PUBLIC host_standin support_pdf support_pki support_common
                      OpenSSL::Crypto ZLIB::ZLIB)
