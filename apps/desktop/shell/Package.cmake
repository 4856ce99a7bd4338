# The Debian package of the program (CPack, `cpack -G DEB` or the target `package`; included by
# Program.cmake): the program, its menu entry, and the marker file that tells the running program it
# came from this package, so that it updates itself through the package manager. A plain
# `cmake --install` leaves the marker out: such a copy updates only by download.
set(tovik_deb_marker ${CMAKE_CURRENT_BINARY_DIR}/installed-from-deb)
file(WRITE ${tovik_deb_marker} "Installed by the tovik-mail Debian package; updates go through apt.\n")
install(FILES ${tovik_deb_marker} DESTINATION share/tovik-mail COMPONENT deb_marker EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovik-mail)
set(CPACK_PACKAGE_VERSION ${TOVIK_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Tovik Digital")
set(CPACK_PACKAGE_CONTACT "Tovik Digital")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovik Mail: mail, calendar and contacts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec asks for the password when the program installs its next version.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
# One package holding the program's files and the marker.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb_marker)
include(CPack)
