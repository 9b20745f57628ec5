# Libraries from Debian packages (scripts/install-deps installs them).

find_package(OpenSSL 3.0 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Util)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)

find_program(ASN1C_EXECUTABLE asn1c REQUIRED)
set(ASN1C_SKELETONS_DIR /usr/share/asn1c CACHE PATH "asn1c runtime skeletons")

if(PADES_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
