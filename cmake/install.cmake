# Installation: the programs, the two static libraries, the public headers, an exported CMake
# package (k4g::k4g, k4g::binio) and a pkg-config file. Included after every subdirectory so that
# the programs written elsewhere are known here.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(K4G_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/k4g)

# The libraries are C++ inside but static, so a C or Fortran program that links them needs the
# C++ runtime: the libraries the C++ driver adds beyond the C driver's (libstdc++ with GCC), and
# libm for the compression and height formulas.
set(K4G_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM K4G_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(APPEND K4G_RUNTIME_LIBS m)
list(REMOVE_DUPLICATES K4G_RUNTIME_LIBS)
target_link_libraries(binio INTERFACE "$<INSTALL_INTERFACE:${K4G_RUNTIME_LIBS}>")

# Libraries built with the sanitizers cannot be linked without their runtimes.
set(K4G_CONSUMER_LINK_OPTIONS "")
if(K4G_SANITIZE)
  set(K4G_CONSUMER_LINK_OPTIONS -fsanitize=address,undefined)
  target_link_options(binio INTERFACE "$<INSTALL_INTERFACE:${K4G_CONSUMER_LINK_OPTIONS}>")
endif()

install(TARGETS binio k4g EXPORT k4gTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/k4g/k4g.h ${PROJECT_SOURCE_DIR}/k4g/k4g_fortran.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/k4g)
install(FILES ${PROJECT_SOURCE_DIR}/binio/binio.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/binio)

foreach(program zel2k4g k4ginfo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT k4gTargets NAMESPACE k4g:: DESTINATION ${K4G_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/k4gConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/k4gConfig.cmake
                              INSTALL_DESTINATION ${K4G_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/k4gConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/k4gConfig.cmake ${PROJECT_BINARY_DIR}/k4gConfigVersion.cmake
        DESTINATION ${K4G_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own place, so that an install under another
# prefix (cmake --install --prefix) still points at its own headers and libraries. The runtime
# libraries go in Libs, not Libs.private: the libraries are static only, and a plain
# `pkg-config --libs k4g` must be enough to link a C program.
set(K4G_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(K4G_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH K4G_PC_TO_PREFIX /prefix/${K4G_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" K4G_PC_TO_PREFIX "${K4G_PC_TO_PREFIX}")
  set(K4G_PC_PREFIX "\${pcfiledir}/${K4G_PC_TO_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(K4G_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(K4G_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(K4G_PC_LIBS "")
foreach(lib ${K4G_RUNTIME_LIBS})
  if(IS_ABSOLUTE ${lib} OR lib MATCHES "^-")
    string(APPEND K4G_PC_LIBS " ${lib}")
  else()
    string(APPEND K4G_PC_LIBS " -l${lib}")
  endif()
endforeach()
list(JOIN K4G_CONSUMER_LINK_OPTIONS " " K4G_PC_LINK_OPTIONS)
if(K4G_PC_LINK_OPTIONS)
  string(PREPEND K4G_PC_LINK_OPTIONS " ")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/k4g.pc.in ${PROJECT_BINARY_DIR}/k4g.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/k4g.pc DESTINATION ${K4G_PC_DIR})
