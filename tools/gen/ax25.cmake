target_sources(murvane_gen PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Ax25.cpp ${CMAKE_CURRENT_LIST_DIR}/PacketModem.cpp)
