# What `cmake --install` puts in place: the shared library (versioned, with
# SONAME libpel32.so.1; on Windows PEL32.dll and its import library), the
# header, pel32.pc, the CMake package (find_package(pel32) gives
# pel32::pel32), and pelmail with its man page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The ABI number: the 26 functions and their codes only ever grow, so it stays
# 1 for as long as no function changes its arguments.
set(PEL32_SOVERSION 1)
if(NOT WIN32)
  set_target_properties(pel32 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PEL32_SOVERSION})
endif()
set_target_properties(pel32 PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/pel32.h)

install(TARGETS pel32 EXPORT pel32Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The package files name the prefix relative to where they are installed, so
# that `cmake --install --prefix DIR` into any directory yields files that work.
set(PEL32_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pel32)
install(EXPORT pel32Targets NAMESPACE pel32:: DESTINATION ${PEL32_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pel32Config.cmake.in
  ${PROJECT_BINARY_DIR}/pel32Config.cmake INSTALL_DESTINATION ${PEL32_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pel32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pel32Config.cmake ${PROJECT_BINARY_DIR}/pel32ConfigVersion.cmake
  DESTINATION ${PEL32_CMAKE_DIR})

set(PEL32_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The name to link with: the import library of PEL32.dll on Windows.
if(WIN32)
  set(PEL32_LINK_NAME PEL32)
else()
  set(PEL32_LINK_NAME pel32)
endif()
file(RELATIVE_PATH PEL32_PC_TO_PREFIX /prefix/${PEL32_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" PEL32_PC_TO_PREFIX "${PEL32_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/pel32.pc.in ${PROJECT_BINARY_DIR}/pel32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pel32.pc DESTINATION ${PEL32_PKGCONFIG_DIR})

if(TARGET pelmail)
  install(TARGETS pelmail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    # The installed tool finds the library installed beside it.
    file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(pelmail PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    install(FILES ${PROJECT_SOURCE_DIR}/docs/pelmail.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
