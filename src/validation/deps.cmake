# The security store inflates compressed streams with zlib and reaches the host through the bridge.
target_link_libraries(pades_validation PUBLIC ZLIB::ZLIB pades_hostbridge)
# Whether a signature or a time-stamp token is intact: the rule the host shares.
target_link_libraries(pades_validation PUBLIC cmsintegrity)
