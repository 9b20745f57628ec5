# The HTTP time-stamp retrieval posts its request through the bounded HTTP
# exchange, over POCO's sockets, and over TLS with POCO's NetSSL for https.
target_link_libraries(win_standin PRIVATE boundedhttp Poco::NetSSL Poco::Net Poco::Foundation OpenSSL::SSL)
# NetSSL's headers bring POCO's Crypto headers, written against OpenSSL calls
# that 3.0 deprecates; only the unit that speaks TLS includes them.
set_property(SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/src/TlsChannel.cpp" APPEND PROPERTY COMPILE_OPTIONS
  -UOPENSSL_NO_DEPRECATED -Wno-deprecated-declarations)
