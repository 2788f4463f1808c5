# Build for WebAssembly with Debian's emscripten (packages emscripten and
# node-acorn), for the live page:
#   cmake -S . -B build-live --toolchain cmake/wasm32-emscripten.cmake
# scripts/build-live does this and the build. emcc runs node scripts that
# need acorn, which Debian's node finds only with
# NODE_PATH=/usr/share/nodejs in the environment of the build.
find_file(QUAVEL_EMSCRIPTEN_TOOLCHAIN Emscripten.cmake
          PATHS /usr/share/emscripten/cmake/Modules/Platform $ENV{EMSDK}/upstream/emscripten/cmake/Modules/Platform
          NO_DEFAULT_PATH)
if(NOT QUAVEL_EMSCRIPTEN_TOOLCHAIN)
  message(FATAL_ERROR "emscripten's Emscripten.cmake was not found: install the Debian package emscripten")
endif()
include(${QUAVEL_EMSCRIPTEN_TOOLCHAIN})
