# Foundation services: exceptions and the message catalogue, the logger, the
# data folder and configuration, downloads, byte buffers, ASN.1 holders, object
# identifiers and digests.
# The English reasons of the catalogue's texts, with the catalogue's text of its
# own, apart, so that the command-line host links them without the module's
# other services.
add_library(pades_messages STATIC "${PROJECT_SOURCE_DIR}/src/MessageReasons.cpp")
target_include_directories(pades_messages PUBLIC "${PROJECT_SOURCE_DIR}/src")
pades_warnings(pades_messages)

set(_foundation_src
  src/MessageCatalogue.cpp
  src/Messages.cpp
  src/PadesException.cpp
  src/Logger.cpp
  src/Config.cpp
)
foreach(_f IN ITEMS src/OpenSslError.cpp src/BinaryData.cpp src/Digest.cpp src/Asn1Holders.cpp src/Oid.cpp
                   src/utils/Net.cpp src/utils/DownloadBudget.cpp)
  if(EXISTS "${PROJECT_SOURCE_DIR}/${_f}")
    list(APPEND _foundation_src ${_f})
  endif()
endforeach()
# The parts that reach the host (alerts, the host's data buffer) need the bridge.
if(TARGET pades_hostbridge)
  foreach(_f IN ITEMS src/HostAlerts.cpp src/HostDataBuffer.cpp)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${_f}")
      list(APPEND _foundation_src ${_f})
    endif()
  endforeach()
endif()
list(TRANSFORM _foundation_src PREPEND "${PROJECT_SOURCE_DIR}/")

add_library(pades_foundation STATIC ${_foundation_src})
target_include_directories(pades_foundation PUBLIC
  "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(pades_foundation PUBLIC
  asn1runtime boundedhttp Poco::Foundation Poco::Net Poco::Util OpenSSL::Crypto ZLIB::ZLIB)
if(TARGET pades_hostbridge)
  target_link_libraries(pades_foundation PUBLIC pades_hostbridge)
endif()
pades_warnings(pades_foundation)
# POCO keeps the status number of an HTTP answer in an enum whatever the peer
# sent (a status of 999 or 5000 included), and its inline getStatus() reads
# that value back in this unit: the sanitizer's enum check would stop every
# download from a server that answers an unknown status, which Net::get
# refuses anyway (only 200 is accepted).
if(PADES_SANITIZE)
  set_property(SOURCE "${PROJECT_SOURCE_DIR}/src/utils/Net.cpp" APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=enum)
endif()
