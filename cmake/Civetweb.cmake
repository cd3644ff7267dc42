# CivetWeb rebuilt with the OpenSSL 3 API by scripts/install-deps.sh.
set(CIVETWEB_ROOT /opt/civetweb-openssl3 CACHE PATH "CivetWeb built with the OpenSSL 3 API")
find_path(CIVETWEB_INCLUDE_DIR CivetServer.h PATHS ${CIVETWEB_ROOT}/include NO_DEFAULT_PATH REQUIRED)
find_library(CIVETWEB_LIBRARY civetweb-openssl3 PATHS ${CIVETWEB_ROOT}/lib NO_DEFAULT_PATH REQUIRED)
find_package(OpenSSL REQUIRED)
add_library(civetweb_openssl3 INTERFACE)
target_include_directories(civetweb_openssl3 SYSTEM BEFORE INTERFACE ${CIVETWEB_INCLUDE_DIR})
target_link_libraries(civetweb_openssl3 INTERFACE ${CIVETWEB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto
                      Threads::Threads ${CMAKE_DL_LIBS})

file(STRINGS ${CIVETWEB_ROOT}/VERSION _civetweb_version_line REGEX "CIVETWEB_VERSION")
string(REGEX MATCH "\"([^\"]+)\"" _ "${_civetweb_version_line}")
set(CIVETWEB_TAG "v${CMAKE_MATCH_1}")
