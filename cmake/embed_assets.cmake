# Embedding built files into the executable, Brotli-compressed, and building
# the front end with Vite.

pkg_check_modules(BROTLI_ENCODER REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp")
target_compile_options(embed_assets PRIVATE ${ORVEL_WARNINGS})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI_ENCODER)

# orvel_embed_assets(<target> <folder> <namespace::function> DEPENDS <files...>)
# A static library whose <namespace::function>() returns the files of <folder>
# as a platform::AssetTable. The folder is read when the DEPENDS change.
function(orvel_embed_assets target folder function)
  cmake_parse_arguments(EMBED "" "" "DEPENDS" ${ARGN})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND embed_assets "${folder}" "${output}" "${function}"
    DEPENDS embed_assets ${EMBED_DEPENDS}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
endfunction()

# The front end, built by Vite into the build folder (never into the source
# tree, so that several build folders can build at once). Needs the npm
# packages that scripts/bootstrap installs.
set(ORVEL_FRONTEND_DIST "${CMAKE_BINARY_DIR}/frontend/dist")
set(ORVEL_FRONTEND_STAMP "${CMAKE_BINARY_DIR}/frontend/dist.stamp")
file(GLOB_RECURSE ORVEL_FRONTEND_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/frontend/src/*" "${CMAKE_SOURCE_DIR}/frontend/public/*")
list(FILTER ORVEL_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
find_program(NPM_EXECUTABLE npm REQUIRED)
add_custom_command(
  OUTPUT "${ORVEL_FRONTEND_STAMP}"
  COMMAND "${NPM_EXECUTABLE}" run --silent build -- --outDir "${ORVEL_FRONTEND_DIST}" --emptyOutDir
  COMMAND "${CMAKE_COMMAND}" -E touch "${ORVEL_FRONTEND_STAMP}"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/frontend"
  DEPENDS ${ORVEL_FRONTEND_SOURCES}
    "${CMAKE_SOURCE_DIR}/frontend/index.html"
    "${CMAKE_SOURCE_DIR}/frontend/package.json"
    "${CMAKE_SOURCE_DIR}/frontend/package-lock.json"
    "${CMAKE_SOURCE_DIR}/frontend/tsconfig.json"
    "${CMAKE_SOURCE_DIR}/frontend/vite.config.ts"
  COMMENT "Building the front end"
  VERBATIM)

# The application's version is the front end's package version.
file(READ "${CMAKE_SOURCE_DIR}/frontend/package.json" ORVEL_FRONTEND_PACKAGE)
string(JSON ORVEL_APP_VERSION GET "${ORVEL_FRONTEND_PACKAGE}" version)
