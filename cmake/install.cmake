# Installation: the programs with their manual pages and bash completion; the libraries binio,
# k4g and k4gdump (and the Fortran module's k4gfortran when Fortran is enabled), each static and
# shared; the public headers; the compiled Fortran module and its source; the converter's guide;
# an exported CMake package and pkg-config files. Included after every subdirectory so that the
# targets made elsewhere are known here.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(K4G_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/k4g)
set(k4g_installed_libraries binio k4g k4gdump)
if(TARGET k4gfortran)
  list(APPEND k4g_installed_libraries k4gfortran)
endif()

# The libraries are C++ inside, so a C or Fortran program that links the static ones needs the
# C++ runtime: the libraries the C++ driver adds beyond the C driver's (libstdc++ with GCC), and
# libm for the compression and height formulas. The shared libraries name what they need.
set(K4G_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM K4G_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(APPEND K4G_RUNTIME_LIBS m)
list(REMOVE_DUPLICATES K4G_RUNTIME_LIBS)
target_link_libraries(binio INTERFACE "$<INSTALL_INTERFACE:${K4G_RUNTIME_LIBS}>")
# Likewise the Fortran runtime for the static Fortran module, linked by a C or C++ driver.
set(K4G_FORTRAN_RUNTIME_LIBS "")
if(TARGET k4gfortran)
  set(K4G_FORTRAN_RUNTIME_LIBS ${CMAKE_Fortran_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_ITEM K4G_FORTRAN_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_DUPLICATES K4G_FORTRAN_RUNTIME_LIBS)
  target_link_libraries(k4gfortran INTERFACE "$<INSTALL_INTERFACE:${K4G_FORTRAN_RUNTIME_LIBS}>")
endif()

# Libraries built with the sanitizers cannot be linked without their runtimes.
set(K4G_CONSUMER_LINK_OPTIONS "")
if(K4G_SANITIZE)
  set(K4G_CONSUMER_LINK_OPTIONS -fsanitize=address,undefined)
  foreach(target binio binio_shared)
    target_link_options(${target} INTERFACE "$<INSTALL_INTERFACE:${K4G_CONSUMER_LINK_OPTIONS}>")
  endforeach()
endif()

set(k4g_installed_targets "")
foreach(lib ${k4g_installed_libraries})
  list(APPEND k4g_installed_targets ${lib} ${lib}_shared)
endforeach()
install(TARGETS ${k4g_installed_targets} EXPORT k4gTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/k4g/k4g.h ${PROJECT_SOURCE_DIR}/k4g/k4g_fortran.h
              ${PROJECT_SOURCE_DIR}/k4g/k4g_export.h ${PROJECT_SOURCE_DIR}/dump/k4gdump.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/k4g)
install(FILES ${PROJECT_SOURCE_DIR}/binio/binio.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/binio)
if(TARGET k4gfortran)
  install(FILES ${K4G_FORTRAN_MODULE_DIR}/k4g.mod DESTINATION ${K4G_INSTALL_FMODDIR})
endif()

# Each program with its manual page (when scdoc built them) and its bash completion (one script
# for all, under each program's name: bash-completion loads a command's file by its name).
set(documented "")
foreach(program zel2k4g zel2k4g-mpi k4ginfo k4gplot make_zelrun)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND documented ${program})
  endif()
endforeach()
# The Python commands are installed with their package (python/CMakeLists.txt).
if(TARGET k4g_python)
  list(APPEND documented k4g2nc nc2k4g)
endif()
foreach(program ${documented})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/k4g.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  if(K4G_MAN_DIR)
    install(FILES ${K4G_MAN_DIR}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# What users read without the source tree: the converter's guide, and the Fortran module's source,
# whose opening comments list every procedure (k4g.mod is compiled, not for reading).
install(FILES ${PROJECT_SOURCE_DIR}/converter/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME zel2k4g.md)
if(TARGET k4gfortran)
  install(FILES ${PROJECT_SOURCE_DIR}/fortran/k4g.f90 DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(K4G_FORTRAN_BUILT OFF)
if(NOT DEFINED K4G_INSTALL_FMODDIR)
  set(K4G_INSTALL_FMODDIR ${CMAKE_INSTALL_LIBDIR}/fortran)
endif()
if(TARGET k4gfortran)
  set(K4G_FORTRAN_BUILT ON)
endif()
install(EXPORT k4gTargets NAMESPACE k4g:: DESTINATION ${K4G_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/k4gConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/k4gConfig.cmake
                              INSTALL_DESTINATION ${K4G_INSTALL_CMAKEDIR}
                              PATH_VARS K4G_INSTALL_FMODDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/k4gConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/k4gConfig.cmake ${PROJECT_BINARY_DIR}/k4gConfigVersion.cmake
        DESTINATION ${K4G_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own place, so that an install under another
# prefix (cmake --install --prefix) still points at its own headers and libraries. `-lk4g` links
# the shared libraries (`pkg-config --static` adds what the static ones need, for a linker told
# to take them); the -static modules below link the static ones.
set(K4G_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(K4G_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH K4G_PC_TO_PREFIX /prefix/${K4G_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" K4G_PC_TO_PREFIX "${K4G_PC_TO_PREFIX}")
  set(K4G_PC_PREFIX "\${pcfiledir}/${K4G_PC_TO_PREFIX}")
endif()
set(K4G_PC_FMODDIR "")
if(TARGET k4gfortran)
  set(K4G_PC_FMODDIR ${K4G_INSTALL_FMODDIR})
endif()
foreach(dir LIBDIR INCLUDEDIR FMODDIR)
  if(dir STREQUAL "FMODDIR")
    set(path "${K4G_PC_FMODDIR}")
  else()
    set(path ${CMAKE_INSTALL_${dir}})
  endif()
  if(path STREQUAL "" OR IS_ABSOLUTE "${path}")
    set(K4G_PC_${dir} "${path}")
  else()
    set(K4G_PC_${dir} "\${prefix}/${path}")
  endif()
endforeach()

# Library names as linker arguments.
function(k4g_pc_libs out)
  set(text "")
  foreach(lib ${ARGN})
    if(IS_ABSOLUTE ${lib} OR lib MATCHES "^-")
      string(APPEND text " ${lib}")
    else()
      string(APPEND text " -l${lib}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
k4g_pc_libs(K4G_PC_LIBS ${K4G_RUNTIME_LIBS})
k4g_pc_libs(K4G_PC_FORTRAN_LIBS ${K4G_FORTRAN_RUNTIME_LIBS})
list(JOIN K4G_CONSUMER_LINK_OPTIONS " " K4G_PC_LINK_OPTIONS)
if(K4G_PC_LINK_OPTIONS)
  string(PREPEND K4G_PC_LINK_OPTIONS " ")
endif()
set(k4g_pc_files k4g k4gdump)
if(TARGET k4gfortran)
  list(APPEND k4g_pc_files k4gfortran)
endif()
foreach(pc ${k4g_pc_files})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${K4G_PC_DIR})
endforeach()

# The same modules linked from the static libraries: k4g-static, k4gdump-static and
# k4gfortran-static. pkg-config always prints a module's own Libs before its private ones, so
# `pkg-config --static k4g` cannot keep the linker from the shared libraries of the same folder;
# these name the archives themselves (-l:libk4g.a), each with everything it needs, and link the
# same with or without --static.
set(pc_archives_k4g k4g binio)
set(pc_archives_k4gdump k4gdump k4g binio)
set(pc_archives_k4gfortran k4gfortran k4gdump k4g binio)
set(pc_description_k4g "Nimbrix gridded dataset files (.k4g) from C, C++ and Fortran")
set(pc_description_k4gdump "The grid dump routine of the Nimbrix dataset library")
set(pc_description_k4gfortran "The Fortran module k4g of the Nimbrix dataset library")
foreach(pc ${k4g_pc_files})
  set(pc_name ${pc}-static)
  set(pc_description "${pc_description_${pc}}")
  set(pc_cflags " -I\${includedir}")
  set(pc_libs "")
  foreach(lib ${pc_archives_${pc}})
    string(APPEND pc_libs " -l:lib${lib}.a")
  endforeach()
  if(pc STREQUAL "k4gfortran")
    set(pc_cflags " -I\${fmoddir} -I\${includedir}")
    string(APPEND pc_libs "${K4G_PC_FORTRAN_LIBS}")
  endif()
  string(APPEND pc_libs "${K4G_PC_LIBS}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/static.pc.in ${PROJECT_BINARY_DIR}/${pc}-static.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}-static.pc DESTINATION ${K4G_PC_DIR})
endforeach()
