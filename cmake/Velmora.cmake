# velmora_program(NAME TEST|BENCH|FUZZ SOURCES a.cpp b.cpp LIBS lib1 lib2)
# A test (GoogleTest, its cases listed one by one to ctest), a benchmark (Google Benchmark) or a
# libFuzzer target (.ci/run runs each for a short while). All three know where the sources, the
# executables and their resources are.
function(velmora_program name)
  cmake_parse_arguments(P "TEST;BENCH;FUZZ" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_compile_definitions(${name} PRIVATE VELMORA_RESOURCE_DIR="${VELMORA_RESOURCE_DIR}"
                             VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(P_TEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  elseif(P_BENCH)
    target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main)
  elseif(P_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    message(FATAL_ERROR "velmora_program(${name}): say TEST, BENCH or FUZZ")
  endif()
endfunction()
