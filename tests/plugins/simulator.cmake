# The simulator plug-in: its band synthesiser linked in, and the plug-in itself
# loaded by file name. One source, two programs: the tests that start the
# receive thread carry the threads label, the band's tests do not.
foreach(variant simulator simulator_stream)
  if(variant STREQUAL "simulator_stream")
    set(labels LABELS threads)
  else()
    set(labels "")
  endif()
  murvane_add_test(plugins_${variant}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimulatorTest.cpp
    LIBS murvane_simulator_band vezud_contract PkgConfig::FFTW3F ${CMAKE_DL_LIBS} ${labels})
  add_dependencies(plugins_${variant}_test MurvaneSimulator)
  target_compile_definitions(plugins_${variant}_test PRIVATE
    MURVANE_SIMULATOR_PLUGIN="$<TARGET_FILE:MurvaneSimulator>")
endforeach()
target_compile_definitions(plugins_simulator_stream_test PRIVATE SIMULATOR_STREAM_TESTS)

# The demo band's pager and packet channels, decoded by independent decoders.
add_executable(sim_peer_audio ${CMAKE_CURRENT_LIST_DIR}/SimulatorPeerAudio.cpp)
target_link_libraries(sim_peer_audio PRIVATE murvane_simulator_band murvane_dsp murvane_warnings)
target_include_directories(sim_peer_audio PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
# A check of the band's signals against other decoders: the optimised build
# runs it; under the sanitizers it would only repeat it slower.
if(NOT MURVANE_SANITIZE)
  add_test(NAME simulator_peer_decoders
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/simulator_peer_check.sh $<TARGET_FILE:sim_peer_audio>)
  set_tests_properties(simulator_peer_decoders PROPERTIES TIMEOUT 120)
endif()
