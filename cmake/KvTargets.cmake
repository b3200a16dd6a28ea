# kv_layer(<name> [MATCHING <regex>] [EXCLUDE <regex>] LINK <libs...>): a
# static library from every .cpp of the folder, so adding a unit needs no edit
# here. A folder that holds two libraries names the files of one by MATCHING
# and leaves them out of the other by EXCLUDE (regexes on the start of the
# file name).
function(kv_layer name)
  cmake_parse_arguments(ARG "" "MATCHING;EXCLUDE" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_MATCHING)
    list(FILTER sources INCLUDE REGEX "/${ARG_MATCHING}[^/]*$")
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ARG_EXCLUDE}[^/]*$")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)  # a layer whose units are still to come
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${ARG_LINK})
endfunction()

# Tests on the real clock (a pseudo-terminal, the port thread running, playback,
# a timed wait, a program started) carry the label "realclock" and run one at a
# time: with other tests competing for the cores their threads wake up late.
# They are known by where they live: the sources in tests/<folder>/realclock/
# make a program of their own, and a folder whose every test runs on the real
# clock is registered with REALCLOCK.
set(KV_REALCLOCK_LABEL realclock)

# kv_test_program(<name> <sources> <libs> <realclock>): one GoogleTest program,
# each test registered with CTest.
function(kv_test_program name sources libs realclock)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                             KV_SAMPLES="${PROJECT_SOURCE_DIR}/lng" KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(labels "")
  if(realclock)
    set(labels LABELS ${KV_REALCLOCK_LABEL} RUN_SERIAL TRUE)
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its index or by its
  # suite's name generator, never by the bytes of its parameter, which hold
  # pointers and change from run to run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    # One value per property: gtest_discover_tests splits a list into names.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION "SDL_AUDIODRIVER=set:dummy"
               ${labels})
endfunction()

# kv_tests(<name> <folder> [REALCLOCK] LINK <libs...>): a GoogleTest program
# from every .cpp of tests/<folder>, and <name>_realclock from every .cpp of
# tests/<folder>/realclock.
function(kv_tests name folder)
  cmake_parse_arguments(ARG "REALCLOCK" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB realclock_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/realclock/*.cpp)
  if(sources)
    kv_test_program(${name} "${sources}" "${ARG_LINK}" ${ARG_REALCLOCK})
  endif()
  if(realclock_sources)
    kv_test_program(${name}_realclock "${realclock_sources}" "${ARG_LINK}" TRUE)
  endif()
endfunction()
