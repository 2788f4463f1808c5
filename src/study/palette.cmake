# Writes a C++ header that holds the palette of the board pictures, read
# from the JSON object quavelPalette at the top of page/board.js when the
# library is built: the colours are written once, in that file, and the
# library reads them without a JSON parser of its own at run time.
#
#   cmake -DBOARD=board.js -DOUTPUT=palette_data.h -P palette.cmake
#
# A palette without a key, or with an entry that is not a colour "#rrggbb",
# stops the build.
file(READ "${BOARD}" script)
set(mark "const quavelPalette = ")
string(FIND "${script}" "${mark}" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "${BOARD} has no \"${mark}\"")
endif()
string(LENGTH "${mark}" length)
math(EXPR begin "${begin} + ${length}")
string(SUBSTRING "${script}" ${begin} -1 rest)
string(FIND "${rest}" "\n};" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${BOARD}: the palette does not end with \"};\" at the start of a line")
endif()
math(EXPR end "${end} + 2")
string(SUBSTRING "${rest}" 0 ${end} json)

function(colour_of key value)
  if(NOT value MATCHES "^#[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
    message(FATAL_ERROR "${BOARD}: the palette's ${key} is not a colour #rrggbb: '${value}'")
  endif()
endfunction()

set(text "// Generated from ${BOARD} by src/study/palette.cmake; edit that file.\n#pragma once\n\n")
string(APPEND text "#include \"study/palette.h\"\n\ninline Palette board_palette() {\n  Palette p;\n")
# Field of Palette, then the key in board.js.
foreach(entry light_square:lightSquare dark_square:darkSquare frame:frame text:text move:move tour:tour mark:mark
              start:start switched_on:switchedOn switched_off:switchedOff below_ltp:belowLtp
              between_trips:betweenTrips above_utp:aboveUtp)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 field)
  list(GET entry 1 key)
  string(JSON value GET "${json}" ${key})
  colour_of(${key} "${value}")
  string(APPEND text "  p.${field} = \"${value}\";\n")
endforeach()
foreach(key cycles lab)
  string(JSON count LENGTH "${json}" ${key})
  if(count EQUAL 0)
    message(FATAL_ERROR "${BOARD}: the palette's ${key} holds no colour")
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON value GET "${json}" ${key} ${i})
    colour_of(${key} "${value}")
    string(APPEND text "  p.${key}.push_back(\"${value}\");\n")
  endforeach()
endforeach()
string(APPEND text "  return p;\n}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
