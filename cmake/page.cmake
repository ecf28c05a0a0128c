# The page: ui/ is built with Vite into the build folder and embedded as a Brotli-compressed asset
# table (quorix_assets), which the window program and the asset tests link.
find_program(QUORIX_NODE node REQUIRED)
find_program(QUORIX_NPM npm REQUIRED)

set(QUORIX_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QUORIX_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(QUORIX_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/quorix_assets.cpp)
set(QUORIX_ICON_PNG ${CMAKE_SOURCE_DIR}/icons/128x128.png)

file(GLOB_RECURSE QUORIX_UI_INPUTS CONFIGURE_DEPENDS
  ${QUORIX_UI_DIR}/src/* ${QUORIX_UI_DIR}/public/*)
list(APPEND QUORIX_UI_INPUTS
  ${QUORIX_UI_DIR}/index.html ${QUORIX_UI_DIR}/package.json ${QUORIX_UI_DIR}/package-lock.json
  ${QUORIX_UI_DIR}/vite.config.ts ${QUORIX_UI_DIR}/tsconfig.json)
list(FILTER QUORIX_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${QUORIX_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E env VITE_QUORIX_SITE_URL=${QUORIX_SITE_URL} VITE_QUORIX_GATEWAY_ORIGIN=${QUORIX_GATEWAY_ORIGIN}
          bash ${CMAKE_SOURCE_DIR}/cmake/build_ui.sh ${QUORIX_UI_DIR} ${QUORIX_UI_DIST}
  COMMAND ${QUORIX_NODE} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.mjs ${QUORIX_UI_DIST} ${QUORIX_ASSETS_CPP} ${QUORIX_ICON_PNG}
  DEPENDS ${QUORIX_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/build_ui.sh ${CMAKE_SOURCE_DIR}/cmake/embed_assets.mjs
          ${QUORIX_ICON_PNG}
  COMMENT "Building the page and embedding it"
  VERBATIM)

add_library(quorix_assets STATIC ${QUORIX_ASSETS_CPP})
target_link_libraries(quorix_assets PUBLIC quorix_core)
quorix_sanitized(quorix_assets)
target_compile_definitions(quorix_assets INTERFACE QUORIX_UI_DIST="${QUORIX_UI_DIST}")

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
# The program exports no symbols. GModule's flags would export all of them, and even without them the
# linker exports the program's copies of inline C++ library code that the JavaScript engine also
# has; the engine then runs the program's copies (built with the sanitizers' checks), which fail
# those checks on the engine's objects in its teardown. Nothing loads symbols from the program.
get_target_property(QUORIX_WEBKIT_LINK_OPTIONS PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
if(QUORIX_WEBKIT_LINK_OPTIONS)
  list(REMOVE_ITEM QUORIX_WEBKIT_LINK_OPTIONS "-Wl,--export-dynamic" "-rdynamic")
  set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${QUORIX_WEBKIT_LINK_OPTIONS}")
endif()

add_executable(quorix src/main.cpp src/app/gtk_host.cpp src/app/gtk_main_loop.cpp src/app/gtk_test_hooks.cpp)
target_link_libraries(quorix PRIVATE quorix_assets quorix_core PkgConfig::WEBKIT)
# 2 MiB of stack for the main thread, as the start-up expects.
target_link_options(quorix PRIVATE -Wl,-z,stack-size=2097152 -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/program.map)
set_target_properties(quorix PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/program.map)
quorix_warnings(quorix)
quorix_sanitized(quorix)

# The yardstick of scripts/bench_shell.sh: a bare WebKitGTK window loading the same page. Test trees
# have it too, so the script can measure their programs where a Release tree costs too much to build.
if(QUORIX_BUILD_BENCH OR QUORIX_BUILD_TESTS)
  add_executable(bench-bare-webview bench/shell/bare_webview.cpp)
  target_link_libraries(bench-bare-webview PRIVATE PkgConfig::WEBKIT)
  quorix_sanitized(bench-bare-webview)
endif()
