target_sources(murvane_gen PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Fsk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Pocsag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Flex.cpp)
