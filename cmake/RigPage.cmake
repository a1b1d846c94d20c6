# The page inside the executable: builds the front end when its sources change, then compresses
# every file of its output into a generated C++ table.
#
#   rig_embed_page(OUTPUT_VAR)  sets OUTPUT_VAR to the generated source, or to "" when there is no
#                               page to embed (no ui/package.json and no RIG_UI_DIST directory).
#
# RIG_UI_DIST (cache) names the directory to embed. Left at its default (ui/dist) the build runs
# `npm run build` in ui/ first; pointed anywhere else, that directory is embedded as it stands.

set(RIG_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(RIG_UI_DIST "${RIG_UI_DIR}/dist" CACHE PATH "The page's build output to embed in the executable")

function(rig_embed_page out_var)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

  add_executable(embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
  target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC)

  set(generated "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp")
  get_filename_component(dist "${RIG_UI_DIST}" ABSOLUTE)
  get_filename_component(default_dist "${RIG_UI_DIR}/dist" ABSOLUTE)

  if(dist STREQUAL default_dist AND EXISTS "${RIG_UI_DIR}/package.json")
    find_program(RIG_NPM npm REQUIRED)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
      "${RIG_UI_DIR}/index.html" "${RIG_UI_DIR}/package.json" "${RIG_UI_DIR}/package-lock.json"
      "${RIG_UI_DIR}/vite.config.*" "${RIG_UI_DIR}/tsconfig*.json" "${RIG_UI_DIR}/prerender.mjs"
      "${RIG_UI_DIR}/public/*" "${RIG_UI_DIR}/client/*" "${RIG_UI_DIR}/frame/*"
      "${RIG_UI_DIR}/pages/*" "${RIG_UI_DIR}/src/*")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/page-build.stamp")
    add_custom_command(
      OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -DUI_DIR=${RIG_UI_DIR} -DNPM=${RIG_NPM} -P ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${page_sources} ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
      COMMENT "Building the page (npm run build in ui/)"
      VERBATIM)
    set(page_inputs "${stamp}")
  elseif(EXISTS "${dist}/index.html")
    file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS "${dist}/*")
  else()
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()

  add_custom_command(
    OUTPUT "${generated}"
    COMMAND embed_assets "${dist}" "${generated}"
    DEPENDS ${page_inputs} embed_assets
    COMMENT "Embedding the page from ${dist}"
    VERBATIM)
  set(${out_var} "${generated}" PARENT_SCOPE)
endfunction()
