target_link_libraries(support_common PUBLIC Poco::Foundation)
