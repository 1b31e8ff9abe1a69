# The demo of the README (cmake --workflow --preset demo, whose build step builds everything and
# then this target): writes the bundled example zel run into <build>/demo, converts it with
# zel2k4g, lists one of the dataset files with k4ginfo and, when k4gplot is built, draws a
# quick-look image of it. The demo target runs this same file as a script (the part below) for the
# steps that need a redirected standard input and the converter's stop code.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT ZEL2K4G)
    message(STATUS "The converter zel2k4g is not built: the example run is in ${DEMO_DIR}, not converted.")
    return()
  endif()
  message(STATUS "zel2k4g < namelist.input (in ${DEMO_DIR})")
  execute_process(COMMAND ${ZEL2K4G} INPUT_FILE namelist.input WORKING_DIRECTORY ${DEMO_DIR}
                  RESULT_VARIABLE status)
  # A complete run ends with stop code 99999, which the process reports as exit status 159.
  if(NOT status EQUAL 159)
    message(FATAL_ERROR "zel2k4g did not finish its run (exit status ${status})")
  endif()
  set(listed ${DEMO_DIR}/000060.k4g)
  if(NOT EXISTS ${listed})
    message(FATAL_ERROR "zel2k4g did not write ${listed}")
  endif()
  if(NOT K4GINFO)
    message(STATUS "The listing tool k4ginfo is not built: the dataset files are in ${DEMO_DIR}.")
    return()
  endif()
  message(STATUS "k4ginfo 000060.k4g")
  execute_process(COMMAND ${K4GINFO} 000060.k4g WORKING_DIRECTORY ${DEMO_DIR}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "k4ginfo failed (exit status ${status})")
  endif()
  if(NOT K4GPLOT)
    message(STATUS "k4gplot is not built (it needs cairo): no quick-look image.")
    return()
  endif()
  set(plot_args 000060.k4g --var w --level 15 -o 000060-w-level15.png)
  string(JOIN " " shown ${plot_args})
  message(STATUS "k4gplot ${shown}")
  execute_process(COMMAND ${K4GPLOT} ${plot_args} WORKING_DIRECTORY ${DEMO_DIR}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "k4gplot failed (exit status ${status})")
  endif()
  message(STATUS "Quick-look image: ${DEMO_DIR}/000060-w-level15.png")
  return()
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/examples/zelrun ${PROJECT_BINARY_DIR}/examples/zelrun)

set(demo_dir ${PROJECT_BINARY_DIR}/demo)
set(demo_script_args -DDEMO_DIR=${demo_dir})
if(TARGET zel2k4g)
  list(APPEND demo_script_args -DZEL2K4G=$<TARGET_FILE:zel2k4g>)
endif()
if(TARGET k4ginfo)
  list(APPEND demo_script_args -DK4GINFO=$<TARGET_FILE:k4ginfo>)
endif()
if(TARGET k4gplot)
  list(APPEND demo_script_args -DK4GPLOT=$<TARGET_FILE:k4gplot>)
endif()

add_custom_target(demo
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${demo_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${demo_dir}
  COMMAND make_zelrun --dir ${demo_dir} --name zelrun --nx 60 --ny 50 --nz 40 --times 3
          --layout 1 --vars3d 3
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/examples/zelrun/namelist.input
          ${demo_dir}/namelist.input
  COMMAND ${CMAKE_COMMAND} ${demo_script_args} -P ${CMAKE_CURRENT_LIST_FILE}
  USES_TERMINAL
  VERBATIM)

# The programs the demo runs (make_zelrun, named in a command above, is one already).
foreach(program zel2k4g k4ginfo k4gplot)
  if(TARGET ${program})
    add_dependencies(demo ${program})
  endif()
endforeach()
