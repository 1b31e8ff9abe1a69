# k4g_doors(<target> <PUBLIC|PRIVATE|INTERFACE> <entry>...): a target's include path names only
# what it may use, never the whole source tree. An entry is a folder of the source tree (every
# header in it: for the folder's own code and its tests) or one header (k4g/k4g.h); <name>=<path>
# makes the header at <path> reachable as <name>, as it is installed (dump/k4gdump.h becomes
# k4g/k4gdump.h). The door is a folder of the build tree holding links to just those, put on the
# target's include path; an #include of anything else fails to compile.
#
# The links are made again at every configure, so that an entry taken out of a list is gone.
file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/doors)

# k4g_door(<var> <name> <entry>...): makes the door folder <name> and sets <var> to its path.
function(k4g_door var name)
  set(door ${PROJECT_BINARY_DIR}/doors/${name})
  file(MAKE_DIRECTORY ${door})
  foreach(entry ${ARGN})
    if(entry MATCHES "^([^=]+)=(.+)$")
      set(link ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
    else()
      set(link ${entry})
      set(path ${entry})
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "door ${name}: there is no ${path} in the source tree")
    endif()
    get_filename_component(parent ${door}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${door}/${link})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${door}/${link} SYMBOLIC)
    endif()
  endforeach()
  set(${var} ${door} PARENT_SCOPE)
endfunction()

function(k4g_doors target scope)
  string(TOLOWER ${scope} kind)
  k4g_door(door ${target}/${kind} ${ARGN})
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${door}>)
endfunction()
