# The Debian package of the program (CPack, `cpack -G DEB` or the target `package`; included by
# Program.cmake): the program, its menu entry and software-centre listing, the package's copyright and
# changelog, and the marker file that tells the running program it came from this package, so that it
# updates itself through the package manager. A plain `cmake --install` leaves the marker out: such a
# copy updates only by download.
set(TOVIK_PACKAGE_MAINTAINER "Tovik Mail developers <dev@tovik.invalid>" CACHE STRING
  "The Debian package's maintainer: a name, then an e-mail address in angle brackets")
if(NOT TOVIK_PACKAGE_MAINTAINER MATCHES "^[^<>@\n]*[^<>@\n ] <[^<>@ \n]+@[^<>@ \n]+>$")
  message(FATAL_ERROR "TOVIK_PACKAGE_MAINTAINER must be a name and an address: \"Name <user@host>\"")
endif()
# The maker's site is the server the update notice comes from.
string(REGEX REPLACE "^(https://[^/]+/).*$" "\\1" tovik_homepage "${TOVIK_UPDATE_MANIFEST_URL}")

set(tovik_deb_marker ${CMAKE_CURRENT_BINARY_DIR}/installed-from-deb)
file(WRITE ${tovik_deb_marker} "Installed by the tovik-mail Debian package; updates go through apt.\n")
install(FILES ${tovik_deb_marker} DESTINATION share/tovik-mail COMPONENT deb_marker EXCLUDE_FROM_ALL)

# The listing of software centres (AppStream), checked by `appstreamcli validate`.
string(TIMESTAMP tovik_release_date "%Y-%m-%d" UTC)
configure_file(org.tovik.Mail.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/org.tovik.Mail.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/org.tovik.Mail.metainfo.xml DESTINATION share/metainfo)

# The copyright file, and the changelog compressed as Debian wants it (gzip -9, no name or time
# inside). SOURCE_DATE_EPOCH, when set, dates the changelog and the release.
set(tovik_doc share/doc/tovik-mail)
configure_file(packaging/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
string(TIMESTAMP tovik_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nc INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz RESULT_VARIABLE tovik_gzip)
if(NOT tovik_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the package's changelog")
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${tovik_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovik-mail)
set(CPACK_PACKAGE_VERSION ${TOVIK_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Tovik Digital")
set(CPACK_PACKAGE_CONTACT "${TOVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${tovik_homepage}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovik Mail: mail, calendar and contacts")
# The extended description, at most 80 columns a line.
set(CPACK_PACKAGE_DESCRIPTION "Tovik Mail is a desktop e-mail client for one person, with a calendar and an
address book. It keeps a local copy of your IMAP accounts with full-text
search, sends through an outbox that survives restarts, keeps calendars and
contacts in step over CalDAV and CardDAV, sets automatic replies over
ManageSieve, signs in to Google and Microsoft accounts, and stays in the tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships programs without their symbols.
set(CPACK_STRIP_FILES ON)
# pkexec asks for the password when the program installs its next version.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
# One package holding the program's files and the marker.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb_marker)
include(CPack)
