# Turns a text file into a C++ source holding its bytes, so that a program carries the file
# (the page script of k4gplot, say) without looking for it at run time. Run as
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_file.cmake
# The source defines `const unsigned char name[]` (NUL-terminated) and `std::size_t name_size`
# (without the NUL) in namespace k4g_tools.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Made from ${name} when the project is built; edit that file instead.\n"
  "#include <cstddef>\n"
  "namespace k4g_tools {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "const unsigned char ${SYMBOL}[] = {${bytes}0};\n"
  "const std::size_t ${SYMBOL}_size = sizeof ${SYMBOL} - 1;\n"
  "}  // namespace k4g_tools\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
