# The demo of the README: until the converter exists it only builds the libraries.
add_custom_target(demo
  COMMAND ${CMAKE_COMMAND} -E echo "The converter is not built yet: the libraries were built."
  DEPENDS k4g)
