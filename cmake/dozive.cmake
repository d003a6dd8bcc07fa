# dozive_folder_library(NAME [RECURSE] [EXCLUDE file...] [LIBS lib...] [SUBDIRS dir...])
# A static library of every .cpp/.c file in the calling folder (not its
# subfolders unless listed with SUBDIRS, or all of them with RECURSE), so a new
# source file or stage folder needs no edit here.
function(dozive_folder_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE;LIBS;SUBDIRS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(sub IN LISTS ARG_SUBDIRS)
    file(GLOB subsources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND sources ${subsources})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose sources have not arrived yet still makes a library.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# dozive_test_folder(FOLDER [LIBS lib...])
# One GoogleTest program per folder of tests/, from every *_test.cpp in it.
function(dozive_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" exe "${folder}_tests")
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE test_support dozive_all GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  dozive_test_needs_programs(${exe})
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# dozive_test_needs_programs(TARGET)
# Whole-program tests run the executable, maps from the map writer and the test
# modules, so building a test program builds them too.
function(dozive_test_needs_programs target)
  get_property(modules GLOBAL PROPERTY DOZIVE_TEST_MODULES)
  add_dependencies(${target} dozive dozive_mapwriter dozive_modelwriter ${modules})
endfunction()
