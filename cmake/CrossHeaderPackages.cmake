# The header-only libraries of the build machine for a cross build: nlohmann-json and CLI11
# come from the Debian packages, seen through a folder of their own so that the
# compiler for the other system never searches the machine's /usr/include.
set(cross_include ${CMAKE_BINARY_DIR}/cross/include)
file(MAKE_DIRECTORY ${cross_include})
foreach(entry IN ITEMS "nlohmann_json|nlohmann_json::nlohmann_json|nlohmann" "CLI11|CLI11::CLI11|CLI")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 package)
  list(GET parts 1 target)
  list(GET parts 2 folder)
  set(header_folder /usr/include/${folder})
  if(NOT EXISTS ${header_folder})
    message(FATAL_ERROR "${package} headers not found in ${header_folder} (scripts/setup.sh windows installs them)")
  endif()
  file(CREATE_LINK ${header_folder} ${cross_include}/${folder} SYMBOLIC)
  set(config_dir ${CMAKE_BINARY_DIR}/cross/${package})
  file(WRITE ${config_dir}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${cross_include}\")\n"
    "endif()\n")
  file(WRITE ${config_dir}/${package}ConfigVersion.cmake
    "set(PACKAGE_VERSION 99)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(${package}_DIR ${config_dir} CACHE PATH "" FORCE)
endforeach()
