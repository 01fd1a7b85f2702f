# Install rules, the exported CMake package, the pkg-config file and the Debian package.
# Only a top-level build installs: a project that adds this one as a subdirectory gets the
# targets without our install rules.
option(ZORAVEN_INSTALL "Generate the install rules and the package" ${PROJECT_IS_TOP_LEVEL})
if(NOT ZORAVEN_INSTALL)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers live under include/zoraven/: consumers write #include <zoraven/agif.h>, and
# agif.h and gifcode.h find their neighbour agif_types.h by their quoted include.
set(ZORAVEN_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/zoraven)
set(ZORAVEN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zoraven)
set(ZORAVEN_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zoraven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS agif EXPORT zoravenTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES gif/include/agif.h model/include/agif_types.h codec/include/gifcode.h
  DESTINATION ${ZORAVEN_INSTALL_HEADERDIR})
install(FILES doc/zoraven.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence, named by its SPDX identifier in the package metadata; its text goes into the
# copyright file where Debian looks for it (share/doc/zoraven/copyright).
set(ZORAVEN_LICENSE MIT)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ZORAVEN_LICENSE_TEXT)
# A build that reduces colours carries libimagequant, GPL-3.0-or-later: the program as built
# is then distributed under GPL-3 as a whole, which the copyright file says.
set(ZORAVEN_REDUCTION_NOTE "")
if(ZORAVEN_HAVE_LIQ)
  set(ZORAVEN_REDUCTION_NOTE "
This build of the zoraven program reduces colours through libimagequant, which is
licensed under the GNU General Public License, version 3 or later (GPL-3.0-or-later).
The program as built, with libimagequant, is distributed under GPL-3.0-or-later as a
whole; see /usr/share/common-licenses/GPL-3. Its own sources, the AGIF library and its
headers stay under the MIT licence below.
")
endif()
configure_file(cmake/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# CMake package: find_package(zoraven) gives the imported target zoraven::agif.
install(EXPORT zoravenTargets NAMESPACE zoraven:: DESTINATION ${ZORAVEN_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/zoravenConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zoravenConfig.cmake
  INSTALL_DESTINATION ${ZORAVEN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zoravenConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/zoravenConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zoravenConfigVersion.cmake
  DESTINATION ${ZORAVEN_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the file's own place, so the same file serves an
# install under any prefix and the Debian package, which installs under /usr.
file(RELATIVE_PATH ZORAVEN_PC_TO_PREFIX
  /prefix/${ZORAVEN_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" ZORAVEN_PC_TO_PREFIX "${ZORAVEN_PC_TO_PREFIX}")
configure_file(cmake/agif.pc.in ${CMAKE_CURRENT_BINARY_DIR}/agif.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/agif.pc DESTINATION ${ZORAVEN_INSTALL_PKGCONFIGDIR})

# Debian package: cpack -G DEB.
set(CPACK_PACKAGE_NAME zoraven)
set(CPACK_PACKAGE_VENDOR "The ZORAVEN developers")
set(CPACK_PACKAGE_CONTACT "The ZORAVEN developers <zoraven@localhost>")
set(CPACK_RPM_PACKAGE_LICENSE ${ZORAVEN_LICENSE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIF to KiSS cel and palette converter, with its GIF library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The dependencies from dpkg-shlibdeps (dpkg-dev), which reads what the converter links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A converter that opens libspng when it reads a PNG does not link it, so dpkg-shlibdeps
# cannot see it: the package that holds the library is named here.
if(ZORAVEN_SPNG_SONAME)
  find_program(ZORAVEN_DPKG_QUERY dpkg-query)
  get_filename_component(spng_real "${ZORAVEN_SPNG_FILE}" REALPATH)
  if(ZORAVEN_DPKG_QUERY)
    execute_process(COMMAND "${ZORAVEN_DPKG_QUERY}" -S "${spng_real}"
      OUTPUT_VARIABLE spng_owner ERROR_QUIET RESULT_VARIABLE spng_owner_status)
    if(spng_owner_status EQUAL 0 AND spng_owner MATCHES "^([^:, ]+)")
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
    endif()
  endif()
endif()
# libimagequant is opened by its SONAME too, when a set reduces colours.
if(ZORAVEN_LIQ_SONAME)
  find_program(ZORAVEN_DPKG_QUERY dpkg-query)
  get_filename_component(liq_real "${LIQ_LIBRARY}" REALPATH)
  if(ZORAVEN_DPKG_QUERY)
    execute_process(COMMAND "${ZORAVEN_DPKG_QUERY}" -S "${liq_real}"
      OUTPUT_VARIABLE liq_owner ERROR_QUIET RESULT_VARIABLE liq_owner_status)
    if(liq_owner_status EQUAL 0 AND liq_owner MATCHES "^([^:, ]+)")
      if(CPACK_DEBIAN_PACKAGE_DEPENDS)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
      else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "ZORAVEN turns the first image of a GIF (or a PNG) into a KiSS cel (.cel) and palette file\n\
(.kcf), and builds a whole KiSS set from many pictures with --set.\n\
The package also holds the GIF library AGIF and its LZW codec as a static library with\n\
headers, a CMake package and a pkg-config file.")
include(CPack)
