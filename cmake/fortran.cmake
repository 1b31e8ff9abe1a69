# The libraries and the converter need only C and C++. Fortran is enabled when a compiler is
# found: then the Fortran module k4g (libk4gfortran) and the Fortran tests are built as well.
include(CheckLanguage)
include(GNUInstallDirs)

option(K4G_FORTRAN "Build the Fortran module when a Fortran compiler is found" ON)
if(K4G_FORTRAN)
  check_language(Fortran)
endif()
if(K4G_FORTRAN AND CMAKE_Fortran_COMPILER)
  enable_language(Fortran)
  # Compiled module files belong to one compiler (and its module format): they are installed in
  # a folder named after it, which the CMake package and the pkg-config files point to.
  string(TOLOWER "${CMAKE_Fortran_COMPILER_ID}" k4g_fortran_id)
  if(k4g_fortran_id STREQUAL "gnu")
    set(k4g_fortran_id gfortran)
  endif()
  set(K4G_INSTALL_FMODDIR ${CMAKE_INSTALL_LIBDIR}/fortran/${k4g_fortran_id} CACHE STRING
      "Where the compiled Fortran module k4g.mod is installed (relative to the prefix)")
  set(K4G_FORTRAN_MODULE_DIR ${PROJECT_BINARY_DIR}/fortran-modules)
else()
  message(STATUS "Fortran not enabled: the Fortran module and the Fortran tests are not built")
endif()
