# The simulator plug-in: a receiver without hardware. Its band synthesiser is
# a static library of its own, which the tests and the benchmark link too.
add_library(murvane_simulator_band STATIC ${CMAKE_CURRENT_LIST_DIR}/SimulatedBand.cpp)
target_include_directories(murvane_simulator_band PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(murvane_simulator_band PUBLIC murvane_gen PRIVATE murvane_warnings)
set_target_properties(murvane_simulator_band PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(MurvaneSimulator MODULE ${CMAKE_CURRENT_LIST_DIR}/Simulator.cpp)
set_target_properties(MurvaneSimulator PROPERTIES
  PREFIX "" OUTPUT_NAME MurvaneSimulator CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(MurvaneSimulator PRIVATE murvane_simulator_band murvane_gen vezud_contract Threads::Threads
  murvane_warnings)
# What the static libraries define stays inside: the plug-in exports only vezud_*.
target_link_options(MurvaneSimulator PRIVATE "LINKER:--exclude-libs,ALL")
