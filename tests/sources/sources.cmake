# Fake plug-ins for the live source: one complete, three that each lack one
# required function, and a copy named like the default plug-in, placed beside
# the test program.
function(murvane_fake_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "DEFINITIONS" ${ARGN})
  add_library(${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/FakePlugin.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${name} PRIVATE vezud_contract murvane_warnings)
endfunction()

murvane_fake_plugin(fake_plugin)
murvane_fake_plugin(fake_plugin_no_init DEFINITIONS OMIT_vezud_init)
murvane_fake_plugin(fake_plugin_no_gain_range DEFINITIONS OMIT_vezud_get_rx_gain_range)
murvane_fake_plugin(fake_plugin_no_supports_rx DEFINITIONS OMIT_vezud_get_supports_rx)
murvane_fake_plugin(fake_plugin_beside OUTPUT_NAME Harnel DEFINITIONS FAKE_DEVICE_STRING="fake beside the program")

murvane_add_test(sources_vezud_source_test SOURCES VEZUDSourceTest.cpp LIBS murvane_sources)
target_include_directories(sources_vezud_source_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(sources_vezud_source_test PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(sources_vezud_source_test fake_plugin fake_plugin_no_init fake_plugin_no_gain_range
  fake_plugin_no_supports_rx fake_plugin_beside)
target_compile_definitions(sources_vezud_source_test PRIVATE
  FAKE_PLUGIN="$<TARGET_FILE:fake_plugin>"
  FAKE_PLUGIN_NO_INIT="$<TARGET_FILE:fake_plugin_no_init>"
  FAKE_PLUGIN_NO_GAIN_RANGE="$<TARGET_FILE:fake_plugin_no_gain_range>"
  FAKE_PLUGIN_NO_SUPPORTS_RX="$<TARGET_FILE:fake_plugin_no_supports_rx>")
# Harnel.so lies in this folder, beside the test program.
set_target_properties(fake_plugin_beside PROPERTIES LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:sources_vezud_source_test>)

# A program in a folder of its own, with no plug-in beside it.
murvane_add_test(sources_no_plugin_test SOURCES NoPluginTest.cpp LIBS murvane_sources)
set_target_properties(sources_no_plugin_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/alone)
target_compile_definitions(sources_no_plugin_test PRIVATE PROGRAM_FOLDER="${CMAKE_CURRENT_BINARY_DIR}/alone")

# The simulator plug-in through the live source, streaming on its own thread.
murvane_add_test(sources_simulator_source_test SOURCES SimulatorSourceTest.cpp LIBS murvane_sources LABELS threads)
add_dependencies(sources_simulator_source_test MurvaneSimulator)
target_compile_definitions(sources_simulator_source_test PRIVATE SIMULATOR_PLUGIN="$<TARGET_FILE:MurvaneSimulator>")

# murvane-record with the simulator, as the README tells a user to start it.
add_test(NAME murvane_record_with_simulator
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/record_check.sh $<TARGET_FILE:murvane-record> $<TARGET_FILE:MurvaneSimulator>)
set_tests_properties(murvane_record_with_simulator PROPERTIES TIMEOUT 60)
