# k4g_add_library(<name> SOURCES <source>... HEADERS <entry>...):
# the sources compiled once, position-independent and with hidden symbols, into the objects of
# two libraries: lib<name>.a (target <name>) and lib<name>.so with a SONAME (target
# <name>_shared). HEADERS are the library's public headers as k4g_doors() takes them: what its
# users may include, as they are installed.
# The shared library exports only what the public headers mark with K4G_API or BINIO_API (and no
# C++ name, see c_names_only.map). Libraries that both link go through k4g_library_link().
#
# The objects are built once for both libraries, but each preset of CMakePresets.json builds them
# again: the sanitizers and the plain code paths are different machine code, not a choice made
# when linking (see .ci/run for the passes CI makes).
function(k4g_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;HEADERS")
  add_library(${name}_objects OBJECT ${arg_SOURCES})
  set_target_properties(${name}_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  k4g_warnings(${name}_objects)

  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  add_library(${name}_shared SHARED $<TARGET_OBJECTS:${name}_objects>)
  set_target_properties(${name}_shared PROPERTIES
    OUTPUT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # Installed side by side, the shared libraries find one another wherever the prefix is.
    INSTALL_RPATH "$ORIGIN"
    EXPORT_NAME ${name}_shared)
  target_link_options(${name}_shared PRIVATE
                      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/c_names_only.map")
  set_property(TARGET ${name}_shared APPEND PROPERTY
               LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/c_names_only.map)
  k4g_door(door ${name}/public ${arg_HEADERS})
  foreach(target ${name}_objects ${name} ${name}_shared)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${door}>)
  endforeach()
  foreach(target ${name} ${name}_shared)
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:include>)
  endforeach()
endfunction()

# k4g_library_link(<name> <library>...): the objects of <name> compile against the libraries'
# headers; lib<name>.a links their static and lib<name>.so their shared libraries.
function(k4g_library_link name)
  foreach(lib ${ARGN})
    target_link_libraries(${name}_objects PUBLIC ${lib})
    target_link_libraries(${name} PUBLIC ${lib})
    target_link_libraries(${name}_shared PUBLIC ${lib}_shared)
  endforeach()
endfunction()
