# Writes a C++ header that holds text files as string constants, so that a
# page's script and style live in files of their own in the repository and
# still end up inside the program.
#
#   cmake -DOUTPUT=header.h -DNAMES="kScript;kStyle" -DFILES="a.js;a.css" -P embed_text.cmake
#
# Each file becomes `inline constexpr char NAME[] = R"EMBED(...)EMBED";`.
# A file must not contain the delimiter )EMBED".
set(text "// Generated from the files named below by cmake/embed_text.cmake; edit those.\n#pragma once\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" content)
  string(FIND "${content}" ")EMBED\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the delimiter )EMBED\"")
  endif()
  string(APPEND text "\n// ${file}\ninline constexpr char ${name}[] = R\"EMBED(${content})EMBED\";\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
