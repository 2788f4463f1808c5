# In a cross build the toolchain file names an emulator
# (CMAKE_CROSSCOMPILING_EMULATOR) that runs the target's programs here. CTest
# runs the test programs through it by itself; the tests, which start the
# programs under test as child processes, start them through a small script
# that calls the emulator.

# Sets `out_var` to the path by which tests start the program of `target`:
# the program itself, or in a cross build with an emulator, a script
# <binary dir>/emulated/<target> that runs it under the emulator. Sets
# QUAVEL_EMULATOR_COMMAND to the emulator's command line ("" without one).
function(quavel_program_for_tests target out_var)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/emulated/${target})
    file(GENERATE OUTPUT ${script}
         CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set(${out_var} ${script} PARENT_SCOPE)
    set(QUAVEL_EMULATOR_COMMAND "${emulator}" PARENT_SCOPE)
  else()
    set(${out_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    set(QUAVEL_EMULATOR_COMMAND "" PARENT_SCOPE)
  endif()
endfunction()
