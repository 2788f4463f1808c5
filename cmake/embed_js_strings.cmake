# Writes a script that holds text files as JavaScript strings, so that a page
# can carry another page's parts (the live page offers the replay page for
# download):
#
#   cmake -DOUTPUT=parts.js -DVARIABLE=parts -DNAMES="page;style" -DFILES="a.html;a.css" -P embed_js_strings.cmake
#
# gives `const parts = {"page": "...", "style": "..."};`. "</" is written
# "<\/", so that the script can stand inside a <script> element.
set(text "// Generated from the files named below by cmake/embed_js_strings.cmake; edit those.\nconst ${VARIABLE} = {\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" content)
  string(REPLACE "\\" "\\\\" content "${content}")
  string(REPLACE "\"" "\\\"" content "${content}")
  string(REPLACE "\r" "\\r" content "${content}")
  string(REPLACE "\n" "\\n" content "${content}")
  string(REPLACE "\t" "\\t" content "${content}")
  string(REPLACE "</" "<\\/" content "${content}")
  string(APPEND text "  // ${file}\n  \"${name}\": \"${content}\",\n")
endforeach()
string(APPEND text "};\n")
file(WRITE "${OUTPUT}" "${text}")
