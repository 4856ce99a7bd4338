# The self-update's values of the build (included by the shell's CMakeLists.txt): where the update
# notice is published, the Ed25519 public keys that may sign it, and the program's own version, which
# the interface's package.json holds. With no trusted key every notice is refused.
set(TOVIK_UPDATE_MANIFEST_URL "https://tovik.example/downloads/latest.json" CACHE STRING
  "Address of the update notice: https://, the download server's host, /downloads/latest.json")
set(TOVIK_UPDATE_TRUSTED_KEYS "" CACHE STRING
  "Base64 Ed25519 public keys (44 characters each, a ;-list) that may sign the update notice")

if(NOT TOVIK_UPDATE_MANIFEST_URL MATCHES "^https://[^/\"\\\\ ]+/")
  message(FATAL_ERROR "TOVIK_UPDATE_MANIFEST_URL must be an https address with a path")
endif()
if(TOVIK_UPDATE_MANIFEST_URL MATCHES "\\)tovik\"|[\r\n]")
  message(FATAL_ERROR "TOVIK_UPDATE_MANIFEST_URL holds a character sequence it cannot hold")
endif()
set(tovik_update_keys "")
list(LENGTH TOVIK_UPDATE_TRUSTED_KEYS tovik_update_key_count)
foreach(key IN LISTS TOVIK_UPDATE_TRUSTED_KEYS)
  string(STRIP "${key}" key)
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "TOVIK_UPDATE_TRUSTED_KEYS: \"${key}\" is not base64")
  endif()
  string(APPEND tovik_update_keys "    \"${key}\",\n")
endforeach()
if(tovik_update_key_count EQUAL 0)
  message(STATUS "No trusted update key (TOVIK_UPDATE_TRUSTED_KEYS): every update notice will be refused")
endif()

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/../package.json tovik_package_json)
string(JSON TOVIK_APP_VERSION GET "${tovik_package_json}" version)
if(NOT TOVIK_APP_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "apps/desktop/package.json: the version ${TOVIK_APP_VERSION} is not MAJOR.MINOR.PATCH")
endif()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/updates/build_config.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/updates/build_config.hpp @ONLY)
