# stampline_library(NAME DEPS...)
# Builds a static library from every .cpp in the calling folder (recursively for
# sub-folders listed in SUBDIRS). The include root is src/ (and the repository root
# for sim/), so headers are included as "settings/ini_file.h", "sim/station.h".
function(stampline_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_SUBDIRS)
    file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND sources ${sub_sources})
  endforeach()
  add_library(${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# stampline_test_suite(LAYER DEPS...)
# One GoogleTest binary per layer from every .cpp in tests/<LAYER>/, each test
# registered with CTest under the layer's label. Files named linux_*.cpp test the Linux
# implementations and are left out of other systems' builds.
function(stampline_test_suite layer)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER sources EXCLUDE REGEX "/linux_[^/]*\\.cpp$")
    foreach(linux_only IN LISTS STAMPLINE_LINUX_ONLY_TESTS)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${linux_only})
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  set(target stampline_tests_${layer})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    STAMPLINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    STAMPLINE_TEST_TMP="${CMAKE_CURRENT_BINARY_DIR}/tmp")
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${layer}
    DISCOVERY_TIMEOUT 60)
endfunction()
