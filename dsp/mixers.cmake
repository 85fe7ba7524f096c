target_sources(murvane_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Downconverter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhaseLockedLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PilotControlledDownconverter.cpp)
