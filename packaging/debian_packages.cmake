# cpack -G DEB: three packages from the three install components.
set(QV_DEB_PACKAGES runtime:libqvmoc1 development:libqvmoc-dev tools:qvmoc-tools)
set(QV_DEB_REVISION 1)
set(QV_PACKAGE_CONTACT "qvmoc developers <qvmoc-dev@example.org>" CACHE STRING
    "Maintainer of the Debian packages")

# Debian wants a copyright file and a compressed changelog in every package.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
# (SOURCE_DATE_EPOCH, when set, fixes the date.)
string(TIMESTAMP QV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog.in ${changelog} @ONLY)
find_program(QV_GZIP gzip)
foreach(entry ${QV_DEB_PACKAGES})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  if(component STREQUAL "tools" AND NOT TARGET qvmoc_cli)
    continue()
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  if(QV_GZIP)
    install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endif()
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${COMPONENT}_FILE_NAME DEB-DEFAULT)
  list(APPEND QV_DEB_COMPONENTS ${component})
endforeach()
if(QV_GZIP)
  add_custom_command(OUTPUT ${changelog}.gz COMMAND ${QV_GZIP} -9nc ${changelog} > ${changelog}.gz
                     DEPENDS ${changelog})
  add_custom_target(qvmoc_changelog ALL DEPENDS ${changelog}.gz)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvmoc)
set(CPACK_PACKAGE_VENDOR "qvmoc developers")
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${QV_DEB_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QV_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library's shlibs entry, and ldconfig run by trigger.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/shlibs.in ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "fingerprint features for match-on-card biometrics
The host side of a match-on-card fingerprint system: from a 500-dpi gray
fingerprint image, the card template and enrolment header, the verification
data sent to the card, and the card's comparison run on the host.
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libqvmoc1 (= ${PROJECT_VERSION}-${QV_DEB_REVISION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "fingerprint features for match-on-card biometrics - development files
The host side of a match-on-card fingerprint system: from a 500-dpi gray
fingerprint image, the card template and enrolment header, the verification
data sent to the card, and the card's comparison run on the host.
.
This package holds the C header, the static library and the CMake and
pkg-config files.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "fingerprint features for match-on-card biometrics - command-line tool
The host side of a match-on-card fingerprint system: from a 500-dpi gray
fingerprint image, the card template and enrolment header, the verification
data sent to the card, and the card's comparison run on the host.
.
This package holds the qvmoc tool: enrol, verify, validate, decode the card's
byte strings, export features and draw inspection pictures.")
include(CPack)
