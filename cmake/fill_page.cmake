# Writes a page from a template, putting the contents of files where their
# marks stand:
#
#   cmake -DTEMPLATE=page.html -DOUTPUT=out.html -DMARKS="@A@;@B@" -DFILES="a.js;b.css" -P fill_page.cmake
#
# The files go into <script> and <style> elements: one that contains
# "</script" or "</style" would end its element early and is refused.
file(READ "${TEMPLATE}" page)
list(LENGTH MARKS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET MARKS ${i} mark)
  list(GET FILES ${i} file)
  file(READ "${file}" content)
  string(TOLOWER "${content}" lower)
  string(FIND "${lower}" "</script" script_end)
  string(FIND "${lower}" "</style" style_end)
  if(NOT script_end EQUAL -1 OR NOT style_end EQUAL -1)
    message(FATAL_ERROR "${file} contains the end of a script or style element")
  endif()
  string(FIND "${page}" "${mark}" where)
  if(where EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} has no mark ${mark}")
  endif()
  string(REPLACE "${mark}" "${content}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}" "${page}")
